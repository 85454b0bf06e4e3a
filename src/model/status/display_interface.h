/*
 * Models the display interfaces of the status document as a family under one root. Each item
 * carries an optional address and a sensor list. Its kind, chosen from DisplayInterfaceType,
 * decides its class and its xsi:type name. The registry lists the root and the three kinds, so the
 * list can build the matching class for each item it reads. The list is replaced on each read.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/status/base.h"
#include "model/status/io_points.h"
#include "model/status/sensor.h"

namespace VpSts {

// Each enumerator is tied to one class below through that class's Kind template argument.
enum DisplayInterfaceType { QuessarRouter = 0, DorvaneControlBoard = 1, ClusterController = 2 };

class CDisplayInterface
    : public Element<CDisplayInterface, KindRoot<CDisplayInterface, DisplayInterfaceType>> {
public:
    CSensorList Sensors;
    // Empty when the document gave no usable address. FindAddress compares this 16-bit value with
    // an unsigned argument, so an argument above 65535 never matches.
    std::optional<std::uint16_t> Address;
    static const xmlmodel::FieldTable<CDisplayInterface> kFields;
};

inline constexpr char kQuessarRouterType[] = "QuessarRouterType";
inline constexpr char kDorvaneControlBoardType[] = "DorvaneControlBoardType";
inline constexpr char kClusterControllerType[] = "ClusterControllerType";

class CQuessarRouterDisplayInterface
    : public PlainKind<CQuessarRouterDisplayInterface, CDisplayInterface, QuessarRouter,
                       kQuessarRouterType> {};

// A control board: its points are not limited in number.
class CDorvaneControlBoardDisplayInterface
    : public PlainKind<CDorvaneControlBoardDisplayInterface, CDisplayInterface, DorvaneControlBoard,
                       kDorvaneControlBoardType>,
      public IOList {
public:
    // Both capacities are zero; the true flag makes both point lists unbounded.
    CDorvaneControlBoardDisplayInterface() : IOList(0, 0, true) {}
    int Parse(xmlNode* node) override;
    int Write(xmlNode* node) const override;
};

class ClusterControllerDisplayInterface
    : public FieldKind<ClusterControllerDisplayInterface, CDisplayInterface, ClusterController,
                       kClusterControllerType> {
public:
    bool ErrorStatus = false;
    bool Blank = false;
    std::uint32_t PixelFailureCount = 0;
    std::string PixelFailureTimestamp;
    static const xmlmodel::FieldTable<ClusterControllerDisplayInterface> kFields;
};

using DisplayInterfaceRegistry =
    xmlmodel::KindRegistry<CDisplayInterface, CQuessarRouterDisplayInterface,
                           CDorvaneControlBoardDisplayInterface, ClusterControllerDisplayInterface>;

inline constexpr char kDisplayInterfacesName[] = "DisplayInterfaces";
inline constexpr char kDisplayInterfaceName[] = "DisplayInterface";
class CDisplayInterfaceList
    : public xmlmodel::NumberedList<
          CDisplayInterfaceList,
          ListTraits<CDisplayInterface, kDisplayInterfacesName, kDisplayInterfaceName,
                     xmlmodel::ListMode::Replace, DisplayInterfaceRegistry>> {
public:
    // The first item of that kind with that address; items without one never match.
    CDisplayInterface* FindAddress(unsigned address, DisplayInterfaceType type) const;
};

std::string print_uint(const std::uint32_t& value);

}  // namespace VpSts
