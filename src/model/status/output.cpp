/*
 * Defines how the output status types map to XML fields. It also sets up the local codecs they
 * use: a mode enumeration given "auto" as its second argument, an override enumeration given null,
 * and a three-decimal frequency codec that rewrites a bare "inf" or "nan". Most types need only
 * their field table. CQuessar6Output also has WriteImpl, which writes the "number" attribute, then
 * the type name it is given, then its own fields. Its Write calls WriteImpl with the kind's type
 * name.
 */
#include "model/status/output.h"

#include <cstring>

namespace VpSts {

namespace {

using xmlmodel::Decimal;
using xmlmodel::field;
using xmlmodel::nested;
using xmlmodel::Text;
using Float1 = xmlmodel::Fixed<1>;

// Each code pairs with the name used in XML; CDimming::Mode starts at 0, "auto".
const xmlmodel::EnumName<int> kModeNames[] = {{0, "auto"},    {1, "manual"}, {2, "schedule"},
                                              {3, "gps"},     {4, "vmax"},   {5, "remote"},
                                              {6, "override"}};
// The second argument is "auto" here and null for kOverrides, the only difference in how the two
// tables are built.
const auto kModes = xmlmodel::enum_table(kModeNames, "auto");

const xmlmodel::EnumName<int> kOverrideNames[] = {
    {0, "none"}, {1, "player"}, {2, "thermal"}, {3, "sensor"}, {4, "brightness"}};
const auto kOverrides = xmlmodel::enum_table(kOverrideNames, nullptr);

// "%.3f", except that a plain "inf" or "nan" is written "0.000" (a minus sign stays).
struct Frequency : xmlmodel::Fixed<3> {
    // Formats into a local string first, so the comparison sees this value's text alone and not
    // what out already held. "-inf" and "-nan" fail the equality test and are passed on. Returns
    // true whatever Fixed::write reported.
    bool write(float value, std::string& out) const {
        std::string text;
        Fixed::write(value, text);
        out += text == "inf" || text == "nan" ? "0.000" : text;
        return true;
    }
};

}  // namespace

const xmlmodel::FieldTable<CContent> CContent::kFields{
    field("Average", &CContent::Average, Decimal{}),
    field("AverageMax", &CContent::AverageMax, Decimal{}),
    field("AverageMin", &CContent::AverageMin, Decimal{}),
};

// Mode goes through the kModes enumeration, and the three levels use one decimal place.
const xmlmodel::FieldTable<CDimming> CDimming::kFields{
    field("Mode", &CDimming::Mode, xmlmodel::enumeration(kModes)),
    field("Level", &CDimming::Level, Float1{}),
    field("ActualLevel", &CDimming::ActualLevel, Float1{}),
    field("ThermalScaler", &CDimming::ThermalScaler, Float1{}),
    nested("Content", &CDimming::Content),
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

// All three go through the Frequency codec, so a bare infinite or NaN value is written as "0.000".
const xmlmodel::FieldTable<CFrequency> CFrequency::kFields{
    field("Vertical", &CFrequency::Vertical, Frequency{}),
    field("Horizontal", &CFrequency::Horizontal, Frequency{}),
    field("Pixel", &CFrequency::Pixel, Frequency{}),
};

const xmlmodel::FieldTable<CDevice> CDevice::kFields{
    field("Type", &CDevice::Type, Decimal{}),
    field("Count", &CDevice::Count, Decimal{}),
};

const xmlmodel::FieldTable<CTtable> CTtable::kFields{
    field("Title", &CTtable::Title, Text{}),
    field("Author", &CTtable::Author, Text{}),
    field("Contract", &CTtable::Contract, Text{}),
    field("Task", &CTtable::Task, Text{}),
    field("ED", &CTtable::ED, Text{}),
    field("Date", &CTtable::Date, Text{}),
    field("Time", &CTtable::Time, Text{}),
    field("Rows", &CTtable::Rows, Decimal{}),
    field("Columns", &CTtable::Columns, Decimal{}),
    field("Faces", &CTtable::Faces, Decimal{}),
    field("Interleave", &CTtable::Interleave, Decimal{}),
    field("ModHeight", &CTtable::ModHeight, Decimal{}),
    field("ModWidth", &CTtable::ModWidth, Decimal{}),
    field("PixelPitch", &CTtable::PixelPitch, xmlmodel::Fixed<6>{}),
    nested("Devices", &CTtable::Devices),
};

// Enabled uses kTrueOr1, and Override is looked up in kOverrides.
const xmlmodel::FieldTable<CFans> CFans::kFields{
    field("Enabled", &CFans::Enabled, kTrueOr1),
    field("Override", &CFans::Override, xmlmodel::enumeration(kOverrides)),
};

const xmlmodel::FieldTable<CStat> CStat::kFields{
    field("SyncLossCounter", &CStat::SyncLossCounter, Decimal{}),
    field("ChecksumErrorCounter", &CStat::ChecksumErrorCounter, Decimal{}),
};

const xmlmodel::FieldTable<CQuessar6Output> CQuessar6Output::kFields{
    nested("Fans", &CQuessar6Output::Fans),
    nested("TranslationTable", &CQuessar6Output::TranslationTable),
    field("FrameRate", &CQuessar6Output::FrameRate, xmlmodel::Fixed<2>{}),
    nested("DisplayInterfaces", &CQuessar6Output::DisplayInterfaces),
    nested("Dimming", &CQuessar6Output::Dimming),
    nested("TotalSize", &CQuessar6Output::TotalSize),
    nested("ActiveSize", &CQuessar6Output::ActiveSize),
    nested("Frequency", &CQuessar6Output::Frequency),
    nested("Stats", &CQuessar6Output::Stats),
    field("ErrorFlags", &CQuessar6Output::ErrorFlags, xmlmodel::Hex<8, false>{}),
};

// Returns 0 whether or not any step succeeds. kFields here resolves to CQuessar6Output's table, so
// a derived kind's own table is not written by this method.
int CQuessar6Output::WriteImpl(xmlNode* node, const char* kind) const {
    std::string text;
    // The number is formatted with the Unsigned codec before it becomes an attribute.
    xmlmodel::Unsigned{}.write(number, text);
    xmlmodel::set_attr(node, "number", text);
    // The type comes from the kind argument rather than from this class.
    xmlmodel::set_type(node, kind);
    xmlmodel::write_fields(kFields, *this, node);
    return 0;
}

// ErrorStatus uses kExactTrue, unlike the kTrueOr1 used for fan Enabled.
const xmlmodel::FieldTable<ImageControllerOutput> ImageControllerOutput::kFields{
    field("ErrorStatus", &ImageControllerOutput::ErrorStatus, kExactTrue),
};

}  // namespace VpSts
