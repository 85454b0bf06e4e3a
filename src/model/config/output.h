#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "model/config/base.h"
#include "model/config/display_interface.h"
#include "model/config/small_elements.h"

// The processor's video outputs with their dimming, gamma and colour correction.
namespace VpCfg {

// Mode: Manual 0 (LimiterTime, seconds after midnight), Sunrise 1 and Sunset 2 (OffsetMinutes).
class CBrightnessLimiter : public Element<CBrightnessLimiter> {
public:
    std::string Name = "Brightness Limiter Point";
    float MaxBrightness = 100.0f;
    float MinBrightness = 0.0f;
    std::int32_t Mode = 0;
    std::int32_t LimiterTime = 0;
    std::int32_t OffsetMinutes = 0;

    CBrightnessLimiter() { m_changeFlag = kChangedAll; }
    const char* GetNodeName() const override { return "BrightnessLimiters"; }
    static const xmlmodel::FieldTable<CBrightnessLimiter> kFields;
};

// Limiters by value; a reading or a merge takes the other limiters over only when IsDifferent.
class CBrightnessLimiters : public CBaseConfig {
public:
    std::vector<CBrightnessLimiter> Limiters;

    const char* GetNodeName() const override { return "BrightnessLimiters"; }
    int Parse(xmlNode* node) override;
    int Write(xmlNode* node) const override;
    bool IsChanged() override;
    void ClearChangeFlag() override;
    CBrightnessLimiters& operator+=(const CBrightnessLimiters& other);
    static bool IsDifferent(const std::vector<CBrightnessLimiter>& a,
                            const std::vector<CBrightnessLimiter>& b);
};

// The brightness limits, wherever they come from (settings form, settings record, configuration
// document, dimming change): each a number from 0 to 100, the minimum not above the maximum.
bool brightness_limits_ok(double min, double max);

// A level's text: optional white space around an optional sign, digits and an optional fraction.
// Any other text is NaN, which no limit accepts, so a typo is refused rather than read as 0.
double read_level(const char* text);

// Mode: 0 "auto", 1 "manual", 2 "schedule", 3 "gps", 4 "vmax", 5 "remote"; 0 is automatic.
class CDimming : public Element<CDimming> {
public:
    CThermalTrip ThermalTrip;
    CBrightnessLimiters BrightnessLimiters;
    std::uint32_t Mode = 0;
    float MinLevel = 1.0f;
    float MaxLevel = 100.0f;
    float ManualLevel = 50.0f;
    bool BrightnessLimitersEnable = false;
    std::uint8_t ContentLimitScalar = 100;

    const char* GetNodeName() const override { return "Dimming"; }
    static const xmlmodel::FieldTable<CDimming> kFields;
};

// Method: 0 "Value", 1 "Points".
class CGamma : public Element<CGamma> {
public:
    std::int32_t Method = 0;
    float Value = 2.2f;

    using CBaseConfig::Load;
    using CBaseConfig::Save;
    const char* GetNodeName() const override { return "Gamma"; }
    int Load(const char* data, int length);
    int Save(std::stringstream& out) const;
    static const xmlmodel::FieldTable<CGamma> kFields;
};

class CColorCorrection : public Element<CColorCorrection> {
public:
    std::int16_t Rr = 32767, Rg = 0, Rb = 0;
    std::int16_t Gr = 0, Gg = 32767, Gb = 0;
    std::int16_t Br = 0, Bg = 32767, Bb = 0;

    using CBaseConfig::Load;
    using CBaseConfig::Save;
    const char* GetNodeName() const override { return "ColorCorrection"; }
    int Load(const char* data, int length);
    int Save(std::stringstream& out) const;
    static const xmlmodel::FieldTable<CColorCorrection> kFields;
};

enum class OutputType : std::int32_t { Quessar6 = 0 };

class COutput : public xmlmodel::KindRoot<COutput, CListItem, OutputType> {
public:
    const char* GetNodeName() const override { return "Output"; }
};

inline constexpr char kQuessar6Type[] = "Quessar6Type";
inline constexpr char kImageControllerType[] = "ImageControllerType";

// Both output classes have GetType 0; lists tell them apart by class.
class CQuessar6Output : public xmlmodel::Kind<CQuessar6Output, Loadable<CQuessar6Output, COutput>,
                                              OutputType::Quessar6, kQuessar6Type> {
public:
    CDisplayInterfaceList DisplayInterfaces;
    CDimming Dimming;
    CGamma Gamma;
    CColorCorrection ColorCorrection;
    CModule Module;
    CInterleave Interleave;
    CArea SignRect;
    CRedundancy Redundancy;
    float FrameRate = 60.0f;
    std::uint16_t FaceEnable = 0;
    std::uint8_t Intensity = 0;

    CQuessar6Output();
    int Write(xmlNode* node) const override { return WriteImpl(node, GetTypeName()); }
    int WriteImpl(xmlNode* node, const char* type_name) const;
    static const xmlmodel::FieldTable<CQuessar6Output> kFields;
};

class ImageControllerOutput : public xmlmodel::Kind<ImageControllerOutput, CQuessar6Output,
                                                    OutputType::Quessar6, kImageControllerType> {};

struct OutputListTraits : xmlmodel::ListDefaults {
    using Base = CBaseConfig;
    using Item = COutput;
    using Registry = xmlmodel::KindRegistry<COutput, CQuessar6Output, ImageControllerOutput>;
    static constexpr const char* kNodeName = "Outputs";
    static constexpr const char* kItemName = "Output";
    static constexpr xmlmodel::ListMode kMode = xmlmodel::ListMode::MarkSweep;
};
class COutputList : public xmlmodel::NumberedList<COutputList, OutputListTraits> {};

}  // namespace VpCfg
