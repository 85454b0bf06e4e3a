// Sensors, IO boards and their point lists, and the DCIO section.
#include <catch.hpp>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "model/config/dcio.h"
#include "model/config/io_points.h"
#include "model/config/sensor.h"
#include "sections_util.h"

using namespace VpCfg;
using sections_test::inner;
using sections_test::inner_of;
using sections_test::load;
using sections_test::save;

namespace {

// Wraps a body in a Sensors root that declares the xsi prefix, so the xsi:type attribute on each
// Sensor resolves when the test loads the text.
std::string sensors(const std::string& body) {
    return "<Sensors xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" + body +
           "</Sensors>";
}

// Builds a one-sensor document for a sixteen-input board numbered 0 with three general-purpose
// inputs and one heater output. An empty port_config leaves the PortConfig element out, so the
// board's default decides the capacities. Example: board16("Inputs", 1, 17, 24, 3) gives inputs
// indexed 1, 17 and 24 and an output indexed 3.
std::string board16(const std::string& port_config, int in_a, int in_b, int in_c, int out) {
    std::string s = "<Sensor number=\"0\" xsi:type=\"CANSixteenInputDCIODeviceType\">";
    if (!port_config.empty()) s += "<PortConfig>" + port_config + "</PortConfig>";
    s += "<Inputs>";
    for (int i : {in_a, in_b, in_c})
        s += "<Input xsi:type=\"GeneralPurposeInputType\"><Index>" + std::to_string(i) +
             "</Index></Input>";
    s += "</Inputs><Outputs><Output xsi:type=\"HeaterOutputType\"><Index>" + std::to_string(out) +
         "</Index></Output></Outputs></Sensor>";
    return sensors(s);
}

// Collects input indexes in the order Get returns the points, and the checks below compare them
// against ordered vectors. Every IOList passed here must have a non-null Inputs list.
std::vector<int> input_indexes(const IOList& io) {
    std::vector<int> out;
    std::vector<BaseInputType*> points;
    io.Inputs->Get(points);
    for (auto* p : points) out.push_back(p->Index);
    return out;
}

// Collects output indexes in the order Get returns them, and likewise needs a non-null Outputs
// list.
std::vector<int> output_indexes(const IOList& io) {
    std::vector<int> out;
    std::vector<BaseOutputType*> points;
    io.Outputs->Get(points);
    for (auto* p : points) out.push_back(p->Index);
    return out;
}

// Five sensors of five different kinds, loaded twice by the change-flag test. That test finds and
// replaces the exact text "<PowerSupplyCount>3", so the spelling here must stay as it is.
const char* const kCanSensors = R"(<Sensors xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <Sensor number="0" xsi:type="CANTempSensorType"><Address>5</Address><Offset>1.5</Offset></Sensor>
  <Sensor number="1" xsi:type="CANLightLuxSensorType"><Address>6</Address><Bus>1</Bus></Sensor>
  <Sensor number="2" xsi:type="CANPowerSupplyRedundancyBoardType"><PowerSupplyCount>3</PowerSupplyCount></Sensor>
  <Sensor number="3" xsi:type="OnboardCabinetFanControlType"><Offset>2</Offset></Sensor>
  <Sensor number="4" xsi:type="CANAirflowSensorType"><PressureThreshold>9</PressureThreshold></Sensor>
</Sensors>)";

}  // namespace

