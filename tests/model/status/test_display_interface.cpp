/*
 * Tests the display-interface list and its kinds. It covers the exact written text of a cluster
 * controller, the rules for reading each field into an item preset with other values, kinds
 * without an address, FindAddress lookups, the point lists of a control board and nesting every
 * sensor kind. Most cases write, read back into a fresh list and write again, expecting identical
 * text.
 */
#include <model/status/display_interface.h>

#include <catch.hpp>
#include <string>

#include "status_test_util.h"

using namespace VpSts;
using status_test::document;

TEST_CASE("a cluster controller is written exactly") {
    CDisplayInterfaceList list;
    auto* cc = new ClusterControllerDisplayInterface;
    cc->number = 7;
    cc->Address = 3;
    cc->ErrorStatus = true;
    cc->Blank = false;
    cc->PixelFailureCount = 12;
    // The ampersand and angle brackets check that the timestamp is escaped on write and unescaped
    // on read.
    cc->PixelFailureTimestamp = "T & <T>";
    list.Add(cc);
    CHECK(cc->GetType() == ClusterController);
    const std::string text = status_test::write(list, "DisplayInterfaces");
    // An empty Sensors element is written even when the controller has no sensors.
    CHECK(text == document("DisplayInterfaces",
                           "  <DisplayInterface number=\"7\" xsi:type=\"ClusterControllerType\">\n"
                           "    <Address>3</Address>\n"
                           "    <Sensors/>\n"
                           "    <ErrorStatus>true</ErrorStatus>\n"
                           "    <Blank>false</Blank>\n"
                           "    <PixelFailureCount>12</PixelFailureCount>\n"
                           "    <PixelFailureTimestamp>T &amp; &lt;T&gt;</PixelFailureTimestamp>\n"
                           "  </DisplayInterface>\n"));
    CDisplayInterfaceList again;
    REQUIRE(status_test::read(again, text) == 0);
    // On reading, the xsi:type decides which concrete class is created, and GetType reports 2 for
    // it.
    auto* read = dynamic_cast<ClusterControllerDisplayInterface*>(again[0]);
    REQUIRE(read != nullptr);
    CHECK(read->GetType() == 2);
    CHECK(read->PixelFailureTimestamp == "T & <T>");
    CHECK(status_test::write(again, "DisplayInterfaces") == text);
}

TEST_CASE("display interface reading rules") {
    struct Row {
        const char* body;
        std::optional<std::uint16_t> address;
        bool error_status;
        bool blank;
        std::uint32_t count;
        const char* timestamp;
    };
    // Each row starts from Address 9, both flags true, count 5 and timestamp "old". An absent,
    // empty or element-holding Address clears it to nullopt, 70000 wraps to 4464, and with two
    // Address elements the first one counts. Absent flags stay true; "1" and "True" read as false,
    // and a later empty ErrorStatus overrides an earlier true. An empty count or timestamp keeps
    // the old value, and 4294967297 wraps to 1.
    const Row rows[] = {
        {"", std::nullopt, true, true, 5, "old"},
        {"<Address>70000</Address>", std::uint16_t(70000 % 65536), true, true, 5, "old"},
        {"<Address/>", std::nullopt, true, true, 5, "old"},
        {"<Address><text>4</text></Address>", std::nullopt, true, true, 5, "old"},
        {"<Address>1</Address><Address>2</Address>", std::uint16_t(1), true, true, 5, "old"},
        {"<ErrorStatus>1</ErrorStatus><Blank>True</Blank>", std::nullopt, false, false, 5, "old"},
        {"<ErrorStatus>true</ErrorStatus><Blank>true</Blank><ErrorStatus/>", std::nullopt, false,
         true, 5, "old"},
        {"<PixelFailureCount/><PixelFailureTimestamp/>", std::nullopt, true, true, 5, "old"},
        {"<PixelFailureCount>4294967297</PixelFailureCount><PixelFailureTimestamp>t"
         "</PixelFailureTimestamp>",
         std::nullopt, true, true, 1, "t"},
    };
    for (const Row& row : rows) {
        CAPTURE(row.body);
        ClusterControllerDisplayInterface cc;
        cc.Address = 9;
        cc.ErrorStatus = true;
        cc.Blank = true;
        cc.PixelFailureCount = 5;
        cc.PixelFailureTimestamp = "old";
        REQUIRE(status_test::read_item(cc, "<DisplayInterface xsi:type=\"ClusterControllerType\">" +
                                               std::string(row.body) + "</DisplayInterface>") == 0);
        CHECK(cc.Address == row.address);
        CHECK(cc.ErrorStatus == row.error_status);
        CHECK(cc.Blank == row.blank);
        CHECK(cc.PixelFailureCount == row.count);
        CHECK(cc.PixelFailureTimestamp == row.timestamp);
    }
}

