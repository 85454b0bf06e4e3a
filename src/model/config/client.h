/*
 * Declares the services the processor contacts (clients), the services it offers, and their HTTP
 * transports. Each kind is a Kind subclass that a KindRegistry pairs with a type name such as
 * "NTPClientType". Clients, services and transports each sit in a NumberedList built from
 * ListDefaults traits in MarkSweep mode. A client carries its own transport list. A service holds
 * a single fixed HTTP transport instead of a list.
 */
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "model/config/base.h"

// Outside services the processor contacts (clients), the services it offers, and the HTTP
// transports of both.
namespace VpCfg {

// The only transport kind, value 0, registered under "HttpTransportType".
enum class TransportType : std::int32_t { HttpTransport = 0 };
enum class ClientType : std::int32_t {
    NTPClient = 0,
    CorluneClient = 1,
    EventClient = 2,
    DimmingEventClient = 3,
    DCIOEventClient = 4,
};
enum class ServiceType : std::int32_t { ManagementService = 0 };

// Scheme, Host and Path are written only when not empty.
class CTransport
    : public Element<CTransport, xmlmodel::KindRoot<CTransport, CListItem, TransportType>> {
public:
    // Port starts at 80 and Scheme at "http". Host and Path start empty, so a fresh transport
    // writes neither.
    std::uint16_t Port = 80;
    std::string Host;
    std::string Path;
    std::string Scheme = "http";
    const char* GetNodeName() const override { return "Transport"; }
    static const xmlmodel::FieldTable<CTransport> kFields;
};

// Type names are kept in static char arrays so they can serve as template arguments of Kind; a
// plain string literal cannot.
inline constexpr char kHttpTransportType[] = "HttpTransportType";
class CHTTPTransport : public xmlmodel::Kind<CHTTPTransport, CTransport,
                                             TransportType::HttpTransport, kHttpTransportType> {};

// No element of its own: its "Transport" children stand in the client's element.
struct TransportListTraits : xmlmodel::ListDefaults {
    using Base = CBaseConfig;
    using Item = CTransport;
    using Registry = xmlmodel::KindRegistry<CTransport, CHTTPTransport>;
    // Since transports have no list element, only the item name "Transport" shapes the document.
    static constexpr const char* kNodeName = "NetworkDeviceList";
    static constexpr const char* kItemName = "Transport";
    static constexpr xmlmodel::ListMode kMode = xmlmodel::ListMode::MarkSweep;
};
class CTransportList : public xmlmodel::NumberedList<CTransportList, TransportListTraits> {};

// Every client kind shares this layout and differs only in its type value and type name.
class CClient : public xmlmodel::KindRoot<CClient, CListItem, ClientType> {
public:
    // Parsed from and written to the client's own element, next to the list-item data.
    CTransportList Transports;

    const char* GetNodeName() const override { return "Client"; }
    int Parse(xmlNode* node) override;
    int Write(xmlNode* node) const override;
    bool IsChanged() override;
    void ClearChangeFlag() override;
    CClient& operator+=(const CClient& other);
};

inline constexpr char kNTPClientType[] = "NTPClientType";
inline constexpr char kCorluneClientType[] = "CorluneClientType";
inline constexpr char kEventClientType[] = "EventClientType";
inline constexpr char kDimmingEventClientType[] = "DimmingEventClientType";
inline constexpr char kDCIOEventClientType[] = "DCIOEventClientType";

class CNTPClient
    : public xmlmodel::Kind<CNTPClient, CClient, ClientType::NTPClient, kNTPClientType> {};
// CKVOClient is registered as ClientType::CorluneClient, value 1, under "CorluneClientType".
class CKVOClient
    : public xmlmodel::Kind<CKVOClient, CClient, ClientType::CorluneClient, kCorluneClientType> {};
class CEventClient
    : public xmlmodel::Kind<CEventClient, CClient, ClientType::EventClient, kEventClientType> {};
// The dimming and DCIO event clients derive from CEventClient, so a dynamic_cast to CEventClient
// also succeeds for them.
class CDimmingEventClient
    : public xmlmodel::Kind<CDimmingEventClient, CEventClient, ClientType::DimmingEventClient,
                            kDimmingEventClientType> {};
class CDCIOEventClient : public xmlmodel::Kind<CDCIOEventClient, CEventClient,
                                               ClientType::DCIOEventClient, kDCIOEventClientType> {
};

struct ClientListTraits : xmlmodel::ListDefaults {
    using Base = CBaseConfig;
    using Item = CClient;
    using Registry = xmlmodel::KindRegistry<CClient, CNTPClient, CKVOClient, CEventClient,
                                            CDimmingEventClient, CDCIOEventClient>;
    static constexpr const char* kNodeName = "Clients";
    static constexpr const char* kItemName = "Client";
    static constexpr xmlmodel::ListMode kMode = xmlmodel::ListMode::MarkSweep;
};
// The using declarations keep the base Load and Save overloads visible; declaring Load and Save
// here would otherwise hide them.
class CClientList : public xmlmodel::NumberedList<CClientList, ClientListTraits> {
public:
    using CBaseConfig::Load;
    using CBaseConfig::Save;
    // Parse of the root, whatever its name; -1 for text that is not a document.
    int Load(const char* data, int length);
    // -1 for a stream that is not good; else the byte count appended.
    int Save(std::stringstream& out) const;
};

// Exactly one transport, read from every "Transport" child whatever its type.
class CService : public Element<CService, xmlmodel::KindRoot<CService, CListItem, ServiceType>> {
public:
    // Always an HTTP transport, whatever type the document names.
    CHTTPTransport Transport;
    const char* GetNodeName() const override { return "Service"; }
    static const xmlmodel::FieldTable<CService> kFields;
};

inline constexpr char kManagementServiceType[] = "ManagementServiceType";
class CManagementService
    : public xmlmodel::Kind<CManagementService, CService, ServiceType::ManagementService,
                            kManagementServiceType> {};

struct ServiceListTraits : xmlmodel::ListDefaults {
    using Base = CBaseConfig;
    using Item = CService;
    using Registry = xmlmodel::KindRegistry<CService, CManagementService>;
    // Same list pattern as clients, with a single registered service kind.
    static constexpr const char* kNodeName = "Services";
    static constexpr const char* kItemName = "Service";
    static constexpr xmlmodel::ListMode kMode = xmlmodel::ListMode::MarkSweep;
};
class CServiceList : public xmlmodel::NumberedList<CServiceList, ServiceListTraits> {};

}  // namespace VpCfg
