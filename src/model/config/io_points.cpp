/*
 * Defines the IO point field tables, kind-by-kind point factories and IOList change tracking. A
 * point is read by looking up its type attribute in a registry of readable kinds. A point is
 * copied by making a fresh object of the kind that matches its GetType value and merging the
 * source into it with +=. Both factories pick a kind by its position in a template pack. Every
 * pack must therefore list the kinds in the exact order of their GetType values, with the invalid
 * kind last as the fallback. IOList owns both point lists, merges them and raises the output
 * list's flag from its points.
 */
#include "model/config/io_points.h"

namespace VpCfg {

using xmlmodel::Bool;
using xmlmodel::BoolRead;
using xmlmodel::Decimal;
using xmlmodel::field;
using xmlmodel::no_flag;
using xmlmodel::Text;

// Keyed by ActiveType. No fallback name is given (nullptr).
const xmlmodel::EnumTable<ActiveType, 5> kActiveNames =
    xmlmodel::enum_table<ActiveType>({{ActiveType::Rising, "Rising"},
                                      {ActiveType::Falling, "Falling"},
                                      {ActiveType::Low, "Low"},
                                      {ActiveType::High, "High"},
                                      {ActiveType::Edge, "Edge"}},
                                     nullptr);

// Every input field is no_flag, so reading or merging an input point never sets its change bits.
const xmlmodel::FieldTable<BaseInputType> BaseInputType::kFields{
    field("Index", &BaseInputType::Index, Decimal{}, no_flag),
    field("Active", &BaseInputType::Active, xmlmodel::enumeration(kActiveNames), no_flag),
    field("Label", &BaseInputType::Label, Text{}, no_flag),
};

// Enabled flags the point when a merge or a copy changes it, never when it is read.
const xmlmodel::FieldTable<BaseOutputType> BaseOutputType::kFields{
    field("Enabled", &BaseOutputType::Enabled, Bool{BoolRead::TrueFalse}),
    field("Index", &BaseOutputType::Index, Decimal{}, no_flag),
    field("Label", &BaseOutputType::Label, Text{}, no_flag),
};

// Always returns 0, whatever the content of the node.
int BaseInputType::Parse(xmlNode* node) {
    xmlmodel::parse_fields(kFields, *this, node, nullptr);
    return 0;
}

int BaseOutputType::Parse(xmlNode* node) {
    xmlmodel::parse_fields(kFields, *this, node, nullptr);
    return 0;
}

namespace {

// Kinds by GetType value; a value outside the table makes the invalid kind.
template <class Point, class... Kinds>
std::unique_ptr<Point> make_kind(int type) {
    using Maker = std::unique_ptr<Point> (*)();
    // The table is built once per instantiation, with one lambda per kind in pack order. Each
    // lambda allocates a new object of its kind.
    static const Maker makers[] = {[] { return std::unique_ptr<Point>(new Kinds); }...};
    constexpr int n = sizeof...(Kinds);
    // Worked example for inputs, where n is 13: type 5 selects position 5, which is
    // CIntakeFanStatusRelayInputType (GetType 5). Types -1 and 20 both select position 12, which
    // is InvalidInputType.
    return makers[type >= 0 && type < n ? type : n - 1]();
}

// Position k in this pack must be the kind whose GetType is k. If the order slips, copy would
// change a point's kind.
std::unique_ptr<BaseInputType> make_input(int type) {
    return make_kind<BaseInputType, BaseInputType, GeneralPurposeInputType, AirflowSensorInputType,
                     CDoorSensorInputType, SurgeSuppressorInputType, CIntakeFanStatusRelayInputType,
                     CFrontFanStatusRelayInputType, CPixelFanStatusRelayInputType,
                     CFanPowerSenseInputType, CPowerSupplyStatusRelayInputType,
                     CMaintHeaterStatusRelayInputType, CHeaterStatusRelayInputType,
                     InvalidInputType>(type);
}

// Here n is 12, so any type outside 0 to 11 gives InvalidOutputType.
std::unique_ptr<BaseOutputType> make_output(int type) {
    return make_kind<BaseOutputType, BaseOutputType, CIntakeFanOutputType, CPixelFanOutputType,
                     CFrontFanOutputType, CGenOneBeaconOutputType, CMaintHeaterOutputType,
                     CHeaterOutputType, CGeneralPurposeOutputType, CAuxiliaryOutputType,
                     CFaultOkLedOutputType, CCurrentMessageOutputType, InvalidOutputType>(type);
}

// The readable kinds: the base kind, the invalid kinds and "OverheightInputType" are passed over.
using InputRegistry = xmlmodel::KindRegistry<
    BaseInputType, GeneralPurposeInputType, AirflowSensorInputType, CDoorSensorInputType,
    SurgeSuppressorInputType, CIntakeFanStatusRelayInputType, CFrontFanStatusRelayInputType,
    CPixelFanStatusRelayInputType, CFanPowerSenseInputType, CPowerSupplyStatusRelayInputType,
    CMaintHeaterStatusRelayInputType, CHeaterStatusRelayInputType>;
using OutputRegistry =
    xmlmodel::KindRegistry<BaseOutputType, CIntakeFanOutputType, CPixelFanOutputType,
                           CFrontFanOutputType, CGenOneBeaconOutputType, CMaintHeaterOutputType,
                           CHeaterOutputType, CGeneralPurposeOutputType, CAuxiliaryOutputType,
                           CFaultOkLedOutputType, CCurrentMessageOutputType>;

template <class Registry>
auto create_from(const xmlNode* child) {
    // When the node has no type attribute, a null name is passed to the registry.
    const auto type = xmlmodel::type_attr(child);
    return Registry::create(type ? type->c_str() : nullptr);
}

}  // namespace

std::unique_ptr<BaseInputType> InputPointTraits::create(const xmlNode* child) {
    return create_from<InputRegistry>(child);
}
std::unique_ptr<BaseOutputType> OutputPointTraits::create(const xmlNode* child) {
    return create_from<OutputRegistry>(child);
}
std::unique_ptr<BaseInputType> InputPointTraits::copy(const BaseInputType& p) {
    // The new point takes its kind from the source's GetType, and += then copies the fields
    // across.
    auto point = make_input(p.GetType());
    *point += p;
    return point;
}
std::unique_ptr<BaseOutputType> OutputPointTraits::copy(const BaseOutputType& p) {
    auto point = make_output(p.GetType());
    *point += p;
    return point;
}

const xmlmodel::FieldTable<FanRpm> FanRpm::kFields{
    field("Index", &FanRpm::Index, Decimal{}, no_flag),
};

std::unique_ptr<FanRpm> FanRpmTraits::copy(const FanRpm& p) {
    // FanRpm has no kinds, so the copy is always a plain FanRpm that receives only what
    // FanRpmTraits::merge copies.
    auto point = std::make_unique<FanRpm>();
    merge(*point, p);
    return point;
}

// Each list is created here and owned by the IOList, so both pointers are set once construction
// succeeds.
IOList::IOList(std::uint64_t input_capacity, std::uint64_t output_capacity, bool unbounded)
    : Inputs(std::make_unique<InputListType>(input_capacity, unbounded)),
      Outputs(std::make_unique<OutputListType>(output_capacity, unbounded)) {}

// If the input list is flagged, the function returns at once and the output points are not visited
// on that call.
bool IOList::IsChanged() {
    if (Inputs->changed()) return true;
    for (const auto& point : Outputs->points())
        if (point->IsChanged()) Outputs->set_changed(true);
    return Outputs->changed();
}

// Only the output points are cleared one by one. For inputs, only the list flag is lowered.
void IOList::ClearChangeFlag() {
    Inputs->set_changed(false);
    for (const auto& point : Outputs->points())
        if (point->IsChanged()) point->ClearChangeFlag();
    Outputs->set_changed(false);
}

// Inputs are read before outputs from the same owner node, and WriteLists writes them in that same
// order.
void IOList::ParseLists(const xmlNode* owner) {
    Inputs->ParseOwner(owner);
    Outputs->ParseOwner(owner);
}

void IOList::WriteLists(xmlNode* owner) const {
    Inputs->Write(owner);
    Outputs->Write(owner);
}

// Merges list by list through each list's +=, which matches points by Index under the point
// traits.
void IOList::MergeLists(const IOList& other) {
    *Inputs += *other.Inputs;
    *Outputs += *other.Outputs;
}

}  // namespace VpCfg
