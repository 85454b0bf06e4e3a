/*
 * Tests the observers that turn a configuration document into controller commands or status
 * entries. document() wraps a fragment in a Config root and loads it. handle() hands a document to
 * an observer, and update() sends the resulting command to a recording_client, which tests read
 * back through sent. Further cases check that commands are resent until acknowledged, that a level
 * is clamped, that the sensors observer rebuilds status lists only when they differ, and the
 * product-family text in the status writer's output.
 */
#include <model/config/config.h>
#include <model/status/status.h>
#include <service/observers.h>
#include <service/status_writer.h>

#include <catch.hpp>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "recording_client.h"

namespace {

std::shared_ptr<VpCfg::CConfig> document(const std::string& body) {
    const std::string text =
        "<?xml version=\"1.0\"?><Config xmlns=\"http://www.qx4100.local/2011/videoprocessor\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" +
        body + "</Config>";
    // Load returns 0 on success; any parse or validation failure fails the test.
    auto config = std::make_shared<VpCfg::CConfig>("/nonexistent/serial#");
    REQUIRE(config->Load(text.data(), static_cast<unsigned>(text.size())) == 0);
    return config;
}

// Builds one Input element with a test-pattern block. The xsi:type can be changed to check that
// only player inputs count.
std::string player(int number, bool enabled, const std::string& pattern,
                   const char* type = "PlayerType") {
    return "<Input number=\"" + std::to_string(number) + "\" xsi:type=\"" + type +
           "\"><TestPatterns><Enabled>" + (enabled ? "true" : "false") + "</Enabled><Pattern>" +
           pattern + "</Pattern></TestPatterns></Input>";
}

// Builds output 0 with only a Dimming Mode and ManualLevel; the level is passed as text, so values
// such as "nan" reach the parser unchanged.
std::string dimming_output(const std::string& mode, const std::string& level,
                           const char* type = "ImageControllerType") {
    return "<Outputs><Output number=\"0\" xsi:type=\"" + std::string(type) + "\"><Dimming><Mode>" +
           mode + "</Mode><ManualLevel>" + level + "</ManualLevel></Dimming></Output></Outputs>";
}

}  // namespace

TEST_CASE("test-pattern observer maps the enabled player inputs' pattern names", "[observers]") {
    struct Row {
        std::string inputs;
        int expected;
    };
    // "patternN" gives its leading digits, and no digits or an overflowing number give 0. Named
    // patterns map to fixed numbers. "cycle" gives 3 unless a later enabled player input names
    // another pattern, which wins. Non-player inputs and unknown names give 0.
    const std::vector<Row> rows = {
        {player(0, true, "pattern12"), 12},
        {player(0, true, "pattern12abc"), 12},
        {player(0, true, "pattern"), 0},
        {player(0, true, "patternx"), 0},
        {player(0, true, "pattern99999999999"), 0},
        {player(0, true, "all_on"), 1},
        {player(0, true, "moving_columns"), 2},
        {player(0, true, "even_columns"), 4},
        {player(0, true, "cycle") + player(1, true, "all_on"), 1},
        {player(0, true, "cycle") + player(1, false, "all_on"), 3},
        {player(0, true, "all_on", "AnalogType"), 0},
        {player(0, true, "all_on", "DigitalType"), 0},
        {player(0, true, "qs6_st-pixeltest_lod"), 0},
        {player(0, true, "all_off"), 0},
    };
    for (const auto& row : rows) {
        CAPTURE(row.inputs);
        test_pattern_observer observer;
        observer.handle(document("<Inputs>" + row.inputs + "</Inputs>"));
        CHECK(observer.pattern == row.expected);
        auto client = std::make_shared<recording_client>();
        observer.update(client);
        // Each fresh observer sends exactly one command on its first update.
        CHECK(client->sent == std::vector<std::string>{"pattern " + std::to_string(row.expected)});
    }
}

