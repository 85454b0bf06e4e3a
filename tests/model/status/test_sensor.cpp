/*
 * Checks the sensor part of the status model. Each kind in kKinds is built through its factory,
 * written by status_test::write into a "Sensors" document and compared with text built from
 * fragments. It is then read back with status_test::read and written again to show the text is
 * stable. Later cases pin element-reading rules on one CCANTempSensor through read_item, the door
 * and multidirectional value names, list children that are left out when empty, replacement of
 * voltage lists, DCIO board capacities and CSensorList::FindByAddress. Lists keep what Add
 * accepts; items refused by Add are deleted by the caller.
 */
#include <model/status/sensor.h>

#include <catch.hpp>
#include <functional>
#include <memory>
#include <string>

#include "status_test_util.h"

using namespace VpSts;
using status_test::document;

namespace {

// Children every sensor writes first, shown with a default-constructed sensor's values;
// sensor_text always puts them before the CAN and own children.
const char* const kBase =
    "    <Connected>false</Connected>\n"
    "    <SyncLossCounter>0</SyncLossCounter>\n";
// Written only for kinds whose object is a CCANSensor, right after kBase. The address is
// zero-padded to ten hex digits, as the next test case also shows with a nonzero address.
const char* const kCan =
    "    <ResolvedAddress>0x0000000000</ResolvedAddress>\n"
    "    <Bus>0</Bus>\n";

// One row of the kind table: the enum value, the xsi:type text written for it, a factory returning
// a new heap sensor, whether the object derives from CCANSensor, and the kind's own children as a
// default object writes them.
struct KindRow {
    SensorType type;
    const char* type_name;
    std::function<CSensor*()> make;
    bool can;
    // Empty when a default object writes no children of its own, as for the power-supply board,
    // the power monitor and the invalid kind.
    const char* own;
};

// Nineteen rows, a count the static_assert in the first test holds fixed. Each row's enum value is
// also used as the sensor number, so the expected number attribute can be built from the row
// alone.
const KindRow kKinds[] = {
    {CANTempSensor, "CANTempSensorType", [] { return new CCANTempSensor; }, true,
     "    <TempC>0.00</TempC>\n"},
    {CANLightSensor, "CANLightSensorType", [] { return new CCANLightSensor; }, true,
     "    <Level>0.00</Level>\n    <TenMinLevel>0.00</TenMinLevel>\n"},
    {CANLightLuxSensor, "CANLightLuxSensorType", [] { return new CCANLightLuxSensor; }, true,
     "    <Level>0.00</Level>\n    <LuxLevel>0.00</LuxLevel>\n"
     "    <TenMinLevel>0.00</TenMinLevel>\n    <TenMinLuxLevel>0.00</TenMinLuxLevel>\n"},
    {CANMultiDirectionalSensor, "CANMultiDirectionalSensorType",
     [] { return new CCANMultiDirectionalSensor; }, true,
     "    <Level>0.00</Level>\n    <Front>0</Front>\n    <Back>0</Back>\n"
     "    <Locked>disconnected</Locked>\n    <Latitude>0.00</Latitude>\n"
     "    <Longitude>0.00</Longitude>\n    <Altitude>0.00</Altitude>\n    <Compass>0</Compass>\n"},
    {CANDoorSensor, "CANDoorSensorType", [] { return new CCANDoorSensor; }, true,
     "    <Open>false</Open>\n"},
    {CANHumiditySensor, "CANHumiditySensorType", [] { return new CCANHumiditySensor; }, true,
     "    <Percent>0.00</Percent>\n"},
    {CANSixteenInputDCIODevice, "CANSixteenInputDCIODeviceType",
     [] { return new CCANDcio16in3out8cfg; }, true, "    <PortStatus>0</PortStatus>\n"},
    {CANTwoInputDCIODevice, "CANTwoInputDCIODeviceType", [] { return new CCANDcio2in1out; }, true,
     "    <PortStatus>0</PortStatus>\n"},
    {CANIOandFanRpmDevice, "CANIOandFanRpmDeviceType", [] { return new CCANDcioAndFanRpm; }, true,
     "    <PortStatus>0</PortStatus>\n"},
    {CANFanRpm, "CANFanRpmType", [] { return new CCANFanRpmSensor; }, true,
     "    <FanRpm>0</FanRpm>\n    <FanAvgRpm>0</FanAvgRpm>\n"},
    {CANAirflowSensor, "CANAirflowSensorType", [] { return new CCANAirflowSensor; }, true,
     "    <OneMinAvg>0</OneMinAvg>\n    <LongTermAvg>0</LongTermAvg>\n"},
    {CANIsolationBoard, "CANIsolationBoardType", [] { return new CCANIsolationBoardSensor; }, true,
     "    <InputVoltage>0.00</InputVoltage>\n    <OutputVoltage>0.00</OutputVoltage>\n"
     "    <TempC>0.00</TempC>\n"},
    {CANLowVoltageDistributionBoard, "CANLowVoltageDistributionBoardType",
     [] { return new CCANLvdbSensor; }, true,
     "    <BitmapFuseOneToEight>0</BitmapFuseOneToEight>\n"
     "    <BitmapFuseNineToSixteen>0</BitmapFuseNineToSixteen>\n    <Voltage>0.00</Voltage>\n"},
    {CANPowerSupplyRedundancyBoardDevice, "CANPowerSupplyRedundancyBoardDeviceType",
     [] { return new CCANPsrbSensor; }, true, ""},
    {PowerMonitorSensor, "PowerMonitorSensorType", [] { return new CPowerMonitorSensor; }, false,
     ""},
    {OnboardTempSensor, "OnboardTempSensorType", [] { return new COnboardTempSensor; }, false,
     "    <TempC>0.00</TempC>\n"},
    {ProcessorTempSensor, "ProcessorTempSensorType", [] { return new CProcessorTempSensor; }, false,
     "    <TempC>0.00</TempC>\n"},
    {OnboardCabinetFanControl, "OnboardCabinetFanControlType",
     [] { return new COnboardCabinetFanControlSensor; }, false,
     "    <FansEnabled>0</FansEnabled>\n"},
    {InvalidSensor, "InvalidSensorType", [] { return new CInvalidSensor; }, false, ""},
};

// Builds one expected Sensor element with a two-space indent and its children at four. The number
// attribute comes from the enum value, followed by kBase, then kCan for CAN kinds, then the kind's
// own children. The CANDoorSensor row, for example, gives the two base lines, the two CAN lines
// and one Open line.
std::string sensor_text(const KindRow& row) {
    return "  <Sensor number=\"" + std::to_string(int(row.type)) + "\" xsi:type=\"" +
           row.type_name + "\">\n" + kBase + (row.can ? kCan : "") + row.own + "  </Sensor>\n";
}

}  // namespace

