/*
 * Models the input and output points of IO boards in the status document. Each input class is a
 * BaseInputType bound to a static InputKind, which gives its xsi:type name and the InputStateRule
 * for State. Output classes differ only in the name GetNodeName returns. PointTraits and
 * StatusPointList turn Inputs and Outputs elements into points: the type attribute picks a class
 * from the registry, and the list owns each point it accepts.
 */
#pragma once

#include <cstdint>
#include <string>

#include "model/status/base.h"
#include "model/xml/point_list.h"

namespace VpSts {

// How an input kind shows its State: `match_value` is written `match_text` and any other value
// `other_text`; the two texts read back as `match_value` and `other_value`; Set(b) stores
// `set_true` or `set_false`, and Get is State == set_true.
struct InputStateRule {
    int match_value;
    const char* match_text;
    int other_value;
    const char* other_text;
    int set_true;
    int set_false;
};
// An input kind: its "xsi:type" name (null for the plain bases) and its State rule (null: the
// point keeps a flag and writes no State).
struct InputKind {
    const char* type_name;
    const InputStateRule* rule;
};

// Value 1 is "NotActive" and 0 is "Active". Set(true) stores 0, so Get is true while the point
// reads "Active".
inline constexpr InputStateRule kActiveOnZero{1, "NotActive", 0, "Active", 0, 1};
// Same texts as kActiveOnZero, but Set is inverted: Set(true) stores 1, so Get is true while the
// point reads "NotActive".
inline constexpr InputStateRule kNotActiveOnSet{1, "NotActive", 0, "Active", 1, 0};
// Set(true) stores 2 ("Open") and Set(false) stores 1 ("Closed"), so Get is true while the door is
// open.
inline constexpr InputStateRule kDoorRule{2, "Open", 1, "Closed", 2, 1};
// Set(true) stores 0, written "Fail", so Get is true on failure; 1 is written "Pass".
inline constexpr InputStateRule kPassFailRule{0, "Fail", 1, "Pass", 0, 1};

// No name and no rule: the point keeps Flag, writes neither State nor type, and is named
// "BaseInputType".
inline constexpr InputKind kBaseInput{nullptr, nullptr};
inline constexpr InputKind kGeneralPurposeInput{"GeneralPurposeInputType", &kActiveOnZero};
inline constexpr InputKind kAirflowSensorInput{"AirflowSensorInputType", &kNotActiveOnSet};
inline constexpr InputKind kFanPowerSenseInput{"FanPowerSenseInputType", &kNotActiveOnSet};
inline constexpr InputKind kDoorSensorInput{"DoorSensorInputType", &kDoorRule};
// A rule without a name: such points keep State, but Write emits neither State nor a type. The
// named relay kinds derive from this one.
inline constexpr InputKind kFanStatusRelayInput{nullptr, &kNotActiveOnSet};
inline constexpr InputKind kIntakeFanStatusRelayInput{"IntakeFanStatusRelayInputType",
                                                      &kNotActiveOnSet};
inline constexpr InputKind kPixelFanStatusRelayInput{"PixelFanStatusRelayInputType",
                                                     &kNotActiveOnSet};
inline constexpr InputKind kFrontFanStatusRelayInput{"FrontFanStatusRelayInputType",
                                                     &kNotActiveOnSet};
inline constexpr InputKind kSurgeSuppressorInput{"SurgeSuppressorInputType", &kPassFailRule};
inline constexpr InputKind kPowerSupplyStatusRelayInput{"PowerSupplyStatusRelayInputType",
                                                        &kPassFailRule};
// Like kFanStatusRelayInput, this is the unnamed base kind of the two heater kinds.
inline constexpr InputKind kAbstractHeaterInput{nullptr, &kNotActiveOnSet};
inline constexpr InputKind kHeaterStatusRelayInput{"HeaterStatusRelayInputType", &kNotActiveOnSet};
inline constexpr InputKind kMaintHeaterStatusRelayInput{"MaintenanceHeaterStatusRelayInputType",
                                                        &kNotActiveOnSet};
// A name but no rule: the point keeps Flag and writes only its type, no State.
inline constexpr InputKind kInvalidInput{"InvalidInputType", nullptr};

// An input point. IO points carry no "number".
class BaseInputType : public Element<BaseInputType, CListItem, xmlmodel::Chain::OwnOrder> {
public:
    std::int32_t Index = 0;
    std::string Label;
    bool Flag = false;
    // Starts at 1, which kDoorRule writes as "Closed", kPassFailRule as "Pass" and both active
    // rules as "NotActive".
    int State = 1;

