/*
 * Builds XML documents as plain strings. Each function appends fixed fragments in a loop, and the
 * loop count and the index decide the numbering and content. Element kinds cycle through small
 * static tables by index modulo the table's use, so the same count always yields the same text.
 * The functions share no state and need no call order. The largest one nests network, DCIO,
 * sensor, client, channel, input and output sections into one root.
 */
#pragma once

#include <string>

// Documents for the model's tests and benchmarks, written as XML text directly so that they do
// not depend on the code they measure.
namespace docgen {

// Each address encodes i's low three bytes after "10.". Example: i = 70000 gives 70000/65536%256 =
// 1, 70000/256%256 = 17 and 70000%256 = 112, so 10.1.17.112. Addresses repeat once i reaches
// 16777216. A count of 0 yields an empty Addresses root.
inline std::string address_list(int count) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Addresses>\n";
    // 48 bytes per entry plus 64 for the header and footer is a capacity estimate to limit
    // regrowth, not a hard size.
    text.reserve(static_cast<std::size_t>(count) * 48 + 64);
    for (int i = 0; i < count; ++i) {
        text += "  <Address number=\"" + std::to_string(i) + "\">10." +
                std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
                std::to_string(i % 256) + "</Address>\n";
    }
    return text + "</Addresses>\n";
}

// The root with its texts and small elements.
inline std::string config_root() {
    // This root declares no xsi prefix, so it can only hold plain elements without xsi:type.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Config xmlns=\"http://www.orvanta.com/2011/videoprocessor\">\n"
           "  <SchemaVersion>1.0</SchemaVersion>\n  <Description>Main street sign</Description>\n"
           "  <TimeZone>America/Chicago</TimeZone>\n  <ComputerName>sign-0042</ComputerName>\n"
           "  <GPS>\n    <Latitude>41.878100</Latitude>\n    <Longitude>-87.629800</Longitude>\n"
           "    <Location>Chicago</Location>\n  </GPS>\n"
           "  <FanTripCelsius>\n    <High>55</High>\n    <Low>40</Low>\n  </FanTripCelsius>\n"
           "  <FanTripBrightness>\n    <Enabled>1</Enabled>\n    <High>95.000000</High>\n"
           "    <Low>5.000000</Low>\n  </FanTripBrightness>\n</Config>\n";
}

// Shared decimal formatting for the numbers in the builders below.
inline std::string num(long v) { return std::to_string(v); }

// Sensors of mixed kinds; every fourth a sixteen-input board with two input points and one
// output point.
inline std::string sensor_list(int count) {
    // Only three kinds are listed because index i%4 == 3 goes to the board branch. Any index
    // reaching this table is therefore 0..2.
    static const char* kinds[] = {"CANTempSensorType", "CANLightLuxSensorType",
                                  "CANDoorSensorType"};
    std::string t =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Sensors "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
    for (int i = 0; i < count; ++i) {
        // Sensors 3, 7, 11 and so on are sixteen-input boards with PortConfig Inputs. Their
        // address is their number.
        if (i % 4 == 3) {
            t +=
                "  <Sensor number=\"" + num(i) +
                "\" "
                "xsi:type=\"CANSixteenInputDCIODeviceType\"><PortConfig>Inputs</"
                "PortConfig><Address>" +
                num(i) +
                "</Address><Inputs><Input "
                "xsi:type=\"GeneralPurposeInputType\"><Index>1</Index><Active>High</Active></Input>"
                "<Input xsi:type=\"DoorSensorInputType\"><Index>2</Index></Input></Inputs>"
                "<Outputs><Output "
                "xsi:type=\"HeaterOutputType\"><Enabled>true</Enabled><Index>1</Index></Output></"
                "Outputs></Sensor>\n";
        } else {
            // Plain sensors carry address i, face 0 and bus 1, so no two share an address.
            t += "  <Sensor number=\"" + num(i) + "\" xsi:type=\"" + kinds[i % 4] + "\"><Address>" +
                 num(i) + "</Address><Face>0</Face><Bus>1</Bus></Sensor>\n";
        }
    }
    return t + "</Sensors>\n";
}

// One control board whose unbounded input list holds `count` points.
inline std::string control_board(int count) {
    // Input indexes run 1..count. A count of 0 leaves an empty Inputs element.
    std::string t =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DisplayInterfaces "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
        "  <DisplayInterface number=\"0\" xsi:type=\"DorvaneControlBoardType\">\n    <Inputs>\n";
    for (int i = 1; i <= count; ++i)
        t += "      <Input xsi:type=\"GeneralPurposeInputType\"><Index>" + num(i) +
             "</Index><Active>High</Active><Label>in</Label></Input>\n";
    return t + "    </Inputs>\n  </DisplayInterface>\n</DisplayInterfaces>\n";
}

