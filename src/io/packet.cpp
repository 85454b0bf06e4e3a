/*
 * Implements packets and the microsecond clock they are stamped with, and installs a SIGPIPE
 * handler that does nothing. Packets built from raw pointers wrap them in a shared pointer whose
 * deleter does nothing, so one member type holds both borrowed and owned bytes. copy() turns
 * either kind into a packet that owns a malloc'ed block.
 */
#include <io/packet.h>
#include <io/transport.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace ykr {

long steady_now() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // Nanoseconds divided by 1000, so 2,500,000 ns gives 2500 microseconds.
    return static_cast<long>(ns.count() / 1000);
}

}  // namespace ykr

namespace io {

namespace {
const std::shared_ptr<const unsigned char> borrow(const unsigned char* bytes) {
    // The empty deleter leaves the bytes to their owner, so dropping the last reference frees
    // nothing.
    return std::shared_ptr<const unsigned char>(bytes, [](const unsigned char*) {});
}
}  // namespace

Packet::Packet(std::shared_ptr<const unsigned char> buffer, unsigned long size,
               std::string content_type, std::shared_ptr<const ostra::Uri> source, long timestamp)
    : _buffer(std::move(buffer)),
      _content_type(std::move(content_type)),
      _size(size),
      _timestamp(timestamp),
      _source(std::move(source)) {}

Packet::Packet(const unsigned char* bytes, unsigned long size)
    : Packet(bytes ? borrow(bytes) : nullptr, size, octet_stream, nullptr, 0) {}

Packet::Packet(const unsigned char* bytes, unsigned long size,
               const std::shared_ptr<const ostra::Uri>& source, long timestamp)
    : Packet(bytes ? borrow(bytes) : nullptr, size, octet_stream, source, timestamp) {}

std::shared_ptr<Packet> Packet::copy() const {
    if (!_buffer || _size == 0) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(_size));
    if (!block) return nullptr;
    std::memcpy(block, _buffer.get(), _size);
    std::shared_ptr<const unsigned char> owned(
        block, [](const unsigned char* p) { std::free(const_cast<unsigned char*>(p)); });
    return std::make_shared<Packet>(std::move(owned), _size, _content_type, _source, _timestamp);
}

long Packet::now() { return ykr::steady_now(); }

}  // namespace io

namespace QorPlr {

namespace {
// With this handler installed in place of the default action, a write to a peer that has gone
// fails with EPIPE instead of ending the process.
extern "C" void sigpipe_handler(int) {}
}  // namespace

void registerSigpipeHandler() { std::signal(SIGPIPE, sigpipe_handler); }

}  // namespace QorPlr
