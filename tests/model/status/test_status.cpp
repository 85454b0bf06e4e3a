/*
 * Exercises CStatus as a whole document: Load from memory, vectors and files, Save to streams,
 * buffers and files, and a copy made by saving into a string and loading that into a new object.
 * Table-driven cases fix how root scalars, outputs, inputs, compositors, network devices and DCIO
 * devices are read and written. They also fix which malformed texts keep an old value and which
 * give a default. Later cases cover a second Load that replaces most lists but merges compositors
 * by number, refusal of bad input without any change, saving to files, an optional schema set by
 * UpdateSchema, and a generated document.
 */
#include <fixtures/temp_dir.h>
#include <model/status/status.h>

#include <catch.hpp>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "status_generator.h"
#include "status_test_util.h"

using namespace VpSts;

namespace {

// Save returns a positive count on success; REQUIRE stops the calling case if the save fails.
std::string save(CStatus& status) {
    std::stringstream stream;
    REQUIRE(status.Save(&stream) > 0);
    return stream.str();
}

// As the cache copies: save into a string stream, load into a new object.
std::unique_ptr<CStatus> copy(CStatus& status) {
    std::stringstream stream;
    // Unlike save, return values are not checked here, so a failing copy shows up only as a
    // difference in a later comparison.
    status.Save(&stream);
    const std::string text = stream.str();
    auto result = std::make_unique<CStatus>();
    result->Load(text.data(), unsigned(text.size()));
    return result;
}

// Returns the text between the first bare opening tag of that name and the next closing tag of any
// name, or "(none)" if the tag is absent. For "<A><B>x</B></A>" and name A, start is 3 and the
// next "</" is at 7, so the result is "<B>x".
std::string child_text(const std::string& text, const std::string& name) {
    const std::size_t open = text.find("<" + name + ">");
    if (open == std::string::npos) return "(none)";
    const std::size_t start = open + name.size() + 2;
    return text.substr(start, text.find("</", start) - start);
}

// Loads `body` as the children of a "State" root into `status`.
int load_body(CStatus& status, const std::string& body) {
    // Declares the xsi prefix on the root, so bodies carrying xsi:type attributes parse.
    const std::string text =
        "<State xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" + body + "</State>";
    return status.Load(text.data(), unsigned(text.size()));
}

}  // namespace

TEST_CASE("a status copy is a fixed point") {
    CStatus fresh;
    // A near-empty status sits beside one loaded from the full golden file, so both the defaults
    // and a rich document are covered.
    fresh.SiliconID = {0x12, 0xAB};
    CStatus full;
    const std::string in = status_test::golden("full.in.xml");
    REQUIRE(full.Load(in.data(), unsigned(in.size())) == 0);
    // For each one, five copies in a row must save to the same text as the first copy, and that
    // text must equal the original's own save. Nothing may drift or drop out on repetition.
    for (CStatus* status : {&fresh, &full}) {
        std::unique_ptr<CStatus> once = copy(*status);
        const std::string after_one = save(*once);
        std::unique_ptr<CStatus> more = copy(*once);
        for (int i = 0; i < 3; ++i) more = copy(*more);
        CHECK(save(*more) == after_one);
        CHECK(after_one == save(*status));
    }
    std::unique_ptr<CStatus> copied = copy(fresh);
    CHECK(copied->SiliconID[0] == 0x12);
    CHECK(copied->SiliconID[1] == 0xAB);
    // Each SiliconID word is written as eight hex digits after a single 0x, so {0x12, 0xAB} gives
    // 0x00000012000000ab.
    CHECK(child_text(save(*copied), "SiliconID") == "0x00000012000000ab");
    // A status that never set HardwareID writes 0x260, with the same 0x26 lead that the write
    // table shows for 0xABC.
    CHECK(child_text(save(*copied), "HardwareID") == "0x260");
}