TEST_CASE("SetPortConfig moves the points that fit the new capacities", "[sensor][io]") {
    CSensorList list;
    REQUIRE(load(list, board16("Inputs", 1, 17, 24, 3)) == 0);
    auto* board = dynamic_cast<CCANDcio16in3out8cfg*>(list[0]);
    REQUIRE(board);
    CHECK((input_indexes(*board) == std::vector<int>{1, 17, 24}));

    // Clearing first means any flag seen afterwards comes from SetPortConfig alone.
    board->ClearChangeFlag();
    // Under Outputs only input 1 of 1, 17 and 24 survives, so the input capacity shrinks below 17.
    // Output 3 fits and stays.
    board->SetPortConfig(PortConfigType::Outputs);
    CHECK(board->PortConfig == PortConfigType::Outputs);
    CHECK(input_indexes(*board) == std::vector<int>{1});
    CHECK(output_indexes(*board) == std::vector<int>{3});
    // The board reports a change while its own flag word stays 0, so IsChanged must look beyond
    // GetChangeFlag.
    CHECK(board->IsChanged());  // the new lists took points
    CHECK(board->GetChangeFlag() == 0);

    // Going back to Inputs does not bring back 17 and 24, because points dropped by a shrink are
    // gone for good.
    board->SetPortConfig(PortConfigType::Inputs);
    CHECK(input_indexes(*board) == std::vector<int>{1});
    CHECK(output_indexes(*board) == std::vector<int>{3});

    // The configuration it already has: nothing moves, no flag.
    board->ClearChangeFlag();
    // The board already has Inputs, so this call is a no-op and raises no flag.
    board->SetPortConfig(PortConfigType::Inputs);
    CHECK_FALSE(board->IsChanged());
    CHECK(input_indexes(*board) == std::vector<int>{1});

    // A value outside the two: stored, lists untouched.
    board->SetPortConfig(static_cast<PortConfigType>(7));
    // An unknown value such as 7 is stored as given, and the point lists keep what they hold.
    CHECK(board->PortConfig == static_cast<PortConfigType>(7));
    CHECK(output_indexes(*board) == std::vector<int>{3});
    // With that unknown value the saved text has no PortConfig element at all.
    CHECK(inner_of(list).find("<PortConfig>") == std::string::npos);
}

TEST_CASE("The port configuration is settled before the points are read", "[sensor][io]") {
    std::string points;
    for (int i = 1; i <= 20; ++i)
        points += "<Input xsi:type=\"GeneralPurposeInputType\"><Index>" + std::to_string(i) +
                  "</Index></Input>";
    // Each row pairs a PortConfig text with how many of the twenty inputs 1..20 should survive.
    // Outputs keeps 16, Inputs keeps 20, and an absent PortConfig behaves like Inputs.
    struct Row {
        const char* port_config;
        std::size_t expected;
    } rows[] = {{"<PortConfig>Outputs</PortConfig>", 16},
                {"<PortConfig>Inputs</PortConfig>", 20},
                {"", 20}};
    // PortConfig comes after Inputs in the text, so a loader that sized the list from the element
    // order would get Outputs wrong.
    for (const auto& row : rows) {
        CAPTURE(row.port_config);
        CSensorList list;
        // PortConfig after the points in the document still decides their capacity.
        REQUIRE(
            load(list,
                 sensors(R"(<Sensor number="0" xsi:type="CANSixteenInputDCIODeviceType"><Inputs>)" +
                         points + "</Inputs>" + row.port_config + "</Sensor>")) == 0);
        auto* board = dynamic_cast<CCANDcio16in3out8cfg*>(list[0]);
        REQUIRE(board);
        auto got = input_indexes(*board);
        CHECK(got.size() == row.expected);
        // The last surviving index equals the count, so the survivors are the lowest indexes.
        // Under Outputs that means 1..16 stay and 17..20 are dropped.
        CHECK(got.back() == static_cast<int>(row.expected));
    }
}

TEST_CASE("An IO board reports a change after every read; other sensors read twice flag nothing",
          "[sensor]") {
    CSensorList list;
    REQUIRE(load(list, kCanSensors) == 0);
    // The second load reads the same text over the loaded list, so any flag it leaves comes from
    // that reload alone.
    list.ClearChangeFlag();
    REQUIRE(load(list, kCanSensors) == 0);
    CHECK_FALSE(list.IsChanged());

    // Only PowerSupplyCount differs: stored without a flag.
    std::string other = kCanSensors;
    // 19 is the length of "<PowerSupplyCount>3" (18 characters of tag plus the digit), so exactly
    // that text becomes its 7 version.
    other.replace(other.find("<PowerSupplyCount>3"), 19, "<PowerSupplyCount>7");
    REQUIRE(load(list, other) == 0);
    CHECK_FALSE(list.IsChanged());
    // The new count is stored even though no change is reported.
    CHECK(dynamic_cast<CCANPsrbSensor*>(list[2])->PowerSupplyCount == 7);

    CSensorList boards;
    const std::string two =
        sensors(R"(<Sensor number="0" xsi:type="CANTwoInputDCIODeviceType"><Inputs>
      <Input xsi:type="GeneralPurposeInputType"><Index>1</Index></Input></Inputs></Sensor>)");
    // A two-input board with one point, loaded twice into a separate list so its result is not
    // mixed with the sensors above.
    REQUIRE(load(boards, two) == 0);
    boards.ClearChangeFlag();
    REQUIRE(load(boards, two) == 0);
    // An identical reload still counts as changed, yet the list's own flag stays 0.
    CHECK(boards.IsChanged());
    CHECK(boards.GetChangeFlag() == 0);
}

