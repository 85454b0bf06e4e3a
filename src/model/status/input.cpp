/*
 * Defines the field tables of inputs and compositors. It includes the two name tables through
 * which the video type and compositor source integers are written and read as words. The
 * number-to-name pairs here must stay in step with the lists in the header's comments.
 */
#include "model/status/input.h"

namespace VpSts {

namespace {

const xmlmodel::EnumName<int> kVideoTypeNames[] = {
    {0, "Composite"}, {1, "S-Video"}, {2, "Component"}, {3, "SDI"}, {4, "VGA"}, {5, "DVI"}};
const auto kVideoTypes = xmlmodel::enum_table(kVideoTypeNames, "Composite");

const xmlmodel::EnumName<int> kSourceNames[] = {
    {0, "Video"},          {1, "Osprin"},        {2, "Overlay"},      {3, "Chroma"}, {4, "Alpha"},
    {5, "InternalPlayer"}, {6, "DefaultPlayer"}, {7, "KWTZRenderer"}, {8, "Blank"}};
const auto kSources = xmlmodel::enum_table(kSourceNames, "Video");

}  // namespace

using xmlmodel::field;
using xmlmodel::nested;

// The four status flags use the exact-true rule, so only the text "true" reads as true.
const xmlmodel::FieldTable<CInput> CInput::kFields{
    field("Index", &CInput::Index, xmlmodel::Decimal{}),
    field("Locked", &CInput::Locked, kExactTrue),
    field("Active", &CInput::Active, kExactTrue),
    field("Frozen", &CInput::Frozen, kExactTrue),
    field("Blank", &CInput::Blank, kExactTrue),
    nested("TotalSize", &CInput::TotalSize),
    nested("ActiveSize", &CInput::ActiveSize),
    nested("Frequency", &CInput::Frequency),
    nested("Stat", &CInput::Stat),
};

const xmlmodel::FieldTable<CVideoInput> CVideoInput::kFields{
    field("Type", &CVideoInput::Type, xmlmodel::enumeration(kVideoTypes)),
};

const xmlmodel::FieldTable<CCompositor> CCompositor::kFields{
    field("Source", &CCompositor::Source, xmlmodel::enumeration(kSources)),
};

}  // namespace VpSts