TEST_CASE("every sensor kind writes its children in order and reads back the same") {
    // Keeps the table in step with the kinds it covers; a new kind needs a new row and a higher
    // count here.
    static_assert(sizeof(kKinds) / sizeof(kKinds[0]) == 19, "nineteen kinds");
    for (const KindRow& row : kKinds) {
        CAPTURE(row.type_name);
        CSensorList list;
        // The list takes the sensor on Add and the test never deletes it.
        CSensor* sensor = row.make();
        // Matches the number attribute that sensor_text writes from the same enum value.
        sensor->number = int(row.type);
        CHECK(sensor->GetType() == row.type);
        // Ties the can column to the class hierarchy, so kCan is expected exactly for CCANSensor
        // subclasses.
        CHECK(bool(dynamic_cast<CCANSensor*>(sensor)) == row.can);
        list.Add(sensor);
        const std::string written = status_test::write(list, "Sensors");
        CHECK(written == document("Sensors", sensor_text(row)));

        CSensorList again;
        // Read returns 0 on success; REQUIRE ends the row on failure, since the indexing below
        // would mean nothing.
        REQUIRE(status_test::read(again, written) == 0);
        // The invalid kind is written, but no object is rebuilt for it on reading, so the list
        // stays empty and the later checks do not apply.
        if (row.type == InvalidSensor) {
            CHECK(again[0] == nullptr);
            continue;
        }
        // Exactly one sensor comes back: index 0 holds it and index 1 reads as nullptr past the
        // end.
        REQUIRE(again[0] != nullptr);
        CHECK(again[0]->GetType() == row.type);
        CHECK(again[1] == nullptr);
        // Writing the re-read list must give the same text byte for byte, so every default value
        // written survives the round trip.
        CHECK(status_test::write(again, "Sensors") == written);
    }
}

