// Display interfaces and their list.
#include <catch.hpp>
#include <string>
#include <vector>

#include "model/config/display_interface.h"
#include "sections_util.h"

using namespace VpCfg;
using sections_test::inner_of;
using sections_test::load;
using sections_test::save;

namespace {

// Declares the xsi prefix that the xsi:type attributes written by cluster() rely on.
std::string dis(const std::string& body) {
    return "<DisplayInterfaces xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" + body +
           "</DisplayInterfaces>";
}

// One cluster-controller entry with the given number attribute and Address element.
std::string cluster(unsigned number, unsigned address) {
    return "<DisplayInterface number=\"" + std::to_string(number) +
           "\" xsi:type=\"ClusterControllerType\"><Address>" + std::to_string(address) +
           "</Address></DisplayInterface>";
}

// Walks by index until operator[] returns null, pairing each number with its address. An absent
// address is reported as 9999.
std::vector<std::pair<unsigned, unsigned>> numbers_and_addresses(CDisplayInterfaceList& list) {
    std::vector<std::pair<unsigned, unsigned>> out;
    for (unsigned i = 0; list[i]; ++i)
        out.emplace_back(list[i]->number, list[i]->Address.value_or(9999));
    return out;
}

using NA = std::vector<std::pair<unsigned, unsigned>>;

}  // namespace

