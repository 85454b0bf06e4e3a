/*
 * Tests PointList, a list of Point objects keyed by an Index, driven by the test's own Traits,
 * which supply the index, creation from a child's xsi:type, copying, the kind and a field merge.
 * Unique and Shared differ only in kUnique, which decides whether two points may share an index.
 * The tests cover validation in Add against capacity and index range, look-up and removal,
 * ParseOwner reading a list out of an owning element, copy versus pairwise merge in +=, and saving
 * to and loading from a stream as a standalone document.
 */
#include <catch.hpp>
#include <sstream>
#include <string>

#include "model/helpers.h"
#include "model/xml/codec.h"
#include "model/xml/point_list.h"

using namespace xmlmodel;
using model_test::Fragment;

namespace {

// A point class of the test's own: a kind, an Index and a label.
struct Point {
    int kind = 1;
    std::int32_t Index = 1;
    std::string Label;
    // Reads the Index and Label children when they are present and keeps the defaults otherwise;
    // Index goes through read_strtol and is narrowed to 32 bits. Always returns 0.
    int Parse(xmlNode* node) {
        if (const char* text = child_text(node, "Index"))
            Index = static_cast<std::int32_t>(read_strtol(text));
        if (const char* text = child_text(node, "Label")) Label = text;
        return 0;
    }
    int Write(xmlNode* node) const {
        // Kind 1 writes OneType and any other kind TwoType. Label is written unconditionally, so
        // an empty one appears as <Label/>.
        set_type(node, kind == 1 ? "OneType" : "TwoType");
        add_text(node, "Index", std::to_string(Index));
        add_text(node, "Label", Label);
        return 0;
    }
};

// kIndexFromOne and kBounded, with the capacity given to the constructor, make the tests accept
// indexes from 1 up to that capacity. kUnique is the one parameter, refusing repeated indexes when
// true.
template <bool kUniqueIndex>
struct Traits {
    static constexpr const char* kListName = "Inputs";
    static constexpr const char* kItemName = "Input";
    static constexpr bool kUnique = kUniqueIndex;
    static constexpr bool kIndexFromOne = true;
    static constexpr bool kBounded = true;
    static std::int32_t index(const Point& p) { return p.Index; }
    // Yields nullptr for a child with no xsi:type or with a type other than OneType or TwoType;
    // the tests show such children being dropped. Otherwise returns a default Point of the
    // matching kind.
    static std::unique_ptr<Point> create(const xmlNode* child) {
        const auto type = type_attr(child);
        if (!type || (*type != "OneType" && *type != "TwoType")) return nullptr;
        auto p = std::make_unique<Point>();
        p->kind = *type == "OneType" ? 1 : 2;
        return p;
    }
    static std::unique_ptr<Point> copy(const Point& p) { return std::make_unique<Point>(p); }
    static int kind(const Point& p) { return p.kind; }
    // Copies Index and Label but not kind; += below uses a pairwise merge only when the kinds line
    // up.
    static void merge(Point& into, const Point& from) {
        into.Index = from.Index;
        into.Label = from.Label;
    }
};
using Unique = PointList<Point, Traits<true>>;
using Shared = PointList<Point, Traits<false>>;

// Returns a raw new Point. An accepted Add takes it over, while points expected to be refused are
// held in unique_ptr so the test frees them.
Point* point(std::int32_t index, int kind = 1) {
    auto* p = new Point;
    p->Index = index;
    p->kind = kind;
    return p;
}

template <class L>
std::string indexes(const L& list) {
    std::string out;
    for (const auto& p : list.points()) out += std::to_string(p->Index) + " ";
    return out;
}

// Two Inputs lists under one Board; ParseOwner reads only the last. Within it, with capacity 2,
// index 3 is out of range, the second index 2 is a repeat, and the untyped and Overheight children
// are not created.
const char kBoard[] =
    "<Board xmlns:xsi='urn:x'><Inputs><Input xsi:type='OneType'><Index>9</Index></Input></Inputs>"
    "<Inputs><Input xsi:type='OneType'><Index>1</Index></Input><Input "
    "xsi:type='TwoType'><Index>2</Index></Input>"
    "<Input xsi:type='OneType'><Index>3</Index></Input><Input "
    "xsi:type='OneType'><Index>2</Index></Input>"
    "<Input><Index>1</Index></Input><Input xsi:type='Overheight'/></Inputs></Board>";

}  // namespace

