// Controller replies: the link's reassembly of frames from packets cut anywhere, with idle
// ticks between them, then the reply decoder and the error-status text on what comes out.
//
// Input: one byte n, then n cut lengths (0 is an idle tick), then the bytes of the line.
#include <io/packet.h>
#include <zun/frame.h>
#include <zun/link.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "fuzz_check.h"

namespace {

void decode(const std::shared_ptr<std::istream>& frame) {
    const std::string text((std::istreambuf_iterator<char>(*frame)),
                           std::istreambuf_iterator<char>());
    FUZZ_CHECK(text.size() >= 2 && text.front() == '[' && text.back() == ']');
    FUZZ_CHECK(text.size() <= zun::zun_client::max_frame_size);
    auto reply = zun::decode_response(std::make_shared<std::istringstream>(text));
    if (!reply) return;
    (void)reply->is_good(), (void)reply->address(), (void)reply->has_error();
    (void)reply->has_checksum_error(), (void)reply->potential_hardware_error();
    zun::error_status status;
    status.flags = zun::String2Hex(reply->data);
    const std::string described = status.to_string();
    FUZZ_CHECK(!described.empty() && described.back() == ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t cuts = std::min<std::size_t>(data[0], size - 1);
    const std::uint8_t* cut = data + 1;
    const std::uint8_t* line = cut + cuts;
    std::size_t left = size - 1 - cuts;

    auto link = std::make_shared<zun::zun_client>(nullptr, nullptr, std::chrono::milliseconds(0));
    for (std::size_t i = 0; i <= cuts; ++i) {
        if (i < cuts && cut[i] == 0) {
            link->recvStream(0, io::Packet(nullptr, 0));
        } else {
            const std::size_t n = i < cuts ? std::min<std::size_t>(cut[i], left) : left;
            link->recvStream(0, io::Packet(line, n));
            line += n;
            left -= n;
        }
        FUZZ_CHECK(link->queued() <= zun::zun_client::max_queued_replies);
        // Only when a frame is there: waiting even 0 ms costs a system call.
        if (link->queued() > 0) {
            auto frame = link->take_reply(std::chrono::milliseconds(0));
            FUZZ_CHECK(frame != nullptr);
            decode(frame);
        }
    }

    // The decoder also meets bytes that never passed the reassembly.
    const std::string raw(reinterpret_cast<const char*>(data), size);
    if (auto reply = zun::decode_response(std::make_shared<std::istringstream>(raw)))
        (void)reply->is_good();
    zun::error_status status;
    if (size >= 4) std::memcpy(&status.flags, data, sizeof status.flags);
    FUZZ_CHECK(!status.to_string().empty());
    (void)zun::String2Hex(raw);
    return 0;
}
