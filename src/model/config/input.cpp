/*
 * Holds the field tables of the input classes and the player input's default constructor. Each
 * table pairs an element name with a member and a format, and nested entries hand a child element
 * to that member's own table. The player's BootSequence and MinHoldTime entries carry the change
 * bits declared in the header.
 */
#include "model/config/input.h"

namespace VpCfg {

using xmlmodel::enum_table;
using xmlmodel::enumeration;
using xmlmodel::field;
using xmlmodel::nested;

namespace {

// Code 5 ("DVI") matches the default Type of CVideoInput.
const auto kVideoTypes = enum_table<std::uint32_t>(
    {{0, "Composite"}, {1, "S-Video"}, {2, "Component"}, {3, "SDI"}, {4, "VGA"}, {5, "DVI"}},
    "Composite");
const auto kBootSequences =
    enum_table<std::int32_t>({{0, "normal"}, {1, "compact"}, {2, "none"}}, nullptr);

}  // namespace

const xmlmodel::FieldTable<CInput> CInput::kFields{
    field("Name", &CInput::Name, xmlmodel::Text{}),
    field("Index", &CInput::Index, xmlmodel::Decimal{}),
    nested("ProcAmp", &CInput::ProcAmp),
    nested("TestPatterns", &CInput::TestPatterns),
};

const xmlmodel::FieldTable<CVideoInput> CVideoInput::kFields{
    field("Type", &CVideoInput::Type, enumeration(kVideoTypes)),
    nested("Watchdog", &CVideoInput::Watchdog,
           xmlmodel::write_when<CVideoInput>(
               +[](const CVideoInput& v) { return v.Watchdog.present; })),
    nested("TrackerPixel", &CVideoInput::TrackerPixel),
};

const xmlmodel::FieldTable<CPlayerInput> CPlayerInput::kFields{
    field("MinHoldTime", &CPlayerInput::MinHoldTime, xmlmodel::Duration{},
          xmlmodel::bit(kMinHoldTimeBit)),
    field("BootSequence", &CPlayerInput::BootSequence, enumeration(kBootSequences),
          xmlmodel::bit(kBootSequenceBit)),
    nested("Size", &CPlayerInput::Size),
    nested("ContentControl", &CPlayerInput::ContentControl),
};

// The 512 by 256 default size is flagged as changed. The content-control HoldTime of 8000 is set
// without touching any flag.
CPlayerInput::CPlayerInput() {
    Size.Width = 512;
    Size.Height = 256;
    Size.SetChangeFlag(kChangedAll);
    ContentControl.HoldTime = 8000;
}

}  // namespace VpCfg