TEST_CASE("point lists validate the index", "[points]") {
    Unique bounded(2);
    std::unique_ptr<Point> zero(point(0)), three(point(3));
    // Indexes count from 1 and stop at the capacity of 2, so 0 and 3 are refused and the caller
    // keeps ownership of those points.
    CHECK_FALSE(bounded.Add(zero.get()));
    CHECK_FALSE(bounded.Add(three.get()));
    CHECK(bounded.Add(point(2)));
    std::unique_ptr<Point> again(point(2)), negative(point(-1));
    // Index 2 is already taken and the list is Unique; -1 is below the range.
    CHECK_FALSE(bounded.Add(again.get()));
    CHECK_FALSE(bounded.Add(negative.get()));
    // The one accepted Add marked the list changed.
    CHECK(bounded.changed());

    // With capacity 0 and a second argument of true, index 100 is accepted, while a repeat and
    // index 0 are still refused.
    Unique unbounded(0, true);
    CHECK(unbounded.Add(point(100)));
    std::unique_ptr<Point> hundred(point(100)), none(point(0));
    CHECK_FALSE(unbounded.Add(hundred.get()));
    CHECK_FALSE(unbounded.Add(none.get()));

    Shared shared(24);
    CHECK(shared.Add(point(5)));
    // A Shared list takes a second point at index 5, this one of kind 2.
    CHECK(shared.Add(point(5, 2)));
    Point* found = nullptr;
    CHECK(shared.Get(5, found));
    CHECK(found->kind == 1);  // the first of equal indexes
    CHECK_FALSE(shared.Get(6, found));
    // Remove takes out the first point with that index, so the kind-2 point is found next.
    CHECK(shared.Remove(5));
    CHECK(shared.Get(5, found));
    CHECK(found->kind == 2);
    CHECK_FALSE(shared.Remove(7));
}

TEST_CASE("an owner's reading: the last list element, offered with Set", "[points]") {
    Fragment f(kBoard);
    Unique two(2);
    // ParseOwner returns false because children were dropped, but it keeps the valid ones, indexes
    // 1 and 2.
    CHECK_FALSE(two.ParseOwner(f.root()));  // 3 and the second 2 are dropped
    CHECK(indexes(two) == "1 2 ");
    CHECK(model_test::written(two, "Board") ==
          model_test::document(
              "Board",
              "  <Inputs>\n    <Input xsi:type=\"OneType\">\n      <Index>1</Index>\n"
              "      <Label/>\n    </Input>\n    <Input xsi:type=\"TwoType\">\n"
              "      <Index>2</Index>\n      <Label/>\n    </Input>\n  </Inputs>\n"));
    // Cleared so the next parse can be shown not to set it.
    two.set_changed(false);
    Fragment empty("<Board/>");
    // A Board with no Inputs element parses successfully and empties the list.
    CHECK(two.ParseOwner(empty.root()));
    CHECK(two.size() == 0);
    CHECK_FALSE(two.changed());  // emptying alone is no change
    // An empty list writes nothing under its owner, not even an empty Inputs element.
    CHECK(model_test::written(two, "Board") == model_test::document("Board", ""));

    Unique unbounded(0, true);
    std::string many = "<B xmlns:xsi='urn:x'><Inputs>";
    for (int i = 1; i <= 100; ++i)
        many += "<Input xsi:type='OneType'><Index>" + std::to_string(i) + "</Index></Input>";
    // A 101st child repeats index 100, so it is dropped and ParseOwner reports false.
    many += "<Input xsi:type='OneType'><Index>100</Index></Input></Inputs></B>";
    Fragment big(many);
    CHECK_FALSE(unbounded.ParseOwner(big.root()));
    CHECK(unbounded.size() == 100);
}

TEST_CASE("point list copies and merges", "[points]") {
    Unique a(24), b(24), small(2);
    a.Add(point(1));
    a.Add(point(2));
    b.Add(point(3));
    b.Add(point(4));
    a.set_changed(false);
    a += b;  // same count and kinds: pairwise, no change
    CHECK(indexes(a) == "3 4 ");
    CHECK_FALSE(a.changed());
    std::unique_ptr<Point> four(point(4));
    // After the merge the indexes are 3 and 4, so 4 is taken and 1 is free again.
    CHECK_FALSE(a.Add(four.get()));  // the index set follows the merge
    CHECK(a.Add(point(1)));

    Unique c(24);
    c.Add(point(3, 2));
    c.Add(point(4));
    c.Add(point(1));
    a.set_changed(false);
    a += c;  // first kinds differ: a copy
    // The copy takes c's first point, the one of kind 2.
    CHECK(a.points()[0]->kind == 2);
    CHECK(a.changed());
    small += c;  // the copy is validated against this list's capacity
    // Of c's indexes 3, 4 and 1, only 1 fits a capacity of 2.
    CHECK(indexes(small) == "1 ");
}

TEST_CASE("point lists as documents of their own", "[points]") {
    Unique list(24);
    list.Add(point(7));
    std::stringstream out;
    // Save returns the number of bytes written, and the stream holds an Inputs document with its
    // own default namespace.
    const long size = list.Save(out);
    CHECK(size == static_cast<long>(out.str().size()));
    CHECK(out.str().find("<Inputs xmlns=") != std::string::npos);
    Unique back(1);
    // back has capacity 1 yet accepts index 7; a successful Load returns 0.
    CHECK(back.Load(out.str().data(), out.str().size()) == 0);
    CHECK(indexes(back) == "7 ");  // loaded without validation
    CHECK_FALSE(back.changed());
    // A failed Load returns -1 and leaves the previously loaded points as they were.
    CHECK(back.Load("junk", 4) == -1);
    CHECK(indexes(back) == "7 ");
    std::stringstream failed;
    failed.setstate(std::ios::failbit);
    // A stream already in a failed state makes Save return -1.
    CHECK(list.Save(failed) == -1);
}
