/*
 * Fans transport traffic out to registered packet-log sinks, and builds canonical transport URIs.
 * Sinks sit in one process-wide registry, held as weak pointers keyed by address, so registering
 * never extends a sink's life and a dead sink is pruned on the next delivery. The atomic active
 * flag lets callers skip the mutex when nobody listens. Canonical URIs keep only the transport
 * query keys, sorted, and for udp/tcp the host is replaced by its resolved IPv4 text.
 */
#include <arpa/inet.h>
#include <io/packet_log.h>
#include <netdb.h>
#include <netinet/in.h>
#include <ostra/uri.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <sstream>

namespace io {

SharedLog _shared_log;

void SharedLog::start(const std::shared_ptr<IPacketLog>& sink) {
    if (!sink) return;
    std::lock_guard<std::mutex> lock(_mutex);
    // Keyed by raw address, so starting the same sink twice leaves a single entry.
    _sinks[sink.get()] = sink;
    _active = true;
}

void SharedLog::stop(const std::shared_ptr<IPacketLog>& sink) {
    if (!sink) return;
    std::lock_guard<std::mutex> lock(_mutex);
    _sinks.erase(sink.get());
    _active = !_sinks.empty();
}

bool SharedLog::has_started(const std::shared_ptr<IPacketLog>& sink) const {
    if (!sink) return false;
    std::lock_guard<std::mutex> lock(_mutex);
    return _sinks.count(sink.get()) != 0;
}

void SharedLog::deliver(const std::string& name, const Packet& packet, bool inbound) {
    // The lock is held across every callback, which is why a sink must not call back into the
    // registry.
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto it = _sinks.begin(); it != _sinks.end();) {
        auto sink = it->second.lock();
        if (!sink) {
            it = _sinks.erase(it);
            continue;
        }
        if (inbound)
            sink->inbound(name, packet);
        else
            sink->outbound(name, packet);
        ++it;
    }
    // Recomputed because expired sinks may have been pruned above.
    _active = !_sinks.empty();
}

void SharedLog::inbound(const std::string& name, const Packet& packet) {
    if (active()) deliver(name, packet, true);
}

void SharedLog::outbound(const std::string& name, const Packet& packet) {
    if (active()) deliver(name, packet, false);
}

void log_start(const std::shared_ptr<IPacketLog>& sink) { _shared_log.start(sink); }

void log_stop(const std::shared_ptr<IPacketLog>& sink) { _shared_log.stop(sink); }

bool log_has_started(const std::shared_ptr<IPacketLog>& sink) {
    return _shared_log.has_started(sink);
}

void log_inbound(const std::string& name, const Packet& packet) {
    if (_shared_log.active()) _shared_log.deliver(name, packet, true);
}

void log_outbound(const std::string& name, const Packet& packet) {
    if (_shared_log.active()) _shared_log.deliver(name, packet, false);
}

namespace {

// In text order, so the result comes out sorted.
constexpr std::array<const char*, 13> transport_keys = {
    "baud", "charset", "charset_ignore", "checksum", "correction", "headers", "justify", "linesize",
    "sign", "tab",     "tabsize",        "ttl",      "update",
};

bool is_transport_key(const std::string& key) {
    return std::any_of(transport_keys.begin(), transport_keys.end(),
                       [&](const char* k) { return key == k; });
}

// The dotted IPv4 text of the host's first address, or the host unchanged.
std::string resolve_ipv4(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    // A host that does not resolve to IPv4 is returned unchanged rather than failing.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return host;
    std::string text = host;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family != AF_INET || !a->ai_addr) continue;
        char buffer[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, buffer, sizeof buffer)) text = buffer;
        // Only the first IPv4 entry is used; if its conversion fails, the host text stays.
        break;
    }
    freeaddrinfo(found);
    return text;
}

}  // namespace

std::string makeCanonicalQuery(const std::shared_ptr<const ostra::Uri>& uri) {
    if (!uri) return "";
    std::map<std::string, ostra::Uri::QueryValue> items;
    uri->for_each_query_item([&](const std::string& key, const ostra::Uri::QueryValue& value) {
        // Other keys are dropped. The map orders the keys, and a key met twice keeps the value
        // seen last: ttl=4&foo=1&baud=9600 gives baud=9600&ttl=4.
        if (is_transport_key(key)) items[key] = value;
    });
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += "&";
        out += ostra::encode_uri_component(item.first, true);
        // A key without a value is written bare, with no '='.
        if (item.second) out += "=" + ostra::encode_uri_component(*item.second, true);
    }
    return out;
}

std::shared_ptr<const ostra::Uri> make_canonical_uri(const std::shared_ptr<const ostra::Uri>& uri) {
    if (!uri) return nullptr;
    const std::string scheme = uri->scheme();
    const std::string host = uri->host();
    const std::string query = makeCanonicalQuery(uri);
    std::ostringstream text;
    if (scheme == "udp" || scheme == "tcp") {
        text << scheme << "://" << resolve_ipv4(host) << ":" << uri->port();
    } else if (scheme == "rs232") {
        // The device stays in the host, encoded, so the canonical form opens the same device;
        // device names are case-sensitive, so only the scheme is normalised.
        text << scheme << "://" << ostra::encode_uri_component(host, false);
    } else {
        // Scheme matching is exact, so any other spelling keeps the URI as given, query included.
        return uri;
    }
    if (!query.empty()) text << "?" << query;
    return ostra::make_uri(text.str());
}

void TestReceiver::openStream(unsigned long) { ++_open_streams; }

void TestReceiver::closeStream(unsigned long) { --_open_streams; }

long TestReceiver::recvStream(unsigned long, const Packet& packet) {
    _bytes_received += packet.size();
    return 0;
}

}  // namespace io
