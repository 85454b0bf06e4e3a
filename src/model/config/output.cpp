/*
 * Implements the output configuration: text converters for limiter modes, gamma methods and
 * dimming levels, the field tables that bind each output setting to its XML child, and
 * hand-written handling of the brightness limiter list. Converters are small structs with read and
 * write, which the field tables use per value. read_level and brightness_limits_ok carry the level
 * rules. The limiter list is parsed into a fresh vector and swapped in only when IsDifferent finds
 * a change, and only then is the whole list flagged.
 */
#include "model/config/output.h"

#include <cstring>
#include <limits>

#include "model/config/document_stream.h"

namespace VpCfg {

using xmlmodel::Decimal;
using xmlmodel::enum_table;
using xmlmodel::enumeration;
using xmlmodel::field;
using xmlmodel::Fixed;
using xmlmodel::nested;

namespace {

const auto kDimmingModes = enum_table<std::uint32_t>(
    {{0, "auto"}, {1, "manual"}, {2, "schedule"}, {3, "gps"}, {4, "vmax"}, {5, "remote"}}, "auto");
const auto kLimiterModes =
    enum_table<std::int32_t>({{0, "Manual"}, {1, "Sunrise"}, {2, "Sunset"}}, nullptr);
const auto kGammaMethods = enum_table<std::int32_t>({{0, "Value"}, {1, "Points"}}, nullptr);

// Any text other than "Sunrise" and "Sunset" is Manual.
struct LimiterMode {
    bool read(const char* text, std::int32_t& value) const {
        // Always reports success, so unknown or empty text still yields a value: 0.
        if (!kLimiterModes.value_of(text, value)) value = 0;
        return true;
    }
    bool write(std::int32_t value, std::string& out) const {
        return enumeration(kLimiterModes).write(value, out);
    }
};

// Method 1 is written "Points"; both "Point" and "Points" read as 1.
struct GammaMethod {
    bool read(const char* text, std::int32_t& value) const {
        // The comma expression stores 1 and returns true; "Point" is checked first because the
        // table itself holds only "Points".
        if (std::strcmp(text, "Point") == 0) return value = 1, true;
        return kGammaMethods.value_of(text, value);
    }
    bool write(std::int32_t value, std::string& out) const {
        return enumeration(kGammaMethods).write(value, out);
    }
};

// MinLevel and MaxLevel: read_level, written "%.1f".
struct Level {
    bool read(const char* text, float& value) const {
        // Bad text yields NaN and the read still succeeds, so the member holds NaN instead of
        // keeping its old value.
        value = xmlmodel::narrow_float(read_level(text));
        return true;
    }
    bool write(float value, std::string& out) const { return Fixed<1>{}.write(value, out); }
};

// Only these four characters count as space, whatever the locale; a leading vertical tab or form
// feed counts no digits, so the level becomes NaN.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// For example, (0, 100) and (20, 20) pass, while (50, 20) and (0, 100.5) fail.
bool brightness_limits_ok(double min, double max) {
    // Written so that NaN fails every comparison.
    return min >= 0.0 && min <= max && max <= 100.0;
}

// Checks the whole text before converting. For "  -12.5 ", it skips the spaces, takes the sign and
// counts three digits, then copies "-12.5" and skips the trailing spaces to reach the end, so
// read_strtod gets "-12.5". "1e3" stops at 'e', and ".", "+" or an empty string count no digits,
// so all of these give NaN; "5." and ".5" are accepted.
double read_level(const char* text) {
    const char* p = text;
    while (is_space(*p)) ++p;
    const char* const start = p;
    if (*p == '+' || *p == '-') ++p;
    std::size_t digits = 0;
    for (; is_digit(*p); ++p) ++digits;
    if (*p == '.')
        for (++p; is_digit(*p); ++p) ++digits;
    // The copy ends before the trailing spaces, so the converted text holds only the sign, digits
    // and point.
    const std::string number(start, p);
    while (is_space(*p)) ++p;
    if (digits == 0 || *p != '\0') return std::numeric_limits<double>::quiet_NaN();
    return xmlmodel::read_strtod(number.c_str());
}

// LimiterTime is written only in Manual mode and OffsetMinutes only for Sunrise or Sunset, the
// same fields IsDifferent compares for those modes.
const xmlmodel::FieldTable<CBrightnessLimiter> CBrightnessLimiter::kFields{
    field("Name", &CBrightnessLimiter::Name, xmlmodel::Text{}),
    field("MaxBrightness", &CBrightnessLimiter::MaxBrightness, Fixed<6>{}),
    field("MinBrightness", &CBrightnessLimiter::MinBrightness, Fixed<6>{}),
    field("Mode", &CBrightnessLimiter::Mode, LimiterMode{}),
    field("LimiterTime", &CBrightnessLimiter::LimiterTime, xmlmodel::TimeOfDay{},
          xmlmodel::write_when<CBrightnessLimiter>(
              +[](const CBrightnessLimiter& l) { return l.Mode == 0; })),
    field("OffsetMinutes", &CBrightnessLimiter::OffsetMinutes, Decimal{},
          xmlmodel::write_when<CBrightnessLimiter>(
              +[](const CBrightnessLimiter& l) { return l.Mode == 1 || l.Mode == 2; })),
};

// Parses every BrightnessLimiter child, in document order, into a new default limiter. If the
// result equals the current list, the old limiters stay with their own flags and nothing is
// marked. Otherwise the whole vector is replaced and the list is flagged as fully changed. Always
// returns 0.
int CBrightnessLimiters::Parse(xmlNode* node) {
    std::vector<CBrightnessLimiter> read;
    for (xmlNode* child : xmlmodel::elements(node, "BrightnessLimiter")) {
        read.emplace_back();
        read.back().Parse(child);
    }
    if (!IsDifferent(Limiters, read)) return 0;
    Limiters = std::move(read);
    m_changeFlag = kChangedAll;
    return 0;
}

int CBrightnessLimiters::Write(xmlNode* node) const {
    for (const auto& limiter : Limiters)
        limiter.Write(xmlmodel::add_element(node, "BrightnessLimiter"));
    return 0;
}

// The list's own flag is checked first, then each limiter until one reports a change.
bool CBrightnessLimiters::IsChanged() {
    if (CBaseConfig::IsChanged()) return true;
    for (auto& limiter : Limiters)
        if (limiter.IsChanged()) return true;
    return false;
}

void CBrightnessLimiters::ClearChangeFlag() {
    CBaseConfig::ClearChangeFlag();
    for (auto& limiter : Limiters) limiter.ClearChangeFlag();
}

// Takes the other list whole or not at all; merging an equal list leaves both the limiters and the
// flag untouched.
CBrightnessLimiters& CBrightnessLimiters::operator+=(const CBrightnessLimiters& other) {
    if (IsDifferent(Limiters, other.Limiters)) {
        m_changeFlag = kChangedAll;
        Limiters = other.Limiters;
    }
    return *this;
}

// Compares position by position, so a reordering counts as different. Mode-dependent fields are
// compared only where that mode writes them: two Manual limiters that differ just in OffsetMinutes
// are equal, as are two Sunset limiters that differ only in LimiterTime.
bool CBrightnessLimiters::IsDifferent(const std::vector<CBrightnessLimiter>& a,
                                      const std::vector<CBrightnessLimiter>& b) {
    if (a.size() != b.size()) return true;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const CBrightnessLimiter& x = a[i];
        const CBrightnessLimiter& y = b[i];
        if (x.Name != y.Name || xmlmodel::differs(x.MaxBrightness, y.MaxBrightness) ||
            xmlmodel::differs(x.MinBrightness, y.MinBrightness) || x.Mode != y.Mode)
            return true;
        if ((x.Mode == 1 || x.Mode == 2) && x.OffsetMinutes != y.OffsetMinutes) return true;
        if (x.Mode == 0 && x.LimiterTime != y.LimiterTime) return true;
    }
    return false;
}

const xmlmodel::FieldTable<CDimming> CDimming::kFields{
    field("Mode", &CDimming::Mode, enumeration(kDimmingModes)),
    field("MinLevel", &CDimming::MinLevel, Level{}),
    field("MaxLevel", &CDimming::MaxLevel, Level{}),
    field("ManualLevel", &CDimming::ManualLevel, Fixed<1>{}),
    field("ContentLimitScalar", &CDimming::ContentLimitScalar, Decimal{}),
    nested("ThermalTripCelsius", &CDimming::ThermalTrip),
    field("BrightnessLimitersEnable", &CDimming::BrightnessLimitersEnable, xmlmodel::Bool{}),
    nested("BrightnessLimiters", &CDimming::BrightnessLimiters),
};

const xmlmodel::FieldTable<CGamma> CGamma::kFields{
    field("Method", &CGamma::Method, GammaMethod{}),
    field("Value", &CGamma::Value, Fixed<1>{}),
};

int CGamma::Load(const char* data, int length) { return LoadInto(*this, data, length); }
int CGamma::Save(std::stringstream& out) const { return SaveToStream(*this, out); }

const xmlmodel::FieldTable<CColorCorrection> CColorCorrection::kFields{
    field("Rr", &CColorCorrection::Rr, Decimal{}), field("Rg", &CColorCorrection::Rg, Decimal{}),
    field("Rb", &CColorCorrection::Rb, Decimal{}), field("Gr", &CColorCorrection::Gr, Decimal{}),
    field("Gg", &CColorCorrection::Gg, Decimal{}), field("Gb", &CColorCorrection::Gb, Decimal{}),
    field("Br", &CColorCorrection::Br, Decimal{}), field("Bg", &CColorCorrection::Bg, Decimal{}),
    field("Bb", &CColorCorrection::Bb, Decimal{}),
};

int CColorCorrection::Load(const char* data, int length) { return LoadInto(*this, data, length); }
int CColorCorrection::Save(std::stringstream& out) const { return SaveToStream(*this, out); }

// FrameRate, Intensity, Module and Interleave are written too, so that copies, saves and
// restores keep them.
const xmlmodel::FieldTable<CQuessar6Output> CQuessar6Output::kFields{
    field("FaceEnable", &CQuessar6Output::FaceEnable, xmlmodel::Hex<4>{}),
    nested("DisplayInterfaces", &CQuessar6Output::DisplayInterfaces),
    nested("Dimming", &CQuessar6Output::Dimming),
    nested("Gamma", &CQuessar6Output::Gamma),
    nested("ColorCorrection", &CQuessar6Output::ColorCorrection),
    nested("SignRect", &CQuessar6Output::SignRect),
    nested("Redundancy", &CQuessar6Output::Redundancy),
    field("FrameRate", &CQuessar6Output::FrameRate, Fixed<2>{}),
    field("Intensity", &CQuessar6Output::Intensity, Decimal{}),
    nested("Module", &CQuessar6Output::Module),
    nested("Interleave", &CQuessar6Output::Interleave),
};

// Gives the sign rectangle an 800 by 600 default and flags it fully changed from construction on.
CQuessar6Output::CQuessar6Output() {
    SignRect.Width = 800;
    SignRect.Height = 600;
    SignRect.SetChangeFlag(kChangedAll);
}

// The number goes through the Unsigned converter into a "number" attribute. The type and then the
// table's fields follow, in table order.
int CQuessar6Output::WriteImpl(xmlNode* node, const char* type_name) const {
    std::string text;
    xmlmodel::Unsigned{}.write(number, text);
    xmlmodel::set_attr(node, "number", text);
    xmlmodel::set_type(node, type_name);
    xmlmodel::write_fields(kFields, *this, node);
    return 0;
}

}  // namespace VpCfg
