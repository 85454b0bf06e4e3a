/*
 * Checks io::Packet: borrowing raw bytes versus copy() owning them, when copy() gives nothing,
 * what counts as an idle tick, and that the packet clock never goes backwards. It also checks that
 * the SIGPIPE handler turns a write to a closed socket into an EPIPE error instead of ending the
 * process.
 */
#include <io/packet.h>
#include <io/transport.h>
#include <ostra/uri.h>
#include <sys/socket.h>
#include <unistd.h>

#include <catch.hpp>
#include <cerrno>
#include <cstring>
#include <string>

TEST_CASE("a packet over raw bytes borrows them, copy() owns its own", "[packet]") {
    unsigned char bytes[] = {'a', 'b', 'c'};
    auto source = ostra::make_uri("udp://127.0.0.1:5000");
    io::Packet borrowed(bytes, 3, source, 5);
    REQUIRE(borrowed.data() == bytes);
    CHECK(borrowed.content_type() == "application/octet-stream");

    // copy() allocates its own storage and carries over the size, timestamp, source and content
    // type. The later write to bytes[0] therefore does not show in the copy.
    auto copy = borrowed.copy();
    REQUIRE(copy);
    CHECK(copy->data() != bytes);
    CHECK(copy->size() == 3);
    CHECK(copy->timestamp() == 5);
    CHECK(copy->source() == source);
    CHECK(copy->content_type() == borrowed.content_type());
    bytes[0] = 'z';
    CHECK(std::string(reinterpret_cast<const char*>(copy->data()), copy->size()) == "abc");

    // Dropping a borrowing packet leaves the caller's bytes alone (ASan would catch a free).
    {
        io::Packet gone(bytes, 3);
        CHECK(gone.timestamp() == 0);
        CHECK_FALSE(gone.source());
    }
    CHECK(bytes[1] == 'b');
}

TEST_CASE("copy() of a packet without bytes is empty", "[packet]") {
    unsigned char byte = 1;
    // Size 0 makes copy() return null, even when a data pointer is given.
    CHECK_FALSE(io::Packet(&byte, 0).copy());
    CHECK_FALSE(io::Packet(nullptr, 0, nullptr, io::Packet::now()).copy());
}

TEST_CASE("an idle tick is size 0 without bytes or source", "[packet]") {
    unsigned char byte = 1;
    // An idle tick needs all three: size 0, no data and no source.
    CHECK(io::Packet(nullptr, 0, nullptr, 7).is_idle_tick());
    CHECK_FALSE(io::Packet(&byte, 1, nullptr, 7).is_idle_tick());
    // An empty datagram carries its sender, so it is no tick.
    CHECK_FALSE(io::Packet(nullptr, 0, ostra::make_uri("udp://127.0.0.1:1"), 7).is_idle_tick());
}

TEST_CASE("the packet clock never goes backwards", "[packet]") {
    // Successive now() values may repeat but never fall.
    long last = io::Packet::now();
    for (int i = 0; i < 1000; ++i) {
        const long now = io::Packet::now();
        REQUIRE(now >= last);
        last = now;
    }
    CHECK(ykr::steady_now() >= last);
}

TEST_CASE("with the SIGPIPE handler a write to a vanished peer fails with EPIPE", "[packet]") {
    // A signal handler applies to the whole process, so it is still in force for later cases.
    QorPlr::registerSigpipeHandler();
    int pair[2];
    REQUIRE(socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0);
    ::close(pair[1]);
    const char byte = 'x';
    // send() without MSG_NOSIGNAL: only the handler keeps the process alive here.
    CHECK(::send(pair[0], &byte, 1, 0) == -1);
    // The failed send sets errno to EPIPE, which the caller can check instead of being signalled.
    CHECK(errno == EPIPE);
    ::close(pair[0]);
}