// Sources repeat every four compositors. For example, compositor 5 gets Overlay.
inline std::string compositor_list(int count) {
    static const char* sources[] = {"Video", "Overlay", "Blank", "InternalPlayer"};
    std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Compositors>\n";
    for (int i = 0; i < count; ++i)
        t += "  <Compositor number=\"" + num(i) + "\"><Source>" + sources[i % 4] +
             "</Source></Compositor>\n";
    return t + "</Compositors>\n";
}

// The whole configuration, about 1 MB.
inline std::string full_config() {
    // Four sensor kinds are used by the top-level sensors. The nested display-interface sensors
    // pick only the first two with s%2.
    const std::string sensor_kinds[] = {"CANTempSensorType", "CANLightLuxSensorType",
                                        "CANDoorSensorType", "CANHumiditySensorType"};
    std::string t =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Config xmlns=\"http://www.orvanta.com/2011/videoprocessor\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
        "  <SchemaVersion>1.0</SchemaVersion>\n  <Description>Main street sign</Description>\n"
        "  <TimeZone>America/Chicago</TimeZone>\n  <ComputerName>sign-0042</ComputerName>\n"
        "  <GPS>\n    <Latitude>41.878100</Latitude>\n    <Longitude>-87.629800</Longitude>\n"
        "    <Location>Chicago</Location>\n  </GPS>\n"
        "  <FanTripCelsius>\n    <High>55</High>\n    <Low>40</Low>\n  </FanTripCelsius>\n";
    // The reserve matches the roughly 1 MB result, so the many appends below rarely reallocate.
    t.reserve(1200000);
    t += "  <Network>\n    <BridgeDevices>\n";
    // Eight bridges with four interfaces each, indexed b*4+i, cover indexes 0..31, one for each of
    // the 32 network devices built next.
    for (int b = 0; b < 8; ++b) {
        t += "      <BridgeDevice number=\"" + num(b) + "\">\n        <Name>br" + num(b) +
             "</Name>\n        <DHCPEnable>false</DHCPEnable>\n        <IPv4>10.1." + num(b) +
             ".1</IPv4>\n        <IPv6/>\n        <Gateway>10.1." + num(b) +
             ".254</Gateway>\n        <SubnetMask>255.255.255.0</SubnetMask>\n        "
             "<MTU>1500</MTU>\n        <Interfaces>\n";
        for (int i = 0; i < 4; ++i)
            t += "          <Interface number=\"" + num(i) + "\">\n            <Index>" +
                 num(b * 4 + i) + "</Index>\n          </Interface>\n";
        t += "        </Interfaces>\n      </BridgeDevice>\n";
    }
    t += "    </BridgeDevices>\n    <NetworkDevices>\n";
    // Each network device uses DHCP, with a zero IPv4 and a link-local IPv6 suffixed by its
    // number.
    for (int d = 0; d < 32; ++d)
        t += "      <NetworkDevice number=\"" + num(d) + "\">\n        <Name>eth" + num(d) +
             "</Name>\n        <DHCPEnable>true</DHCPEnable>\n        <IPv4>0.0.0.0</IPv4>\n       "
             " <IPv6>fe80::" +
             num(d) +
             "</IPv6>\n        <Gateway>0.0.0.0</Gateway>\n        "
             "<SubnetMask>255.255.255.0</SubnetMask>\n      </NetworkDevice>\n";
    t += "    </NetworkDevices>\n    <DNS>\n      <Auto>false</Auto>\n      "
         "<Domain>example.net</Domain>\n";
    // Sixteen DNS addresses end in 1..16, one more than their number.
    for (int a = 0; a < 16; ++a)
        t += "      <Address number=\"" + num(a) + "\">192.0.2." + num(a + 1) + "</Address>\n";
    t += "    </DNS>\n    <Proxy>\n      <Enabled>true</Enabled>\n      "
         "<Host>proxy.example.net</Host>\n      <Port>3128</Port>\n    </Proxy>\n"
         "    <NAT>\n      <ForwardingAddress>192.0.2.200</ForwardingAddress>\n      "
         "<ThroughputMbps>100</ThroughputMbps>\n"
         "      <PortExceptions>\n        <Port>80</Port>\n        <Port>443</Port>\n      "
         "</PortExceptions>\n    </NAT>\n  </Network>\n";
    // Sixteen currents cycle banks 0..3. Twenty devices cycle five kinds, so each kind appears
    // four times, with the address equal to the number.
    t += "  <DCIO>\n";
    for (int c = 0; c < 16; ++c)
        t += "    <Current number=\"" + num(c) + "\">\n      <Bank>" + num(c % 4) +
             "</Bank>\n      <Value>15.00</Value>\n    </Current>\n";
    t += "    <Devices>\n";
    static const char* devices[] = {"DoorSwitchType", "PowerMonitorType", "RunLEDType",
                                    "GenericInputType", "GenericOutputType"};
    for (int d = 0; d < 20; ++d)
        t += "      <Device number=\"" + num(d) + "\" xsi:type=\"" + devices[d % 5] +
             "\">\n        <Address>" + num(d) +
             "</Address>\n        <Active>High</Active>\n      </Device>\n";
    t += "    </Devices>\n  </DCIO>\n  <Sensors>\n";
    // Thirty-two top-level sensors all use bus 0 with addresses 1..32, so address and kind
    // together pick one sensor.
    for (int s = 0; s < 32; ++s)
        t += "    <Sensor number=\"" + num(s) + "\" xsi:type=\"" + sensor_kinds[s % 4] +
             "\">\n      <Address>" + num(s + 1) +
             "</Address>\n      <Face>0</Face>\n      <Bus>0</Bus>\n    </Sensor>\n";
    t += "  </Sensors>\n  <Clients>\n";
    static const char* clients[] = {"NTPClientType", "CorluneClientType", "EventClientType",
                                    "DimmingEventClientType"};
    // Sixteen clients cycle four kinds, each with one HTTP transport to a numbered host.
    for (int c = 0; c < 16; ++c)
        t += "    <Client number=\"" + num(c) + "\" xsi:type=\"" + clients[c % 4] +
             "\">\n      <Transport number=\"0\" xsi:type=\"HttpTransportType\">\n        "
             "<Port>80</Port>\n        <Scheme>http</Scheme>\n"
             "        <Host>host" +
             num(c) +
             ".example.net</Host>\n        <Path>/api</Path>\n      </Transport>\n    </Client>\n";
    t += "  </Clients>\n  <Services>\n    <Service number=\"0\" "
         "xsi:type=\"ManagementServiceType\">\n      <Transport number=\"0\" "
         "xsi:type=\"HttpTransportType\">\n"
         "        <Port>8080</Port>\n        <Scheme>http</Scheme>\n      </Transport>\n    "
         "</Service>\n  </Services>\n  <Compositors>\n";
    // Sixty-four compositors, all with the Overlay source.
    for (int c = 0; c < 64; ++c)
        t += "    <Compositor number=\"" + num(c) +
             "\">\n      <Source>Overlay</Source>\n    </Compositor>\n";
    t += "  </Compositors>\n  <Channels>\n";
    // Sixty-four channels map to inputs c%16, so each input feeds four channels. Target areas
    // shift by c rows and 2c columns.
    for (int c = 0; c < 64; ++c)
        t += "    <Channel number=\"" + num(c) + "\">\n      <UserName>channel " + num(c) +
             "</UserName>\n      <Input>" + num(c % 16) +
             "</Input>\n      <SourceArea>\n        <Top>0</Top>\n        <Left>0</Left>\n        "
             "<Height>480</Height>\n        <Width>640</Width>\n      </SourceArea>\n"
             "      <TargetArea>\n        <Top>" +
             num(c) + "</Top>\n        <Left>" + num(c * 2) +
             "</Left>\n        <Height>240</Height>\n        <Width>320</Width>\n      "
             "</TargetArea>\n    </Channel>\n";
    t += "  </Channels>\n  <Inputs>\n";
    // Every fourth input (0, 4, 8, 12) is a player with hold and content settings. The rest are
    // digital inputs with watchdog and tracker pixel settings.
    for (int i = 0; i < 16; ++i) {
        const bool player = i % 4 == 0;
        t += "    <Input number=\"" + num(i) + "\" xsi:type=\"" +
             (player ? "PlayerType" : "DigitalType") + "\">\n      <Name>input " + num(i) +
             "</Name>\n      <Index>" + num(i) +
             "</Index>\n      <ProcAmp>\n        <Brightness>10</Brightness>\n        "
             "<Contrast>20</Contrast>\n"
             "        <Saturation>30</Saturation>\n        <Hue>38</Hue>\n        "
             "<Sharpness>5.0</Sharpness>\n      </ProcAmp>\n"
             "      <TestPatterns>\n        <Enabled>false</Enabled>\n        <Pattern/>\n      "
             "</TestPatterns>\n";
        t +=
            player
                ? "      <MinHoldTime>PT1.00S</MinHoldTime>\n      "
                  "<BootSequence>normal</BootSequence>\n      <Size>\n        "
                  "<Height>256</Height>\n"
                  "        <Width>512</Width>\n      </Size>\n      <ContentControl>\n        "
                  "<HoldTime>PT8.00S</HoldTime>\n      </ContentControl>\n"
                : "      <Type>DVI</Type>\n      <Watchdog>\n        <Timeout>PT5.00S</Timeout>\n  "
                  "      <Port>5</Port>\n      </Watchdog>\n"
                  "      <TrackerPixel>\n        <SyncEnable>0</SyncEnable>\n        "
                  "<BlankEnable>0</BlankEnable>\n        <BlankTimeout>PT0.00S</BlankTimeout>\n"
                  "        <PixelLocation>\n          <XCoordinate>0</XCoordinate>\n          "
                  "<YCoordinate>0</YCoordinate>\n        </PixelLocation>\n      </TrackerPixel>\n";
        t += "    </Input>\n";
    }
    t += "  </Inputs>\n  <Outputs>\n";
    // Four outputs, each with 64 display interfaces of 8 sensors, give 2048 nested sensors, which
    // make up most of the document's size.
    for (int o = 0; o < 4; ++o) {
        t += "    <Output number=\"" + num(o) +
             "\" xsi:type=\"ImageControllerType\">\n      <FaceEnable>0x0001</FaceEnable>\n      "
             "<DisplayInterfaces>\n";
        for (int d = 0; d < 64; ++d) {
            t += "        <DisplayInterface number=\"" + num(d) +
                 "\" xsi:type=\"ClusterControllerType\">\n          <Address>" + num(d) +
                 "</Address>\n          <Sensors>\n";
            // Each nested sensor's bus is its display interface's number, and only even-numbered
            // sensors get an Offset of 0.50.
            for (int s = 0; s < 8; ++s)
                t += "            <Sensor number=\"" + num(s) + "\" xsi:type=\"" +
                     sensor_kinds[s % 2] + "\">\n              <Address>" + num(s + 1) +
                     "</Address>\n              <Face>0</Face>\n              <Bus>" + num(d) +
                     "</Bus>\n" + (s % 2 ? "" : "              <Offset>0.50</Offset>\n") +
                     "            </Sensor>\n";
            t += "          </Sensors>\n          <SignNumber>1</SignNumber>\n        "
                 "</DisplayInterface>\n";
        }
        t += "      </DisplayInterfaces>\n      <Dimming>\n        <Mode>auto</Mode>\n        "
             "<MinLevel>1.0</MinLevel>\n        <MaxLevel>100.0</MaxLevel>\n"
             "        <ManualLevel>50.0</ManualLevel>\n        "
             "<ContentLimitScalar>100</ContentLimitScalar>\n        <ThermalTripCelsius>\n"
             "          <High>55</High>\n          <Low>40</Low>\n        </ThermalTripCelsius>\n  "
             "      <BrightnessLimitersEnable>true</BrightnessLimitersEnable>\n"
             "        <BrightnessLimiters>\n";
        // Limiter times come from "0" plus l, giving 00:30:00 through 03:30:00. A loop of ten or
        // more would break the two-digit hour.
        for (int l = 0; l < 4; ++l)
            t += "          <BrightnessLimiter>\n            <Name>limit " + num(l) +
                 "</Name>\n            <MaxBrightness>80.000000</MaxBrightness>\n"
                 "            <MinBrightness>10.000000</MinBrightness>\n            "
                 "<Mode>Manual</Mode>\n            <LimiterTime>0" +
                 num(l) + ":30:00</LimiterTime>\n          </BrightnessLimiter>\n";
        t += "        </BrightnessLimiters>\n      </Dimming>\n      <Gamma>\n        "
             "<Method>Value</Method>\n        <Value>2.2</Value>\n      </Gamma>\n"
             "      <SignRect>\n        <Height>600</Height>\n        <Width>800</Width>\n      "
             "</SignRect>\n"
             "      <Redundancy>\n        <SilencedMode>true</SilencedMode>\n        "
             "<PortDisable>0x0000</PortDisable>\n      </Redundancy>\n"
             "      <FrameRate>60.00</FrameRate>\n    </Output>\n";
    }
    // FanTripBrightness comes last here, after Outputs, whereas config_root places it straight
    // after FanTripCelsius.
    return t +
           "  </Outputs>\n  <FanTripBrightness>\n    <Enabled>1</Enabled>\n    "
           "<High>95.000000</High>\n    <Low>5.000000</Low>\n  </FanTripBrightness>\n</Config>\n";
}

}  // namespace docgen
