/*
 * Maps compositor source numbers to names and back through one table. That table serves both the
 * Source field and GetSourceString. Also lists the channel fields, two of them nested rectangles.
 */
#include "model/config/compositor.h"

namespace VpCfg {

namespace {

// Each value equals its position in the list. GetSourceString relies on this when it indexes the
// names by Source.
const auto kSources = xmlmodel::enum_table<std::uint32_t>({{0, "Video"},
                                                           {1, "Osprin"},
                                                           {2, "Overlay"},
                                                           {3, "Chroma"},
                                                           {4, "Alpha"},
                                                           {5, "InternalPlayer"},
                                                           {6, "DefaultPlayer"},
                                                           {7, "KWTZRenderer"},
                                                           {8, "Blank"}},
                                                          "Video");

}  // namespace

const xmlmodel::FieldTable<CCompositor> CCompositor::kFields{
    xmlmodel::field("Source", &CCompositor::Source, xmlmodel::enumeration(kSources)),
};

std::string CCompositor::GetSourceString() const {
    // For example, Source 8 gives "Blank", while 9 is past the nine names and gives "".
    return Source < kSources.names.size() ? kSources.names[Source].name : "";
}

// UserName and Input are plain text and decimal fields; the two areas are read and written as
// nested elements.
const xmlmodel::FieldTable<CChannel> CChannel::kFields{
    xmlmodel::field("UserName", &CChannel::UserName, xmlmodel::Text{}),
    xmlmodel::field("Input", &CChannel::Input, xmlmodel::Decimal{}),
    xmlmodel::nested("SourceArea", &CChannel::SourceArea),
    xmlmodel::nested("TargetArea", &CChannel::TargetArea),
};

}  // namespace VpCfg
