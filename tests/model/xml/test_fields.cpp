/*
 * Declares model classes through xmlmodel field tables and checks that Parse, Write, operator+=
 * and the change flags follow each field's options. Sample has one field for each option, Derived
 * and Reordered show how a base's table joins in, and Status uses the root without change flags.
 * Text comes in through Fragment and the local parse, and goes out through written.
 */
#include <catch.hpp>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "model/helpers.h"
#include "model/xml/field.h"
#include "model/xml/roots.h"

using namespace xmlmodel;
using model_test::Fragment;
using model_test::written;

namespace {

enum class Mode : std::int32_t { Auto = 0, Manual = 1 };
constexpr EnumName<Mode> kModeNames[] = {{Mode::Auto, "auto"}, {Mode::Manual, "manual"}};
// Unknown Mode values write as "auto".
constexpr auto kModes = enum_table(kModeNames, "auto");

class Inner : public roots::Element<Inner> {
public:
    std::int32_t Value = 3;
    static const FieldTable<Inner> kFields;
};
const FieldTable<Inner> Inner::kFields{field("Value", &Inner::Value, Decimal{})};

class Sample : public roots::Element<Sample> {
public:
    std::string Name = "n";
    std::int32_t Count = -10;
    double Level = 1.5;
    Mode Mode_ = Mode::Auto;
    std::optional<std::uint32_t> Face = 0u;  // first child only; no text removes it
    std::optional<std::int32_t> Port;        // absent child removes, written when present
    bool Present = false;                    // merged without a flag, never read or written
    std::int32_t X = 0, Y = 0;               // under "Location"
    std::string Tag = "t";                   // own bit, only written when the count is positive
    std::int32_t Hidden = 9;                 // read, never written
    std::int32_t Reset = 1;                  // a missing child sets 0, an empty one 7
    Inner Child;
    static const FieldTable<Sample> kFields;
    static const FieldTable<Sample> kLocation;
};
const FieldTable<Sample> Sample::kLocation{
    field("X", &Sample::X, Decimal{}),
    field("Y", &Sample::Y, Decimal{}),
};
// Table order is write order. Each member is flagged with kAllBits when it changes, except Tag,
// whose bit(4) gives a change flag of exactly 4.
const FieldTable<Sample> Sample::kFields{
    field("Name", &Sample::Name, Text{}),
    field("Count", &Sample::Count, Decimal{}),
    field("Level", &Sample::Level, Fixed<2>{}),
    field("Mode", &Sample::Mode_, enumeration(kModes)),
    field("Face", &Sample::Face, Decimal{}, first_only, if_empty_remove),
    field("Port", &Sample::Port, Decimal{}, if_missing_remove),
    field("Present", &Sample::Present, Bool{}, merge_only, no_flag),
    group("Location", kLocation),
    field("Tag", &Sample::Tag, Text{}, bit(4),
          write_when<Sample>([](const Sample& s) { return s.Count > 0; })),
    field("Hidden", &Sample::Hidden, Decimal{}, read_only),
    field("Reset", &Sample::Reset, Decimal{}, if_missing(0), if_empty(7)),
    nested("Child", &Sample::Child),
};

// Inherits Count's table and adds its own field after it.
class Derived : public roots::Element<Derived, Inner> {
public:
    std::int32_t Extra = 0;
    static const FieldTable<Derived> kFields;
};
// Lists only Extra; Value comes from Inner's table, which is read and written first.
const FieldTable<Derived> Derived::kFields{field("Extra", &Derived::Extra, Decimal{})};

// Takes over the order, listing the base's member in between.
class Reordered : public roots::Element<Reordered, Inner, Chain::OwnOrder> {
public:
    std::int32_t Before = 0, After = 0;
    static const FieldTable<Reordered> kFields;
};
// OwnOrder lets this table replace the base's, so Value is written between Before and After.
const FieldTable<Reordered> Reordered::kFields{
    field("Before", &Reordered::Before, Decimal{}),
    field("Value", &Reordered::Value, Decimal{}),
    field("After", &Reordered::After, Decimal{}),
};

class Status : public roots::PlainElement<Status> {
public:
    bool Connected = false;
    std::uint64_t Resolved = 0;
    static const FieldTable<Status> kFields;
};
// With TruePrefix, "10" reads as true, and an empty Connected sets false.
const FieldTable<Status> Status::kFields{
    field("Connected", &Status::Connected, Bool{BoolRead::TruePrefix, BoolWrite::Words},
          if_empty(false)),
    field("ResolvedAddress", &Status::Resolved, Hex<10>{}),
};

// Wraps the body in an <E> element; the fragment holds the document until Parse returns.
void parse(roots::Flagged& object, const std::string& body) {
    Fragment f("<E>" + body + "</E>");
    object.Parse(f.root());
}

}  // namespace