TEST_CASE("A new onboard fan control starts flagged; an empty Offset removes it", "[sensor]") {
    COnboardCabinetFanControlSensor fan;
    // A freshly constructed fan control is already flagged, and it defaults to a trip of 50/40 and
    // a present Offset of 0.
    CHECK(fan.IsChanged());
    CHECK(fan.ThermalTrip.High == 50);
    CHECK(fan.ThermalTrip.Low == 40);
    REQUIRE(fan.Offset);
    CHECK(*fan.Offset == 0.0f);

    CSensorList list;
    REQUIRE(load(list,
                 sensors(R"(<Sensor number="3" xsi:type="OnboardCabinetFanControlType"/>)")) == 0);
    list.ClearChangeFlag();
    CHECK_FALSE(list.IsChanged());
    // An empty Offset element clears the optional rather than setting it to 0, and this counts as
    // a change.
    REQUIRE(
        load(
            list,
            sensors(
                R"(<Sensor number="3" xsi:type="OnboardCabinetFanControlType"><Offset/></Sensor>)")) ==
        0);
    CHECK(list[0]->IsChanged());
    // With Offset cleared the saved text keeps only the default thermal trip values.
    CHECK(inner_of(list) == R"(  <Sensor number="3" xsi:type="OnboardCabinetFanControlType">
    <ThermalTripCelsius>
      <High>50</High>
      <Low>40</Low>
    </ThermalTripCelsius>
  </Sensor>
)");
}

TEST_CASE("FindByAddress matches address, kind and bus", "[sensor]") {
    CSensorList list;
    auto* absent = new CCANTempSensor;
    absent->Address = 5;
    // This sensor has no Bus at all, unlike bus1, which has the same address and kind.
    absent->Bus.reset();
    auto* bus1 = new CCANTempSensor;
    bus1->Address = 5;
    bus1->Bus = 1;
    auto* light = new CCANLightSensor;
    light->Address = 5;
    auto* other_bus = new CCANLightLuxSensor;
    other_bus->Address = 7;
    // 0x10001 truncated to 16 bits is 1, so the row that looks up address 7 with bus 1 finds this
    // sensor.
    other_bus->Bus = 0x10001;  // compared as 16 bits
    auto* fan = new COnboardCabinetFanControlSensor;
    // The order of Add sets the indexes: fan 0, absent 1, bus1 2, light 3, other_bus 4.
    list.Add(fan);
    list.Add(absent);
    list.Add(bus1);
    list.Add(light);
    list.Add(other_bus);

    const std::uint16_t zero = 0, one = 1;
    // The rows show the lookup rules. A null bus and bus 0 both pick the sensor with no Bus, while
    // bus 1 picks bus1. The same address with a different kind does not match. A null bus does not
    // find a sensor on bus 1. The fan control is never found by address 1.
    struct Row {
        unsigned address;
        SensorType type;
        const std::uint16_t* bus;
        CSensor* expected;
    } rows[] = {
        {5, SensorType::CANTempSensor, nullptr, absent},
        {5, SensorType::CANTempSensor, &zero, absent},
        {5, SensorType::CANTempSensor, &one, bus1},
        {5, SensorType::CANLightSensor, nullptr, light},
        {5, SensorType::CANLightSensor, &one, nullptr},
        {6, SensorType::CANTempSensor, nullptr, nullptr},
        {7, SensorType::CANLightLuxSensor, &one, other_bus},
        {7, SensorType::CANLightLuxSensor, nullptr, nullptr},
        {1, SensorType::OnboardCabinetFanControl, nullptr, nullptr},
    };
    for (const auto& row : rows) {
        CAPTURE(row.address);
        CAPTURE(static_cast<int>(row.type));
        CHECK(list.FindByAddress(row.address, row.type, row.bus) == row.expected);
    }
    // Find with 0 and a kind returns absent, the first CAN temp sensor added. It returns null for
    // a kind the list lacks.
    CHECK(list.Find(0, SensorType::CANTempSensor) == absent);
    CHECK(list.Find(0, SensorType::CANDoorSensor) == nullptr);
    // An index past the five entries gives nullptr rather than failing.
    CHECK(list[5] == nullptr);

    // ReEnumerate rewrites each number to the sensor's position, 0..4.
    list.ReEnumerate();
    for (unsigned i = 0; i < 5; ++i) CHECK(list[i]->number == i);
}

