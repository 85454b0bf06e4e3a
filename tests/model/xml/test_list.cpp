/*
 * Exercises the numbered XML lists built on NumberedList: a flagged configuration list of text
 * entries, a polymorphic shape list whose items are chosen by xsi:type through a KindRegistry, and
 * two flag-less reading lists that either replace or merge. Each test feeds an XML body through
 * parse(), then inspects the result with items_of or shapes_of, Find, indexing and the change
 * flags. The mark-sweep cases check that children are matched to existing items by number (and,
 * for kinds, by class), that matched items are updated in place rather than recreated, and that
 * numbers no longer named are swept. Change tracking separates the list's own flag, which goes to
 * kAllBits on structural change, from changes inside items.
 */
#include <catch.hpp>
#include <string>

#include "model/helpers.h"
#include "model/xml/list.h"
#include "model/xml/roots.h"

using namespace xmlmodel;
using model_test::Fragment;

namespace {

// A plain list of the configuration kind.
class Entry : public roots::Element<Entry, roots::FlaggedItem> {
public:
    // The entry's only content; kFields binds it to the element's own text rather than to a child
    // element.
    std::string Text;
    static const FieldTable<Entry> kFields;
};
// With own_text, <Entry number='1'>a</Entry> fills Text with "a", and writing gives the same
// element back.
const FieldTable<Entry> Entry::kFields{own_text(&Entry::Text, xmlmodel::Text{})};

// Traits read by NumberedList: the list and item element names and the MarkSweep mode, in which a
// parse matches items by number, updates them, creates missing ones and drops those the document
// no longer names.
struct EntryTraits : ListDefaults {
    using Base = roots::Flagged;
    using Item = Entry;
    static constexpr const char* kNodeName = "Entries";
    static constexpr const char* kItemName = "Entry";
    static constexpr ListMode kMode = ListMode::MarkSweep;
};
class EntryList : public NumberedList<EntryList, EntryTraits> {};

// A polymorphic family: two classes share one GetType value and still count as two kinds.
enum class Shape { Round = 0, Square = 1 };
// Root of the shape family; Shape is the value GetType reports. Size defaults to 1, which a Box
// without a <Size> child keeps (1BoxType1 below).
class Item : public KindRoot<Item, roots::FlaggedItem, Shape> {
public:
    std::int32_t Size = 1;
};
class ItemFields : public roots::Element<ItemFields, Item> {
public:
    static const FieldTable<ItemFields> kFields;
};
// Size is read and written as a decimal <Size> child; Circle, Disc and Box inherit this table
// through ItemFields.
const FieldTable<ItemFields> ItemFields::kFields{field("Size", &ItemFields::Size, Decimal{})};

// xsi:type names the registry uses to pick a class. Disc derives from Circle and also reports
// Shape::Round, so GetType alone cannot tell the two apart.
constexpr char kCircle[] = "CircleType";
constexpr char kDisc[] = "DiscType";
constexpr char kBox[] = "BoxType";
class Circle : public Kind<Circle, ItemFields, Shape::Round, kCircle> {};
class Disc : public Kind<Disc, Circle, Shape::Round, kDisc> {};
class Box : public Kind<Box, ItemFields, Shape::Square, kBox> {};

struct ShapeTraits : ListDefaults {
    using Base = roots::Flagged;
    using Item = ::Item;
    using Registry = KindRegistry<::Item, Circle, Disc, Box>;
    static constexpr const char* kNodeName = "Shapes";
    static constexpr const char* kItemName = "Shape";
    static constexpr ListMode kMode = ListMode::MarkSweep;
};
class ShapeList : public NumberedList<ShapeList, ShapeTraits> {};

// Status lists: no flags, replaced or merged.
class Reading : public roots::PlainElement<Reading, roots::PlainItem> {
public:
    std::int32_t Value = -1;
    static const FieldTable<Reading> kFields;
};
const FieldTable<Reading> Reading::kFields{field("Value", &Reading::Value, Decimal{})};
// One traits template for both status lists; the ListMode argument is the only difference between
// Replacing and Merging.
template <ListMode kListMode>
struct ReadingTraits : ListDefaults {
    using Base = roots::Plain;
    using Item = Reading;
    static constexpr const char* kNodeName = "Readings";
    static constexpr const char* kItemName = "Reading";
    static constexpr ListMode kMode = kListMode;
};
class Replacing : public NumberedList<Replacing, ReadingTraits<ListMode::Replace>> {};
class Merging : public NumberedList<Merging, ReadingTraits<ListMode::Merge>> {};

template <class L>
void parse(L& list, const std::string& body) {
    // Declaring the xsi prefix on the wrapper root lets xsi:type attributes in the body resolve;
    // the list then parses the children of that root.
    Fragment f("<L xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'>" + body + "</L>");
    list.Parse(f.root());
}

template <class L>
std::string items_of(const L& list) {
    std::string out;
    // Each item as number=Text plus a space, e.g. "1=c 2=b ", so the whole list compares as one
    // ordered string.
    for (const auto& item : list) out += std::to_string(item->number) + "=" + item->Text + " ";
    return out;
}

std::string shapes_of(const ShapeList& list) {
    std::string out;
    for (const auto& item : list)
        out +=
            std::to_string(item->number) + item->GetTypeName() + std::to_string(item->Size) + " ";
    return out;
}

}  // namespace

