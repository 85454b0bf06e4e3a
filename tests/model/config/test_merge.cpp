/*
 * Merges objects of several classes from a table. Each row loads a base and an incoming document,
 * clears the base and merges the incoming object into it. It then checks the saved text, IsChanged
 * and the base's own change word. config() and texts() build the full saved root with every
 * default, varying only the four leading texts and the latitude. A second test follows the
 * watchdog's present flag through two merges.
 */
#include <catch.hpp>
#include <string>

#include "model/config/classes.h"
#include "model/helpers.h"

using model_test::document;

namespace {

struct Row {
    const char* name;
    const char* cls;
    std::string base;
    std::string incoming;
    std::string expected;  // the merged object as saved
    bool changed;
    // IsChanged can be true while this stays 0, as the NaN row expects.
    std::uint32_t flags;  // the object's own change word
};

// The default sections in the order a saved root writes them. gps is the latitude as saved, such
// as 1.500000 for a loaded 1.5.
std::string config(const std::string& texts, const std::string& gps = "0.000000") {
    return document(
        "Config",
        texts + "  <GPS>\n    <Latitude>" + gps +
            "</Latitude>\n    <Longitude>0.000000</Longitude>\n"
            "    <Location>Unknown</Location>\n  </GPS>\n"
            "  <FanTripCelsius>\n    <High>55</High>\n    <Low>40</Low>\n  </FanTripCelsius>\n"
            "  <Network>\n    <BridgeDevices/>\n    <NetworkDevices/>\n    <DNS>\n      "
            "<Auto>true</Auto>\n      <Domain>localdomain</Domain>\n    </DNS>\n  </Network>\n"
            "  <DCIO>\n    <Devices/>\n  </DCIO>\n  <Sensors/>\n"
            "  <Clients/>\n  <Services/>\n  <Compositors/>\n  <Channels/>\n  <Inputs/>\n  "
            "<Outputs/>\n"
            "  <FanTripBrightness>\n    <Enabled>0</Enabled>\n    <High>100.000000</High>\n"
            "    <Low>0.000000</Low>\n  </FanTripBrightness>\n");
}

// The four texts in save order; rows pass the defaults 1.0, ZUR and UTC for those they leave
// alone.
std::string texts(const char* schema, const char* description, const char* zone, const char* name) {
    return std::string("  <SchemaVersion>") + schema + "</SchemaVersion>\n  <Description>" +
           description + "</Description>\n  <TimeZone>" + zone + "</TimeZone>\n  <ComputerName>" +
           name + "</ComputerName>\n";
}

// Each root text has its own bit (description 1, time zone 2, computer name 4, schema version 8),
// and a text missing from the incoming document is reset. Some values are taken over without a
// flag: the watchdog's port, the procamp hue 300 replaced by 44, and address number 1 replaced by
// 2. Equal NaN latitudes still report IsChanged with a root word of 0. The rect saves Height
// before Width.
const Row kRows[] = {
    {"root description alone: bit 1", "Config", "<Config><ComputerName>a</ComputerName></Config>",
     "<Config><ComputerName>a</ComputerName><Description>X</Description></Config>",
     config(texts("1.0", "X", "UTC", "a")), true, 1},
    {"root time zone alone: bit 2", "Config", "<Config><ComputerName>a</ComputerName></Config>",
     "<Config><ComputerName>a</ComputerName><TimeZone>CET</TimeZone></Config>",
     config(texts("1.0", "ZUR", "CET", "a")), true, 2},
    {"root computer name alone: bit 4", "Config", "<Config><ComputerName>a</ComputerName></Config>",
     "<Config><ComputerName>b</ComputerName></Config>", config(texts("1.0", "ZUR", "UTC", "b")),
     true, 4},
    {"root schema version alone: bit 8", "Config",
     "<Config><ComputerName>a</ComputerName></Config>",
     "<Config><ComputerName>a</ComputerName><SchemaVersion>2</SchemaVersion></Config>",
     config(texts("2", "ZUR", "UTC", "a")), true, 8},
    {"a missing description is reset to ZUR", "Config",
     "<Config><ComputerName>a</ComputerName><Description>Old</Description></Config>",
     "<Config><ComputerName>a</ComputerName></Config>", config(texts("1.0", "ZUR", "UTC", "a")),
     true, 1},
    {"equal roots flag nothing", "Config",
     "<Config><ComputerName>a</ComputerName><GPS><Latitude>1.5</Latitude></GPS></Config>",
     "<Config><ComputerName>a</ComputerName><GPS><Latitude>1.5</Latitude></GPS></Config>",
     config(texts("1.0", "ZUR", "UTC", "a"), "1.500000"), false, 0},
    {"a NaN latitude is flagged on every merge", "Config",
     "<Config><ComputerName>a</ComputerName><GPS><Latitude>nan</Latitude></GPS></Config>",
     "<Config><ComputerName>a</ComputerName><GPS><Latitude>nan</Latitude></GPS></Config>",
     config(texts("1.0", "ZUR", "UTC", "a"), "nan"), true, 0},
    {"equal thermal trips", "ThermalTrip", "<T><High>50</High></T>", "<T><High>50</High></T>",
     document("ThermalTripCelsius", "  <High>50</High>\n  <Low>40</Low>\n"), false, 0},
    {"thermal trip low differs", "ThermalTrip", "<T/>", "<T><Low>-3</Low></T>",
     document("ThermalTripCelsius", "  <High>55</High>\n  <Low>-3</Low>\n"), true,
     VpCfg::kChangedAll},
    {"watchdog present flag taken over without a flag", "Watchdog", "<W/>", "<W><Port>5</Port></W>",
     document("Watchdog", "  <Timeout>PT0.00S</Timeout>\n  <Port>5</Port>\n"), false, 0},
    {"rect merges top, left, width and height", "Rect", "<R/>",
     "<R><Top>1</Top><Left>2</Left><Width>3</Width><Height>4</Height></R>",
     document("Rect",
              "  <Top>1</Top>\n  <Left>2</Left>\n  <Height>4</Height>\n  <Width>3</Width>\n"),
     true, VpCfg::kChangedAll},
    {"rect with only its width changed", "Rect", "<R><Width>3</Width></R>",
     "<R><Width>5</Width></R>",
     document("Rect",
              "  <Top>0</Top>\n  <Left>0</Left>\n  <Height>0</Height>\n  <Width>5</Width>\n"),
     true, VpCfg::kChangedAll},
    {"equal procamps", "ProcAmp", "<P><Hue>300</Hue></P>", "<P><Hue>44</Hue></P>",
     document(
         "ProcAmp",
         "  <Brightness>0</Brightness>\n  <Contrast>0</Contrast>\n  <Saturation>0</Saturation>\n"
         "  <Hue>44</Hue>\n  <Sharpness>5.0</Sharpness>\n"),
     false, 0},
    {"address lists of equal length", "Addresses", "<A><Address number='1'>a</Address></A>",
     "<A><Address number='2'>a</Address></A>",
     document("Addresses", "  <Address number=\"2\">a</Address>\n"), false, 0},
    {"address lists of unequal length", "Addresses", "<A><Address number='1'>a</Address></A>",
     "<A><Address number='1'>a</Address><Address number='2'>b</Address></A>",
     document("Addresses",
              "  <Address number=\"1\">a</Address>\n  <Address number=\"2\">b</Address>\n"),
     true, VpCfg::kChangedAll},
};

}  // namespace

