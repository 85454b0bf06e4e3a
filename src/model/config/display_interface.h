/*
 * Models the display interfaces through which a sign is driven and the numbered list that holds
 * them. CDisplayInterface is the root kind: it holds the sensors plus an optional Address and
 * SignNumber. Each concrete kind pairs one DisplayInterfaceType value with one type-name constant
 * through xmlmodel::Kind, and the list's Registry uses those kinds to create items. The
 * control-board kind adds matrix, timing and colour settings, inherits IOList for its input and
 * output points, and owns an optional RealTimeDiagnostics block. The list runs in MarkSweep mode:
 * removal marks an interface first and then deletes the marked ones.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "model/config/base.h"
#include "model/config/io_points.h"
#include "model/config/sensor.h"

// The display interfaces through which an output reaches the sign, and their list.
namespace VpCfg {

// Each value is the tag of exactly one kind below, so a new value also needs its own Kind class
// and its own Registry entry.
enum class DisplayInterfaceType : std::int32_t {
    QuessarRouter = 0,
    DorvaneControlBoard = 1,
    ClusterController = 2,
};

// Items are created and copied through this root, with DisplayInterfaceType as the kind key.
class CDisplayInterface
    : public Element<CDisplayInterface,
                     xmlmodel::KindRoot<CDisplayInterface, CListItem, DisplayInterfaceType>> {
public:
    CSensorList Sensors;
    // Both fields start present, so an untouched interface has Address 0 and SignNumber 1. An
    // emptied optional is a different state from 0, and FindAddress never matches an absent
    // Address.
    std::optional<std::uint16_t> Address = 0;
    std::optional<std::int32_t> SignNumber = 1;

    // A freshly made interface starts with every change bit set, even before it is parsed or
    // merged.
    CDisplayInterface() { m_changeFlag = kChangedAll; }
    const char* GetNodeName() const override { return "DisplayInterface"; }
    static const xmlmodel::FieldTable<CDisplayInterface> kFields;
};

inline constexpr char kQuessarRouterType[] = "QuessarRouterType";
inline constexpr char kDorvaneControlBoardType[] = "DorvaneControlBoardType";
inline constexpr char kClusterControllerType[] = "ClusterControllerType";

// Adds only its tag and type name to CDisplayInterface and has no fields of its own. The same
// holds for the cluster-controller kind.
class CQuessarRouterDisplayInterface
    : public xmlmodel::Kind<CQuessarRouterDisplayInterface, CDisplayInterface,
                            DisplayInterfaceType::QuessarRouter, kQuessarRouterType> {};
class ClusterControllerDisplayInterface
    : public xmlmodel::Kind<ClusterControllerDisplayInterface, CDisplayInterface,
                            DisplayInterfaceType::ClusterController, kClusterControllerType> {};

// The real-time diagnostics of a control board; a change raises its own flag only.
class RealTimeDiagnostics {
public:
    // This plain bool is separate from the board's m_changeFlag and starts true.
    bool changed = true;
    std::optional<std::int32_t> Failures = 0;
    std::optional<std::int32_t> Strings = 3;
    std::optional<std::int32_t> RespondOnErrorOnly = 0;

    virtual ~RealTimeDiagnostics() = default;
    virtual int Parse(xmlNode* node);
    // Adds the "RealTimeDiagnostics" child to the board's element, always.
    virtual int Write(xmlNode* board) const;
    // Merges another block's fields into this one, for use when boards are combined.
    RealTimeDiagnostics& operator+=(const RealTimeDiagnostics& other);
    static const char* GetElementValue(const xmlNode* node) { return xmlmodel::value_text(node); }
    static const xmlmodel::FieldTable<RealTimeDiagnostics> kFields;
};

// The Element layer chains this class's own kFields after those of CDisplayInterface. IOList
// supplies the Inputs and Outputs point lists.
class CDorvaneControlBoardDisplayInterface
    : public xmlmodel::Kind<CDorvaneControlBoardDisplayInterface,
                            Element<CDorvaneControlBoardDisplayInterface, CDisplayInterface>,
                            DisplayInterfaceType::DorvaneControlBoard, kDorvaneControlBoardType>,
      public IOList {
public:
    std::optional<std::int32_t> ModuleMatrixHeight = 16;
    std::optional<std::int32_t> ModuleMatrixWidth = 16;
    std::optional<std::int32_t> BankSwap = 5;
    std::optional<std::int32_t> Baud = 4;
    std::optional<std::int32_t> ColorTechnology = 3;
    std::optional<std::int32_t> BitsPerColor = 5;
    std::optional<std::int32_t> AutoAdjustVoltage = 1;
    std::optional<std::int32_t> ExtendedAddressingHint = 0;
    std::optional<std::uint64_t> BlankTimeout = 10000;
    // Optional, so it may be null; the board owns it and frees it with itself.
    std::unique_ptr<RealTimeDiagnostics> Diagnostics;

    // Both point lists get capacity 0 but are marked unbounded, so the bounded rule of the IO
    // point traits does not limit them.
    CDorvaneControlBoardDisplayInterface() : IOList(0, 0, true) {}
    bool IsChanged() override;
    void ClearChangeFlag() override;
    int Parse(xmlNode* node) override;
    int Write(xmlNode* node) const override;
    CDorvaneControlBoardDisplayInterface& operator+=(
        const CDorvaneControlBoardDisplayInterface& other);
    static const xmlmodel::FieldTable<CDorvaneControlBoardDisplayInterface> kFields;

private:
    using Fields = Element<CDorvaneControlBoardDisplayInterface, CDisplayInterface>;
};

// While the list reads its children, the Registry picks which of the three kinds to create.
struct DisplayInterfaceListTraits : xmlmodel::ListDefaults {
    using Base = CBaseConfig;
    using Item = CDisplayInterface;
    using Registry = xmlmodel::KindRegistry<CDisplayInterface, CQuessarRouterDisplayInterface,
                                            CDorvaneControlBoardDisplayInterface,
                                            ClusterControllerDisplayInterface>;
    static constexpr const char* kNodeName = "DisplayInterfaces";
    static constexpr const char* kItemName = "DisplayInterface";
    static constexpr xmlmodel::ListMode kMode = xmlmodel::ListMode::MarkSweep;
};

class CDisplayInterfaceList
    : public xmlmodel::NumberedList<CDisplayInterfaceList, DisplayInterfaceListTraits> {
public:
    // Takes the item pointer and returns a CDisplayInterface pointer.
    CDisplayInterface* Add(CDisplayInterface* item);
    // The first whose Address is present and equal, of that kind.
    CDisplayInterface* FindAddress(unsigned address, DisplayInterfaceType type) const;
    // Each marks one interface and deletes the marked; an index past the end does nothing.
    void Remove(unsigned number, DisplayInterfaceType type);
    // Uses a list position, whereas the other Remove matches a number within one kind.
    void Remove(unsigned index);
    // Matches on a present Address within one kind, the same way FindAddress does.
    void RemoveByAddress(unsigned address, DisplayInterfaceType type);
    // False when no interface has the Address `from`.
    bool ChangeAddress(unsigned short from, unsigned short to);
    // Number and Address by position from `start` on; a negative start renumbers nothing.
    void Enumerate(int start);
    // Inserts and renumbers; the new count.
    int Insert(int position, CDisplayInterface* item);
};

}  // namespace VpCfg