TEST_CASE("root scalars: written and read as the document says") {
    struct Row {
        const char* body;
        std::function<void(CStatus&)> check;
    };
    // ResetRequired is true only for "1" and lowercase "true". DSTActive also takes "trueish" and
    // "10" as true but not "True", and a later empty DSTActive sets it back to false. HardwareID
    // drops a 0x26 lead, so "0x26260" gives 0x260, but "0x1f" and "#1f" both give 0x1F. An empty
    // HardwareID keeps the preset 77. An empty ProductFamily gives 8, the same as one of the
    // names.
    const Row rows[] = {
        {"<ProductFamily>QX-4110</ProductFamily>", [](CStatus& s) { CHECK(s.ProductFamily == 6); }},
        {"<ProductFamily>zur-1200</ProductFamily>",
         [](CStatus& s) { CHECK(s.ProductFamily == 8); }},
        {"<ProductFamily/>", [](CStatus& s) { CHECK(s.ProductFamily == 8); }},
        {"<ResetRequired>1</ResetRequired>", [](CStatus& s) { CHECK(s.ResetRequired); }},
        {"<ResetRequired>true</ResetRequired>", [](CStatus& s) { CHECK(s.ResetRequired); }},
        {"<ResetRequired>True</ResetRequired>", [](CStatus& s) { CHECK_FALSE(s.ResetRequired); }},
        {"<ResetRequired>yes</ResetRequired>", [](CStatus& s) { CHECK_FALSE(s.ResetRequired); }},
        {"<ResetRequired>10</ResetRequired>", [](CStatus& s) { CHECK_FALSE(s.ResetRequired); }},
        {"<DSTActive>true</DSTActive>", [](CStatus& s) { CHECK(s.DSTActive); }},
        {"<DSTActive>trueish</DSTActive>", [](CStatus& s) { CHECK(s.DSTActive); }},
        {"<DSTActive>10</DSTActive>", [](CStatus& s) { CHECK(s.DSTActive); }},
        {"<DSTActive>false</DSTActive>", [](CStatus& s) { CHECK_FALSE(s.DSTActive); }},
        {"<DSTActive>0</DSTActive>", [](CStatus& s) { CHECK_FALSE(s.DSTActive); }},
        {"<DSTActive>True</DSTActive>", [](CStatus& s) { CHECK_FALSE(s.DSTActive); }},
        {"<DSTActive>true</DSTActive><DSTActive/>", [](CStatus& s) { CHECK_FALSE(s.DSTActive); }},
        {"<HardwareID>0x26260</HardwareID>", [](CStatus& s) { CHECK(s.HardwareID == 0x260); }},
        {"<HardwareID>#1f</HardwareID>", [](CStatus& s) { CHECK(s.HardwareID == 0x1F); }},
        {"<HardwareID>0x1f</HardwareID>", [](CStatus& s) { CHECK(s.HardwareID == 0x1F); }},
        {"<HardwareID/>", [](CStatus& s) { CHECK(s.HardwareID == 77); }},
        {"<SiliconID>0x00000012000000ab</SiliconID>",
         [](CStatus& s) {
             // The sixteen digits are read as two groups of eight, the first into SiliconID[0].
             CHECK(s.SiliconID[0] == 0x12);
             CHECK(s.SiliconID[1] == 0xAB);
         }},
        {"<TotalSystemMemoryKB/><FreeSystemStorageKB>12abc</FreeSystemStorageKB>",
         [](CStatus& s) {
             // After an empty TotalSystemMemoryKB the field holds 100000, and "12abc" keeps only
             // its leading digits, 12.
             CHECK(s.TotalSystemMemoryKB == 100000);
             CHECK(s.FreeSystemStorageKB == 12);
         }},
        {"<SerialNumber>4294967295</SerialNumber><GUID>g</GUID><GUID/>",
         [](CStatus& s) {
             // 4294967295 does not fit the signed field and reads as -1; the later empty GUID
             // leaves "g" in place.
             CHECK(s.SerialNumber == -1);
             CHECK(s.GUID == "g");
         }},
        {"<ErrorFlags>0x1</ErrorFlags><DiagnosticsServiceVersion>2</DiagnosticsServiceVersion>",
         [](CStatus& s) { CHECK(s.ErrorFlags == "0x0000000000000000"); }},
        {"<SolarInfo><CalculatedSunrise>06:01:02</CalculatedSunrise><CalculatedSunset/>"
         "</SolarInfo>",
         [](CStatus& s) {
             // An empty CalculatedSunset reads as the text "nil".
             CHECK(s.SolarInfo.CalculatedSunrise == "06:01:02");
             CHECK(s.SolarInfo.CalculatedSunset == "nil");
         }},
    };
    for (const Row& row : rows) {
        CAPTURE(row.body);
        CStatus status;
        // Presetting HardwareID lets the empty-element row show that 77 is kept rather than reset.
        status.HardwareID = 77;
        REQUIRE(load_body(status, row.body) == 0);
        row.check(status);
    }

    struct WriteRow {
        std::function<void(CStatus&)> set;
        const char* element;
        const char* text;
    };
    // ProductFamily values 8, 9 and -1 all write the same name. HardwareID gets the 0x26 lead
    // before its hex digits. SerialNumber is written signed. 2^40 is written in full, so
    // TotalSystemMemoryKB holds more than 32 bits. ErrorFlags escapes its ampersand and keeps all
    // 41 characters.
    const WriteRow writes[] = {
        {[](CStatus& s) { s.ProductFamily = 8; }, "ProductFamily", "ZUR-1100"},
        {[](CStatus& s) { s.ProductFamily = 9; }, "ProductFamily", "ZUR-1100"},
        {[](CStatus& s) { s.ProductFamily = -1; }, "ProductFamily", "ZUR-1100"},
        {[](CStatus& s) { s.ProductFamily = 7; }, "ProductFamily", "QX-4100"},
        {[](CStatus& s) { s.HardwareID = 0xABC; }, "HardwareID", "0x26abc"},
        {[](CStatus& s) {
             s.SiliconID = {0x12, 0xAB};
         },
         "SiliconID", "0x00000012000000ab"},
        {[](CStatus& s) { s.SerialNumber = -5; }, "SerialNumber", "-5"},
        {[](CStatus& s) { s.TotalSystemMemoryKB = 1ULL << 40; }, "TotalSystemMemoryKB",
         "1099511627776"},
        {[](CStatus& s) { s.ErrorFlags = std::string(40, 'e') + "&"; }, "ErrorFlags",
         "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee&amp;"},
        {[](CStatus& s) { s.SolarInfo.CalculatedSunset = "18:00:00"; }, "CalculatedSunset",
         "18:00:00"},
    };
    for (const WriteRow& row : writes) {
        CAPTURE(row.element);
        CStatus status;
        row.set(status);
        // A fresh status per row, so only the one field set differs from the defaults.
        CHECK(child_text(save(status), row.element) == row.text);
    }
}