TEST_CASE("merge table", "[merge]") {
    for (const Row& row : kRows) {
        INFO(row.name);
        const golden::ClassEntry* cls = golden::find_class(row.cls);
        REQUIRE(cls != nullptr);
        auto base = cls->make();
        REQUIRE(cls->load(*base, row.base) == 0);
        // Clearing after the load means every flag checked below comes from the merge alone.
        base->ClearChangeFlag();
        auto incoming = cls->make();
        REQUIRE(cls->load(*incoming, row.incoming) == 0);
        // Merging through the class entry lets one loop cover every class in the table.
        cls->merge(*base, *incoming);
        std::string text;
        base->SerializeToString(text);
        CHECK(text == row.expected);
        CHECK(base->IsChanged() == row.changed);
        CHECK(base->GetChangeFlag() == row.flags);
    }
}

TEST_CASE("the watchdog's present flag follows the source", "[merge]") {
    VpCfg::CInputWatchdog dog, named;
    const std::string none = "<Watchdog/>", port = "<Watchdog><Port>7</Port></Watchdog>";
    CHECK(dog.Load(none.data(), static_cast<unsigned>(none.size())) == 0);
    // An empty document leaves present false although the defaults were merged in.
    CHECK_FALSE(dog.present);  // defaults merged, nothing named
    CHECK(named.Load(port.data(), static_cast<unsigned>(port.size())) == 0);
    CHECK(named.present);
    CHECK(named.Port == 7);
    dog.ClearChangeFlag();
    // The port change sets kChangedAll, and present is taken from the source.
    dog += named;
    CHECK(dog.present);
    CHECK(dog.GetChangeFlag() == VpCfg::kChangedAll);  // from the port
    VpCfg::CInputWatchdog absent;
    dog.ClearChangeFlag();
    absent.Port = 7;
    // absent was never loaded, so present is false while its port already matches. present goes
    // back to false without any flag.
    dog += absent;
    CHECK_FALSE(dog.present);
    CHECK_FALSE(dog.IsChanged());
}
