/*
 * Defines how display interfaces are read and written. The root table gives every kind its
 * optional Address and its Sensors list, and the cluster-controller kind adds its own status
 * fields. The control-board kind reads and writes its input and output points after its regular
 * fields.
 */
#include "model/status/display_interface.h"

namespace VpSts {

using xmlmodel::field;

const xmlmodel::FieldTable<CDisplayInterface> CDisplayInterface::kFields{
    field("Address", &CDisplayInterface::Address, xmlmodel::Decimal{}, xmlmodel::first_only,
          xmlmodel::if_missing_remove, xmlmodel::if_empty_remove),
    xmlmodel::nested("Sensors", &CDisplayInterface::Sensors),
};

// Kind::Parse handles the table fields first. ParsePoints then picks up every Inputs and Outputs
// child, adding to any points already held.
int CDorvaneControlBoardDisplayInterface::Parse(xmlNode* node) {
    Kind::Parse(node);
    ParsePoints(node);
    return 0;
}

int CDorvaneControlBoardDisplayInterface::Write(xmlNode* node) const {
    Kind::Write(node);
    WritePoints(node);
    return 0;
}

// For both flags only the exact text "true" reads as true, and an empty element yields false.
const xmlmodel::FieldTable<ClusterControllerDisplayInterface>
    ClusterControllerDisplayInterface::kFields{
        field("ErrorStatus", &ClusterControllerDisplayInterface::ErrorStatus, kExactTrue,
              xmlmodel::if_empty(false)),
        field("Blank", &ClusterControllerDisplayInterface::Blank, kExactTrue,
              xmlmodel::if_empty(false)),
        field("PixelFailureCount", &ClusterControllerDisplayInterface::PixelFailureCount,
              xmlmodel::Decimal{}),
        field("PixelFailureTimestamp", &ClusterControllerDisplayInterface::PixelFailureTimestamp,
              xmlmodel::Text{}),
    };

CDisplayInterface* CDisplayInterfaceList::FindAddress(unsigned address,
                                                      DisplayInterfaceType type) const {
    // Linear scan in list order, so the first match wins. The returned pointer stays owned by the
    // list.
    for (const auto& item : items())
        if (item->Address && *item->Address == address && item->GetType() == type)
            return item.get();
    return nullptr;
}

// Formats the value through the codec into a fresh string, for example 42 becomes "42".
std::string print_uint(const std::uint32_t& value) {
    std::string text;
    xmlmodel::append_unsigned(text, value);
    return text;
}

}  // namespace VpSts