TEST_CASE("Sensor list merges", "[sensor][merge]") {
    using Row = sections_test::MergeRow<CSensorList>;
    const std::string temp5 =
        sensors(R"(<Sensor number="0" xsi:type="CANTempSensorType"><Address>5</Address></Sensor>
                 <Sensor number="1" xsi:type="CANDoorSensorType"><Address>6</Address></Sensor>)");
    const std::string temp7 =
        sensors(R"(<Sensor number="0" xsi:type="CANTempSensorType"><Address>7</Address></Sensor>
                 <Sensor number="1" xsi:type="CANDoorSensorType"><Address>6</Address></Sensor>)");
    const std::string second_kind =
        sensors(R"(<Sensor number="0" xsi:type="CANTempSensorType"><Address>5</Address></Sensor>
                 <Sensor number="1" xsi:type="CANHumiditySensorType"><Address>6</Address></Sensor>)");
    const std::string one =
        sensors(R"(<Sensor number="0" xsi:type="CANTempSensorType"><Address>5</Address></Sensor>)");
    const std::string psrb3 = sensors(
        R"(<Sensor number="0" xsi:type="CANPowerSupplyRedundancyBoardType"><PowerSupplyCount>3</PowerSupplyCount></Sensor>)");
    const std::string psrb4 = sensors(
        R"(<Sensor number="0" xsi:type="CANPowerSupplyRedundancyBoardType"><PowerSupplyCount>4</PowerSupplyCount></Sensor>)");
    const std::string fan =
        sensors(R"(<Sensor number="0" xsi:type="OnboardCabinetFanControlType"/>)");
    const std::string fan_hot = sensors(
        R"(<Sensor number="0" xsi:type="OnboardCabinetFanControlType"><ThermalTripCelsius><High>70</High></ThermalTripCelsius></Sensor>)");
    const std::string board = sensors(
        R"(<Sensor number="0" xsi:type="CANIOandFanRpmDeviceType"><FanRpms><FanRpm number="0"><Index>1</Index></FanRpm></FanRpms>
        <Outputs><Output xsi:type="HeaterOutputType"><Index>2</Index></Output></Outputs></Sensor>)");
    const std::string board_on = sensors(
        R"(<Sensor number="0" xsi:type="CANIOandFanRpmDeviceType"><FanRpms><FanRpm number="0"><Index>1</Index></FanRpm></FanRpms>
        <Outputs><Output xsi:type="HeaterOutputType"><Index>2</Index><Enabled>true</Enabled></Output></Outputs></Sensor>)");
    const std::string board_kind = sensors(
        R"(<Sensor number="0" xsi:type="CANIOandFanRpmDeviceType"><FanRpms><FanRpm number="0"><Index>1</Index></FanRpm></FanRpms>
        <Outputs><Output xsi:type="PixelFanOutputType"><Index>2</Index></Output></Outputs></Sensor>)");

    // The rows show how a merge is applied. Lists of equal length with equal kinds merge field by
    // field and leave flag 0, even when a value differs. A second sensor of a different kind, or a
    // different length, replaces the list and sets kChangedAll. PowerSupplyCount alone never
    // flags. The lambda alters one loaded side before the merge.
    const std::vector<Row> rows = {
        {"equal lists", temp5, temp5, "", false, 0},
        {"equal length, one address differs", temp5, temp7, "", true, 0},
        {"second kinds differ", temp5, second_kind, "", true, kChangedAll},
        {"lengths differ", temp5, one, "", true, kChangedAll},
        {"power supply count alone", psrb3, psrb4, "", false, 0},
        {"fan trip differs", fan, fan_hot, "", true, 0},
        {"Face absent in the source is removed", temp5, temp5, "", true, 0,
         [](CSensorList& l) { dynamic_cast<CCANSensor*>(l[0])->Face.reset(); }},
        {"output point Enabled differs", board, board_on, "", true, 0},
        {"output point kinds differ", board, board_kind, "", true, 0},
    };
    sections_test::run_merge_rows(rows);

    // Bus present in the source only.
    CSensorList base;
    REQUIRE(load(base, one) == 0);
    // The base loses its Bus while the source keeps it, so the merge must add the Bus back and
    // report a change.
    dynamic_cast<CCANSensor*>(base[0])->Bus.reset();
    base.ClearChangeFlag();
    CSensorList src;
    REQUIRE(load(src, one) == 0);
    base += src;
    CHECK(base.IsChanged());
    REQUIRE(dynamic_cast<CCANSensor*>(base[0])->Bus);
}

