#pragma once

#include <cstdint>
#include <string>

#include "model/config/base.h"
#include "model/config/small_elements.h"

// Which source each compositor takes, and the channels that map inputs onto the sign.
namespace VpCfg {

// Source: 0 "Video" ... 8 "Blank"; larger values are written "Video".
class CCompositor : public Loadable<CCompositor, CListItem> {
public:
    std::uint32_t Source = 0;
    const char* GetNodeName() const override { return "Compositor"; }
    // Empty for a value outside the table.
    std::string GetSourceString() const;
    static const xmlmodel::FieldTable<CCompositor> kFields;
};

struct CompositorListTraits : xmlmodel::ListDefaults {
    using Base = CBaseConfig;
    using Item = CCompositor;
    static constexpr const char* kNodeName = "Compositors";
    static constexpr const char* kItemName = "Compositor";
    static constexpr xmlmodel::ListMode kMode = xmlmodel::ListMode::MarkSweep;
};
class CCompositorList : public xmlmodel::NumberedList<CCompositorList, CompositorListTraits> {};

class CChannel : public Loadable<CChannel, CListItem> {
public:
    CRect SourceArea;
    CRect TargetArea;
    std::string UserName;
    std::int32_t Input = 0;
    const char* GetNodeName() const override { return "Channel"; }
    static const xmlmodel::FieldTable<CChannel> kFields;
};

struct ChannelListTraits : xmlmodel::ListDefaults {
    using Base = CBaseConfig;
    using Item = CChannel;
    static constexpr const char* kNodeName = "Channels";
    static constexpr const char* kItemName = "Channel";
    static constexpr xmlmodel::ListMode kMode = xmlmodel::ListMode::MarkSweep;
};
class CChannelList : public xmlmodel::NumberedList<CChannelList, ChannelListTraits> {};

}  // namespace VpCfg