TEST_CASE("output elements: tables of the small elements") {
    struct Row {
        std::function<void(ImageControllerOutput&)> set;
        const char* element;
        const char* text;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Dimming Mode values 7 and -1 write the same name. Level has one decimal, so 42.25 becomes
    // 42.2. Vertical has three decimals; +inf and NaN write 0.000 while -inf stays -inf. Pixel
    // 3e38 is written as the float's exact value. FrameRate has two decimals and ErrorFlags eight
    // hex digits. A Fans Override of 5 writes no Override element.
    const Row rows[] = {
        {[](ImageControllerOutput& o) { o.Dimming.Mode = 7; }, "Mode", "auto"},
        {[](ImageControllerOutput& o) { o.Dimming.Mode = -1; }, "Mode", "auto"},
        {[](ImageControllerOutput& o) { o.Dimming.Mode = 6; }, "Mode", "override"},
        {[](ImageControllerOutput& o) { o.Dimming.Level = 42.25f; }, "Level", "42.2"},
        {[inf](ImageControllerOutput& o) { o.Frequency.Vertical = inf; }, "Vertical", "0.000"},
        {[inf](ImageControllerOutput& o) { o.Frequency.Vertical = -inf; }, "Vertical", "-inf"},
        {[](ImageControllerOutput& o) { o.Frequency.Vertical = std::nanf(""); }, "Vertical",
         "0.000"},
        {[](ImageControllerOutput& o) { o.Frequency.Vertical = 59.94f; }, "Vertical", "59.940"},
        {[](ImageControllerOutput& o) { o.Frequency.Pixel = 3e38f; }, "Pixel",
         "300000000549775575777803994281145270272.000"},
        {[](ImageControllerOutput& o) { o.FrameRate = 60; }, "FrameRate", "60.00"},
        {[](ImageControllerOutput& o) { o.ErrorFlags = 0x1F; }, "ErrorFlags", "0x0000001f"},
        {[](ImageControllerOutput& o) { o.Fans.Override = 5; }, "Override", "(none)"},
        {[](ImageControllerOutput& o) { o.Fans.Override = 4; }, "Override", "brightness"},
        {[](ImageControllerOutput& o) { o.ErrorStatus = true; }, "ErrorStatus", "true"},
        {[](ImageControllerOutput& o) { o.Dimming.Content.AverageMin = 7; }, "AverageMin", "7"},
    };
    for (const Row& row : rows) {
        CAPTURE(row.element);
        COutputList list;
        auto* output = new ImageControllerOutput;
        row.set(*output);
        list.Add(output);
        // Only the first element of that name in the written list is compared.
        CHECK(child_text(status_test::write(list, "Outputs"), row.element) == row.text);
    }
    ImageControllerOutput fresh;
    CHECK(fresh.TranslationTable.PixelPitch == 0.0f);
    CHECK(fresh.GetType() == 0);
    CHECK(fresh.Dimming.Level == 1.0f);
    CHECK(fresh.Dimming.ThermalScaler == 100.0f);

    struct ReadRow {
        const char* body;
        std::function<void(ImageControllerOutput&)> check;
    };
    const ReadRow reads[] = {
        {"<Dimming><Mode>Auto</Mode></Dimming>",
         [](ImageControllerOutput& o) { CHECK(o.Dimming.Mode == 2); }},
        {"<Dimming><Mode>vmax</Mode><Content><Average>65537</Average></Content></Dimming>",
         [](ImageControllerOutput& o) {
             // Content Average 65537 reads as 1, that is 65537 - 65536.
             CHECK(o.Dimming.Mode == 4);
             CHECK(o.Dimming.Content.Average == 1);
         }},
        {"<Fans><Enabled>1</Enabled><Override>Player</Override></Fans>",
         [](ImageControllerOutput& o) {
             // Fans Enabled reads "1" as true; the next row shows that "yes" reads as false.
             CHECK(o.Fans.Enabled);
             CHECK(o.Fans.Override == 3);
         }},
        {"<Fans><Enabled>yes</Enabled></Fans>",
         [](ImageControllerOutput& o) { CHECK_FALSE(o.Fans.Enabled); }},
        {"<ErrorStatus>1</ErrorStatus>",
         [](ImageControllerOutput& o) { CHECK_FALSE(o.ErrorStatus); }},
        {"<ErrorStatus>true</ErrorStatus><FrameRate/><ErrorFlags/>",
         [](ImageControllerOutput& o) {
             // ErrorStatus reads "1" as false and "true" as true, the reverse of Fans Enabled for
             // "1". The empty FrameRate and ErrorFlags keep the presets 30 and 9.
             CHECK(o.ErrorStatus);
             CHECK(o.FrameRate == 30.0f);
             CHECK(o.ErrorFlags == 9u);
         }},
        {"<ErrorFlags>0x1FFFFFFFF</ErrorFlags><Frequency><Vertical>inf</Vertical></Frequency>",
         [](ImageControllerOutput& o) {
             // A value wider than 32 bits ends as 0xFFFFFFFF, and the text "inf" reads as
             // infinity.
             CHECK(o.ErrorFlags == 0xFFFFFFFFu);
             CHECK(std::isinf(o.Frequency.Vertical));
         }},
        {"<Stats><Stat number=\"1\"><SyncLossCounter>1</SyncLossCounter></Stat>"
         "<Stat number=\"1\"><SyncLossCounter>2</SyncLossCounter></Stat></Stats>",
         [](ImageControllerOutput& o) {
             // Two Stat elements numbered 1 leave a single entry holding the later counter, so
             // position 1 is empty.
             REQUIRE(o.Stats.Find(1) != nullptr);
             CHECK(o.Stats.Find(1)->SyncLossCounter == 2);
             CHECK(o.Stats[1] == nullptr);
         }},
    };
    for (const ReadRow& row : reads) {
        CAPTURE(row.body);
        ImageControllerOutput output;
        // Presets that differ from the defaults let each row show which elements keep a value when
        // empty or unreadable.
        output.Dimming.Mode = 2;
        output.Fans.Override = 3;
        output.ErrorStatus = true;
        output.FrameRate = 30;
        output.ErrorFlags = 9;
        REQUIRE(status_test::read_item(output, "<Output xsi:type=\"ImageControllerType\">" +
                                                   std::string(row.body) + "</Output>") == 0);
        row.check(output);
    }
}

TEST_CASE("inputs, compositors, network and DCIO reading rules") {
    CStatus status;
    REQUIRE(load_body(status,
                      "<Inputs><Input number=\"1\" xsi:type=\"AnalogType\"><Locked>1</Locked>"
                      "<Active>true</Active></Input>"
                      "<Input number=\"2\" xsi:type=\"DigitalType\"><Type>vga</Type></Input>"
                      "<Input number=\"3\" xsi:type=\"PlayerType\"><Type>VGA</Type></Input>"
                      "</Inputs>"
                      "<Compositors><Compositor number=\"2\"><Source>Blank</Source></Compositor>"
                      "<Compositor number=\"3\"><Source>Alpha</Source></Compositor></Compositors>"
                      "<Network><NetworkDevices><NetworkDevice number=\"4\"><Name>eth0</Name>"
                      "</NetworkDevice></NetworkDevices></Network>"
                      "<DCIO><Devices><Device number=\"1\" xsi:type=\"GenericOutputType\">"
                      "<State>High</State><State>high</State><EventCounter/></Device>"
                      "<Device number=\"2\" type=\"RunLEDType\"><State>Low</State></Device>"
                      "</Devices></DCIO>") == 0);
    auto* analog = dynamic_cast<CAnalogInput*>(status.Inputs[0]);
    REQUIRE(analog != nullptr);
    // An analog input reads Locked "1" as false and Active "true" as true; its Type is 5 even
    // though the body has no Type element.
    CHECK_FALSE(analog->Locked);
    CHECK(analog->Active);
    CHECK(analog->Type == 5);
    auto* digital = dynamic_cast<CDigitalInput*>(status.Inputs[1]);
    REQUIRE(digital != nullptr);
    // DigitalType gives GetType 2, and the lowercase "vga" reads as Type 5.
    CHECK(digital->GetType() == 2);
    CHECK(digital->Type == 5);
    // The PlayerType input reports GetType 0.
    CHECK(status.Inputs[2]->GetType() == 0);

    // A network device can be found by name or by number; addresses the body leaves unset read
    // back as the fixed defaults checked below.
    CNetworkDevice* device = status.Network.NetworkDevices.Find(std::string("eth0"));
    REQUIRE(device != nullptr);
    CHECK(status.Network.NetworkDevices.Find(4u) == device);
    CHECK(status.Network.NetworkDevices.Find(5u) == nullptr);
    CHECK(device->IPv6 == "::1/128");
    CHECK(device->IPv4 == "0.0.0.0");
    CHECK(device->Gateway == "0.0.0.0");
    CHECK(device->SubnetMask == "255.255.255.0");

    CDCIODevice* output = status.DCIO.Devices[0];
    REQUIRE(output != nullptr);
    CHECK(output->GetType() == 4);
    CHECK(output->State == std::optional<std::int32_t>(1));  // the first "State" only
    // An empty EventCounter leaves the optional without a value.
    CHECK_FALSE(output->EventCounter);
    // The second device uses a plain type attribute instead of xsi:type and still reads as GetType
    // 2.
    REQUIRE(status.DCIO.Devices[1] != nullptr);
    CHECK(status.DCIO.Devices[1]->GetType() == 2);

    // Compositors merge: 1 and 2 read into a list holding 2 and 3 gives 2, 3, 1.
    REQUIRE(load_body(status,
                      "<Compositors><Compositor number=\"1\"><Source>Chroma</Source></Compositor>"
                      "<Compositor number=\"2\"><Source>Osprin</Source></Compositor>"
                      "<Compositor number=\"2\"><Source>osprin</Source></Compositor>"
                      "</Compositors>") == 0);
    // The repeated number 2 updates its existing entry in place instead of adding a fourth; that
    // entry's Source reads as 1.
    REQUIRE(status.Compositors[2] != nullptr);
    CHECK(status.Compositors[0]->number == 2);
    CHECK(status.Compositors[0]->Source == 1);
    CHECK(status.Compositors[1]->number == 3);
    CHECK(status.Compositors[2]->number == 1);
    CHECK(status.Compositors[2]->Source == 3);
    CHECK(status.Compositors[3] == nullptr);
    // Find looks up by number, not by position.
    CHECK(status.Compositors.Find(3) == status.Compositors[1]);
    // The other lists were replaced by this load.
    CHECK(status.Inputs[0] == nullptr);
    CHECK(status.Network.NetworkDevices[0] == nullptr);

    // Copy-constructed into the list, so the local object stays untouched; a Source of 9 is
    // written as "Video".
    CCompositor compositor;
    compositor.Source = 9;
    CCompositorList compositors;
    compositors.Add(new CCompositor(compositor));
    CHECK(child_text(status_test::write(compositors, "Compositors"), "Source") == "Video");

    // The door switch's State 7 is written as Low, and a run LED with nothing set becomes an empty
    // element. Both carry number 0, the number of an item never numbered.
    CDCIODeviceList devices;
    auto* door = new CDoorSwitch;
    door->State = 7;
    devices.Add(door);
    devices.Add(new CRunLED);
    CHECK(status_test::write(devices, "Devices") ==
          status_test::document("Devices",
                                "  <Device number=\"0\" xsi:type=\"DoorSwitchType\">\n"
                                "    <State>Low</State>\n"
                                "  </Device>\n"
                                "  <Device number=\"0\" xsi:type=\"RunLEDType\"/>\n"));
}

TEST_CASE("loading the full document twice replaces the lists and merges the compositors") {
    CStatus status;
    const std::string in = status_test::golden("full.in.xml");
    REQUIRE(status.Load(in.data(), unsigned(in.size())) == 0);
    status.Compositors.Add(new CCompositor);  // number 0, not in the document
    // A second Load of the same text replaces the other lists, so their counts are those of one
    // load. Compositors merge by number and keep the extra one added above.
    REQUIRE(status.Load(in.data(), unsigned(in.size())) == 0);
    const std::string text = save(status);
    // Steps one character past each match, so overlapping occurrences are counted too.
    auto count = [&](const std::string& what) {
        int n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + 1))
            ++n;
        return n;
    };
    CHECK(count("<Sensor ") == 4);
    CHECK(count("<NetworkDevice ") == 2);
    CHECK(count("<Address number=") == 2);
    CHECK(count("<Device number=") == 7);  // five DCIO devices, two translation-table devices
    CHECK(count("<Input number=") == 3);
    CHECK(count("<Output number=") == 2);
    // Includes the compositor numbered 0 that was added between the two loads.
    CHECK(count("<Compositor number=") == 3);
}

