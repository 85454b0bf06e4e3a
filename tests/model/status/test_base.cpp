/*
 * Checks the static text helpers of CBaseStatus and the DNS address list against small XML
 * fragments. First wraps a fragment in an Items root that declares the document's namespaces and
 * hands out its first element.
 */
#include <model/status/base.h>

#include <catch.hpp>
#include <string>

#include "status_test_util.h"

using namespace VpSts;
using status_test::document;

namespace {

// The first element of a document made of `body`.
struct First {
    // Kept as a member so the node returned by node() stays valid for as long as the First object
    // lives.
    xmlmodel::Parsed parsed;
    explicit First(const std::string& body) {
        const std::string text = document("Items", "  " + body + "\n");
        parsed = xmlmodel::parse_memory(text.data(), text.size());
        REQUIRE(parsed.result == xmlmodel::ParseResult::ok);
    }
    xmlNode* node() const { return *xmlmodel::elements(parsed.root).begin(); }
};

}  // namespace

TEST_CASE("element text, booleans, numbers and hexadecimal of the status base") {
    struct Row {
        const char* element;
        const char* value;  // null: no text
        bool boolean;
    };
    // These rows fix the rules: booleans are case-sensitive ("True" is false), yet "trueish", "1"
    // and "10" count as true. Comments and processing instructions before the text are skipped. An
    // empty element, or one holding a child element, gives null text and false.
    const Row rows[] = {
        {"<E>true</E>", "true", true},
        {"<E>trueish</E>", "trueish", true},
        {"<E>1</E>", "1", true},
        {"<E>10</E>", "10", true},
        {"<E>false</E>", "false", false},
        {"<E>0</E>", "0", false},
        {"<E>True</E>", "True", false},
        {"<E/>", nullptr, false},
        {"<E><!--c-->true</E>", "true", true},
        {"<E><?p x?>1</E>", "1", true},
        {"<E><text>1</text></E>", nullptr, false},
    };
    for (const Row& row : rows) {
        CAPTURE(row.element);
        First first(row.element);
        const char* value = CBaseStatus::GetElementValue(first.node());
        CHECK((value ? std::string(value) : "(null)") ==
              (row.value ? std::string(row.value) : "(null)"));
        CHECK(CBaseStatus::GetElementBool(first.node()) == row.boolean);
    }
    // With a child name, the first matching child counts; an empty child gives null, just as a
    // missing one does.
    First parent("<P><A>a</A><B/><A>second</A></P>");
    CHECK(std::string(CBaseStatus::GetElementValue(parent.node(), "A")) == "a");
    CHECK(CBaseStatus::GetElementValue(parent.node(), "B") == nullptr);
    CHECK(CBaseStatus::GetElementValue(parent.node(), "C") == nullptr);

    // Only a lowercase 0x or a # prefix is read as hex; 0X, no prefix and null all give 0.
    CHECK(CBaseStatus::ahextoi("0x1F") == 31);
    CHECK(CBaseStatus::ahextoi("#ff") == 255);
    CHECK(CBaseStatus::ahextoi("0X1F") == 0);
    CHECK(CBaseStatus::ahextoi("1F") == 0);
    CHECK(CBaseStatus::ahextoi(nullptr) == 0);

    CHECK(CBaseStatus::GetNumberAttr(First("<I/>").node()) == 0);
    // A number of -1 comes back as 4294967295, wrapped into an unsigned 32-bit value.
    CHECK(CBaseStatus::GetNumberAttr(First("<I number=\"-1\"/>").node()) == 4294967295u);
    CAddress item;
    item.number = 5;
    // Reading an item with no number attribute resets number from 5 to 0.
    REQUIRE(status_test::read_item(item, "<Address>x</Address>") == 0);
    CHECK(item.number == 0);
    CHECK(item.Address == "x");
}

TEST_CASE("DNS addresses: a replacing list written with its texts") {
    CAddressList list;
    auto* first = new CAddress;
    first->number = 1;
    first->Address = "10.0.0.1";
    list.Add(first);
    // Reading replaces the list's contents, so the entry added before (number 1) is gone from the
    // output. Both items with duplicate numbers are kept, an empty Address is kept with number 0,
    // and the Other element is skipped.
    REQUIRE(status_test::read(list, document("DNS",
                                             "  <Address number=\"2\">8.8.8.8</Address>\n"
                                             "  <Address number=\"2\">a&amp;b</Address>\n"
                                             "  <Address/>\n"
                                             "  <Other number=\"3\">x</Other>\n")) == 0);
    CHECK(status_test::write(list, "DNS") == document("DNS",
                                                      "  <Address number=\"2\">8.8.8.8</Address>\n"
                                                      "  <Address number=\"2\">a&amp;b</Address>\n"
                                                      "  <Address number=\"0\"/>\n"));
    // Three items were read, so index 3 is past the end.
    CHECK(list[3] == nullptr);
    list.Clear();
    CHECK(list[0] == nullptr);
}