TEST_CASE("Display interface list: find, insert, remove, change address", "[display_interface]") {
    CDisplayInterfaceList list;
    REQUIRE(load(list, dis(cluster(0, 10) + cluster(1, 11) + cluster(2, 12))) == 0);

    // Lookups match both the value and the kind: address 11 belongs to a cluster controller, so
    // asking for a router finds nothing.
    CHECK(list.FindAddress(11, DisplayInterfaceType::ClusterController) == list[1]);
    CHECK(list.FindAddress(11, DisplayInterfaceType::QuessarRouter) == nullptr);
    CHECK(list.Find(2, DisplayInterfaceType::ClusterController) == list[2]);
    CHECK(list.Find(2, DisplayInterfaceType::DorvaneControlBoard) == nullptr);

    list.ClearChangeFlag();
    // Moving an address sets kChangedAll on the list and flags the moved entry. A second move from
    // 11 fails because no entry has that address any more.
    CHECK(list.ChangeAddress(11, 21));
    CHECK(list[1]->Address == 21);
    CHECK(list.GetChangeFlag() == kChangedAll);
    CHECK(list[1]->IsChanged());
    CHECK_FALSE(list.ChangeAddress(11, 22));

    // Insert at 1 into three: four, renumbered and readdressed from 0.
    list.ClearChangeFlag();
    auto* inserted = new CQuessarRouterDisplayInterface;
    CHECK(list.Insert(1, inserted) == 4);
    CHECK(list[1] == inserted);
    CHECK((numbers_and_addresses(list) == NA{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
    CHECK(list.GetChangeFlag() == kChangedAll);

    // Beyond the end: appended, renumbered from the position minus the former count.
    CHECK(list.Insert(6, new ClusterControllerDisplayInterface) == 5);
    CHECK((numbers_and_addresses(list) == NA{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}));
    list[0]->number = 7;
    list[0]->Address = 70;
    CHECK(list.Insert(7, new ClusterControllerDisplayInterface) == 6);  // renumbers from 7 - 5 = 2
    // Entry 0 keeps 7 and 70 because it lies before index 2, where renumbering began.
    CHECK((numbers_and_addresses(list) == NA{{7, 70}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}));
    CHECK(list.Insert(-1, new ClusterControllerDisplayInterface) == 7);  // front, no renumbering
    CHECK(list[0]->number == 0);
    CHECK(list[1]->number == 7);
    // Renumbers every entry from 0 and sets each address to its new number.
    list.Enumerate(0);
    CHECK((numbers_and_addresses(list) ==
           NA{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}}));

    list.ClearChangeFlag();
    list.Remove(99u);  // index past the end: nothing at all
    CHECK_FALSE(list.IsChanged());
    // Index 2 holds the router inserted earlier. The others keep their numbers, leaving a gap at
    // 2.
    list.Remove(2u);
    CHECK((numbers_and_addresses(list) == NA{{0, 0}, {1, 1}, {3, 3}, {4, 4}, {5, 5}, {6, 6}}));
    CHECK(list.GetChangeFlag() == kChangedAll);
    list.Remove(2u, DisplayInterfaceType::QuessarRouter);  // gone already: nothing
    CHECK(list[1]->number == 1);
    // The entry with number 1 is also the one at index 1 here; after it goes, index 1 holds number
    // 3.
    list.Remove(1u, DisplayInterfaceType::ClusterController);
    CHECK(list[1]->number == 3);
    // Address 5 sits at index 3 at this point, so removal goes by address, not by position.
    list.RemoveByAddress(5, DisplayInterfaceType::ClusterController);
    CHECK((numbers_and_addresses(list) == NA{{0, 0}, {3, 3}, {4, 4}, {6, 6}}));
}

TEST_CASE("Reading display interfaces deletes the unmatched and replaces the diagnostics",
          "[display_interface]") {
    CDisplayInterfaceList list;
    REQUIRE(load(list, dis(cluster(0, 1) + cluster(1, 2))) == 0);
    list.ClearChangeFlag();
    // Entry 0 is missing from the document, so it is deleted from the live list and the whole list
    // is flagged.
    REQUIRE(load(list, dis(cluster(1, 2))) == 0);
    CHECK(list.GetChangeFlag() == kChangedAll);
    CHECK((numbers_and_addresses(list) == NA{{1, 2}}));

    const std::string with = dis(
        R"(<DisplayInterface number="0" xsi:type="DorvaneControlBoardType"><RealTimeDiagnostics/></DisplayInterface>)");
    const std::string without =
        dis(R"(<DisplayInterface number="0" xsi:type="DorvaneControlBoardType"/>)");
    CDisplayInterfaceList boards;
    REQUIRE(load(boards, with) == 0);
    auto* board = dynamic_cast<CDorvaneControlBoardDisplayInterface*>(boards[0]);
    REQUIRE(board);
    REQUIRE(board->Diagnostics);
    // A freshly read diagnostics block carries its own changed field, and ClearChangeFlag on the
    // list resets it.
    CHECK(board->Diagnostics->changed);
    boards.ClearChangeFlag();
    CHECK_FALSE(board->Diagnostics->changed);
    REQUIRE(load(boards, with) == 0);
    CHECK_FALSE(boards.IsChanged());
    // Without the block in the document, the pointer becomes null, the board flags fully and the
    // save writes no RealTimeDiagnostics.
    REQUIRE(load(boards, without) == 0);
    CHECK(board->Diagnostics == nullptr);
    CHECK(board->GetChangeFlag() == kChangedAll);
    CHECK(save(boards).find("RealTimeDiagnostics") == std::string::npos);
}

TEST_CASE("Display interface list merges", "[display_interface][merge]") {
    using Row = sections_test::MergeRow<CDisplayInterfaceList>;
    const std::string two = dis(cluster(0, 1) + cluster(1, 2));
    const std::string two_moved = dis(cluster(0, 1) + cluster(1, 3));
    const std::string second_kind = dis(
        cluster(0, 1) +
        R"(<DisplayInterface number="1" xsi:type="QuessarRouterType"><Address>2</Address></DisplayInterface>)");
    const std::string board =
        dis(R"(<DisplayInterface number="0" xsi:type="DorvaneControlBoardType">
      <Sensors><Sensor number="0" xsi:type="CANTempSensorType"/></Sensors><Baud>9</Baud></DisplayInterface>)");
    const std::string board_diag =
        dis(R"(<DisplayInterface number="0" xsi:type="DorvaneControlBoardType">
      <Sensors><Sensor number="0" xsi:type="CANTempSensorType"/></Sensors><Baud>9</Baud>
      <RealTimeDiagnostics><Strings>StringOne</Strings></RealTimeDiagnostics></DisplayInterface>)");
    const std::string board_points =
        dis(R"(<DisplayInterface number="0" xsi:type="DorvaneControlBoardType">
      <Outputs><Output xsi:type="HeaterOutputType"><Index>5</Index></Output></Outputs></DisplayInterface>)");
    const std::string board_points_kind =
        dis(R"(<DisplayInterface number="0" xsi:type="DorvaneControlBoardType">
      <Outputs><Output xsi:type="AuxiliaryOutputType"><Index>5</Index></Output></Outputs></DisplayInterface>)");
    const std::string board_sensor_moved =
        dis(R"(<DisplayInterface number="0" xsi:type="DorvaneControlBoardType">
      <Sensors><Sensor number="0" xsi:type="CANTempSensorType"><Address>4</Address></Sensor></Sensors><Baud>9</Baud></DisplayInterface>)");

    // In the rows, a differing kind or length comes with kChangedAll. Differences inside an entry
    // (an address, a sensor, the diagnostics or an output point's kind) come with true and 0.
    const std::vector<Row> rows = {
        {"equal lists", two, two, "", false, 0},
        {"an address differs", two, two_moved, "", true, 0},
        {"second kinds differ", two, second_kind, "", true, kChangedAll},
        {"lengths differ", two, board, "", true, kChangedAll},
        {"equal boards", board, board, "", false, 0},
        {"a sensor of a board differs", board, board_sensor_moved, "", true, 0},
        {"diagnostics only in the source", board, board_diag, "", true, 0},
        {"diagnostics only in the base", board_diag, board, "", true, 0},
        {"output point kinds differ", board_points, board_points_kind, "", true, 0},
        {"module matrix without its width", board, board, "", true, 0,
         [](CDisplayInterfaceList& l) {
             // The last row's function clears the board's ModuleMatrixWidth, so a row of two equal
             // documents still counts as changed.
             dynamic_cast<CDorvaneControlBoardDisplayInterface*>(l[0])->ModuleMatrixWidth.reset();
         }},
    };
    sections_test::run_merge_rows(rows);

    // The merged board lost both sizes and writes no ModuleMatrix.
    CDisplayInterfaceList a, b;
    REQUIRE(load(a, board) == 0);
    REQUIRE(load(b, board) == 0);
    auto* src = dynamic_cast<CDorvaneControlBoardDisplayInterface*>(b[0]);
    // Only the source lacks the width. After the merge the target has neither width nor height, so
    // nothing named ModuleMatrix is saved.
    src->ModuleMatrixWidth.reset();
    a += b;
    auto* dst = dynamic_cast<CDorvaneControlBoardDisplayInterface*>(a[0]);
    CHECK_FALSE(dst->ModuleMatrixHeight);
    CHECK_FALSE(dst->ModuleMatrixWidth);
    CHECK(inner_of(a).find("ModuleMatrix") == std::string::npos);
}

TEST_CASE("Display interface values of their own", "[display_interface]") {
    ClusterControllerDisplayInterface cc;
    // A newly made entry counts as changed until cleared; it starts at address 0 and sign number
    // 1.
    CHECK(cc.IsChanged());
    CHECK(cc.Address == 0);
    CHECK(cc.SignNumber == 1);
    CHECK(cc.GetType() == DisplayInterfaceType::ClusterController);
    CHECK(std::string(cc.GetNodeName()) == "DisplayInterface");

    CDorvaneControlBoardDisplayInterface board;
    // Board defaults: blank timeout 10000, colour technology 3 and no diagnostics block.
    CHECK(board.BlankTimeout == 10000u);
    CHECK(board.ColorTechnology == 3);
    CHECK(board.Diagnostics == nullptr);
    board.ClearChangeFlag();
    CHECK_FALSE(board.IsChanged());
    board.ColorTechnology = 9;  // outside the table: left out
    // The 4 is saved as true.
    board.AutoAdjustVoltage = 4;
    board.BlankTimeout = 5000000000ull;
    CDisplayInterfaceList list;
    list.Add(new CDorvaneControlBoardDisplayInterface);
    *dynamic_cast<CDorvaneControlBoardDisplayInterface*>(list[0]) += board;
    const std::string text = inner_of(list);
    CHECK(text.find("ColorTechnology") == std::string::npos);
    CHECK(text.find("<AutoAdjustVoltage>true</AutoAdjustVoltage>") != std::string::npos);
    // 5000000000 read as milliseconds is 5000000 s = 57 × 86400 + 20 × 3600 + 53 × 60 + 20,
    // matching 57 days, 20 hours, 53 minutes and 20 seconds.
    CHECK(text.find("<BlankTimeout>P57DT20H53M20.00S</BlankTimeout>") != std::string::npos);
}