TEST_CASE("a fresh object writes its table in order", "[fields]") {
    Sample s;
    // Tag is missing because Count is negative, Port because it is empty, Hidden because it is
    // read-only and Present because it is merge-only.
    CHECK(written(s) ==
          model_test::document("Root",
                               "  <Name>n</Name>\n  <Count>-10</Count>\n  <Level>1.50</Level>\n"
                               "  <Mode>auto</Mode>\n  <Face>0</Face>\n  <Location>\n"
                               "    <X>0</X>\n    <Y>0</Y>\n  </Location>\n  <Reset>1</Reset>\n"
                               "  <Child>\n    <Value>3</Value>\n  </Child>\n"));
    // Construction sets no flag.
    CHECK_FALSE(s.IsChanged());
}

TEST_CASE("reading applies the options of each field", "[fields]") {
    Sample s;
    SECTION("later child wins, unknown and text-less children keep the value") {
        // "6abc" reads as 6 as strtol would, the empty Name and the case-mismatched Mode keep
        // their values, and Unknown is ignored.
        parse(s,
              "<Count>5</Count><Count>6abc</Count><Name/><Unknown>1</Unknown><Mode>Manual</Mode>"
              "<Reset>4</Reset>");
        CHECK(s.Count == 6);
        CHECK(s.Name == "n");
        CHECK(s.Mode_ == Mode::Auto);
        CHECK(s.GetChangeFlag() == kAllBits);
        CHECK(s.Reset == 4);
    }
    SECTION("first child only, empty removes, missing removes, missing and empty set") {
        s.Port = 80;
        // Face keeps the first child's 2, the missing Port is removed, and the empty Reset sets 7.
        parse(s, "<Face>2</Face><Face>3</Face><Reset/>");
        CHECK(s.Face == std::optional<std::uint32_t>(2));
        CHECK_FALSE(s.Port.has_value());
        CHECK(s.Reset == 7);
        s.ClearChangeFlag();
        // An empty first Face removes the value even though a later child has 3; a missing Reset
        // now sets 0.
        parse(s, "<Face/><Face>3</Face><Port>81</Port>");
        CHECK_FALSE(s.Face.has_value());
        CHECK(s.Port == std::optional<std::int32_t>(81));
        CHECK(s.Reset == 0);
        CHECK(s.IsChanged());
    }
    SECTION("groups, nested objects, read-only and merge-only members") {
        // Present is merge-only, so its text is ignored; Count becomes 1, so Tag gets written.
        parse(s,
              "<Location><X>4</X><Y>-5</Y></Location><Child><Value>8</Value></Child>"
              "<Hidden>2</Hidden><Present>true</Present><Tag>z</Tag><Count>1</Count>");
        CHECK(s.X == 4);
        CHECK(s.Y == -5);
        CHECK(s.Child.Value == 8);
        CHECK(s.Child.IsChanged());
        CHECK(s.Hidden == 2);
        CHECK_FALSE(s.Present);
        const std::string text = written(s);
        CHECK(text.find("<Hidden>") == std::string::npos);
        CHECK(text.find("<Tag>z</Tag>") != std::string::npos);  // Count is positive now
        CHECK(text.find("<Present>") == std::string::npos);
        // Clearing the parent also clears the nested child.
        s.ClearChangeFlag();
        CHECK_FALSE(s.Child.IsChanged());
        CHECK_FALSE(s.IsChanged());
    }
    SECTION("reading the same values again flags nothing") {
        // "1.5" parses to the same double as the default, so equal values set no flag.
        parse(
            s,
            "<Name>n</Name><Count>-10</Count><Level>1.5</Level><Mode>auto</Mode><Reset>1</Reset>");
        CHECK_FALSE(s.IsChanged());
        // Only Tag changes, so just its own bit 4 is set.
        parse(s, "<Tag>t2</Tag><Reset>1</Reset>");
        CHECK(s.GetChangeFlag() == 4);
    }
}