TEST_CASE("what the service does to the document, through the model") {
    CStatus status;
    // The sensors observer: an image-controller output with a cluster controller and a sensor.
    auto* output = new ImageControllerOutput;
    output->FrameRate = 60.0f;
    status.Outputs.Add(output);
    // Cluster controller 3 at address 17 carries one CAN temperature sensor on bus 1, face 2.
    auto* cc = new ClusterControllerDisplayInterface;
    cc->number = 3;
    cc->Address = 17;
    output->DisplayInterfaces.Add(cc);
    auto* sensor = new CCANTempSensor;
    sensor->number = 0;
    // 0x42100 + 5 = 0x42105, the address that FindByAddress looks for at the end.
    sensor->ResolvedAddress = 0x42100 + 5;
    sensor->Bus = 1;
    sensor->Face = 2;
    sensor->Revision = 0;
    cc->Sensors.Add(sensor);
    // The worker's refresh.
    status.ProductFamily = 7;
    // The output is reached again through the list, so the refresh changes the same objects that
    // the locals point to.
    auto* out0 = dynamic_cast<ImageControllerOutput*>(status.Outputs[0]);
    REQUIRE(out0 != nullptr);
    out0->Dimming.Mode = 1;
    out0->Dimming.Level = 55.0f;
    out0->ErrorStatus = true;
    auto* cc0 = dynamic_cast<ClusterControllerDisplayInterface*>(out0->DisplayInterfaces[0]);
    REQUIRE(cc0 != nullptr);
    cc0->PixelFailureCount = 4;
    cc0->PixelFailureTimestamp = "2026-12-12T21:00:00";
    // Walks the sensor list until an index reads nullptr, marking each CAN sensor disconnected and
    // adding one sync loss.
    for (unsigned i = 0; cc0->Sensors[i]; ++i)
        if (auto* can = dynamic_cast<CCANSensor*>(cc0->Sensors[i])) {
            can->SetConnected(false);
            can->SyncLossCounter += 1;
        }
    status.GUID = "guid";
    status.Uptime = "P0DT0H0M5S";

    // Every value set above must survive one save-and-load copy, down to the nested display
    // interface and its sensor.
    std::unique_ptr<CStatus> copied = copy(status);
    CHECK(copied->ProductFamily == 7);
    CHECK(copied->GUID == "guid");
    CHECK(copied->Uptime == "P0DT0H0M5S");
    auto* out = dynamic_cast<ImageControllerOutput*>(copied->Outputs[0]);
    REQUIRE(out != nullptr);
    CHECK(out->FrameRate == 60.0f);
    CHECK(out->ErrorStatus);
    CHECK(out->Dimming.Mode == 1);
    CHECK(out->Dimming.Level == 55.0f);
    auto* di = dynamic_cast<ClusterControllerDisplayInterface*>(out->DisplayInterfaces[0]);
    REQUIRE(di != nullptr);
    CHECK(di->number == 3);
    CHECK(di->Address == std::optional<std::uint16_t>(17));
    CHECK(di->PixelFailureCount == 4);
    CHECK(di->PixelFailureTimestamp == "2026-12-12T21:00:00");
    auto* temp = dynamic_cast<CCANTempSensor*>(di->Sensors[0]);
    REQUIRE(temp != nullptr);
    CHECK_FALSE(temp->Connected);
    CHECK(temp->SyncLossCounter == 1);
    CHECK(temp->ResolvedAddress == 0x42105);
    CHECK(temp->Bus == 1);
    CHECK(temp->Face == std::optional<std::uint32_t>(2));
    CHECK(temp->Revision == std::optional<std::uint32_t>(0));
    // The copied sensor list still finds the sensor by address, kind and bus.
    CHECK(di->Sensors.FindByAddress(0x42105, CANTempSensor, 1) == temp);
}