TEST_CASE("a connected CAN temperature sensor on bus 1 without face") {
    CSensorList list;
    auto* sensor = new CCANTempSensor;
    // SetConnected is what turns Connected on; kBase above shows false for a fresh sensor.
    sensor->SetConnected(true);
    sensor->Bus = 1;
    // Eight hex digits are written as 0x00ABC42105, padded on the left to ten.
    sensor->ResolvedAddress = 0xABC42105ULL;
    // Written with two decimals, so 21.456 becomes 21.46.
    sensor->TempC = 21.456f;
    list.Add(sensor);
    CHECK(status_test::write(list, "Sensors") ==
          document("Sensors",
                   "  <Sensor number=\"0\" xsi:type=\"CANTempSensorType\">\n"
                   "    <Connected>true</Connected>\n"
                   "    <SyncLossCounter>0</SyncLossCounter>\n"
                   "    <ResolvedAddress>0x00ABC42105</ResolvedAddress>\n"
                   "    <Bus>1</Bus>\n"
                   "    <TempC>21.46</TempC>\n"
                   "  </Sensor>\n"));
    // Face and Revision are optional. Once they are set, both are written after Bus in that order,
    // and a Revision of 0 still appears.
    sensor->Face = 4;
    sensor->Revision = 0;
    sensor->ResolvedAddress = 0x123456789ABCULL;  // wider than ten digits: never cut
    const std::string text = status_test::write(list, "Sensors");
    // Only a substring is compared, since the rest of the element is as in the exact text above.
    CHECK(text.find("<ResolvedAddress>0x123456789ABC</ResolvedAddress>\n"
                    "    <Bus>1</Bus>\n    <Face>4</Face>\n    <Revision>0</Revision>\n") !=
          std::string::npos);
}

TEST_CASE("reading rules of the sensor elements") {
    struct Row {
        const char* body;
        std::function<void(CSensor&)> check;
    };
    // Connected is true only for "1" and lowercase "true"; "True", "yes" and "10" read as false.
    // Of two TempC elements the last one wins, unlike Face below.
    const Row rows[] = {
        {"<Connected>1</Connected>", [](CSensor& s) { CHECK(s.Connected); }},
        {"<Connected>true</Connected>", [](CSensor& s) { CHECK(s.Connected); }},
        {"<Connected>True</Connected>", [](CSensor& s) { CHECK_FALSE(s.Connected); }},
        {"<Connected>yes</Connected>", [](CSensor& s) { CHECK_FALSE(s.Connected); }},
        {"<Connected>10</Connected>", [](CSensor& s) { CHECK_FALSE(s.Connected); }},
        {"<SyncLossCounter/><Bus/><Face/>",
         [](CSensor& s) {
             // Empty SyncLossCounter and Bus elements keep the presets 9 and 2, but an empty Face
             // clears the optional to no value.
             auto& c = dynamic_cast<CCANTempSensor&>(s);
             CHECK(c.SyncLossCounter == 9);
             CHECK(c.Bus == 2);
             CHECK_FALSE(c.Face);
         }},
        {"<ResolvedAddress>42105</ResolvedAddress>",
         [](CSensor& s) { CHECK(dynamic_cast<CCANSensor&>(s).ResolvedAddress == 0); }},
        {"<ResolvedAddress>#ff</ResolvedAddress><Bus>70000</Bus>",
         [](CSensor& s) {
             // A leading # is read as hex, so "#ff" gives 255, while the unprefixed "42105" in the
             // row above gives 0.
             auto& c = dynamic_cast<CCANSensor&>(s);
             CHECK(c.ResolvedAddress == 0xFF);
             // 70000 does not fit 16 bits and wraps: 70000 - 65536 = 4464.
             CHECK(c.Bus == 70000 % 65536);
         }},
        {"<Face>5</Face><Face>6</Face><Revision>7</Revision>",
         [](CSensor& s) {
             auto& c = dynamic_cast<CCANSensor&>(s);
             // Of two Face elements only the first, 5, is kept.
             CHECK(c.Face == std::optional<std::uint32_t>(5));
             CHECK(c.Revision == std::optional<std::uint32_t>(7));
         }},
        {"<TempC>-3.5</TempC><TempC>4.25</TempC>",
         [](CSensor& s) { CHECK(dynamic_cast<CCANTempSensor&>(s).TempC == 4.25f); }},
    };
    for (const Row& row : rows) {
        CAPTURE(row.body);
        // A fresh sensor per row, so one body cannot leak into the next check.
        CCANTempSensor sensor;
        sensor.SyncLossCounter = 9;
        sensor.Bus = 2;
        sensor.Face = 3;
        // read_item reads one element into an existing object; fields the body does not name keep
        // the presets above.
        REQUIRE(status_test::read_item(sensor, "<Sensor xsi:type=\"CANTempSensorType\">" +
                                                   std::string(row.body) + "</Sensor>") == 0);
        row.check(sensor);
    }
}

