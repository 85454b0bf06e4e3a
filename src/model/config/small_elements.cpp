/*
 * Binds each small configuration element's members to XML child names and value formats through
 * static field tables, which the shared element engine uses to read and write each element. One
 * Bool format, reused by two tables, reads by the TrueOr1 rule and writes digits. Only the
 * watchdog adds its own parsing step on top of the table-driven load, to note whether the document
 * gave it a timeout or a port.
 */
#include "model/config/small_elements.h"

namespace VpCfg {

using xmlmodel::Bool;
using xmlmodel::BoolRead;
using xmlmodel::BoolWrite;
using xmlmodel::Decimal;
using xmlmodel::Duration;
using xmlmodel::field;
using xmlmodel::Fixed;
using xmlmodel::Hex;
using xmlmodel::Text;

namespace {
// Shared by the BrightnessTrip Enabled flag and both TrackerPixel enable flags, so those three
// booleans read and write alike. The other Bool fields here use the default Bool{} rules instead.
constexpr Bool kDigits{BoolRead::TrueOr1, BoolWrite::Digits};
}  // namespace

const xmlmodel::FieldTable<CGPS> CGPS::kFields{
    field("Latitude", &CGPS::Latitude, Fixed<6>{}),
    field("Longitude", &CGPS::Longitude, Fixed<6>{}),
    field("Location", &CGPS::Location, Text{}),
};

const xmlmodel::FieldTable<CThermalTrip> CThermalTrip::kFields{
    field("High", &CThermalTrip::High, Decimal{}),
    field("Low", &CThermalTrip::Low, Decimal{}),
};

const xmlmodel::FieldTable<CBrightnessTrip> CBrightnessTrip::kFields{
    field("Enabled", &CBrightnessTrip::Enabled, kDigits),
    field("High", &CBrightnessTrip::High, Fixed<6>{}),
    field("Low", &CBrightnessTrip::Low, Fixed<6>{}),
};

// Timeout uses the Duration format and Port plain decimal. The present entry carries the
// merge_only and no_flag options, which no other entry in this file uses.
const xmlmodel::FieldTable<CInputWatchdog> CInputWatchdog::kFields{
    field("Timeout", &CInputWatchdog::Timeout, Duration{}),
    field("Port", &CInputWatchdog::Port, Decimal{}),
    field("present", &CInputWatchdog::present, Bool{}, xmlmodel::merge_only, xmlmodel::no_flag),
};

// Runs the table-driven load first, then scans the direct child elements: a Timeout or Port child
// with value text sets present. Nothing here resets present to false, so once set it stays set
// across later parses of the same object. Parse always returns 0.
int CInputWatchdog::Parse(xmlNode* node) {
    Loadable::Parse(node);
    for (const xmlNode* child : xmlmodel::elements(node))
        if ((xmlmodel::is_named(child, "Timeout") || xmlmodel::is_named(child, "Port")) &&
            GetElementValue(child))
            present = true;
    return 0;
}

const xmlmodel::FieldTable<CInterleave> CInterleave::kFields{
    field("Enabled", &CInterleave::Enabled, Bool{}),
    field("Height", &CInterleave::Height, Decimal{}),
    field("Width", &CInterleave::Width, Decimal{}),
    field("Mask", &CInterleave::Mask, Hex<16>{}),
};

const xmlmodel::FieldTable<CModule> CModule::kFields{
    field("Pitch", &CModule::Pitch, Fixed<1>{}),
    field("Height", &CModule::Height, Decimal{}),
    field("Width", &CModule::Width, Decimal{}),
};

const xmlmodel::FieldTable<CProcAmp> CProcAmp::kFields{
    field("Brightness", &CProcAmp::Brightness, Decimal{}),
    field("Contrast", &CProcAmp::Contrast, Decimal{}),
    field("Saturation", &CProcAmp::Saturation, Decimal{}),
    field("Hue", &CProcAmp::Hue, Decimal{}),
    field("Sharpness", &CProcAmp::Sharpness, Fixed<1>{}),
};

const xmlmodel::FieldTable<CRedundancy> CRedundancy::kFields{
    field("SilencedMode", &CRedundancy::SilencedMode, Bool{}),
    field("PortDisable", &CRedundancy::PortDisable, Hex<4>{}),
};

const xmlmodel::FieldTable<CArea> CArea::kFields{
    field("Height", &CArea::Height, Decimal{}),
    field("Width", &CArea::Width, Decimal{}),
};

const xmlmodel::FieldTable<CRect> CRect::kFields{
    field("Top", &CRect::Top, Decimal{}),
    field("Left", &CRect::Left, Decimal{}),
    field("Height", &CRect::Height, Decimal{}),
    field("Width", &CRect::Width, Decimal{}),
};

const xmlmodel::FieldTable<CTestPatterns> CTestPatterns::kFields{
    field("Enabled", &CTestPatterns::Enabled, Bool{}),
    field("Pattern", &CTestPatterns::Pattern, Text{}),
};

const xmlmodel::FieldTable<CContentControl> CContentControl::kFields{
    field("HoldTime", &CContentControl::HoldTime, Duration{}),
};

// Defined before kFields, which uses it through group. Within this file the static tables are
// initialised in the order written, so this table is built before kFields. Its two coordinates sit
// inside a PixelLocation child rather than directly under TrackerPixel.
const xmlmodel::FieldTable<CTrackerPixel> CTrackerPixel::kPixelLocation{
    field("XCoordinate", &CTrackerPixel::XCoordinate, Decimal{}),
    field("YCoordinate", &CTrackerPixel::YCoordinate, Decimal{}),
};

const xmlmodel::FieldTable<CTrackerPixel> CTrackerPixel::kFields{
    field("SyncEnable", &CTrackerPixel::SyncEnable, kDigits),
    field("BlankEnable", &CTrackerPixel::BlankEnable, kDigits),
    field("BlankTimeout", &CTrackerPixel::BlankTimeout, Duration{}),
    xmlmodel::group("PixelLocation", kPixelLocation),
};

}  // namespace VpCfg
