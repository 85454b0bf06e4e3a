/*
 * Reads and writes the client and transport elements. Transports are handled entirely by their
 * field table. A client passes each step to its list-item base first and then to its transport
 * list: parse, write, merge, change test and clearing. The client list loads and saves whole
 * documents through the shared stream helpers.
 */
#include "model/config/client.h"

#include "model/config/document_stream.h"

namespace VpCfg {

using xmlmodel::field;
using xmlmodel::Text;
using xmlmodel::write_when;

// Port is always written. For example, a transport whose Host is "" gets no Host child, while
// Scheme keeps its "http" default and is written.
const xmlmodel::FieldTable<CTransport> CTransport::kFields{
    field("Port", &CTransport::Port, xmlmodel::Decimal{}),
    field("Scheme", &CTransport::Scheme, Text{},
          write_when<CTransport>(+[](const CTransport& t) { return !t.Scheme.empty(); })),
    field("Host", &CTransport::Host, Text{},
          write_when<CTransport>(+[](const CTransport& t) { return !t.Host.empty(); })),
    field("Path", &CTransport::Path, Text{},
          write_when<CTransport>(+[](const CTransport& t) { return !t.Path.empty(); })),
};

int CClient::Parse(xmlNode* node) {
    CListItem::Parse(node);
    Transports.Parse(node);
    return 0;
}

int CClient::Write(xmlNode* node) const {
    CListItem::Write(node);
    Transports.Write(node);
    return 0;
}

bool CClient::IsChanged() {
    // The transport list is asked before the `||`, so it is checked even when the base already
    // reports a change.
    const bool transports = Transports.IsChanged();
    return CBaseConfig::IsChanged() || transports;
}

void CClient::ClearChangeFlag() {
    CBaseConfig::ClearChangeFlag();
    Transports.ClearChangeFlag();
}

CClient& CClient::operator+=(const CClient& other) {
    CListItem::operator+=(other);
    Transports += other.Transports;
    return *this;
}

int CClientList::Load(const char* data, int length) { return LoadInto(*this, data, length); }
int CClientList::Save(std::stringstream& out) const { return SaveToStream(*this, out); }

const xmlmodel::FieldTable<CService> CService::kFields{
    xmlmodel::nested("Transport", &CService::Transport),
};

}  // namespace VpCfg