TEST_CASE("door and multidirectional sensors") {
    CSensorList list;
    // Open follows the same rule as Connected: "1" reads true and "True" reads false. Locked is
    // read from a name, and a sensor whose body has no Locked element is still checked below.
    REQUIRE(
        status_test::read(list, document("Sensors",
                                         "  <Sensor number=\"1\" xsi:type=\"CANDoorSensorType\">"
                                         "<Open>1</Open></Sensor>\n"
                                         "  <Sensor number=\"2\" xsi:type=\"CANDoorSensorType\">"
                                         "<Open>True</Open></Sensor>\n"
                                         "  <Sensor number=\"3\" "
                                         "xsi:type=\"CANMultiDirectionalSensorType\">"
                                         "<Locked>locked-location</Locked></Sensor>\n"
                                         "  <Sensor number=\"4\" "
                                         "xsi:type=\"CANMultiDirectionalSensorType\">"
                                         "<Level>2</Level></Sensor>\n")) == 0);
    CHECK(dynamic_cast<CCANDoorSensor*>(list[0])->Open);
    CHECK_FALSE(dynamic_cast<CCANDoorSensor*>(list[1])->Open);
    // The name locked-location reads as 0.
    CHECK(dynamic_cast<CCANMultiDirectionalSensor*>(list[2])->Locked == 0);
    auto* multi = dynamic_cast<CCANMultiDirectionalSensor*>(list[3]);
    // With no Locked element in its body, this sensor holds 3 after reading.
    CHECK(multi->Locked == 3);
    multi->Locked = 4;  // outside the table: no element
    // Checks that the out-of-range value 4 does not produce the locked-not name.
    CHECK(status_test::write(list, "Sensors").find("locked-not") == std::string::npos);
    // Sensor children are written at a four-space indent, as sensor_text shows, so Front must not
    // follow Level at six.
    CHECK(status_test::write(list, "Sensors").find("<Level>2.00</Level>\n      <Front>") ==
          std::string::npos);
}

TEST_CASE("boards without points and a power-supply board without voltages") {
    CSensorList list;
    auto* board = new CCANDcioAndFanRpm;
    auto* psrb = new CCANPsrbSensor;
    list.Add(board);
    list.Add(psrb);
    // Empty point and voltage lists are not written at all, not even as empty elements.
    std::string text = status_test::write(list, "Sensors");
    for (const char* absent : {"Inputs", "Outputs", "FanRpms", "InputVoltages", "OutputVoltages"}) {
        CAPTURE(absent);
        CHECK(text.find(absent) == std::string::npos);
    }
    // A single input voltage makes InputVoltages appear as the sensor's last child, with each
    // Voltage at two decimals. OutputVoltages is still empty and stays absent.
    psrb->InputVoltages = {1.5f};
    text = status_test::write(list, "Sensors");
    CHECK(text.find("<InputVoltages>\n      <Voltage>1.50</Voltage>\n    </InputVoltages>\n"
                    "  </Sensor>") != std::string::npos);
    CHECK(text.find("OutputVoltages") == std::string::npos);
}

