/*
 * Declares the status model of a display output: dimming with content averages, total and active
 * sizes, scan frequencies, and a translation table holding a merged device list. It also covers
 * fan control and a merged list of sync and checksum counters. COutput is the root of the output
 * kinds. CQuessar6Output holds every part, and ImageControllerOutput extends it with one flag,
 * both using kind code 0. OutputRegistry lets COutputList, in Replace mode, build the right kind
 * from each "Output" element by its type name.
 */
#pragma once

#include <cstdint>
#include <string>

#include "model/status/base.h"
#include "model/status/display_interface.h"

namespace VpSts {

class CContent : public Element<CContent> {
public:
    std::uint16_t Average = 0;
    std::uint16_t AverageMin = 0;
    std::uint16_t AverageMax = 0;
    static const xmlmodel::FieldTable<CContent> kFields;
};

// Mode: 0 auto, 1 manual, 2 schedule, 3 gps, 4 vmax, 5 remote, 6 override.
class CDimming : public Element<CDimming> {
public:
    CContent Content;
    int Mode = 0;
    float Level = 1.0f;
    float ActualLevel = 1.0f;
    // Starts at 100.0 while Level and ActualLevel start at 1.0.
    float ThermalScaler = 100.0f;
    static const xmlmodel::FieldTable<CDimming> kFields;
};

class CArea : public Element<CArea> {
public:
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    static const xmlmodel::FieldTable<CArea> kFields;
};

// Gets Width and Height from CArea; its own table also names Height and Width, which resolve to
// those inherited members.
class CRect : public Element<CRect, CArea, xmlmodel::Chain::OwnOrder> {
public:
    std::int32_t Top = 0;
    std::int32_t Left = 0;
    static const xmlmodel::FieldTable<CRect> kFields;
};

class CFrequency : public Element<CFrequency> {
public:
    float Vertical = 0.0f;
    float Horizontal = 0.0f;
    float Pixel = 0.0f;
    static const xmlmodel::FieldTable<CFrequency> kFields;
};

class CDevice : public Element<CDevice, CListItem> {
public:
    std::uint32_t Type = 0;
    std::uint32_t Count = 0;
    // Returns the same name as kDeviceName, the item name CDeviceList uses.
    const char* GetNodeName() const override { return "Device"; }
    static const xmlmodel::FieldTable<CDevice> kFields;
};

inline constexpr char kDevicesName[] = "Devices";
inline constexpr char kDeviceName[] = "Device";
// ListMode::Merge, whereas COutputList uses Replace.
class CDeviceList
    : public xmlmodel::NumberedList<
          CDeviceList, ListTraits<CDevice, kDevicesName, kDeviceName, xmlmodel::ListMode::Merge>> {
};

// The translation table: the layout of the sign behind an output.
class CTtable : public Element<CTtable> {
public:
    CDeviceList Devices;
    std::string Title;
    std::string Author;
    std::string Contract;
    std::string ED;
    std::string Date;
    std::string Time;
    std::string Task;
    // Starting values until a table is read in.
    std::uint32_t Rows = 1;
    std::uint32_t Columns = 2;
    std::uint32_t Faces = 3;
    std::uint32_t Interleave = 4;
    std::uint32_t ModHeight = 5;
    std::uint32_t ModWidth = 6;
    float PixelPitch = 0.0f;
    static const xmlmodel::FieldTable<CTtable> kFields;
};

// Override: 0 none, 1 player, 2 thermal, 3 sensor, 4 brightness.
class CFans : public Element<CFans> {
public:
    bool Enabled = false;
    int Override = 0;
    static const xmlmodel::FieldTable<CFans> kFields;
};

class CStat : public Element<CStat, CListItem> {
public:
    std::uint32_t SyncLossCounter = 0;
    std::uint32_t ChecksumErrorCounter = 0;
    // Returns the same name as kStatName; CNetworkDevice also holds one CStat under "Stat".
    const char* GetNodeName() const override { return "Stat"; }
    static const xmlmodel::FieldTable<CStat> kFields;
};

inline constexpr char kStatsName[] = "Stats";
inline constexpr char kStatName[] = "Stat";
class CStatList
    : public xmlmodel::NumberedList<
          CStatList, ListTraits<CStat, kStatsName, kStatName, xmlmodel::ListMode::Merge>> {};

// Kind codes for outputs are plain int.
class COutput : public KindRoot<COutput, int> {};

inline constexpr char kQuessar6Type[] = "Quessar6Type";
inline constexpr char kImageControllerType[] = "ImageControllerType";

class CQuessar6Output : public FieldKind<CQuessar6Output, COutput, 0, kQuessar6Type> {
public:
    CDisplayInterfaceList DisplayInterfaces;
    CDimming Dimming;
    CArea TotalSize;
    CArea ActiveSize;
    CFrequency Frequency;
    CTtable TranslationTable;
    CFans Fans;
    CStatList Stats;
    float FrameRate = 0.0f;
    std::uint32_t ErrorFlags = 0;

    // The destructor body runs before the member destructors, so DisplayInterfaces is cleared
    // while the rest of the object is still intact.
    ~CQuessar6Output() override { DisplayInterfaces.Clear(); }
    // Writes through WriteImpl with this kind's type name.
    int Write(xmlNode* node) const override { return WriteImpl(node, GetTypeName()); }
    // Everything both output kinds write, with `kind` as the "xsi:type".
    int WriteImpl(xmlNode* node, const char* kind) const;
    static const xmlmodel::FieldTable<CQuessar6Output> kFields;
};

// Both output kinds report GetType 0; users tell them apart by class.
class ImageControllerOutput
    : public FieldKind<ImageControllerOutput, CQuessar6Output, 0, kImageControllerType> {
public:
    bool ErrorStatus = false;
    static const xmlmodel::FieldTable<ImageControllerOutput> kFields;
};

using OutputRegistry = xmlmodel::KindRegistry<COutput, CQuessar6Output, ImageControllerOutput>;

inline constexpr char kOutputListName[] = "Outputs";
inline constexpr char kOutputItemName[] = "Output";
// ListMode::Replace, building each item's class through OutputRegistry.
class COutputList
    : public xmlmodel::NumberedList<COutputList,
                                    ListTraits<COutput, kOutputListName, kOutputItemName,
                                               xmlmodel::ListMode::Replace, OutputRegistry>> {};

}  // namespace VpSts
