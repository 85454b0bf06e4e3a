/*
 * Builds large status XML documents as plain strings, so big inputs can be made without going
 * through the model itself. Each helper appends to a string the caller owns. head opens a root
 * element and the caller closes it later. sensor picks one of five sensor kinds from its number
 * and nests input and output points inside DCIO boards. status writes the network, DCIO, sensors,
 * compositors and outputs sections in a fixed order, with the counts taken from its arguments.
 * Every value comes from loop counters through modulo, so the same arguments give the same text on
 * every call.
 */
#pragma once

#include <cstdio>
#include <string>

// Large status documents for tests and benchmarks, written as text without the model.
namespace status_generator {

// The %s marks where head puts the root name; the header ends with a line feed and leaves the root
// element open.
inline const char* kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<%s xmlns=\"http://www.orvanta.com/2011/videoprocessor\" "
    "xmlns:Status=\"http://www.orvanta.com/2011/videoprocessor\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";

inline std::string head(const std::string& root) {
    std::string text = kHead;
    // Replaces the single two-character %s, so head("Sensors") returns the declaration plus an
    // open <Sensors ...> tag.
    return text.replace(text.find("%s"), 2, root);
}

inline std::string num(long value) { return std::to_string(value); }

// Appends one leaf element on its own unindented line, e.g. add(out, "Index", "3") appends
// <Index>3</Index> and a line feed; the text is not escaped, so callers pass plain values only.
inline void add(std::string& out, const std::string& name, const std::string& text) {
    out += "<" + name + ">" + text + "</" + name + ">\n";
}

// Writes count inputs indexed from 1, with odd ones door-sensor inputs reading Closed and even
// ones general-purpose inputs reading Active, then count / 2 heater outputs reading NotActive;
// count 4 gives inputs 1 to 4 and outputs 1 and 2.
inline void points(std::string& out, int count) {
    out += "<Inputs>\n";
    for (int i = 1; i <= count; ++i) {
        out += "<Input xsi:type=\"" +
               std::string(i % 2 ? "DoorSensorInputType" : "GeneralPurposeInputType") + "\">\n";
        add(out, "Index", num(i));
        add(out, "Label", "input " + num(i));
        add(out, "State", i % 2 ? "Closed" : "Active");
        out += "</Input>\n";
    }
    out += "</Inputs>\n<Outputs>\n";
    for (int i = 1; i <= count / 2; ++i) {
        out += "<Output xsi:type=\"HeaterOutputType\">\n";
        add(out, "Index", num(i));
        add(out, "Label", "output " + num(i));
        add(out, "State", "NotActive");
        out += "</Output>\n";
    }
    out += "</Outputs>\n";
}

// One sensor of a kind chosen by `i`: temperature, light, door and DCIO board sensors.
inline void sensor(std::string& out, int i) {
    static const char* const kinds[] = {"CANTempSensorType", "CANLightLuxSensorType",
                                        "CANDoorSensorType", "CANSixteenInputDCIODeviceType",
                                        "OnboardTempSensorType"};
    // i % 5 indexes kinds, so numbers 0, 5, 10 … give temperature sensors and 4, 9, 14 … give
    // onboard ones.
    const int kind = i % 5;
    out += "<Sensor number=\"" + num(i) + "\" xsi:type=\"" + kinds[kind] + "\">\n";
    // Only numbers divisible by 3, such as 0, 3 and 6, are connected.
    add(out, "Connected", i % 3 ? "false" : "true");
    add(out, "SyncLossCounter", num(i % 1000));
    // The onboard kind (index 4) carries no address, bus, face or revision.
    if (kind != 4) {
        char address[32];
        // Formats the address as 0x and ten zero-padded upper-case hex digits, derived from the
        // sensor number so that each sensor's address differs.
        std::snprintf(address, sizeof address, "0x%010X", 0x42100 + i);
        add(out, "ResolvedAddress", address);
        add(out, "Bus", num(i % 2));
        add(out, "Face", num(i % 4));
        add(out, "Revision", "0");
    }
    // Kinds 0 and 4 both report a temperature; kind 3, the DCIO board, takes the default branch
    // and gets a port status plus the four inputs and two outputs from points.
    switch (kind) {
        case 0:
        case 4:
            add(out, "TempC", num(20 + i % 30) + ".25");
            break;
        case 1:
            add(out, "Level", num(i % 100) + ".50");
            add(out, "LuxLevel", num(i % 5000) + ".00");
            add(out, "TenMinLevel", "12.75");
            add(out, "TenMinLuxLevel", "4000.00");
            break;
        case 2:
            add(out, "Open", i % 2 ? "true" : "false");
            break;
        default:
            add(out, "PortStatus", num(i % 256));
            points(out, 4);
    }
    out += "</Sensor>\n";
}

// A "Sensors" element of `count` sensors of mixed kinds.
inline std::string sensors(int count) {
    // Sensor numbers run from 0 to count - 1, so all five kinds appear once count is at least 5.
    std::string out = head("Sensors");
    for (int i = 0; i < count; ++i) sensor(out, i);
    return out + "</Sensors>\n";
}

// The counters are three and seven times the number, e.g. Stat 2 gets 6 and 14.
inline void stat(std::string& out, int number) {
    out += "<Stat number=\"" + num(number) + "\">\n";
    add(out, "SyncLossCounter", num(number * 3));
    add(out, "ChecksumErrorCounter", num(number * 7));
    out += "</Stat>\n";
}

inline void area(std::string& out, const char* name, int height, int width) {
    out += std::string("<") + name + ">\n";
    add(out, "Height", num(height));
    add(out, "Width", num(width));
    out += std::string("</") + name + ">\n";
}

// A whole status document: `outputs` image-controller outputs with `controllers` cluster
// controllers of `per_controller` sensors each, stats and translation-table devices,
// `network` network devices and `dcio` DCIO devices.
inline std::string status(int outputs, int controllers, int per_controller, int network, int dcio) {
    // These header fields are fixed; only the sections below depend on the arguments.
    std::string out = head("State");
    add(out, "SchemaVersion", "1.0");
    add(out, "GUID", "6f1c2b0e-6a55-4d1e-9a43-0c5b7f0e2d11");
    add(out, "ProductFamily", "QX-4100");
    add(out, "FirmwareVersion", "1.5.0.131");
    add(out, "Uptime", "P1DT1H1M1S");
    add(out, "DSTActive", "false");
    add(out, "HardwareID", "0x26abc");
    add(out, "SiliconID", "0x00000012000000ab");
    out += "<Network>\n<NetworkDevices>\n";
    // Devices are numbered from 0 and named eth0, eth1 …; the last MAC byte cycles from 10 to 99
    // and the IPv4 host part from 0 to 249.
    for (int i = 0; i < network; ++i) {
        out += "<NetworkDevice number=\"" + num(i) + "\">\n";
        add(out, "Name", "eth" + num(i));
        add(out, "MAC", "00:11:22:33:44:" + num(10 + i % 90));
        add(out, "IPv4", "192.168.1." + num(i % 250));
        add(out, "IPv6", "fe80::1/64");
        add(out, "Gateway", "192.168.1.1");
        add(out, "SubnetMask", "255.255.255.0");
        stat(out, i);
        out += "</NetworkDevice>\n";
    }
    out += "</NetworkDevices>\n<DNS>\n";
    for (int i = 0; i < 4; ++i)
        out += "<Address number=\"" + num(i) + "\">10.0.0." + num(i + 1) + "</Address>\n";
    out += "</DNS>\n</Network>\n<DCIO>\n<Devices>\n";
    static const char* const dcio_kinds[] = {"DoorSwitchType", "PowerMonitorType", "RunLEDType",
                                             "GenericInputType", "GenericOutputType"};
    // Device kinds cycle through the five names, and State alternates Low and High.
    for (int i = 0; i < dcio; ++i) {
        out += "<Device number=\"" + num(i) + "\" xsi:type=\"" + dcio_kinds[i % 5] + "\">\n";
        add(out, "EventCounter", num(i));
        add(out, "State", i % 2 ? "High" : "Low");
        add(out, "Address", num(i + 1));
        out += "</Device>\n";
    }
    out += "</Devices>\n</DCIO>\n<Sensors>\n";
    // The top-level Sensors section is fixed at eight sensors, numbered 0 to 7, whatever the
    // arguments are.
    for (int i = 0; i < 8; ++i) sensor(out, i);
    out += "</Sensors>\n<Compositors>\n";
    for (int i = 0; i < 4; ++i) {
        out += "<Compositor number=\"" + num(i) + "\">\n";
        add(out, "Source", "Overlay");
        out += "</Compositor>\n";
    }
    out += "</Compositors>\n<Inputs/>\n<Outputs>\n";
    for (int o = 0; o < outputs; ++o) {
        out += "<Output number=\"" + num(o) + "\" xsi:type=\"ImageControllerType\">\n";
        out += "<Fans>\n<Enabled>true</Enabled>\n<Override>none</Override>\n</Fans>\n";
        out += "<TranslationTable>\n";
        add(out, "Title", "Sign " + num(o));
        out += "<Devices>\n";
        // Every translation table has 16 devices, with types 0 to 3 repeating and counts 64 to 79.
        for (int d = 0; d < 16; ++d) {
            out += "<Device number=\"" + num(d) + "\">\n";
            add(out, "Type", num(d % 4));
            add(out, "Count", num(64 + d));
            out += "</Device>\n";
        }
        out += "</Devices>\n</TranslationTable>\n";
        add(out, "FrameRate", "60.00");
        out += "<DisplayInterfaces>\n";
        for (int c = 0; c < controllers; ++c) {
            out +=
                "<DisplayInterface number=\"" + num(c) + "\" xsi:type=\"ClusterControllerType\">\n";
            add(out, "Address", num(c + 1));
            out += "<Sensors>\n";
            // Each controller's sensor numbers start at a multiple of 8: with 2 controllers,
            // output 1 and controller 1 start at (1 * 2 + 1) * 8 = 24. The numbers stay distinct
            // while per_controller is at most 8.
            for (int s = 0; s < per_controller; ++s) sensor(out, (o * controllers + c) * 8 + s);
            out += "</Sensors>\n";
            add(out, "ErrorStatus", "false");
            add(out, "Blank", "false");
            add(out, "PixelFailureCount", num(c));
            add(out, "PixelFailureTimestamp", "2026-12-12T20:00:00");
            out += "</DisplayInterface>\n";
        }
        out += "</DisplayInterfaces>\n<Dimming>\n";
        add(out, "Mode", "manual");
        add(out, "Level", "42.5");
        out += "</Dimming>\n";
        area(out, "TotalSize", 96, 288);
        area(out, "ActiveSize", 96, 256);
        out += "<Stats>\n";
        // Each output carries 16 stats, numbered 0 to 15.
        for (int s = 0; s < 16; ++s) stat(out, s);
        out += "</Stats>\n";
        add(out, "ErrorFlags", "0x0000001f");
        add(out, "ErrorStatus", "false");
        out += "</Output>\n";
    }
    out += "</Outputs>\n";
    // Closes the root that head("State") opened.
    return out + "</State>\n";
}

}  // namespace status_generator