TEST_CASE("brightness observer reduces output 0's dimming to auto or a level of 0 to 99",
          "[observers]") {
    struct Row {
        std::string outputs;
        std::string expected;
    };
    // auto mode sends "auto". Any other mode, including gps, sends the level truncated and clamped
    // to 0 to 99, for example 45.9 → 45, 150 → 99, -3 → 0, nan → 0. With no outputs, "auto" is
    // sent.
    const std::vector<Row> rows = {
        {dimming_output("auto", "45.9"), "auto"},
        {dimming_output("manual", "45.9"), "brightness 45"},
        {dimming_output("manual", "150"), "brightness 99"},
        {dimming_output("manual", "-3"), "brightness 0"},
        {dimming_output("gps", "20"), "brightness 20"},
        {dimming_output("manual", "nan"), "brightness 0"},
        {dimming_output("manual", "inf"), "brightness 99"},
        {dimming_output("manual", "1e10"), "brightness 99"},
        {dimming_output("manual", "45", "Quessar6Type"), "brightness 45"},
        {"<Outputs/>", "auto"},
    };
    for (const auto& row : rows) {
        CAPTURE(row.outputs);
        brightness_observer observer;
        observer.handle(document(row.outputs));
        auto client = std::make_shared<recording_client>();
        observer.update(client);
        CHECK(client->sent == std::vector<std::string>{row.expected});
    }
}

TEST_CASE("observers send until acknowledged once, and again after every handle", "[observers]") {
    auto client = std::make_shared<recording_client>();
    brightness_observer brightness;
    test_pattern_observer pattern;
    // Before any document: automatic brightness and no test pattern.
    client->acknowledge = false;
    brightness.update(client);
    pattern.update(client);
    brightness.update(client);
    pattern.update(client);
    client->acknowledge = true;
    brightness.update(client);
    pattern.update(client);
    brightness.update(client);
    pattern.update(client);
    const std::vector<std::string> first = {"auto",      "pattern 0", "auto",
                                            "pattern 0", "auto",      "pattern 0"};
    CHECK(client->sent == first);

    client->sent.clear();
    auto config = document(dimming_output("manual", "30") + "<Inputs>" + player(0, true, "cycle") +
                           "</Inputs>");
    brightness.handle(config);
    pattern.handle(config);
    brightness.update(client);
    pattern.update(client);
    // A second handle of the same document marks the command for sending again. The trailing
    // brightness update is already acknowledged and sends nothing.
    brightness.handle(config);
    pattern.handle(config);
    brightness.update(client);
    pattern.update(client);
    brightness.update(client);
    const std::vector<std::string> again = {"brightness 30", "pattern 3", "brightness 30",
                                            "pattern 3"};
    CHECK(client->sent == again);

    // A document without outputs keeps the level but sends it again; an empty pointer changes
    // nothing.
    client->sent.clear();
    brightness.handle(document("<Outputs/>"));
    brightness.handle(nullptr);
    brightness.update(client);
    brightness.update(nullptr);
    CHECK(client->sent == std::vector<std::string>{"brightness 30"});
}

TEST_CASE("clamping a manual level never converts an out-of-range float", "[observers]") {
    CHECK(clamp_manual_level(std::numeric_limits<float>::quiet_NaN()) == 0);
    CHECK(clamp_manual_level(std::numeric_limits<float>::infinity()) == 99);
    CHECK(clamp_manual_level(-std::numeric_limits<float>::infinity()) == 0);
    // Conversion truncates toward zero: 98.99 → 98, 0.5 → 0.
    CHECK(clamp_manual_level(98.99f) == 98);
    CHECK(clamp_manual_level(0.5f) == 0);
}

namespace {

// Two root sensors, numbered 7 and 9; the cluster interface below carries the same list.
const char* const kSensors =
    "<Sensors>"
    "<Sensor number=\"7\" "
    "xsi:type=\"CANTempSensorType\"><Address>5</Address><Face>1</Face><Bus>2</Bus></Sensor>"
    "<Sensor number=\"9\" xsi:type=\"CANLightLuxSensorType\"><Address>16</Address></Sensor>"
    "</Sensors>";

// Cluster-controller interface number 3, holding the given Address element and the kSensors list.
// An optional router interface number 4 can follow it.
std::string cluster_output(const std::string& address, bool router = false) {
    return "<Outputs><Output number=\"0\" xsi:type=\"ImageControllerType\"><DisplayInterfaces>"
           "<DisplayInterface number=\"3\" xsi:type=\"ClusterControllerType\">" +
           address + std::string(kSensors) + "</DisplayInterface>" +
           std::string(router ? "<DisplayInterface number=\"4\" xsi:type=\"QuessarRouterType\"/>"
                              : "") +
           "</DisplayInterfaces></Output></Outputs>";
}

std::string status_text(VpSts::CStatus& status) {
    std::stringstream out;
    // Save must not fail. The text snapshot compares the whole status at once, counters included.
    REQUIRE(status.Save(&out) >= 0);
    return out.str();
}

}  // namespace