    // Holds a pointer to the kind, so the kind must outlive the point; the kinds above are inline
    // constants with static lifetime.
    explicit BaseInputType(const InputKind& kind = kBaseInput) : kind_(&kind) {}
    int Parse(xmlNode* node) override;
    int Write(xmlNode* node) const override;
    virtual void Set(bool value);
    virtual bool Get();
    const char* GetNodeName() const override;
    static const xmlmodel::FieldTable<BaseInputType> kFields;

private:
    const InputKind* kind_;
};

// K is bound by reference at compile time, and type_name exposes its name without an object. The
// constructor still accepts another kind, so derived classes can pass theirs up.
template <const InputKind& K, class Base = BaseInputType>
class InputPoint : public Base {
public:
    explicit InputPoint(const InputKind& kind = K) : Base(kind) {}
    static const char* type_name() { return K.type_name; }
};

class GeneralPurposeInputType : public InputPoint<kGeneralPurposeInput> {};
class AirflowSensorInputType : public InputPoint<kAirflowSensorInput> {};
class CFanPowerSenseInputType : public InputPoint<kFanPowerSenseInput> {};
class CDoorSensorInputType : public InputPoint<kDoorSensorInput> {};
// Inherits the constructor so that derived relay kinds can pass their own InputKind through this
// class to BaseInputType. Without it only the default constructor exists, and the derived
// InputPoint's Base(kind) call would not compile.
class CFanStatusRelayInputType : public InputPoint<kFanStatusRelayInput> {
public:
    using InputPoint::InputPoint;
};
// kind_ ends up pointing at kIntakeFanStatusRelayInput, not at the parent's unnamed kind, because
// the kind passes through the inherited constructor.
class CIntakeFanStatusRelayInputType
    : public InputPoint<kIntakeFanStatusRelayInput, CFanStatusRelayInputType> {};
class CPixelFanStatusRelayInputType
    : public InputPoint<kPixelFanStatusRelayInput, CFanStatusRelayInputType> {};
class CFrontFanStatusRelayInputType
    : public InputPoint<kFrontFanStatusRelayInput, CFanStatusRelayInputType> {};
class SurgeSuppressorInputType : public InputPoint<kSurgeSuppressorInput> {};
class CPowerSupplyStatusRelayInputType : public InputPoint<kPowerSupplyStatusRelayInput> {};
// Inherits the constructor for the same reason as CFanStatusRelayInputType.
class AbstractHeaterInputType : public InputPoint<kAbstractHeaterInput> {
public:
    using InputPoint::InputPoint;
};
class CHeaterStatusRelayInputType
    : public InputPoint<kHeaterStatusRelayInput, AbstractHeaterInputType> {};
class CMaintHeaterStatusRelayInputType
    : public InputPoint<kMaintHeaterStatusRelayInput, AbstractHeaterInputType> {};
class InvalidInputType : public InputPoint<kInvalidInput> {};

// An output point: State 0 is "Active", anything else "NotActive".
class BaseOutputType : public Element<BaseOutputType, CListItem, xmlmodel::Chain::OwnOrder> {
public:
    int State = 1;
    std::int32_t Index = 0;
    std::string Label;

