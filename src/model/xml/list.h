#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "model/xml/field.h"
#include "model/xml/kind.h"

// Lists of numbered items. Traits (derive from ListDefaults) name:
//   Base       the model's abstract base (the list is one of its elements)
//   Item       the item class (a family root for polymorphic lists)
//   Registry   KindRegistry of the family, or void
//   kNodeName  the list's GetNodeName; kItemName the item element
//   kMode      MarkSweep (configuration: change flags), Replace or Merge (status)
//   kMatch     Auto (number and class when there is a registry), Number, NumberAndKind
namespace xmlmodel {

enum class ListMode { MarkSweep, Replace, Merge };
enum class Match { Auto, Number, NumberAndKind };

template <class R>
struct RegistryEntry {
    using type = typename R::Entry;
};
template <>
struct RegistryEntry<void> {
    struct type {};
};

struct ListDefaults {
    using Registry = void;
    static constexpr Match kMatch = Match::Auto;
    // The type name of an item element ("xsi:type" by its local name).
    static std::optional<std::string> type_of(const xmlNode* child) { return type_attr(child); }
};

template <class Derived, class Traits>
class NumberedList : public Traits::Base {
public:
    using Item = typename Traits::Item;
    using Pointer = std::unique_ptr<Item>;
    using Registry = typename Traits::Registry;
    static constexpr bool kPolymorphic = !std::is_void_v<Registry>;
    static constexpr ListMode kMode = Traits::kMode;
    static constexpr bool kByKind =
        Traits::kMatch == Match::NumberAndKind || (Traits::kMatch == Match::Auto && kPolymorphic);

    NumberedList() = default;
    NumberedList(const NumberedList&) = delete;
    NumberedList& operator=(const NumberedList&) = delete;

    const char* GetNodeName() const { return Traits::kNodeName; }

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    const std::vector<Pointer>& items() const { return items_; }

    // Null past the end.
    Item* operator[](std::size_t index) const {
        return index < items_.size() ? items_[index].get() : nullptr;
    }

    // Configuration lists mark every item for CleanUp; status lists delete them all.
    void Clear() {
        if constexpr (kMode == ListMode::MarkSweep) {
            for (auto& item : items_) item->unmatched = true;
        } else {
            items_.clear();
        }
    }

    Item* Find(std::int32_t number) const {
        for (const auto& item : items_)
            if (item->number == number) return item.get();
        return nullptr;
    }
    template <class K>
    Item* Find(std::int32_t number, K kind) const {
        for (const auto& item : items_)
            if (item->number == number && item->GetType() == kind) return item.get();
        return nullptr;
    }

    // Takes ownership.
    void Add(Item* item) {
        items_.emplace_back(item);
        flag();
    }

    // Deletes the items still marked, keeping the order of the others.
    void CleanUp() {
        const auto kept = std::stable_partition(items_.begin(), items_.end(),
                                                [](const Pointer& p) { return !p->unmatched; });
        if (kept == items_.end()) return;
        items_.erase(kept, items_.end());
        flag();
    }

    // New items of the same classes with their defaults, each merged from the other's item.
    void CopyFrom(const Derived& other) {
        if (!items_.empty()) flag();
        items_.clear();
        items_.reserve(other.items_.size());
        for (const auto& theirs : other.items_) {
            Pointer mine = same_class(*theirs);
            merge_item(*mine, *theirs);
            items_.push_back(std::move(mine));
            flag();
        }
    }

    // Pairwise by position when both hold the same count of items of the same classes,
    // otherwise a copy.
    Derived& operator+=(const Derived& other) {
        bool same = items_.size() == other.items_.size();
        if constexpr (kPolymorphic) {
            for (std::size_t i = 0; same && i < items_.size(); ++i)
                same = typeid(*items_[i]) == typeid(*other.items_[i]);
        }
        if (!same) {
            CopyFrom(other);
        } else {
            for (std::size_t i = 0; i < items_.size(); ++i)
                merge_item(*items_[i], *other.items_[i]);
        }
        return static_cast<Derived&>(*this);
    }

    int Parse(xmlNode* node) {
        if constexpr (kMode == ListMode::Replace) items_.clear();
        if constexpr (kMode == ListMode::MarkSweep) Clear();
        // First item of a key wins, as Find does; items made here join the index.
        std::unordered_map<Key, Item*, KeyHash> index;
        if constexpr (kMode != ListMode::Replace) {
            index.reserve(items_.size());
            for (const auto& item : items_) index.emplace(key_of(*item), item.get());
        }
        for (xmlNode* child : elements(node, Traits::kItemName)) {
            const Entry* entry = nullptr;
            if constexpr (kPolymorphic) {
                const auto type = Traits::type_of(child);
                entry = type ? Registry::find(type->c_str()) : nullptr;
                if (!entry) continue;
            }
            Item* item = nullptr;
            if constexpr (kMode != ListMode::Replace) {
                const Key key{static_cast<std::int32_t>(number_attr(child)), type_of(entry)};
                const auto found = index.find(key);
                if (found != index.end()) {
                    item = found->second;
                } else {
                    item = append(create(entry));
                    index.emplace(key, item);
                }
            } else {
                item = append(create(entry));
            }
            item->Parse(child);
        }
        if constexpr (kMode == ListMode::MarkSweep) CleanUp();
        return 0;
    }

    int Write(xmlNode* node) const {
        for (const auto& item : items_) item->Write(add_element(node, Traits::kItemName));
        return 0;
    }

    bool IsChanged() {
        if constexpr (kMode == ListMode::MarkSweep) {
            if (Traits::Base::IsChanged()) return true;
            for (const auto& item : items_)
                if (item->IsChanged()) return true;
        }
        return false;
    }
    void ClearChangeFlag() {
        if constexpr (kMode == ListMode::MarkSweep) {
            Traits::Base::ClearChangeFlag();
            for (const auto& item : items_) item->ClearChangeFlag();
        }
    }

protected:
    using Entry = typename RegistryEntry<Registry>::type;

    struct Key {
        std::int32_t number;
        const std::type_info* type;
        bool operator==(const Key& o) const {
            return number == o.number && (type == o.type || (type && o.type && *type == *o.type));
        }
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            const std::size_t h = std::hash<std::int32_t>()(k.number);
            return k.type ? h ^ (k.type->hash_code() * 31) : h;
        }
    };
    static const std::type_info* type_of(const Entry* entry) {
        if constexpr (kPolymorphic && kByKind)
            return entry->type;
        else
            return nullptr;
    }
    static Key key_of(const Item& item) {
        if constexpr (kByKind)
            return Key{item.number, &typeid(item)};
        else
            return Key{item.number, nullptr};
    }
    static Pointer create(const Entry* entry) {
        if constexpr (kPolymorphic)
            return entry->make();
        else
            return std::make_unique<Item>();
    }
    static Pointer same_class(const Item& item) {
        if constexpr (kPolymorphic)
            return item.NewDefault();
        else
            return std::make_unique<Item>();
    }
    static void merge_item(Item& mine, const Item& theirs) {
        if constexpr (kPolymorphic)
            mine.MergeFrom(theirs);
        else
            mine += theirs;
    }
    Item* append(Pointer item) {
        items_.push_back(std::move(item));
        flag();
        return items_.back().get();
    }
    void flag() {
        if constexpr (kMode == ListMode::MarkSweep) this->SetChangeFlag(kAllBits);
    }

    std::vector<Pointer> items_;
};

}  // namespace xmlmodel