TEST_CASE("an interface without address writes none") {
    CDisplayInterfaceList list;
    list.Add(new CQuessarRouterDisplayInterface);
    const std::string text = status_test::write(list, "DisplayInterfaces");
    // An interface without an address writes no Address element, only its number, which defaults
    // to 0, and its type.
    CHECK(text == document("DisplayInterfaces",
                           "  <DisplayInterface number=\"0\" xsi:type=\"QuessarRouterType\">\n"
                           "    <Sensors/>\n"
                           "  </DisplayInterface>\n"));
    CDisplayInterfaceList again;
    REQUIRE(status_test::read(again, text) == 0);
    REQUIRE(again[0] != nullptr);
    // Reading the text back leaves Address empty.
    CHECK_FALSE(again[0]->Address);
    CHECK(again[0]->GetType() == QuessarRouter);
}

TEST_CASE("FindAddress: first match of kind and address; no address never matches") {
    CDisplayInterfaceList list;
    auto add = [&](CDisplayInterface* item, std::optional<std::uint16_t> address) {
        item->Address = address;
        list.Add(item);
        return item;
    };
    // This first item has no address, so looking up address 0 still finds nothing.
    add(new ClusterControllerDisplayInterface, std::nullopt);
    CDisplayInterface* router = add(new CQuessarRouterDisplayInterface, 4);
    CDisplayInterface* first = add(new ClusterControllerDisplayInterface, 4);
    add(new ClusterControllerDisplayInterface, 4);
    // Two cluster controllers share address 4 and the earlier one is returned; the router at the
    // same address is found only when its own kind is asked for.
    CHECK(list.FindAddress(4, ClusterController) == first);
    CHECK(list.FindAddress(4, QuessarRouter) == router);
    CHECK(list.FindAddress(4, DorvaneControlBoard) == nullptr);
    CHECK(list.FindAddress(0, ClusterController) == nullptr);
    // Four items were added, so index 4 is past the end.
    CHECK(list[4] == nullptr);
    list.Clear();
    CHECK(list[0] == nullptr);
}

TEST_CASE("a control board carries unbounded point lists") {
    CDorvaneControlBoardDisplayInterface board;
    auto* in = new GeneralPurposeInputType;
    // The board accepts indexes 500 and 1000, which a list bounded at 24 would refuse.
    in->Index = 500;
    CHECK(board.Add(in));
    auto* out = new CAuxiliaryOutputType;
    out->Index = 1000;
    CHECK(board.Add(out));
    CHECK(board.GetType() == DorvaneControlBoard);
}

TEST_CASE("a Sensors element with every kind inside a display interface reads back the same") {
    // The sensors of the golden file, inside a control board with points.
    std::string sensors = status_test::golden("sensors.out.xml");
    // The copied body runs from the first indented Sensor line up to the closing Sensors tag.
    const std::size_t open = sensors.find("  <Sensor ");
    const std::size_t close = sensors.rfind("</Sensors>");
    REQUIRE(open != std::string::npos);
    std::string body;
    // Indent every sensor line by four more spaces to nest it.
    for (std::size_t at = open; at < close;) {
        // Each line is copied with its line feed, and the loop stops once it reaches close.
        const std::size_t end = sensors.find('\n', at) + 1;
        body += "    " + sensors.substr(at, end - at);
        at = end;
    }
    const std::string text =
        document("DisplayInterfaces",
                 "  <DisplayInterface number=\"1\" xsi:type=\"DorvaneControlBoardType\">\n"
                 "    <Address>2</Address>\n"
                 "    <Sensors>\n" +
                     body +
                     "    </Sensors>\n"
                     "    <Inputs>\n"
                     "      <Input xsi:type=\"PixelFanStatusRelayInputType\">\n"
                     "        <Index>9</Index>\n"
                     "        <Label>p</Label>\n"
                     "        <State>Active</State>\n"
                     "      </Input>\n"
                     "    </Inputs>\n"
                     "  </DisplayInterface>\n");
    CDisplayInterfaceList list;
    REQUIRE(status_test::read(list, text) == 0);
    REQUIRE(list[0] != nullptr);
    // After reading, Sensors holds an entry at 18.
    CHECK(list[0]->Sensors[18] != nullptr);
    CHECK(status_test::write(list, "DisplayInterfaces") == text);
    // print_uint writes the largest unsigned 32-bit value in full decimal, with no sign.
    CHECK(print_uint(4294967295u) == "4294967295");
}