    int Write(xmlNode* node) const override;
    // Set(true) stores 0, so Get and the written State agree: true means "Active".
    virtual void Set(bool value) { State = value ? 0 : 1; }
    virtual bool Get() { return State == 0; }
    // Write uses this name as the xsi:type, so the base class writes "BaseOutputType".
    const char* GetNodeName() const override { return type_name(); }
    static const char* type_name() { return "BaseOutputType"; }
    static const xmlmodel::FieldTable<BaseOutputType> kFields;
};

// Each instantiation overrides GetNodeName, so Write tags the point with kName. It also adds a
// static type_name with the same text.
template <const char* kName>
class OutputPoint : public BaseOutputType {
public:
    const char* GetNodeName() const override { return kName; }
    static const char* type_name() { return kName; }
};

inline constexpr char kIntakeFanOutput[] = "IntakeFanOutputType";
inline constexpr char kPixelFanOutput[] = "PixelFanOutputType";
inline constexpr char kFrontFanOutput[] = "FrontFanOutputType";
inline constexpr char kGenOneBeaconOutput[] = "GenOneBeaconOutputType";
inline constexpr char kHeaterOutput[] = "HeaterOutputType";
inline constexpr char kMaintHeaterOutput[] = "MaintenanceHeaterOutputType";
inline constexpr char kGeneralPurposeOutput[] = "GeneralPurposeOutputType";
inline constexpr char kAuxiliaryOutput[] = "AuxiliaryOutputType";
inline constexpr char kFaultOkLedOutput[] = "FaultOkLedOutputType";
inline constexpr char kCurrentMessageOutput[] = "CurrentMessageOutputType";
class CIntakeFanOutputType : public OutputPoint<kIntakeFanOutput> {};
class CPixelFanOutputType : public OutputPoint<kPixelFanOutput> {};
class CFrontFanOutputType : public OutputPoint<kFrontFanOutput> {};
class CGenOneBeaconOutputType : public OutputPoint<kGenOneBeaconOutput> {};
class CHeaterOutputType : public OutputPoint<kHeaterOutput> {};
class CMaintHeaterOutputType : public OutputPoint<kMaintHeaterOutput> {};
class CGeneralPurposeOutputType : public OutputPoint<kGeneralPurposeOutput> {};
class CAuxiliaryOutputType : public OutputPoint<kAuxiliaryOutput> {};
class CFaultOkLedOutputType : public OutputPoint<kFaultOkLedOutput> {};
class CCurrentMessageOutputType : public OutputPoint<kCurrentMessageOutput> {};

// Point lists: Index at least 1 and within the capacity unless unbounded; Indexes may repeat.
// Reading adds to the list (it is not emptied first) and drops the points it refuses.
template <class Point, const char* kList, const char* kItem, class Registry>
struct PointTraits {
    static constexpr const char* kListName = kList;
    static constexpr const char* kItemName = kItem;
    static constexpr bool kUnique = false;
    static constexpr bool kIndexFromOne = true;
    static constexpr bool kBounded = true;
    static std::int64_t index(const Point& p) { return p.Index; }
    // The child's type attribute picks the class; a child without one yields no point.
    static std::unique_ptr<Point> create(const xmlNode* child) {
        const auto type = xmlmodel::type_attr(child);
        return type ? Registry::create(type->c_str()) : nullptr;
    }
};

template <class Point, class Traits>
class StatusPointList : public xmlmodel::PointList<Point, Traits> {
public:
    using Base = xmlmodel::PointList<Point, Traits>;
    using Base::Base;
    using Base::Get;
    using Base::Parse;
    // Returns false for a null out; otherwise it defers to the base lookup, passing *out for it to
    // fill.
    bool Get(int index, Point** out) const { return out && Base::Get(index, *out); }
    // Parses into a local sequence, then offers each point to Add. Accepted points are released to
    // the list, which now owns them. Refused points stay owned by the sequence and are destroyed
    // when it goes out of scope. Always returns 0.
    int Parse(xmlNode* node) {
        typename Base::Sequence points;
        Base::Parse(node, points);
        for (auto& point : points)
            if (this->Add(point.get())) point.release();
        return 0;
    }
};

using InputPointRegistry = xmlmodel::KindRegistry<
    BaseInputType, GeneralPurposeInputType, AirflowSensorInputType, CFanPowerSenseInputType,
    CDoorSensorInputType, CIntakeFanStatusRelayInputType, CPixelFanStatusRelayInputType,
    CFrontFanStatusRelayInputType, SurgeSuppressorInputType, CPowerSupplyStatusRelayInputType,
    CHeaterStatusRelayInputType, CMaintHeaterStatusRelayInputType, InvalidInputType>;
using OutputPointRegistry =
    xmlmodel::KindRegistry<BaseOutputType, CIntakeFanOutputType, CPixelFanOutputType,
                           CFrontFanOutputType, CGenOneBeaconOutputType, CHeaterOutputType,
                           CMaintHeaterOutputType, CGeneralPurposeOutputType, CAuxiliaryOutputType,
                           CFaultOkLedOutputType, CCurrentMessageOutputType>;
// These names are shared by the input and output list traits and by IOList::ParsePoints, so both
// read the same children.
inline constexpr char kInputsName[] = "Inputs";
inline constexpr char kInputName[] = "Input";
inline constexpr char kOutputsName[] = "Outputs";
inline constexpr char kOutputName[] = "Output";

class InputListType
    : public StatusPointList<
          BaseInputType, PointTraits<BaseInputType, kInputsName, kInputName, InputPointRegistry>> {
public:
    using StatusPointList::StatusPointList;
};
class OutputListType
    : public StatusPointList<BaseOutputType, PointTraits<BaseOutputType, kOutputsName, kOutputName,
                                                         OutputPointRegistry>> {
public:
    using StatusPointList::StatusPointList;
};

// The input and output points of a DCIO board or a control board.
class IOList {
public:
    InputListType Inputs;
    OutputListType Outputs;
    bool IOConnected = true;

