/*
 * Tests the input and output point kinds and their lists. It covers the State text each kind
 * writes after Set, what Get reports after reading a text, and how unknown kinds and texts are
 * treated. It also checks the index and capacity rules of InputListType and OutputListType, IOList
 * forwarding and the fan-speed list. kInputs drives the input test with one row per kind.
 * input_text builds the matching Input element, and written places one point in a list to get its
 * text.
 */
#include <model/status/io_points.h>

#include <catch.hpp>
#include <functional>
#include <memory>
#include <string>

#include "status_test_util.h"

using namespace VpSts;
using status_test::document;

namespace {

struct InputRow {
    std::function<BaseInputType*()> make;
    const char* type_name;   // null: a plain base, written without xsi:type and State
    const char* state_text;  // a State text read...
    bool get_after;          // ...and what Get then says
    const char* when_set;    // State written after Set(true); null: no State element
    const char* when_clear;  // and after Set(false)
};

// Only the general-purpose kind writes Active after Set(true); the relay kinds write NotActive,
// the door sensor Open and the surge suppressor Fail. The two rows without a type name write
// neither xsi:type nor State. The invalid kind reads "0" but writes no State. The front fan row
// reads "Closed", a text it never writes, and still expects Get true.
const InputRow kInputs[] = {
    {[] { return new GeneralPurposeInputType; }, "GeneralPurposeInputType", "NotActive", false,
     "Active", "NotActive"},
    {[] { return new AirflowSensorInputType; }, "AirflowSensorInputType", "NotActive", true,
     "NotActive", "Active"},
    {[] { return new CFanPowerSenseInputType; }, "FanPowerSenseInputType", "Active", false,
     "NotActive", "Active"},
    {[] { return new CDoorSensorInputType; }, "DoorSensorInputType", "Open", true, "Open",
     "Closed"},
    {[] { return new CFanStatusRelayInputType; }, nullptr, nullptr, false, nullptr, nullptr},
    {[] { return new CIntakeFanStatusRelayInputType; }, "IntakeFanStatusRelayInputType",
     "NotActive", true, "NotActive", "Active"},
    {[] { return new CPixelFanStatusRelayInputType; }, "PixelFanStatusRelayInputType", "Active",
     false, "NotActive", "Active"},
    {[] { return new CFrontFanStatusRelayInputType; }, "FrontFanStatusRelayInputType", "Closed",
     true, "NotActive", "Active"},
    {[] { return new SurgeSuppressorInputType; }, "SurgeSuppressorInputType", "Fail", true, "Fail",
     "Pass"},
    {[] { return new CPowerSupplyStatusRelayInputType; }, "PowerSupplyStatusRelayInputType", "Pass",
     false, "Fail", "Pass"},
    {[] { return new AbstractHeaterInputType; }, nullptr, nullptr, false, nullptr, nullptr},
    {[] { return new CHeaterStatusRelayInputType; }, "HeaterStatusRelayInputType", "NotActive",
     true, "NotActive", "Active"},
    {[] { return new CMaintHeaterStatusRelayInputType; }, "MaintenanceHeaterStatusRelayInputType",
     "Active", false, "NotActive", "Active"},
    {[] { return new InvalidInputType; }, "InvalidInputType", "0", false, nullptr, nullptr},
};

// Indented by four spaces, the depth an Input has inside the Inputs of the Owner root; a null type
// or state drops that attribute or element.
std::string input_text(const char* type_name, const char* state) {
    std::string text = "    <Input";
    if (type_name) text += std::string(" xsi:type=\"") + type_name + "\"";
    text += ">\n      <Index>1</Index>\n      <Label>L</Label>\n";
    if (state) text += std::string("      <State>") + state + "</State>\n";
    return text + "    </Input>\n";
}

// The list takes the point, so the caller never deletes it.
std::string written(BaseInputType* point) {
    InputListType list(24, false);
    REQUIRE(list.Add(point));
    return status_test::write(list, "Owner");
}

}  // namespace

TEST_CASE("input kinds: state texts, Set and Get") {
    static_assert(sizeof(kInputs) / sizeof(kInputs[0]) == 14, "fourteen kinds");
    for (const InputRow& row : kInputs) {
        CAPTURE(row.type_name ? row.type_name : "base");
        for (bool value : {true, false}) {
            CAPTURE(value);
            BaseInputType* point = row.make();
            point->Index = 1;
            point->Label = "L";
            // Set followed by Get must agree for every kind, including the untyped and invalid
            // ones.
            point->Set(value);
            CHECK(point->Get() == value);
            const char* state = value ? row.when_set : row.when_clear;
            CHECK(written(point) ==
                  document("Owner",
                           "  <Inputs>\n" + input_text(row.type_name, state) + "  </Inputs>\n"));
        }
        // The untyped kinds are only written, never read, because the next test shows that an
        // Input without xsi:type is not added on reading.
        if (!row.type_name) continue;
        // Each typed kind's node name equals the xsi:type it writes.
        CHECK(std::unique_ptr<BaseInputType>(row.make())->GetNodeName() ==
              std::string(row.type_name));
        InputListType list(24, false);
        REQUIRE(status_test::read(
                    list, document("Inputs", input_text(row.type_name, row.state_text))) == 0);
        BaseInputType* read = nullptr;
        REQUIRE(list.Get(1, &read));
        CHECK(read->Label == "L");
        CHECK(read->Get() == row.get_after);
    }
}