TEST_CASE("configuration lists mark, match, create and sweep", "[list]") {
    EntryList list;
    // Two children carry number 1: the later text 'c' ends up in the single item, and <Other/>,
    // not an Entry, is ignored.
    parse(list,
          "<Entry number='1'>a</Entry><Entry number='2'>b</Entry><Entry "
          "number='1'>c</Entry><Other/>");
    CHECK(items_of(list) == "1=c 2=b ");  // two children of one number fill one item
    // A first parse creates items, so the list stays changed until the flag is cleared.
    CHECK(list.IsChanged());
    list.ClearChangeFlag();
    CHECK_FALSE(list.IsChanged());

    parse(list, "<Entry number='1'>c</Entry><Entry number='2'>b</Entry>");
    // The second parse names the same numbers with the same texts, so no item is created, removed
    // or altered.
    CHECK_FALSE(list.IsChanged());  // the same document flags nothing

    // Kept to prove that MarkSweep updates the surviving item in place instead of building a new
    // one.
    Entry* second = list.Find(2);
    parse(list, "<Entry number='2'>b</Entry><Entry number='3'>d</Entry>");
    CHECK(items_of(list) == "2=b 3=d ");
    CHECK(list.Find(2) == second);  // kept, not recreated
    // Item 1 vanishing and item 3 appearing set every bit of the list's own flag, while item 2
    // itself is untouched.
    CHECK(list.GetChangeFlag() == kAllBits);
    CHECK_FALSE(second->IsChanged());

    list.ClearChangeFlag();
    parse(list, "<Entry number='2'>B</Entry><Entry number='3'>d</Entry>");
    // Only item 2's text went from 'b' to 'B'; the list flag stays 0 yet IsChanged is true, so
    // IsChanged also reflects changes inside items.
    CHECK(list.GetChangeFlag() == 0);  // only the item changed
    CHECK(list.IsChanged());
    CHECK(list[1]->number == 3);
    // Indexing past the end yields nullptr, and Find for an absent number does the same.
    CHECK(list[2] == nullptr);
    CHECK(list.Find(9) == nullptr);
    CHECK(std::string(list.GetNodeName()) == "Entries");
    // The written form keeps list order and the number attribute, indented two spaces under
    // Entries.
    CHECK(model_test::written(list, "Entries") ==
          model_test::document(
              "Entries", "  <Entry number=\"2\">B</Entry>\n  <Entry number=\"3\">d</Entry>\n"));
}

TEST_CASE("configuration list merges and copies", "[list]") {
    EntryList a, b;
    parse(a, "<Entry number='1'>x</Entry><Entry number='2'>y</Entry>");
    parse(b, "<Entry number='5'>x</Entry><Entry number='6'>z</Entry>");
    a.ClearChangeFlag();
    Entry* first = a[0];
    a += b;  // equal lengths: pairwise, numbers taken over without a flag
    CHECK(items_of(a) == "5=x 6=z ");
    // The same object stays at index 0; its text x is unchanged, so taking over number 5 alone
    // leaves it unflagged, while item 1 went from y to z.
    CHECK(a[0] == first);
    CHECK_FALSE(a[0]->IsChanged());
    CHECK(a[1]->IsChanged());
    // A pairwise merge touches items only, so the list's own flag stays 0.
    CHECK(a.GetChangeFlag() == 0);

    EntryList c;
    parse(c, "<Entry number='7'>q</Entry>");
    a.ClearChangeFlag();
    a += c;  // different lengths: a copy
    CHECK(items_of(a) == "7=q ");
    // A copy replaces the items, which sets every bit of the list flag.
    CHECK(a.GetChangeFlag() == kAllBits);
    CHECK(a[0]->IsChanged());  // differs from the defaults

    a.Clear();
    a.Add(new Entry);
    // An item added without a number keeps number 0 and empty Text, and CleanUp leaves it in
    // place, giving "0= ".
    a.CleanUp();
    CHECK(items_of(a) == "0= ");
}