    // One unbounded flag applies to both lists; a capacity limits an Index only when its list is
    // bounded.
    IOList(std::uint64_t input_capacity, std::uint64_t output_capacity, bool unbounded)
        : Inputs(input_capacity, unbounded), Outputs(output_capacity, unbounded) {}
    virtual ~IOList() = default;
    // Ownership passes to the list only when Add returns true, which StatusPointList::Parse relies
    // on.
    virtual bool Add(BaseInputType* point) { return Inputs.Add(point); }
    virtual bool Add(BaseOutputType* point) { return Outputs.Add(point); }
    virtual bool Get(int index, BaseInputType** point) { return Inputs.Get(index, point); }
    virtual bool Get(int index, BaseOutputType** point) { return Outputs.Get(index, point); }

protected:
    // Every "Inputs" and "Outputs" child of the owner's element, and both back.
    void ParsePoints(xmlNode* owner);
    void WritePoints(xmlNode* owner) const;
};

class FanRpm : public Element<FanRpm, CListItem> {
public:
    std::int32_t Index = 0;
    std::int32_t Rpm = 0;
    const char* GetNodeName() const override { return "FanRpm"; }
    static const xmlmodel::FieldTable<FanRpm> kFields;
};

struct FanRpmTraits {
    static constexpr const char* kListName = "FanRpms";
    static constexpr const char* kItemName = "FanRpm";
    static constexpr bool kUnique = false;
    // Indexes may start at 0 and no capacity applies, so any FanRpm is accepted.
    static constexpr bool kIndexFromOne = false;
    static constexpr bool kBounded = false;
    static std::int64_t index(const FanRpm& p) { return p.Index; }
    // Ignores the element, so every child becomes a plain FanRpm whatever its type attribute.
    static std::unique_ptr<FanRpm> create(const xmlNode*) { return std::make_unique<FanRpm>(); }
};

// Fan speeds; every item is accepted.
class FanRpmList : public StatusPointList<FanRpm, FanRpmTraits> {
public:
    // Zero capacity with the unbounded flag, so capacity never limits this list.
    FanRpmList() : StatusPointList(0, true) {}
};

}  // namespace VpSts
