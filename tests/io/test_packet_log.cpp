/*
 * Tests the process-wide packet log. Sinks added with log_start receive inbound and outbound calls
 * with the transport name, a duplicate start is ignored, and a sink that has expired without
 * log_stop is dropped at the next delivery. A SharedLog can itself be a sink of another log. The
 * file also checks makeCanonicalQuery, make_canonical_uri and the counting TestReceiver.
 */
#include <io/packet_log.h>
#include <ostra/uri.h>

#include <catch.hpp>
#include <string>
#include <vector>

namespace {

// Records direction, name and size, so that tests can compare whole sequences of entries.
struct RecordingSink : io::IPacketLog {
    std::vector<std::string> seen;
    void inbound(const std::string& name, const io::Packet& packet) override {
        seen.push_back("in " + name + " " + std::to_string(packet.size()));
    }
    void outbound(const std::string& name, const io::Packet& packet) override {
        seen.push_back("out " + name + " " + std::to_string(packet.size()));
    }
};

const unsigned char three[] = {1, 2, 3};

}  // namespace

TEST_CASE("packet log sinks: registration, delivery and dropping", "[packet_log]") {
    // Requires that no earlier case left a sink active, because _shared_log lives at namespace
    // scope and is shared by every case.
    REQUIRE_FALSE(io::_shared_log.active());
    auto sink = std::make_shared<RecordingSink>();

    io::log_inbound("nobody", io::Packet(three, 3));  // inactive: goes nowhere, no crash

    io::log_start(sink);
    // The second start of the same sink registers nothing new, as the single pair of entries below
    // shows.
    io::log_start(sink);
    CHECK(io::log_has_started(sink));
    CHECK(io::_shared_log.active());
    io::log_inbound("rs232://x", io::Packet(three, 3));
    io::log_outbound("rs232://x", io::Packet(three, 2));
    const std::vector<std::string> once{"in rs232://x 3", "out rs232://x 2"};  // one entry, not two
    CHECK(sink->seen == once);

    io::log_stop(sink);
    CHECK_FALSE(io::log_has_started(sink));
    CHECK_FALSE(io::_shared_log.active());
    // A stopped sink gets nothing, so seen stays at two entries.
    io::log_inbound("rs232://x", io::Packet(three, 3));
    CHECK(sink->seen.size() == 2);

    CHECK_FALSE(io::log_has_started(nullptr));
    // A null sink is never reported as started and is not registered.
    io::log_start(nullptr);
    CHECK_FALSE(io::_shared_log.active());
}

TEST_CASE("a sink destroyed without log_stop is dropped at the next delivery", "[packet_log]") {
    auto kept = std::make_shared<RecordingSink>();
    {
        auto gone = std::make_shared<RecordingSink>();
        io::log_start(gone);
        io::log_start(kept);
    }
    // This delivery finds the expired sink and drops it, and kept still gets exactly one entry.
    io::log_inbound("a", io::Packet(three, 1));
    CHECK(kept->seen == std::vector<std::string>(1, "in a 1"));
    io::log_stop(kept);
    CHECK_FALSE(io::_shared_log.active());

    {
        auto only = std::make_shared<RecordingSink>();
        io::log_start(only);
    }
    // active() still counts the expired sink, because nothing has pruned it yet. The outbound call
    // below does.
    CHECK(io::_shared_log.active());
    io::log_outbound("a", io::Packet(three, 1));
    CHECK_FALSE(io::_shared_log.active());
}

TEST_CASE("a shared log can be a sink of another and forwards while active", "[packet_log]") {
    auto inner = std::make_shared<io::SharedLog>();
    auto sink = std::make_shared<RecordingSink>();
    // The inner log forwards only because it has a started sink of its own.
    inner->start(sink);
    io::log_start(inner);
    io::log_inbound("n", io::Packet(three, 3));
    CHECK(sink->seen == std::vector<std::string>(1, "in n 3"));
    io::log_stop(inner);
}