TEST_CASE("ParseVoltages and voltages replaced on reading") {
    // A child other than Voltage inside InputVoltages, like Other here, is skipped rather than
    // failing the read.
    const std::string text = document(
        "Sensors",
        "  <Sensor xsi:type=\"CANPowerSupplyRedundancyBoardDeviceType\">"
        "<InputVoltages><Voltage>1</Voltage><Other>5</Other><Voltage>2.5</Voltage></InputVoltages>"
        "<InputVoltages><Voltage>3</Voltage><Voltage/></InputVoltages>"
        "</Sensor>\n");
    CSensorList list;
    REQUIRE(status_test::read(list, text) == 0);
    auto* psrb = dynamic_cast<CCANPsrbSensor*>(list[0]);
    REQUIRE(psrb != nullptr);
    // The later element replaces the earlier; a voltage without text reads 0.
    CHECK(psrb->InputVoltages == (std::vector<float>{3.0f, 0.0f}));
    // OutputVoltages never appears in the text, so it stays empty.
    CHECK(psrb->OutputVoltages.empty());
}

TEST_CASE("DCIO boards: capacities by kind and the connected flag of both parts") {
    CCANDcio16in3out8cfg board;
    // Index 0 and 25 are outside both ranges, 1 is inside both, and 24 is inside only the input
    // range of 1 to 24. On this board, heater outputs take only 1 to 11.
    for (int index : {0, 1, 24, 25}) {
        CAPTURE(index);
        auto* in = new GeneralPurposeInputType;
        in->Index = index;
        const bool accepted = board.Add(in);
        CHECK(accepted == (index >= 1 && index <= 24));
        // Add leaves a refused item with the caller, so it is deleted here; accepted items stay
        // with the board.
        if (!accepted) delete in;
        auto* out = new CHeaterOutputType;
        out->Index = index;
        const bool accepted_out = board.Add(out);
        CHECK(accepted_out == (index >= 1 && index <= 11));
        if (!accepted_out) delete out;
    }
    // IOConnected is already true on a board that was never connected.
    CHECK(board.IOConnected);
    // SetConnected drives both Connected and IOConnected, in either direction.
    board.SetConnected(false);
    CHECK_FALSE(board.Connected);
    CHECK_FALSE(board.IOConnected);
    board.SetConnected(true);
    CHECK(board.Connected);
    CHECK(board.IOConnected);

    CCANDcio2in1out small;
    auto* two = new GeneralPurposeInputType;
    two->Index = 3;
    // Input index 3 is beyond what the two-input board takes.
    CHECK_FALSE(small.Add(two));
    delete two;
    CCANDcioAndFanRpm fan;
    auto* twelve = new CHeaterOutputType;
    twelve->Index = 12;
    // The fan board accepts output index 12, one above the sixteen-input board's limit of 11.
    CHECK(fan.Add(twelve));
}

TEST_CASE("FindByAddress matches kind, address and bus; kind 14 never") {
    CSensorList list;
    auto add_temp = [&](std::uint64_t address, std::uint16_t bus) {
        auto* s = new CCANTempSensor;
        s->ResolvedAddress = address;
        s->Bus = bus;
        list.Add(s);
        return s;
    };
    // Three temperature sensors share one address: one on bus 0 and two on bus 1.
    CSensor* other_bus = add_temp(0x42101, 0);
    CSensor* match = add_temp(0x42101, 1);
    CSensor* second = add_temp(0x42101, 1);
    auto* light = new CCANLightLuxSensor;
    light->ResolvedAddress = 0x42101;
    light->Bus = 1;
    list.Add(light);
    list.Add(new CPowerMonitorSensor);
    (void)second;
    // With two matches on bus 1, the one added earlier is returned.
    CHECK(list.FindByAddress(0x42101, CANTempSensor, 1) == match);
    CHECK(list.FindByAddress(0x42101, CANTempSensor, 0) == other_bus);
    CHECK(list.FindByAddress(0x42101, CANLightLuxSensor, 1) == light);
    CHECK(list.FindByAddress(0x42102, CANTempSensor, 1) == nullptr);
    // The power monitor is not a CCANSensor, and no lookup returns it, even with address 0 and bus
    // 0.
    CHECK(list.FindByAddress(0, PowerMonitorSensor, 0) == nullptr);
    CHECK(list.FindByAddress(0x42101, CANTempSensor, 2) == nullptr);
    // After Clear the list is empty, so index 0 reads nullptr.
    list.Clear();
    CHECK(list[0] == nullptr);
}
