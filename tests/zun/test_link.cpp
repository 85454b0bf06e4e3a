/*
 * Tests zun_client as the receiving side of a transport. recvStream cuts arriving bytes into
 * frames from '[' to ']', and a bounded queue keeps the newest of them. take_reply waits up to a
 * time-out and returns the newest frame, emptying the queue. Opening goes through a
 * transport_factory, which gets the link itself as receiver. The client then waits out a settle
 * time and drops whatever arrives meanwhile. The counting transport and factory record how often
 * they are asked, opened and closed, so the tests can check retries and reuse.
 */
#include <io/packet.h>
#include <io/transport.h>
#include <ostra/uri.h>
#include <zun/link.h>

#include <atomic>
#include <catch.hpp>
#include <chrono>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string read_all(const std::shared_ptr<std::istream>& in) {
    return in ? std::string(std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>())
              : "<none>";
}

// Feeds the bytes as one packet on stream 0, as a transport would; the returned count is not
// checked here.
void deliver(io::IReceiver& receiver, const std::string& bytes) {
    receiver.recvStream(
        0, io::Packet(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// A transport that only counts; its open result is chosen by the test.
class counting_transport : public io::ITransport {
public:
    // opened refers to the factory's atomic counter, which another thread polls in the settle
    // test.
    counting_transport(bool opens, std::atomic<int>& opened) : opens(opens), opened(opened) {}
    bool open() override {
        ++opened;
        // throws is set by the factory after construction and is checked before opens, so a
        // throwing transport counts the attempt but never reports success.
        if (throws) throw std::out_of_range("no device");
        return opens;
    }
    void close() override { ++closes; }
    bool is_multicast() const override { return false; }
    long send(const io::Packet& p) override { return static_cast<long>(p.size()); }
    std::shared_ptr<const ostra::Uri> binding() const override { return nullptr; }

    const bool opens;
    bool throws = false;
    std::atomic<int>& opened;
    int closes = 0;
};

class counting_factory : public zun::transport_factory {
public:
    std::shared_ptr<io::ITransport> make_transport(
        const std::shared_ptr<const ostra::Uri>&,
        const std::shared_ptr<io::IReceiver>& receiver) override {
        ++made;
        last_receiver = receiver;
        // With make false, made still counts the request, which lets the tests see that the link
        // asks again on each open.
        if (!make) return nullptr;
        last = std::make_shared<counting_transport>(opens, opened);
        last->throws = throws;
        return last;
    }

    bool make = true;
    bool opens = true;
    bool throws = false;
    int made = 0;
    std::atomic<int> opened{0};
    std::shared_ptr<counting_transport> last;
    // Held weakly, so lock() yields the link only while the link is still alive.
    std::weak_ptr<io::IReceiver> last_receiver;
};

// The factory defaults to null for tests that only feed bytes and never open. settle is the pause
// open makes after the transport has opened.
std::shared_ptr<zun::zun_client> make_link(
    const std::shared_ptr<zun::transport_factory>& factory = nullptr,
    std::chrono::milliseconds settle = 0ms) {
    return std::make_shared<zun::zun_client>(ostra::make_uri("mock://127.0.0.1/"), factory, settle);
}

}  // namespace

// '[' always starts a new frame and drops any unfinished one, and ']' outside a frame is ignored.
// A frame that grows past 5000 bytes is dropped, and bytes up to the next '[' are skipped, so the
// following frame still arrives. take_reply returns only the newest queued frame and empties the
// queue.
TEST_CASE("received bytes are cut into reply frames", "[link]") {
    const std::string noise(5000, 'x');
    const struct {
        const char* name;
        std::vector<std::string> packets;
        std::size_t frames;
        const char* newest;
    } rows[] = {
        {"split over two packets", {"[AY00,", "8F/FF]"}, 1, "[AY00,8F/FF]"},
        {"two frames in noise", {"xx[AY00,8F/FF]yy[AN00,8F/F4]"}, 2, "[AN00,8F/F4]"},
        {"unfinished frame replaced", {"[AB[AY00,8F/FF]"}, 1, "[AY00,8F/FF]"},
        {"stray end and one byte at a time",
         {"]", "[", "A", "Y00,8F/FF", "]", "]"},
         1,
         "[AY00,8F/FF]"},
        {"no end yet", {"[AY00,8F/FF"}, 0, "<none>"},
        {"empty packet in between", {"[AY00,8F/FF", "", "]"}, 1, "[AY00,8F/FF]"},
        {"over-long frame dropped", {"[" + noise, "]"}, 0, "<none>"},
        {"resync after over-long frame", {"[" + noise + "]", "[AN00,8F/F4]"}, 1, "[AN00,8F/F4]"},
        {"noise without start", {noise + "]"}, 0, "<none>"},
    };
    for (const auto& row : rows) {
        CAPTURE(row.name);
        auto link = make_link();
        for (const auto& p : row.packets)
            CHECK(link->recvStream(0, io::Packet(reinterpret_cast<const unsigned char*>(p.data()),
                                                 p.size())) == 0);
        CHECK(link->queued() == row.frames);
        CHECK(read_all(link->take_reply(0ms)) == row.newest);
        CHECK(link->queued() == 0);
    }
}

// A packet with no data and only a timestamp neither ends nor discards the frame in progress.
TEST_CASE("an idle tick changes nothing", "[link]") {
    auto link = make_link();
    deliver(*link, "[AY00,");
    CHECK(link->recvStream(0, io::Packet(nullptr, 0, nullptr, io::Packet::now())) == 0);
    deliver(*link, "8F/FF]");
    CHECK(read_all(link->take_reply(0ms)) == "[AY00,8F/FF]");
}

// max_queued_replies + 11 frames arrive in one packet. The queue keeps only the limit and drops
// the oldest, so the final Y frame is the one take_reply returns.
TEST_CASE("the reply queue keeps only the newest frames", "[link]") {
    auto link = make_link();
    std::string burst;
    for (std::size_t i = 0; i < zun::zun_client::max_queued_replies + 10; ++i)
        burst += "[AN00,8F/F4]";
    burst += "[AY00,8F/FF]";
    deliver(*link, burst);
    CHECK(link->queued() == zun::zun_client::max_queued_replies);
    CHECK(read_all(link->take_reply(0ms)) == "[AY00,8F/FF]");
}

TEST_CASE("waiting for a reply", "[link]") {
    auto link = make_link();

    // With nothing queued, take_reply blocks for the whole time-out and then returns null.
    SECTION("nothing comes: the wait lasts the time-out") {
        const auto start = std::chrono::steady_clock::now();
        CHECK(link->take_reply(50ms) == nullptr);
        CHECK(std::chrono::steady_clock::now() - start >= 50ms);
    }
    // take_reply wakes when recvStream on another thread queues a frame; the 4000 ms bound only
    // shows it did not wait out the full 5000 ms.
    SECTION("a frame from another thread ends the wait early") {
        std::thread peer([&] {
            std::this_thread::sleep_for(20ms);
            deliver(*link, "[AY00,8F/FF]");
        });
        const auto start = std::chrono::steady_clock::now();
        CHECK(read_all(link->take_reply(5000ms)) == "[AY00,8F/FF]");
        CHECK(std::chrono::steady_clock::now() - start < 4000ms);
        peer.join();
    }
    SECTION("clearing drops what is queued") {
        deliver(*link, "[AY00,8F/FF]");
        link->clear_replies();
        CHECK(link->take_reply(0ms) == nullptr);
    }
}

TEST_CASE("opening the link", "[link]") {
    auto factory = std::make_shared<counting_factory>();

    // A failed make_transport is not remembered: each open asks the factory again.
    SECTION("no transport for the URI: fails, and asks again next time") {
        factory->make = false;
        auto link = make_link(factory);
        CHECK_FALSE(link->open());
        CHECK_FALSE(link->open());
        CHECK(factory->made == 2);
        CHECK_FALSE(link->opened());
    }
    // The transport that failed to open stays as get_transport until the next open, which makes a
    // new one instead of retrying it.
    SECTION("a transport that does not open is replaced by the next attempt") {
        factory->opens = false;
        auto link = make_link(factory);
        CHECK_FALSE(link->open());
        auto first = factory->last;
        CHECK(link->get_transport() == first);
        CHECK_FALSE(link->open());
        CHECK(link->get_transport() != first);
        CHECK(factory->made == 2);
    }
    // The exception from the transport's open does not escape open(); the link stays closed and a
    // later attempt can succeed.
    SECTION("a transport that throws on opening counts as not opened") {
        factory->throws = true;
        auto link = make_link(factory);
        CHECK_FALSE(link->open());
        CHECK_FALSE(link->opened());
        factory->throws = false;
        CHECK(link->open());
    }
    // open waits out the 30 ms settle time before returning, and the factory receives the link
    // itself as receiver. A second open on an open link makes no new transport. close closes the
    // transport once and drops it.
    SECTION("an open link is not opened again; the link is the transport's receiver") {
        auto link = make_link(factory, 30ms);
        const auto start = std::chrono::steady_clock::now();
        CHECK(link->open());
        CHECK(std::chrono::steady_clock::now() - start >= 30ms);
        CHECK(factory->last_receiver.lock() == link);
        CHECK(link->open());
        CHECK(factory->made == 1);

        auto transport = factory->last;
        link->close();
        CHECK(transport->closes == 1);
        CHECK_FALSE(link->opened());
        CHECK(link->get_transport() == nullptr);
    }
    // The peer waits until the transport has been opened, then delivers 20 ms into the 1000 ms
    // settle time. open still returns true, and the frame is not queued.
    SECTION("what arrives while the line settles is dropped") {
        auto link = make_link(factory, 1000ms);
        std::atomic<bool> delivered{false};
        std::thread peer([&] {
            while (factory->opened == 0) std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(20ms);
            deliver(*link, "[AY00,8F/FF]");
            delivered = true;
        });
        CHECK(link->open());
        peer.join();
        CHECK(delivered);
        CHECK(link->queued() == 0);
    }
}
