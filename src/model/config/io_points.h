/*
 * Models the digital IO points of boards and their lists. BaseInputType and BaseOutputType hold
 * the shared fields, and each concrete kind comes from PointKind. PointKind gives a kind its
 * numeric GetType and its type name, and writes that name after the base fields. IOPointRules sets
 * the list policy for both families: points are matched by Index, Indexes start at 1 and must be
 * unique, and merging goes through the point's +=. IOList bundles an input list and an output list
 * for an owner element. FanRpm points use their own traits: Indexes start at 0, the list has no
 * bound, and a merge copies only number and Index.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/config/base.h"
#include "model/xml/point_list.h"

// Digital input and output points of IO boards and control boards, their Index-matched lists,
// and fan speed points.
namespace VpCfg {

// Each value is a key in kActiveNames.
enum class ActiveType : std::int32_t { Rising = 0, Falling = 1, Low = 2, High = 3, Edge = 4 };
enum class PortConfigType : std::int32_t { Inputs = 0, Outputs = 1 };

extern const xmlmodel::EnumTable<ActiveType, 5> kActiveNames;

// IO points carry no "number" and never flag a change when read.
class BaseInputType : public Element<BaseInputType, CListItem, xmlmodel::Chain::OwnOrder> {
public:
    // Starts at 1 because the list traits count Indexes from one.
    std::int32_t Index = 1;
    ActiveType Active = ActiveType::Low;
    std::string Label;
    // Not in kFields, so it is never read or written.
    bool removal = false;

    const char* GetNodeName() const override { return "BaseInputType"; }
    // Type 0 is the base kind, which sits at position 0 in the copy factory.
    virtual int GetType() const { return 0; }
    int Parse(xmlNode* node) override;
    static const xmlmodel::FieldTable<BaseInputType> kFields;
};

class BaseOutputType : public Element<BaseOutputType, CListItem, xmlmodel::Chain::OwnOrder> {
public:
    std::int32_t Index = 1;
    std::string Label;
    bool removal = false;
    // The only field in either point family that carries a change flag.
    bool Enabled = false;

    const char* GetNodeName() const override { return "BaseOutputType"; }
    virtual int GetType() const { return 0; }
    int Parse(xmlNode* node) override;
    static const xmlmodel::FieldTable<BaseOutputType> kFields;
};

// A point kind: its GetType and its "xsi:type", nothing else.
template <class Derived, class Base, int kType, const char* kTypeName>
class PointKind : public Base {
public:
    static const char* type_name() { return kTypeName; }
    // Overrides the base's 0 with the value given to the macro.
    int GetType() const override { return kType; }
    const char* GetTypeName() const override { return kTypeName; }
    // The base fields are written first, then the type name is set on the same node. The result is
    // 0 whatever Base::Write returns.
    int Write(xmlNode* node) const override {
        Base::Write(node);
        xmlmodel::set_type(node, kTypeName);
        return 0;
    }
};

// Declares a named char array to pass as the template argument, which lets the type name differ
// from the class name. For example, CDoorSensorInputType writes "DoorSensorInputType" through
// kCDoorSensorInputTypeName.
#define QX_POINT_KIND(Class, Base, value, name)    \
    inline constexpr char k##Class##Name[] = name; \
    class Class : public PointKind<Class, Base, value, k##Class##Name> {};

// The input values run from 1 to 12 with no gaps, and must stay in step with the order of the
// make_input pack.
QX_POINT_KIND(GeneralPurposeInputType, BaseInputType, 1, "GeneralPurposeInputType")
QX_POINT_KIND(AirflowSensorInputType, BaseInputType, 2, "AirflowSensorInputType")
QX_POINT_KIND(CDoorSensorInputType, BaseInputType, 3, "DoorSensorInputType")
QX_POINT_KIND(SurgeSuppressorInputType, BaseInputType, 4, "SurgeSuppressorInputType")
QX_POINT_KIND(CIntakeFanStatusRelayInputType, BaseInputType, 5, "IntakeFanStatusRelayInputType")
QX_POINT_KIND(CFrontFanStatusRelayInputType, BaseInputType, 6, "FrontFanStatusRelayInputType")
QX_POINT_KIND(CPixelFanStatusRelayInputType, BaseInputType, 7, "PixelFanStatusRelayInputType")
QX_POINT_KIND(CFanPowerSenseInputType, BaseInputType, 8, "FanPowerSenseInputType")
QX_POINT_KIND(CPowerSupplyStatusRelayInputType, BaseInputType, 9, "PowerSupplyStatusRelayInputType")
QX_POINT_KIND(CMaintHeaterStatusRelayInputType, BaseInputType, 10,
              "MaintenanceHeaterStatusRelayInputType")
QX_POINT_KIND(CHeaterStatusRelayInputType, BaseInputType, 11, "HeaterStatusRelayInputType")
QX_POINT_KIND(InvalidInputType, BaseInputType, 12, "InvalidInputType")

QX_POINT_KIND(CIntakeFanOutputType, BaseOutputType, 1, "IntakeFanOutputType")
QX_POINT_KIND(CPixelFanOutputType, BaseOutputType, 2, "PixelFanOutputType")
QX_POINT_KIND(CFrontFanOutputType, BaseOutputType, 3, "FrontFanOutputType")
QX_POINT_KIND(CGenOneBeaconOutputType, BaseOutputType, 4, "GenOneBeaconOutputType")
QX_POINT_KIND(CMaintHeaterOutputType, BaseOutputType, 5, "MaintenanceHeaterOutputType")
QX_POINT_KIND(CHeaterOutputType, BaseOutputType, 6, "HeaterOutputType")
QX_POINT_KIND(CGeneralPurposeOutputType, BaseOutputType, 7, "GeneralPurposeOutputType")
QX_POINT_KIND(CAuxiliaryOutputType, BaseOutputType, 8, "AuxiliaryOutputType")
QX_POINT_KIND(CFaultOkLedOutputType, BaseOutputType, 9, "FaultOkLedOutputType")
QX_POINT_KIND(CCurrentMessageOutputType, BaseOutputType, 10, "CurrentMessageOutputType")
QX_POINT_KIND(InvalidOutputType, BaseOutputType, 11, "InvalidOutputType")

#undef QX_POINT_KIND

// Point list rules of both families: Index from 1, unique, bounded unless the list is unbounded.
template <class Point>
struct IOPointRules {
    static constexpr bool kUnique = true;
    static constexpr bool kIndexFromOne = true;
    static constexpr bool kBounded = true;
    // The key the list uses to match, merge and check uniqueness.
    static std::int64_t index(const Point& p) { return p.Index; }
    static int kind(const Point& p) { return p.GetType(); }
    // Merging through += means a merged output point flags a change when its Enabled value
    // changes.
    static void merge(Point& into, const Point& from) { into += from; }
};
// Lists are written under "Inputs" with one "Input" child per point.
struct InputPointTraits : IOPointRules<BaseInputType> {
    static constexpr const char* kListName = "Inputs";
    static constexpr const char* kItemName = "Input";
    static std::unique_ptr<BaseInputType> create(const xmlNode* child);
    static std::unique_ptr<BaseInputType> copy(const BaseInputType& p);
};
struct OutputPointTraits : IOPointRules<BaseOutputType> {
    static constexpr const char* kListName = "Outputs";
    static constexpr const char* kItemName = "Output";
    static std::unique_ptr<BaseOutputType> create(const xmlNode* child);
    static std::unique_ptr<BaseOutputType> copy(const BaseOutputType& p);
};

class InputListType : public xmlmodel::PointList<BaseInputType, InputPointTraits> {
public:
    using PointList::PointList;
};
class OutputListType : public xmlmodel::PointList<BaseOutputType, OutputPointTraits> {
public:
    using PointList::PointList;
};

// The input and output point lists of a board; the owner reads and writes them after its own
// children.
class IOList {
public:
    // Both capacities are handed to the lists. When unbounded is true, the bounded rule does not
    // limit either list.
    IOList(std::uint64_t input_capacity, std::uint64_t output_capacity, bool unbounded);
    virtual ~IOList() = default;
    // The input list's flag; else the output list's, raised by any changed output point.
    virtual bool IsChanged();
    virtual void ClearChangeFlag();

    // Both are set by the constructor and owned here.
    std::unique_ptr<InputListType> Inputs;
    std::unique_ptr<OutputListType> Outputs;

protected:
    // Protected: an owner element calls these after handling its own children.
    void ParseLists(const xmlNode* owner);
    void WriteLists(xmlNode* owner) const;
    void MergeLists(const IOList& other);
};

class FanRpm : public Element<FanRpm, CListItem> {
public:
    bool removal = false;
    // Starts at 0, because FanRpm Indexes count from zero.
    std::int32_t Index = 0;
    const char* GetNodeName() const override { return "FanRpm"; }
    static const xmlmodel::FieldTable<FanRpm> kFields;
};

struct FanRpmTraits {
    static constexpr const char* kListName = "FanRpms";
    static constexpr const char* kItemName = "FanRpm";
    static constexpr bool kUnique = true;
    static constexpr bool kIndexFromOne = false;
    static constexpr bool kBounded = false;
    static std::int64_t index(const FanRpm& p) { return p.Index; }
    static int kind(const FanRpm&) { return 0; }
    // Copies only number and Index, and sets no change flag.
    static void merge(FanRpm& into, const FanRpm& from) {
        into.number = from.number;
        into.Index = from.Index;
    }
    // Ignores the node, so every FanRpm is created as the same plain kind.
    static std::unique_ptr<FanRpm> create(const xmlNode*) { return std::make_unique<FanRpm>(); }
    static std::unique_ptr<FanRpm> copy(const FanRpm& p);
};

class FanRpmList : public xmlmodel::PointList<FanRpm, FanRpmTraits> {};

}  // namespace VpCfg