TEST_CASE("An invalid sensor survives CopyFrom and disappears at the next Parse", "[sensor]") {
    CSensorList src;
    // Number 4 is set by hand so the checks can show that CopyFrom keeps it.
    auto* invalid = new CInvalidSensor;
    invalid->number = 4;
    src.Add(invalid);
    src.Add(new CCANDoorSensor);
    CSensorList copy;
    // CopyFrom keeps the invalid entry in place, with its number and its InvalidSensor type.
    copy.CopyFrom(src);
    REQUIRE(dynamic_cast<CInvalidSensor*>(copy[0]));
    CHECK(copy[0]->number == 4);
    CHECK(copy[0]->GetType() == SensorType::InvalidSensor);
    // Save writes it as an empty, self-closing InvalidSensorType element.
    const std::string written = save(copy);
    CHECK(written.find(R"(<Sensor number="4" xsi:type="InvalidSensorType"/>)") !=
          std::string::npos);

    // Parsing that text drops the invalid entry, so the door sensor moves to index 0 and the list
    // holds one sensor.
    REQUIRE(load(copy, written) == 0);
    REQUIRE(copy[0]);
    CHECK(copy[0]->GetType() == SensorType::CANDoorSensor);
    CHECK(copy[1] == nullptr);
}

TEST_CASE("Point lists keep their index rules and copy by kind", "[io]") {
    // A bounded list of capacity 2 accepts only indexes 1..2, each at most once. Index 0, index 3
    // and a second 2 are all rejected.
    InputListType bounded(2, false);
    auto* a = new GeneralPurposeInputType;
    a->Index = 2;
    CHECK(bounded.Add(a));
    GeneralPurposeInputType zero, three, again;
    zero.Index = 0;
    three.Index = 3;
    again.Index = 2;
    CHECK_FALSE(bounded.IsValid(&zero));
    CHECK_FALSE(bounded.IsValid(&three));
    CHECK_FALSE(bounded.IsValid(&again));

    // Copy into a smaller list: the copy keeps kind and values and drops what does not fit.
    InputListType big(0, true);
    auto* b = new CDoorSensorInputType;
    b->Index = 100;
    b->Active = ActiveType::Edge;
    b->Label = "rear door";
    auto* c = new CHeaterStatusRelayInputType;
    c->Index = 1;
    REQUIRE(big.Add(b));
    REQUIRE(big.Add(c));
    // CopyFrom replaces the bounded list's contents. Point a is gone, b at index 100 does not fit,
    // and only c at index 1 remains, still a heater status relay.
    bounded.CopyFrom(big);
    std::vector<BaseInputType*> got;
    bounded.Get(got);
    REQUIRE(got.size() == 1);
    CHECK(dynamic_cast<CHeaterStatusRelayInputType*>(got[0]));

    InputListType back(0, true);
    back.CopyFrom(big);
    BaseInputType* found = nullptr;
    REQUIRE(back.Get(100, found));
    // A copy into an unbounded list keeps the point's kind, Active and Label.
    CHECK(found->GetType() == 3);
    CHECK(found->Active == ActiveType::Edge);
    CHECK(found->Label == "rear door");

    // Save and Load of a list through a string stream.
    std::stringstream ss;
    // Save returns a positive count on success.
    CHECK(back.Save(ss) > 0);
    InputListType loaded(0, true);
    const std::string text = ss.str();
    // Load takes a pointer and a length, not a null-terminated string, and returns 0 on success.
    REQUIRE(loaded.Load(text.data(), static_cast<int>(text.size())) == 0);
    loaded.Get(got);
    REQUIRE(got.size() == 2);
    CHECK(got[0]->Label == "rear door");
    // Text that is not XML makes Load return -1.
    CHECK(loaded.Load("not xml", 7) == -1);
    std::stringstream failed;
    // A stream with failbit already set makes Save return -1.
    failed.setstate(std::ios::failbit);
    CHECK(back.Save(failed) == -1);
}