TEST_CASE("input points: new points, unknown State texts and the invalid kind") {
    InputListType list(24, false);
    REQUIRE(
        status_test::read(
            list, document("Inputs",
                           "  <Input xsi:type=\"DoorSensorInputType\"><Index>1</Index>"
                           "<State>open</State></Input>\n"
                           "  <Input xsi:type=\"SurgeSuppressorInputType\"><Index>2</Index>"
                           "</Input>\n"
                           "  <Input xsi:type=\"InvalidInputType\"><Index>3</Index>"
                           "<State>1</State></Input>\n"
                           "  <Input xsi:type=\"InvalidInputType\"><Index>4</Index></Input>\n"
                           "  <Input xsi:type=\"OverheightInputType\"><Index>5</Index></Input>\n"
                           "  <Input><Index>6</Index></Input>\n")) == 0);
    BaseInputType* point = nullptr;
    REQUIRE(list.Get(1, &point));
    // Both the unrecognised lowercase "open" and a missing State leave State at 1.
    CHECK(point->State == 1);  // new points start "Closed"; "open" is not a state text
    REQUIRE(list.Get(2, &point));
    CHECK(point->State == 1);
    REQUIRE(list.Get(3, &point));
    // For the invalid kind, the text "1" sets its flag; without a State element the flag stays
    // false.
    CHECK(point->Get());
    REQUIRE(list.Get(4, &point));
    CHECK_FALSE(point->Get());  // the flag starts false
    // An unknown xsi:type and a missing one are both skipped on reading, so Get finds neither
    // index.
    CHECK_FALSE(list.Get(5, &point));
    CHECK_FALSE(list.Get(6, &point));

    auto* surge = new SurgeSuppressorInputType;
    // A State outside the kind's known values is written as Pass.
    surge->State = 5;
    surge->Index = 1;
    CHECK(written(surge).find("<State>Pass</State>") != std::string::npos);
}

TEST_CASE("output points: State texts and kinds") {
    const char* kinds[] = {"IntakeFanOutputType",      "PixelFanOutputType",
                           "FrontFanOutputType",       "GenOneBeaconOutputType",
                           "HeaterOutputType",         "MaintenanceHeaterOutputType",
                           "GeneralPurposeOutputType", "AuxiliaryOutputType",
                           "FaultOkLedOutputType",     "CurrentMessageOutputType"};
    std::string body;
    std::string expected;
    int index = 0;
    for (const char* kind : kinds) {
        ++index;
        // Odd indexes carry "Active" and even ones lowercase "active", which reads as not active,
        // so the expected text alternates Active and NotActive.
        const char* state = index % 2 ? "Active" : "active";
        body += "  <Output xsi:type=\"" + std::string(kind) + "\"><Index>" + std::to_string(index) +
                "</Index><Label>o</Label><State>" + state + "</State></Output>\n";
        expected += "    <Output xsi:type=\"" + std::string(kind) + "\">\n      <Index>" +
                    std::to_string(index) + "</Index>\n      <Label>o</Label>\n      <State>" +
                    (index % 2 ? "Active" : "NotActive") + "</State>\n    </Output>\n";
    }
    // Neither the plain base type nor an untyped Output is read into the list, so neither appears
    // in expected.
    body += "  <Output xsi:type=\"BaseOutputType\"><Index>1</Index></Output>\n";
    body += "  <Output><Index>1</Index></Output>\n";
    // The unbounded list (capacity 0) takes indexes 1 to 10.
    OutputListType list(0, true);
    REQUIRE(status_test::read(list, document("Outputs", body)) == 0);
    CHECK(status_test::write(list, "Owner") ==
          document("Owner", "  <Outputs>\n" + expected + "  </Outputs>\n"));
    BaseOutputType* point = nullptr;
    REQUIRE(list.Get(2, &point));
    // For outputs, State 1 means not active and Set(true) moves it to 0; a fresh BaseOutputType
    // also starts at 1.
    CHECK(point->State == 1);
    CHECK_FALSE(point->Get());
    point->Set(true);
    CHECK(point->State == 0);
    CHECK(point->Get());
    CHECK(BaseOutputType().GetNodeName() == std::string("BaseOutputType"));
    CHECK(BaseOutputType().State == 1);
}

