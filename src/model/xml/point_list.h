#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <unordered_set>
#include <vector>

#include "model/xml/xml.h"

// Lists of IO points and fan speeds: matched by their Index, not by a number, and validated on
// the way in. Traits name:
//   kListName, kItemName   the list element ("Inputs") and the point element ("Input")
//   kUnique                whether two points may share an Index
//   kIndexFromOne          whether an Index below 1 is refused
//   kBounded               whether the capacity applies (unless the list is unbounded)
//   index(p)               the point's Index
//   create(child)          a new point for an element (its kind), null to pass it over
//   copy(p)                a new point of p's kind with p's values (CopyFrom)
//   kind(p)                the kind compared by operator+=
//   merge(into, from)      the pairwise merge of operator+=
namespace xmlmodel {

template <class Point, class Traits>
class PointList {
public:
    using Sequence = std::vector<std::unique_ptr<Point>>;

    explicit PointList(std::uint64_t capacity = 0, bool unbounded = false)
        : capacity_(capacity), unbounded_(unbounded) {}
    PointList(const PointList&) = delete;
    PointList& operator=(const PointList&) = delete;
    virtual ~PointList() = default;

    std::uint64_t capacity() const { return capacity_; }
    bool unbounded() const { return unbounded_; }
    bool changed() const { return changed_; }
    void set_changed(bool changed) { changed_ = changed; }
    std::size_t size() const { return points_.size(); }
    const Sequence& points() const { return points_; }

    virtual bool IsValid(const Point* point) const {
        const std::int64_t index = Traits::index(*point);
        if (Traits::kIndexFromOne && index < 1) return false;
        if (Traits::kBounded && !unbounded_ && static_cast<std::uint64_t>(index) > capacity_)
            return false;
        return !Traits::kUnique || indexes_.count(index) == 0;
    }

    // Takes ownership when the point is accepted; a refused point stays with the caller.
    virtual bool Add(Point* point) {
        if (!IsValid(point)) return false;
        points_.emplace_back(point);
        indexes_.insert(Traits::index(*point));
        changed_ = true;
        return true;
    }

    virtual bool Remove(std::int32_t index) {
        for (auto it = points_.begin(); it != points_.end(); ++it) {
            if (Traits::index(**it) != index) continue;
            points_.erase(it);
            reindex();
            changed_ = true;
            return true;
        }
        return false;
    }

    // Empties the list (not a change by itself) and offers every point to Add; the refused ones
    // are destroyed. True when all were accepted.
    virtual bool Set(Sequence points) {
        points_.clear();
        indexes_.clear();
        bool all = true;
        for (auto& point : points) {
            if (Add(point.get()))
                point.release();
            else
                all = false;
        }
        return all;
    }

    virtual void Get(std::vector<Point*>& out) const {
        out.clear();
        for (const auto& point : points_) out.push_back(point.get());
    }
    // The first point with that Index.
    virtual bool Get(std::int32_t index, Point*& out) const {
        for (const auto& point : points_)
            if (Traits::index(*point) == index) {
                out = point.get();
                return true;
            }
        return false;
    }

    // The points of one list element into `out` (which the caller owns); the list is untouched.
    virtual int Parse(const xmlNode* list, Sequence& out) const {
        out.clear();
        for (xmlNode* child : elements(list, Traits::kItemName)) {
            auto point = Traits::create(child);
            if (!point) continue;
            point->Parse(child);
            out.push_back(std::move(point));
        }
        return 0;
    }

    // Into `node` when it is the list element itself, else into a new child; nothing for an
    // empty list.
    virtual int Write(xmlNode* node) const {
        if (points_.empty()) return 0;
        xmlNode* list =
            is_named(node, Traits::kListName) ? node : add_element(node, Traits::kListName);
        for (const auto& point : points_) point->Write(add_element(list, Traits::kItemName));
        return 0;
    }

    // An owner's reading: the last list element of the owner gives the points, offered with
    // Set; an owner without one ends with no points.
    bool ParseOwner(const xmlNode* owner) {
        Sequence points;
        for (const xmlNode* list : elements(owner, Traits::kListName)) Parse(list, points);
        return Set(std::move(points));
    }

    void CopyFrom(const PointList& other) {
        if (!points_.empty()) changed_ = true;
        points_.clear();
        indexes_.clear();
        for (const auto& theirs : other.points_) {
            auto mine = Traits::copy(*theirs);
            if (Add(mine.get())) mine.release();
        }
    }

    PointList& operator+=(const PointList& other) {
        bool same = points_.size() == other.points_.size();
        for (std::size_t i = 0; same && i < points_.size(); ++i)
            same = Traits::kind(*points_[i]) == Traits::kind(*other.points_[i]);
        if (!same) {
            CopyFrom(other);
            return *this;
        }
        for (std::size_t i = 0; i < points_.size(); ++i)
            Traits::merge(*points_[i], *other.points_[i]);
        reindex();
        return *this;
    }

    // A document of its own whose root is the list element; -1 for a stream in a failed state.
    long Save(std::ostream& out, const char* prefix = "Config") const {
        if (!out.good()) return -1;
        DocPtr doc = new_document(Traits::kListName, prefix);
        Write(root_of(doc.get()));
        const std::string text = dump(doc.get());
        out << text;
        return static_cast<long>(text.size());
    }

    // Replaces the points, unvalidated and without a change, with those of the document's root.
    int Load(const char* text, std::size_t length) {
        Parsed parsed = parse_memory(text, length);
        if (parsed.result != ParseResult::ok) return -1;
        Parse(parsed.root, points_);
        reindex();
        return 0;
    }

private:
    void reindex() {
        indexes_.clear();
        for (const auto& point : points_) indexes_.insert(Traits::index(*point));
    }

    Sequence points_;
    std::unordered_multiset<std::int64_t> indexes_;
    std::uint64_t capacity_;
    bool unbounded_;
    bool changed_ = false;
};

}  // namespace xmlmodel
