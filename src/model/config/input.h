/*
 * Declares the processor's input sources and their list. CInput holds what every source shares:
 * the proc-amp and test-pattern children, a Name and an Index. CVideoInput adds Type, the watchdog
 * and the tracker pixel, and the analog and digital kinds differ only by tag and type name. The
 * player kind adds size, content control, MinHoldTime and BootSequence, and its last two fields
 * flag their own change bits. CInputList builds each item through a registry of the three kinds
 * and runs in MarkSweep mode.
 */
#pragma once

#include <cstdint>
#include <string>

#include "model/config/base.h"
#include "model/config/small_elements.h"

// The processor's sources: its media player and its analog and digital video inputs.
namespace VpCfg {

// Each value is the tag of one Kind class below.
enum class InputType : std::int32_t { Player = 0, Analog = 1, Digital = 2 };

class CInput : public Element<CInput, xmlmodel::KindRoot<CInput, CListItem, InputType>> {
public:
    CProcAmp ProcAmp;
    CTestPatterns TestPatterns;
    std::string Name = "default";
    std::int32_t Index = 0;
    const char* GetNodeName() const override { return "Input"; }
    static const xmlmodel::FieldTable<CInput> kFields;
};

// Type: 0 "Composite", 1 "S-Video", 2 "Component", 3 "SDI", 4 "VGA", 5 "DVI".
class CVideoInput : public Element<CVideoInput, CInput> {
public:
    CInputWatchdog Watchdog;
    CTrackerPixel TrackerPixel;
    // Code 5 is "DVI" in the Type names table.
    std::uint32_t Type = 5;
    static const xmlmodel::FieldTable<CVideoInput> kFields;
};

inline constexpr char kPlayerType[] = "PlayerType";
inline constexpr char kAnalogType[] = "AnalogType";
inline constexpr char kDigitalType[] = "DigitalType";

class CAnalogInput
    : public xmlmodel::Kind<CAnalogInput, CVideoInput, InputType::Analog, kAnalogType> {};
class CDigitalInput
    : public xmlmodel::Kind<CDigitalInput, CVideoInput, InputType::Digital, kDigitalType> {};

// A change of BootSequence sets bit 1 and one of MinHoldTime bit 2; Name and Index all bits.
// BootSequence: 0 "normal", 1 "compact", 2 "none".
class CPlayerInput : public xmlmodel::Kind<CPlayerInput, Element<CPlayerInput, CInput>,
                                           InputType::Player, kPlayerType> {
public:
    // The two bits are distinct, so a change to BootSequence (bit 1) can be told apart from one to
    // MinHoldTime (bit 2).
    static constexpr std::uint32_t kBootSequenceBit = 1;
    static constexpr std::uint32_t kMinHoldTimeBit = 2;

    CArea Size;
    CContentControl ContentControl;
    // Read and written in the Duration format, and stored as an unsigned 64-bit count.
    std::uint64_t MinHoldTime = 0;
    std::int32_t BootSequence = 0;

    CPlayerInput();
    static const xmlmodel::FieldTable<CPlayerInput> kFields;
};

struct InputListTraits : xmlmodel::ListDefaults {
    using Base = CBaseConfig;
    using Item = CInput;
    using Registry = xmlmodel::KindRegistry<CInput, CPlayerInput, CAnalogInput, CDigitalInput>;
    static constexpr const char* kNodeName = "Inputs";
    static constexpr const char* kItemName = "Input";
    static constexpr xmlmodel::ListMode kMode = xmlmodel::ListMode::MarkSweep;
};
// A numbered list with no members of its own; all its behaviour comes from NumberedList and the
// traits.
class CInputList : public xmlmodel::NumberedList<CInputList, InputListTraits> {};

}  // namespace VpCfg
