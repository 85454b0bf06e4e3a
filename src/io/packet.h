#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace ostra {
class Uri;
}

namespace ykr {

// Steady-clock time in microseconds since an arbitrary epoch; only differences mean anything.
long steady_now();

}  // namespace ykr

namespace io {

// One unit of bytes crossing a transport. A packet made from a raw pointer does not own its
// bytes: the caller keeps them alive while the packet lives. Receivers get packets by const
// reference for the duration of the callback only; copy() is the owning form.
class Packet {
public:
    Packet(std::shared_ptr<const unsigned char> buffer, unsigned long size,
           std::string content_type, std::shared_ptr<const ostra::Uri> source, long timestamp);
    Packet(const unsigned char* bytes, unsigned long size);
    Packet(const unsigned char* bytes, unsigned long size,
           const std::shared_ptr<const ostra::Uri>& source, long timestamp);

    const unsigned char* data() const { return _buffer.get(); }
    const std::shared_ptr<const unsigned char>& buffer() const { return _buffer; }
    const std::string& content_type() const { return _content_type; }
    unsigned long size() const { return _size; }
    long timestamp() const { return _timestamp; }
    const std::shared_ptr<const ostra::Uri>& source() const { return _source; }

    // A size-0 packet with no bytes and no source: nothing arrived.
    bool is_idle_tick() const { return _size == 0 && !_buffer && !_source; }

    // A packet that owns a malloc'ed copy of the bytes; empty for a packet without bytes.
    std::shared_ptr<Packet> copy() const;

    static long now();

    static constexpr const char* octet_stream = "application/octet-stream";

private:
    std::shared_ptr<const unsigned char> _buffer;
    std::string _content_type;
    unsigned long _size;
    long _timestamp;
    std::shared_ptr<const ostra::Uri> _source;
};

}  // namespace io