TEST_CASE("point lists: index rules, capacities and Get") {
    struct Row {
        std::uint64_t capacity;
        bool unbounded;
        int index;
        bool accepted;
    };
    // A bounded list accepts indexes from 1 up to its capacity: 24 but not 25 for capacity 24, and
    // 2 for capacity 2 but not for capacity 1. The unbounded list accepts 500. 0 and -1 are
    // refused either way.
    const Row rows[] = {{24, false, 24, true},  {24, false, 25, false}, {24, false, 0, false},
                        {24, false, -1, false}, {24, false, 1, true},   {0, true, 500, true},
                        {0, true, 0, false},    {2, false, 2, true},    {1, false, 2, false}};
    for (const Row& row : rows) {
        CAPTURE(row.capacity);
        CAPTURE(row.unbounded);
        CAPTURE(row.index);
        InputListType inputs(row.capacity, row.unbounded);
        auto* in = new GeneralPurposeInputType;
        in->Index = row.index;
        // IsValid gives the same answer Add does, without adding anything.
        CHECK(inputs.IsValid(in) == row.accepted);
        CHECK(inputs.Add(in) == row.accepted);
        // Only a refused point is deleted here; an accepted one belongs to the list.
        if (!row.accepted) delete in;
        OutputListType outputs(row.capacity, row.unbounded);
        auto* out = new CHeaterOutputType;
        out->Index = row.index;
        CHECK(outputs.Add(out) == row.accepted);
        if (!row.accepted) delete out;
    }

    InputListType list(24, false);
    auto* first = new GeneralPurposeInputType;
    first->Index = 3;
    auto* second = new CDoorSensorInputType;
    second->Index = 3;
    REQUIRE(list.Add(first));
    REQUIRE(list.Add(second));  // equal Indexes are allowed
    BaseInputType* got = nullptr;
    REQUIRE(list.Get(3, &got));
    // Get returns the first point with the index, not the later one.
    CHECK(got == first);
    got = nullptr;
    CHECK_FALSE(list.Get(4, &got));
    // A failed Get leaves the out pointer untouched.
    CHECK(got == nullptr);
}

TEST_CASE("IOList forwards to its two lists; an empty list writes nothing") {
    // The test adds an input with index 2 and an output with index 1, and this list accepts both.
    IOList io(2, 1, false);
    // IOConnected starts true.
    CHECK(io.IOConnected);
    auto* in = new GeneralPurposeInputType;
    in->Index = 2;
    auto* out = new CHeaterOutputType;
    out->Index = 1;
    CHECK(io.Add(in));
    CHECK(io.Add(out));
    BaseInputType* got_in = nullptr;
    BaseOutputType* got_out = nullptr;
    CHECK(io.Get(2, &got_in));
    CHECK(got_in == in);
    CHECK(io.Get(1, &got_out));
    CHECK(got_out == out);
    // Get chooses the input or output list by the pointer type; no input has index 1, so this call
    // fails even though an output does.
    CHECK_FALSE(io.Get(1, &got_in));

    InputListType empty(24, false);
    // An empty list writes no Inputs element, so the root stays self-closed.
    CHECK(status_test::write(empty, "Owner") == document("Owner", ""));
}

TEST_CASE("fan speeds: written in order, read without emptying, Get by Index") {
    FanRpmList fans;
    auto* fan = new FanRpm;
    fan->number = 1;
    fan->Index = 5;
    fan->Rpm = 1200;
    CHECK(fans.Add(fan));
    // Reading appends without clearing, so fan 1, added beforehand, stays first in the output.
    REQUIRE(status_test::read(fans, document("FanRpms",
                                             "  <FanRpm number=\"2\"><Index>5</Index>"
                                             "<Rpm>-3</Rpm></FanRpm>\n"
                                             "  <FanRpm number=\"3\"><Index/><Rpm>7x</Rpm>"
                                             "</FanRpm>\n"
                                             "  <Other number=\"4\"/>\n")) == 0);
    // Rpm "-3" is kept, "7x" reads as 7, an empty Index reads as 0, and the Other element is
    // ignored.
    CHECK(status_test::write(fans, "Owner") ==
          document("Owner",
                   "  <FanRpms>\n"
                   "    <FanRpm number=\"1\">\n      <Index>5</Index>\n      <Rpm>1200</Rpm>\n"
                   "    </FanRpm>\n"
                   "    <FanRpm number=\"2\">\n      <Index>5</Index>\n      <Rpm>-3</Rpm>\n"
                   "    </FanRpm>\n"
                   "    <FanRpm number=\"3\">\n      <Index>0</Index>\n      <Rpm>7</Rpm>\n"
                   "    </FanRpm>\n"
                   "  </FanRpms>\n"));
    FanRpm* got = nullptr;
    // Fans 1 and 2 both have Index 5, and Get returns the earlier one, which was added by hand.
    REQUIRE(fans.Get(5, &got));
    CHECK(got == fan);
    CHECK(FanRpm().GetNodeName() == std::string("FanRpm"));
    FanRpmList empty;
    // An empty fan list writes nothing inside the root.
    CHECK(status_test::write(empty, "Owner") == document("Owner", ""));
}