TEST_CASE("canonical query keeps the transport keys, sorted and encoded", "[canonical]") {
    struct Row {
        const char* uri;
        const char* query;
    };
    // Only transport keys survive, so b and foo are dropped. Keys are case-sensitive, so Baud is
    // dropped too. Keys come out sorted, a key with no value stays bare, and a repeated key keeps
    // its last value. Values are re-encoded with + for a space, while an encoded slash stays
    // encoded.
    const Row rows[] = {
        {"rs232://x?update=1&baud=9600&foo=2&tab", "baud=9600&tab&update=1"},
        {"udp://h:1?b=2", ""},
        {"udp://h:1", ""},
        {"tcp://h:1?charset=utf%208", "charset=utf+8"},
        {"tcp://h:1?charset=utf+8", "charset=utf+8"},
        {"tcp://h:1?ttl=1&ttl=4", "ttl=4"},
        {"tcp://h:1?sign=a%2Fb", "sign=a%2Fb"},
        {"rs232://x?Baud=1", ""},
    };
    for (const auto& row : rows) {
        CAPTURE(row.uri);
        CHECK(io::makeCanonicalQuery(ostra::make_uri(row.uri)) == row.query);
    }
}

TEST_CASE("canonical transport URIs", "[canonical]") {
    struct Row {
        const char* uri;
        const char* canonical;
    };
    const Row rows[] = {
        {"tcp://localhost:2001?ttl=4&x=1", "tcp://127.0.0.1:2001?ttl=4"},
        {"UDP://127.0.0.1:5000", "udp://127.0.0.1:5000"},
        // Device names are case-sensitive; the device stays in the host so it still opens.
        {"rs232://%2fdev%2fttyS1?Baud=1", "rs232://%2Fdev%2FttyS1"},
        {"RS232://%2fdev%2fttyUSB0?baud=9600&x=1", "rs232://%2Fdev%2FttyUSB0?baud=9600"},
        {"rs232://S0", "rs232://S0"},
    };
    for (const auto& row : rows) {
        CAPTURE(row.uri);
        auto canonical = io::make_canonical_uri(ostra::make_uri(row.uri));
        REQUIRE(canonical);
        CHECK(canonical->text() == row.canonical);
    }

    auto upper = io::make_canonical_uri(ostra::make_uri("rs232://%2fdev%2fttyS1"));
    auto lower = io::make_canonical_uri(ostra::make_uri("rs232://%2fdev%2fttys1"));
    // The decoded host keeps its case, so two devices that differ only in case stay distinct.
    CHECK(upper->host() == "/dev/ttyS1");
    CHECK(lower->host() == "/dev/ttys1");
    // Canonical of canonical is the same text.
    CHECK(io::make_canonical_uri(upper)->text() == upper->text());

    auto ftp = ostra::make_uri("ftp://a/b");
    // A scheme with no transport returns the very same object, and a null URI gives null.
    CHECK(io::make_canonical_uri(ftp) == ftp);
    CHECK_FALSE(io::make_canonical_uri(nullptr));
    // A tcp URI without a port throws std::out_of_range.
    CHECK_THROWS_AS(io::make_canonical_uri(ostra::make_uri("tcp://127.0.0.1")),
                    const std::out_of_range&);
}

TEST_CASE("the counting receiver counts streams and bytes", "[packet_log]") {
    // open_streams is opens minus closes (2 − 1 = 1). bytes_received sums packet sizes (3 + 0 =
    // 3), and both calls return 0.
    io::TestReceiver receiver;
    receiver.openStream(0);
    receiver.openStream(3);
    receiver.closeStream(3);
    CHECK(receiver.recvStream(0, io::Packet(three, 3)) == 0);
    CHECK(receiver.recvStream(0, io::Packet(nullptr, 0, nullptr, 1)) == 0);
    CHECK(receiver.open_streams() == 1);
    CHECK(receiver.bytes_received() == 3);
}