TEST_CASE("Load and Save refuse bad input and change nothing") {
    CStatus status;
    status.GUID = "kept";
    const std::string before = save(status);
    // Larger than xmlmodel::kMaxDocumentBytes by the length of the two root tags.
    const std::string big = "<State>" + std::string(xmlmodel::kMaxDocumentBytes, ' ') + "</State>";
    // Non-XML text, an empty text, an unclosed root and an oversized document each make both Load
    // forms return -1.
    const std::string texts[] = {"not xml", "", "<State>", big};
    for (const std::string& text : texts) {
        CAPTURE(text.substr(0, 20));
        CHECK(status.Load(text.data(), unsigned(text.size())) == -1);
        CHECK(status.Load(std::vector<char>(text.begin(), text.end())) == -1);
    }
    // A null pointer with a nonzero length is refused as well.
    CHECK(status.Load(nullptr, 10) == -1);
    fixtures::TempDir dir;
    // A missing file and a directory path both fail.
    CHECK(status.Load((dir / "missing.xml").c_str()) == -1);
    CHECK(status.Load(dir.path.c_str()) == -1);
    // After all these failures the saved text is unchanged, so a failed Load leaves the object as
    // it was.
    CHECK(save(status) == before);

    char* text = reinterpret_cast<char*>(&status);  // a marker: must stay untouched
    unsigned length = 99;
    // The buffer form of Save refuses a null pointer for either output and leaves the caller's
    // pointer as it was.
    CHECK(status.Save(static_cast<char**>(nullptr), &length) == -1);
    CHECK(status.Save(&text, nullptr) == -1);
    CHECK(text == reinterpret_cast<char*>(&status));
    std::stringstream bad;
    // A stream already in a failed state is refused and receives nothing.
    bad.setstate(std::ios::failbit);
    CHECK(status.Save(&bad) == -1);
    CHECK(bad.str().empty());
    CHECK(status.Save(static_cast<std::stringstream*>(nullptr)) == -1);

    // On success the buffer form returns the length and hands over an array that the caller frees
    // with delete[].
    REQUIRE(status.Save(&text, &length) == int(before.size()));
    CHECK(std::string(text, length) == before);
    delete[] text;
}

