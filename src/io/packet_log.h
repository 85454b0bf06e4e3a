#pragma once

#include <io/packet.h>
#include <io/transport.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ostra {
class Uri;
}

namespace io {

// A sink that watches the traffic of every transport. The packet is valid during the call only.
// A sink must not register, unregister or deliver from inside its callback.
class IPacketLog {
public:
    virtual ~IPacketLog() = default;
    virtual void inbound(const std::string& name, const Packet& packet) = 0;
    virtual void outbound(const std::string& name, const Packet& packet) = 0;
};

// Registry of sinks. Transports test active() first, so an unwatched process never takes the
// mutex; a packet offered while a sink is being registered may or may not reach it.
class SharedLog : public IPacketLog {
public:
    SharedLog() = default;
    SharedLog(const SharedLog&) = delete;
    SharedLog& operator=(const SharedLog&) = delete;

    bool active() const { return _active.load(); }

    void start(const std::shared_ptr<IPacketLog>& sink);
    void stop(const std::shared_ptr<IPacketLog>& sink);
    bool has_started(const std::shared_ptr<IPacketLog>& sink) const;

    // Calls every live sink in registration-key order; drops sinks that are gone.
    void deliver(const std::string& name, const Packet& packet, bool inbound);

    void inbound(const std::string& name, const Packet& packet) override;
    void outbound(const std::string& name, const Packet& packet) override;

private:
    std::atomic<bool> _active{false};
    mutable std::mutex _mutex;  // guards _sinks
    std::map<IPacketLog*, std::weak_ptr<IPacketLog>> _sinks;
};

extern SharedLog _shared_log;

void log_start(const std::shared_ptr<IPacketLog>& sink);
void log_stop(const std::shared_ptr<IPacketLog>& sink);
bool log_has_started(const std::shared_ptr<IPacketLog>& sink);
void log_inbound(const std::string& name, const Packet& packet);
void log_outbound(const std::string& name, const Packet& packet);

// Only the transport keys of the query, sorted and encoded; "" when none is left.
std::string makeCanonicalQuery(const std::shared_ptr<const ostra::Uri>& uri);

// One normal form per transport URI: "udp"/"tcp" with a resolved IPv4 host and explicit port,
// "rs232" with the decoded device; any other scheme comes back as the same object.
std::shared_ptr<const ostra::Uri> make_canonical_uri(const std::shared_ptr<const ostra::Uri>& uri);

// Counts streams and bytes; for self-checks.
class TestReceiver : public IReceiver {
public:
    void openStream(unsigned long id) override;
    void closeStream(unsigned long id) override;
    long recvStream(unsigned long id, const Packet& packet) override;

    int open_streams() const { return _open_streams.load(); }
    std::uint64_t bytes_received() const { return _bytes_received.load(); }

private:
    std::atomic<int> _open_streams{0};
    std::atomic<std::uint64_t> _bytes_received{0};
};

}  // namespace io
