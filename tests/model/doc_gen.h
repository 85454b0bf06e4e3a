#pragma once

#include <string>

// Documents for the model's tests and benchmarks, written as XML text directly so that they do
// not depend on the code they measure.
namespace docgen {

inline std::string address_list(int count) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Addresses>\n";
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

}  // namespace docgen