TEST_CASE("file forms: atomic save, load, other roots") {
    fixtures::TempDir dir;
    CStatus status;
    status.SerialNumber = 42;
    const std::string path = dir / "status.xml";
    const std::string text = save(status);
    // Saving to a path returns the byte count and writes the same text as a stream save.
    CHECK(status.Save(path.c_str()) == int(text.size()));
    CHECK(status_test::read_file(path) == text);
    CStatus loaded;
    REQUIRE(loaded.Load(path.c_str()) == 0);
    CHECK(loaded.SerialNumber == 42);
    // A path inside a missing directory fails with -1.
    CHECK(status.Save((dir / "missing/status.xml").c_str()) == -1);

    // A root named other than State is read all the same.
    const std::string other = "<Other><SerialNumber>5</SerialNumber></Other>";
    REQUIRE(loaded.Load(other.data(), unsigned(other.size())) == 0);
    CHECK(loaded.SerialNumber == 5);
}

TEST_CASE("an optional schema check") {
    fixtures::TempDir dir;
    const std::string xsd = dir / "status.xsd";
    // A minimal schema whose State holds one integer SerialNumber.
    std::ofstream(xsd) << "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                          "<xs:element name=\"State\"><xs:complexType><xs:sequence>"
                          "<xs:element name=\"SerialNumber\" type=\"xs:int\"/>"
                          "</xs:sequence></xs:complexType></xs:element></xs:schema>";
    CStatus status;
    // A schema file that does not exist gives -1.
    CHECK(status.UpdateSchema((dir / "none.xsd").c_str()) == -1);
    REQUIRE(status.UpdateSchema(xsd.c_str()) == 0);
    const std::string good = "<State><SerialNumber>3</SerialNumber></State>";
    const std::string bad = "<State><SerialNumber>x</SerialNumber></State>";
    // With a schema set, a document that fails it is refused and SerialNumber stays 0.
    CHECK(status.Load(bad.data(), unsigned(bad.size())) == -1);
    CHECK(status.SerialNumber == 0);
    CHECK(status.Load(good.data(), unsigned(good.size())) == 0);
    CHECK(status.SerialNumber == 3);
    // After ClearSchema the same text loads without the check.
    status.ClearSchema();
    CHECK(status.Load(bad.data(), unsigned(bad.size())) == 0);
    // A schema left set is freed with the object.
    CHECK(status.UpdateSchema(xsd.c_str()) == 0);
}

TEST_CASE("a generated document loads whole and copies to a fixed point") {
    // The checks below show that the loaded status has a second output with a fourth display
    // interface holding an eighth sensor, a fifth DCIO device and a third network device.
    const std::string text = status_generator::status(2, 4, 8, 3, 5);
    CStatus status;
    REQUIRE(status.Load(text.data(), unsigned(text.size())) == 0);
    REQUIRE(status.Outputs[1] != nullptr);
    auto* output = dynamic_cast<ImageControllerOutput*>(status.Outputs[1]);
    REQUIRE(output != nullptr);
    REQUIRE(output->DisplayInterfaces[3] != nullptr);
    CHECK(output->DisplayInterfaces[3]->Sensors[7] != nullptr);
    CHECK(status.DCIO.Devices[4] != nullptr);
    CHECK(status.Network.NetworkDevices[2] != nullptr);
    // One copy and two copies must save alike, the fixed point of the first case on larger data.
    const std::string once = save(*copy(status));
    CHECK(save(*copy(*copy(status))) == once);
}