TEST_CASE("DCIO merges", "[dcio][merge]") {
    using Row = sections_test::MergeRow<CDCIO>;
    const std::string base = R"(<DCIO xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
      <Current number="0"><Bank>1</Bank></Current><Current number="1"/>
      <Devices><Device number="0" xsi:type="DoorSwitchType"/><Device number="1" xsi:type="GenericOutputType"/></Devices></DCIO>)";
    const std::string value_differs =
        R"(<DCIO xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
      <Current number="0"><Bank>1</Bank></Current><Current number="1"><Value>3</Value></Current>
      <Devices><Device number="0" xsi:type="DoorSwitchType"/><Device number="1" xsi:type="GenericOutputType"><Enabled>false</Enabled></Device></Devices></DCIO>)";
    const std::string kind_differs = R"(<DCIO xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
      <Current number="0"><Bank>1</Bank></Current><Current number="1"/>
      <Devices><Device number="0" xsi:type="RunLEDType"/><Device number="1" xsi:type="GenericOutputType"/></Devices></DCIO>)";
    const std::string shorter = R"(<DCIO xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
      <Current number="5"/><Devices><Device number="0" xsi:type="DoorSwitchType"/><Device number="1" xsi:type="GenericOutputType"/></Devices></DCIO>)";
    // Unlike the sensor rows, every DCIO row expects a section flag of 0, even when a device kind
    // or the current count differs.
    const std::vector<Row> rows = {
        {"equal", base, base, "", false, 0},
        {"values differ", base, value_differs, "", true, 0},
        {"first device kinds differ", base, kind_differs, "", true, 0},
        {"current lists of different lengths", base, shorter, "", true, 0},
        {"optional values absent in the source are removed", base, base,
         R"(  <Current number="0">
    <Value>15.00</Value>
  </Current>
  <Current number="1">
    <Bank>0</Bank>
    <Value>15.00</Value>
  </Current>
  <Devices>
    <Device number="0" xsi:type="DoorSwitchType">
      <Active>Low</Active>
    </Device>
    <Device number="1" xsi:type="GenericOutputType">
      <Address>0</Address>
      <Active>Low</Active>
    </Device>
  </Devices>
)",
         true, 0,
         [](CDCIO& d) {
             // The lambda clears Bank, Address and Enabled on one side. The expected text shows
             // these optionals removed, while the defaults (Value 15.00, Bank 0, Address 0, Active
             // Low) are still written for the entries that keep them.
             d.Currents[0]->Bank.reset();
             d.Devices[0]->Address.reset();
             dynamic_cast<CGenericOutput*>(d.Devices[1])->Enabled.reset();
         }},
    };
    sections_test::run_merge_rows(rows);

    CDCIO a;
    REQUIRE(load(a, base) == 0);
    CDCIO b;
    REQUIRE(load(b, kind_differs) == 0);
    a.ClearChangeFlag();
    // A merge in which the first device changes kind replaces the whole device list, so the list's
    // own flag is kChangedAll.
    a += b;
    CHECK(a.Devices.GetChangeFlag() == kChangedAll);  // replaced by CopyFrom
    CHECK(a.Devices[0]->GetType() == DCIODeviceType::RunLED);

    // An out-of-place number is set on purpose so ReEnumerate has something to rewrite.
    a.Devices[0]->number = 9;
    a.Devices.ReEnumerate();
    CHECK(a.Devices[0]->number == 0);
    CHECK(a.Devices[1]->number == 1);
    // Currents.Find(1) and index 1 return the same entry, and index 2 is past the two currents, so
    // it gives nullptr.
    CHECK(a.Currents.Find(1) == a.Currents[1]);
    CHECK(a.Currents[2] == nullptr);
}