TEST_CASE("merging compares and flags field by field", "[fields]") {
    Sample a, b;
    a.ClearChangeFlag();
    a += b;
    CHECK_FALSE(a.IsChanged());

    b.Present = true;
    a += b;
    CHECK(a.Present);
    CHECK_FALSE(a.IsChanged());  // taken over without a flag

    b.Tag = "other";
    a += b;
    CHECK(a.GetChangeFlag() == 4);

    a.ClearChangeFlag();
    // NaN compares unequal to everything, itself included, so each merge of it flags a change.
    b.Level = std::numeric_limits<double>::quiet_NaN();
    a += b;
    CHECK(a.IsChanged());
    a.ClearChangeFlag();
    a += b;
    CHECK(a.IsChanged());  // a NaN always counts as a change

    a.ClearChangeFlag();
    b.Level = 1.5;
    b.Face.reset();
    b.Port = 5;
    b.Child.Value = 4;
    b.X = 3;
    b.Hidden = 1;
    // Merging removes Face, takes Port, copies the read-only Hidden and merges the nested child,
    // setting the child's own flag.
    a += b;
    CHECK_FALSE(a.Face.has_value());
    CHECK(a.Port == std::optional<std::int32_t>(5));
    CHECK(a.Child.Value == 4);
    CHECK(a.Child.IsChanged());
    CHECK(a.X == 3);
    CHECK(a.Hidden == 1);
    CHECK(a.GetChangeFlag() == kAllBits);
}

TEST_CASE("bases are read and written first unless a class takes over the order", "[fields]") {
    Derived d;
    d.Value = 1;
    d.Extra = 2;
    CHECK(written(d) == model_test::document("Root", "  <Value>1</Value>\n  <Extra>2</Extra>\n"));
    // Children may come in any order; each is found by name.
    Fragment f("<E><Extra>5</Extra><Value>6</Value></E>");
    d.Parse(f.root());
    CHECK(d.Value == 6);
    CHECK(d.Extra == 5);
    Derived other;
    d.ClearChangeFlag();
    // Merging also covers the base's fields: Value goes from 6 back to 3 and is flagged.
    d += other;
    CHECK(d.Value == 3);
    CHECK(d.IsChanged());

    Reordered r;
    CHECK(written(r) ==
          model_test::document("Root",
                               "  <Before>0</Before>\n  <Value>3</Value>\n  <After>0</After>\n"));
}

TEST_CASE("a model without change flags reads and writes the same way", "[fields]") {
    Status s;
    // The address is read as hex, so 0x00000000FF gives 255.
    Fragment f("<S><Connected>10</Connected><ResolvedAddress>0x00000000FF</ResolvedAddress></S>");
    s.Parse(f.root());
    CHECK(s.Connected);
    CHECK(s.Resolved == 0xFF);
    Fragment g("<S><Connected/></S>");
    s.Parse(g.root());
    CHECK_FALSE(s.Connected);
    // Hex<10> pads 255 back to ten digits after the 0x.
    CHECK(
        written(s) ==
        model_test::document(
            "Root",
            "  <Connected>false</Connected>\n  <ResolvedAddress>0x00000000FF</ResolvedAddress>\n"));
}
