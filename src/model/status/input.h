/*
 * Models the status of inputs and compositors. Inputs form a family under CInput with integer
 * kinds. The player kind (0) derives straight from CInput and so has no video Type, while the
 * analog (1) and digital (2) kinds derive from CVideoInput and add one. The input list builds
 * items through the registry and is replaced on each read, whereas the compositor list merges by
 * number.
 */
#pragma once

#include <cstdint>

#include "model/status/base.h"
#include "model/status/output.h"

namespace VpSts {

class CInput : public Element<CInput, KindRoot<CInput, int>> {
public:
    CArea TotalSize;
    CArea ActiveSize;
    CFrequency Frequency;
    CStat Stat;
    std::int32_t Index = 0;
    bool Locked = false;
    bool Active = false;
    bool Frozen = false;
    bool Blank = false;
    static const xmlmodel::FieldTable<CInput> kFields;
};

// Type: 0 Composite, 1 S-Video, 2 Component, 3 SDI, 4 VGA, 5 DVI.
class CVideoInput : public Element<CVideoInput, CInput> {
public:
    // Defaults to 5, which the table above names DVI.
    int Type = 5;
    static const xmlmodel::FieldTable<CVideoInput> kFields;
};

inline constexpr char kPlayerType[] = "PlayerType";
inline constexpr char kAnalogType[] = "AnalogType";
inline constexpr char kDigitalType[] = "DigitalType";
// These kind numbers 0 to 2 are separate from the Type values of CVideoInput.
class CPlayerInput : public PlainKind<CPlayerInput, CInput, 0, kPlayerType> {};
class CAnalogInput : public PlainKind<CAnalogInput, CVideoInput, 1, kAnalogType> {};
class CDigitalInput : public PlainKind<CDigitalInput, CVideoInput, 2, kDigitalType> {};

using InputRegistry = xmlmodel::KindRegistry<CInput, CPlayerInput, CAnalogInput, CDigitalInput>;
inline constexpr char kInputListName[] = "Inputs";
inline constexpr char kInputItemName[] = "Input";
class CInputList
    : public xmlmodel::NumberedList<CInputList,
                                    ListTraits<CInput, kInputListName, kInputItemName,
                                               xmlmodel::ListMode::Replace, InputRegistry>> {};

// Source: 0 Video, 1 Osprin, 2 Overlay, 3 Chroma, 4 Alpha, 5 InternalPlayer, 6 DefaultPlayer,
// 7 KWTZRenderer, 8 Blank.
class CCompositor : public Element<CCompositor, CListItem> {
public:
    int Source = 0;
    const char* GetNodeName() const override { return "Compositor"; }
    static const xmlmodel::FieldTable<CCompositor> kFields;
};

// Compositors accumulate across reads, merged by number.
inline constexpr char kCompositorsName[] = "Compositors";
inline constexpr char kCompositorName[] = "Compositor";
class CCompositorList
    : public xmlmodel::NumberedList<
          CCompositorList,
          ListTraits<CCompositor, kCompositorsName, kCompositorName, xmlmodel::ListMode::Merge>> {};

}  // namespace VpSts