TEST_CASE("sensors observer builds status sensors and display interfaces from the configuration",
          "[observers]") {
    auto status = std::make_shared<VpSts::CStatus>();
    sensors_observer observer(status);
    observer.handle(
        document(std::string(kSensors) + cluster_output("<Address>12</Address>", true)));

    // Status sensors are numbered by position (7 → 0, 9 → 1). Fields absent from the document,
    // such as the light sensor's Face and Bus, come out as 0.
    REQUIRE(status->Sensors.size() == 2);
    auto* temp = dynamic_cast<VpSts::CCANTempSensor*>(status->Sensors[0]);
    auto* light = dynamic_cast<VpSts::CCANLightLuxSensor*>(status->Sensors[1]);
    REQUIRE(temp);
    REQUIRE(light);
    CHECK(temp->number == 0);
    CHECK(temp->ResolvedAddress == 0x42105);
    CHECK(temp->Face == 1u);
    CHECK(temp->Bus == 2);
    CHECK(temp->Revision == 0u);
    CHECK(light->number == 1);
    CHECK(light->ResolvedAddress == 0x42020);
    CHECK(light->Face == 0u);
    CHECK(light->Bus == 0);

    auto* output = dynamic_cast<VpSts::ImageControllerOutput*>(status->Outputs[0]);
    REQUIRE(output);
    REQUIRE(output->DisplayInterfaces.size() == 1);  // the router is passed over
    // With the router the lists differ in length, so the next document rebuilds in any case.
    auto* cluster =
        dynamic_cast<VpSts::ClusterControllerDisplayInterface*>(output->DisplayInterfaces[0]);
    REQUIRE(cluster);
    CHECK(cluster->number == 3);
    CHECK(cluster->Address == 12);
    CHECK(cluster->Sensors.size() == 2);

    // The same document again changes nothing: counters survive.
    temp->SyncLossCounter = 5;
    dynamic_cast<VpSts::CCANSensor*>(cluster->Sensors[0])->SyncLossCounter = 6;
    const std::string before = status_text(*status);
    observer.handle(document(std::string(kSensors) + cluster_output("<Address>12</Address>")));
    CHECK(status_text(*status) == before);

    // An address that differs rebuilds the display interfaces (their counters start again).
    observer.handle(document(std::string(kSensors) + cluster_output("<Address>13</Address>")));
    cluster = dynamic_cast<VpSts::ClusterControllerDisplayInterface*>(
        dynamic_cast<VpSts::ImageControllerOutput*>(status->Outputs[0])->DisplayInterfaces[0]);
    CHECK(cluster->Address == 13);
    CHECK(dynamic_cast<VpSts::CCANSensor*>(cluster->Sensors[0])->SyncLossCounter == 0);
    CHECK(dynamic_cast<VpSts::CCANSensor*>(status->Sensors[0])->SyncLossCounter == 5);
}

TEST_CASE("sensors observer rebuild rules", "[observers]") {
    auto status = std::make_shared<VpSts::CStatus>();
    sensors_observer observer(status);
    auto config = document(
        "<Sensors><Sensor number=\"0\" "
        "xsi:type=\"CANDoorSensorType\"><Address>1</Address></Sensor></Sensors>" +
        cluster_output(""));
    // The door sensor is not carried into the status list, so the lists still differ afterwards
    // and every document rebuilds them again.
    observer.handle(config);
    // Other kinds never match: every change rebuilds the root list; so does a missing Address.
    CHECK(status->Sensors.size() == 0);
    auto* output = dynamic_cast<VpSts::ImageControllerOutput*>(status->Outputs[0]);
    REQUIRE(output);
    auto* cluster =
        dynamic_cast<VpSts::ClusterControllerDisplayInterface*>(output->DisplayInterfaces[0]);
    REQUIRE(cluster);
    CHECK(cluster->Address == 0);
    CHECK(observer.is_sensors_diff(&config->Sensors, &status->Sensors));

    // Neither document with an image-controller output: nothing happens.
    auto empty = std::make_shared<VpSts::CStatus>();
    sensors_observer idle(empty);
    idle.handle(document(dimming_output("auto", "0", "Quessar6Type")));
    idle.handle(nullptr);
    CHECK(empty->Outputs.size() == 0);
}

TEST_CASE("status writer stamps the product family", "[observers]") {
    auto status = std::make_shared<VpSts::CStatus>();
    status->ProductFamily = 3;
    // With ProductFamily set to 3, the writer must add the product-family text shown to the saved
    // status.
    build_status_writer(status)->write_product_family();
    CHECK(status_text(*status).find("<ProductFamily>QX-4100</ProductFamily>") != std::string::npos);
}
