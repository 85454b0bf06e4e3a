/*
 * Declares the small configuration elements. Each is a plain holder of values with in-class
 * defaults that names its XML element through GetNodeName and exposes a static kFields table
 * defined in the matching source file. The engine bases, Element or Loadable templated on the
 * class itself, drive reading and writing from that table, so a new member takes part only once it
 * is also added to kFields. CRect reuses CArea's Height and Width through inheritance, and
 * CTrackerPixel carries a second table for its nested location.
 */
#pragma once

#include <cstdint>
#include <string>

#include "model/config/base.h"

namespace VpCfg {

class CGPS : public Element<CGPS> {
public:
    double Latitude = 0.0;
    double Longitude = 0.0;
    std::string Location;
    const char* GetNodeName() const override { return "GPS"; }
    static const xmlmodel::FieldTable<CGPS> kFields;
};

class CThermalTrip : public Element<CThermalTrip> {
public:
    std::int32_t High = 55;
    std::int32_t Low = 40;
    const char* GetNodeName() const override { return "ThermalTripCelsius"; }
    static const xmlmodel::FieldTable<CThermalTrip> kFields;
};

class CBrightnessTrip : public Element<CBrightnessTrip> {
public:
    bool Enabled = false;
    float High = 100.0f;
    float Low = 0.0f;
    const char* GetNodeName() const override { return "BrightnessTrip"; }
    static const xmlmodel::FieldTable<CBrightnessTrip> kFields;
};

class CInputWatchdog : public Loadable<CInputWatchdog> {
public:
    // Whether the document named a timeout or a port; never written.
    bool present = false;
    std::uint64_t Timeout = 5;
    std::uint16_t Port = 5;
    int Parse(xmlNode* node) override;
    const char* GetNodeName() const override { return "Watchdog"; }
    static const xmlmodel::FieldTable<CInputWatchdog> kFields;
};

class CInterleave : public Element<CInterleave> {
public:
    // Written through Hex<16>; sixteen hex digits cover the full 64 bits of the mask.
    std::uint64_t Mask = 0x4334;
    std::int32_t Height = 1;
    std::int32_t Width = 1;
    bool Enabled = true;
    const char* GetNodeName() const override { return "Interleave"; }
    static const xmlmodel::FieldTable<CInterleave> kFields;
};

class CModule : public Element<CModule> {
public:
    float Pitch = 34.0f;
    std::int32_t Height = 16;
    std::int32_t Width = 16;
    const char* GetNodeName() const override { return "Module"; }
    static const xmlmodel::FieldTable<CModule> kFields;
};

class CProcAmp : public Loadable<CProcAmp> {
public:
    // These four fields are stored as 8-bit values, so their decimal text must fit 0 to 255.
    // Sharpness alone is a float, written through Fixed<1>.
    std::uint8_t Brightness = 0;
    std::uint8_t Contrast = 0;
    std::uint8_t Saturation = 0;
    std::uint8_t Hue = 38;
    float Sharpness = 5.0f;
    const char* GetNodeName() const override { return "ProcAmp"; }
    static const xmlmodel::FieldTable<CProcAmp> kFields;
};

class CRedundancy : public Element<CRedundancy> {
public:
    bool SilencedMode = true;
    // Written through Hex<4>; four hex digits cover all 16 bits.
    std::uint16_t PortDisable = 0;
    const char* GetNodeName() const override { return "Redundancy"; }
    static const xmlmodel::FieldTable<CRedundancy> kFields;
};

class CArea : public Element<CArea> {
public:
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    const char* GetNodeName() const override { return "Area"; }
    static const xmlmodel::FieldTable<CArea> kFields;
};

// Writes its inherited Height and Width between its own Top and Left and them.
class CRect : public Element<CRect, CArea, xmlmodel::Chain::OwnOrder> {
public:
    // Top and Left are CRect's own members. The kFields entries for Height and Width name members
    // inherited from CArea, and the OwnOrder chain lets this table set where they fall.
    std::int32_t Top = 0;
    std::int32_t Left = 0;
    const char* GetNodeName() const override { return "Rect"; }
    static const xmlmodel::FieldTable<CRect> kFields;
};

class CTestPatterns : public Loadable<CTestPatterns> {
public:
    bool Enabled = false;
    std::string Pattern;
    const char* GetNodeName() const override { return "TestPatterns"; }
    static const xmlmodel::FieldTable<CTestPatterns> kFields;
};

class CContentControl : public Element<CContentControl> {
public:
    std::uint64_t HoldTime = 0;
    const char* GetNodeName() const override { return "ContentControl"; }
    static const xmlmodel::FieldTable<CContentControl> kFields;
};

class CTrackerPixel : public Loadable<CTrackerPixel> {
public:
    bool SyncEnable = false;
    bool BlankEnable = false;
    std::uint64_t BlankTimeout = 0;
    std::int32_t XCoordinate = 0;
    std::int32_t YCoordinate = 0;
    const char* GetNodeName() const override { return "TrackerPixel"; }
    static const xmlmodel::FieldTable<CTrackerPixel> kFields;
    // Holds only XCoordinate and YCoordinate, and is attached to kFields as the PixelLocation
    // group.
    static const xmlmodel::FieldTable<CTrackerPixel> kPixelLocation;
};

}  // namespace VpCfg