TEST_CASE("polymorphic lists match by number and class", "[list]") {
    ShapeList list;
    // Number 0 becomes a Disc and number 1 a Box; numbers 2 and 3 name no registered type and give
    // no item. The last child reuses number 1 but is a Circle, so it becomes a separate item: an
    // existing item only matches when number and class both agree.
    parse(list,
          "<Shape number='0' xsi:type='DiscType'><Size>4</Size></Shape>"
          "<Shape number='1' xsi:type='BoxType'/><Shape number='2'/><Shape number='3' "
          "xsi:type='Nope'/>"
          "<Shape number='1' type='CircleType'><Size>2</Size></Shape>");
    CHECK(shapes_of(list) == "0DiscType4 1BoxType1 1CircleType2 ");
    // Find by number and Shape picks the Circle at index 2 and passes over the Box of the same
    // number.
    CHECK(list.Find(1, Shape::Round) == list[2]);
    list.ClearChangeFlag();
    Item* disc = list[0];
    // A circle of number 0 is another kind than the disc, although both report Round.
    parse(list, "<Shape number='0' xsi:type='CircleType'><Size>4</Size></Shape>");
    CHECK(shapes_of(list) == "0CircleType4 ");
    // Disc and Circle both report Round, yet the item was replaced, because matching compares the
    // class and not GetType.
    CHECK(list[0] != disc);
    CHECK(model_test::written(list, "Shapes") ==
          model_test::document(
              "Shapes",
              "  <Shape number=\"0\" xsi:type=\"CircleType\">\n    <Size>4</Size>\n  </Shape>\n"));

    ShapeList same, other_kind;
    parse(same, "<Shape number='0' xsi:type='CircleType'><Size>9</Size></Shape>");
    parse(other_kind, "<Shape number='0' xsi:type='DiscType'><Size>9</Size></Shape>");
    list.ClearChangeFlag();
    Item* kept = list[0];
    // Same number and same class: merged into the existing object, Size going from 4 to 9, with
    // the list flag left at 0.
    list += same;
    CHECK(list[0] == kept);
    CHECK(list[0]->Size == 9);
    CHECK(list.GetChangeFlag() == 0);
    // Same number but a Disc: the Circle is replaced, which sets the list flag.
    list += other_kind;
    CHECK(shapes_of(list) == "0DiscType9 ");
    CHECK(list.GetChangeFlag() == kAllBits);
    CHECK_FALSE(list[0]->MergeFrom(*same[0]));  // a circle is not merged into a disc
    // NewDefault builds a default object of the item's own class, here Disc rather than Circle.
    CHECK(dynamic_cast<Disc*>(list[0]->NewDefault().get()) != nullptr);
}

TEST_CASE("status lists replace or merge", "[list]") {
    Replacing r;
    parse(r,
          "<Reading number='1'><Value>5</Value></Reading><Reading "
          "number='1'><Value>6</Value></Reading>");
    // Replace mode keeps both children of number 1 as two separate items.
    REQUIRE(r.size() == 2);
    parse(r, "<Reading number='3'/>");
    // A Replace parse discards the previous items. Number 3 has no Value child, so Value keeps its
    // default of -1.
    REQUIRE(r.size() == 1);
    CHECK(r[0]->number == 3);
    CHECK(r[0]->Value == -1);
    // Plain lists carry no change flags, so even replacing every item reports no change.
    CHECK_FALSE(r.IsChanged());

    Merging m;
    parse(m,
          "<Reading number='1'><Value>5</Value></Reading><Reading "
          "number='2'><Value>6</Value></Reading>");
    parse(m, "<Reading number='2'><Value>7</Value></Reading><Reading number='4'/>");
    // Merge mode updates number 2 and appends number 4; number 1 stays in place.
    REQUIRE(m.size() == 3);
    CHECK(m[0]->Value == 5);  // not named, kept
    CHECK(m[1]->Value == 7);
    CHECK(m[2]->number == 4);
    m.Clear();
    CHECK(m.empty());
}

TEST_CASE("reading a large list is linear", "[list]") {
    std::string body;
    // 40000 distinct numbers, so the second parse must match each child against an existing item
    // by number.
    for (int i = 0; i < 40000; ++i) body += "<Entry number='" + std::to_string(i) + "'>x</Entry>";
    EntryList list;
    parse(list, body);
    CHECK(list.size() == 40000);
    list.ClearChangeFlag();
    parse(list, body);  // quadratic matching would take minutes here under the sanitizers
    // An identical document changes nothing, even at this size.
    CHECK_FALSE(list.IsChanged());
    parse(list, "<Entry number='39999'>x</Entry>");
    // The sweep drops the 39999 items the last document no longer names.
    CHECK(list.size() == 1);
}
