/*
 * Tests client_impl's framing, reply parsing, retries and reply matching without a device.
 * scripted_factory hands the client a scripted_transport, which records every frame and pushes the
 * next scripted answer into the client's receiver before send returns. An empty script answers
 * with ack, and the silence marker delivers nothing, so the client times out. Tests queue answers
 * through rig::answer before calling a command, and they build expected frames with framed and
 * data_reply.
 */
#include <io/packet.h>
#include <io/transport.h>
#include <ostra/log.h>
#include <ostra/logger.h>
#include <ostra/uri.h>
#include <zun/client_impl.h>
#include <zun/link.h>

#include <atomic>
#include <catch.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fake_image.h"
#include "fixtures/log_capture.h"

namespace {

using namespace std::chrono_literals;

const std::string ack = "[AY00,8F/FF]";
const std::string nack = "[AN00,8F/F4]";
// A script marker, not a frame: the transport never delivers it.
const std::string silence = "<silence>";

// A reply frame carrying data, with its checksum worked out here.
std::string data_reply(const std::string& data, char yn = 'Y') {
    // data_reply("17") frames the body "[AY00,00:17" and then appends "/", the low byte of the
    // body's byte sum as two uppercase hex digits, and "]". Passing yn 'N' gives a refusal that
    // carries data.
    std::string body = std::string("[A") + yn + "00,00:" + data;
    unsigned sum = 0;
    for (unsigned char c : body) sum += c;
    char tail[8];
    std::snprintf(tail, sizeof tail, "/%02X]", sum & 0xFF);
    return body + tail;
}

std::string framed(const std::string& text) {
    // The same builder the client uses. The debug case shows how it frames "!sb000":
    // "[0A!sb000/52]".
    const auto bytes = zun::client_impl::build_command(text, '0', 'A');
    return {bytes.begin(), bytes.end()};
}

// Answers each request on the sending thread with the next scripted answer (an acknowledgement
// when the script is empty) and records what was sent.
class scripted_transport : public io::ITransport {
public:
    explicit scripted_transport(std::weak_ptr<io::IReceiver> receiver)
        : receiver(std::move(receiver)) {}

    bool open() override { return true; }
    void close() override {}
    bool is_multicast() const override { return false; }
    std::shared_ptr<const ostra::Uri> binding() const override { return nullptr; }

    // The answer goes in on the caller's thread, so the client receives it before send returns.
    // short_by makes the returned count fall short of the packet size.
    long send(const io::Packet& p) override {
        sent.emplace_back(reinterpret_cast<const char*>(p.data()), p.size());
        std::string answer = ack;
        if (!script.empty()) {
            answer = script.front();
            script.pop_front();
        }
        if (answer != silence)
            if (auto r = receiver.lock())
                r->recvStream(0, io::Packet(reinterpret_cast<const unsigned char*>(answer.data()),
                                            answer.size()));
        return static_cast<long>(p.size()) - short_by;
    }

    std::weak_ptr<io::IReceiver> receiver;
    std::deque<std::string> script;
    std::vector<std::string> sent;
    long short_by = 0;
};

class scripted_factory : public zun::transport_factory {
public:
    std::shared_ptr<io::ITransport> make_transport(
        const std::shared_ptr<const ostra::Uri>&,
        const std::shared_ptr<io::IReceiver>& receiver) override {
        // made counts every call, failed ones included. When available is false the client gets no
        // transport.
        ++made;
        if (!available) return nullptr;
        // Keeps the latest transport so tests can script it. rig::line() only works once one has
        // been made.
        line = std::make_shared<scripted_transport>(receiver);
        return line;
    }

    bool available = true;
    int made = 0;
    std::shared_ptr<scripted_transport> line;
};

struct rig {
    // Building the client already asks the factory for a transport once; the unopenable-link case
    // relies on this.
    explicit rig(int retries = 2, int timeout_ms = 20, bool available = true) {
        factory->available = available;
        client = std::make_shared<zun::client_impl>(ostra::make_uri("mock://127.0.0.1/"), factory,
                                                    timeout_ms, retries, 0ms);
    }
    scripted_transport& line() { return *factory->line; }
    void answer(const std::string& frame) { line().script.push_back(frame); }

    std::shared_ptr<scripted_factory> factory = std::make_shared<scripted_factory>();
    std::shared_ptr<zun::client_impl> client;
};

}  // namespace

TEST_CASE("every command goes out as its text in one frame", "[client]") {
    const std::string pixels = "\xC9\xC9\xC0\xC0\xE4\xE4\xE4\xE4\xC0\xC0\xC0\xC0\xE4\xE4\xE4\xE4";
    // The 16 x 2 size appears as 016,002 in the expected text, and the pixel bytes go through
    // unchanged between < and >.
    const auto img = std::make_shared<fake_image>(16, 2, pixels);
    using zun::client_impl;
    const struct {
        const char* name;
        std::function<void(client_impl&)> call;
        std::string text;
    } rows[] = {
        {"query_version", [](client_impl& c) { c.query_version(); }, "!?v"},
        {"query_display_configuration", [](client_impl& c) { c.query_display_configuration(); },
         "!?z"},
        {"query_led_fail_cnt", [](client_impl& c) { c.query_led_fail_cnt(); }, "!?e"},
        {"query_error_status", [](client_impl& c) { c.query_error_status(); }, "!?h"},
        {"set_auto_brightness", [](client_impl& c) { c.set_auto_brightness(); }, "!sb000"},
        {"set_brightness", [](client_impl& c) { c.set_brightness(50); }, "!sb050"},
        {"set_brightness wide", [](client_impl& c) { c.set_brightness(1000); }, "!sb1000"},
        {"set_test_pattern", [](client_impl& c) { c.set_test_pattern(3); }, "!tp3"},
        {"reboot", [](client_impl& c) { c.reboot(); }, "!zb"},
        {"query_brightness_level", [](client_impl& c) { c.query_brightness_level(); }, "!?b"},
        {"query_brightness_setting", [](client_impl& c) { c.query_brightness_setting(); }, "!rb"},
        {"test_leds", [](client_impl& c) { c.test_leds(); }, "!tl"},
        {"mode_select", [](client_impl& c) { c.mode_select(5); }, "!m5"},
        {"clear_display", [](client_impl& c) { c.clear_display(); }, "!cd"},
        {"clear_line", [](client_impl& c) { c.clear_line(3); }, "!cl03"},
        {"clear_page", [](client_impl& c) { c.clear_page(7); }, "!pd007"},
        {"send_text", [](client_impl& c) { c.send_text("HELLO", 5); }, "!kt005<HELLO>"},
        {"store_image", [&](client_impl& c) { c.store_image(img, 4); },
         "!kg004,016,002<" + pixels + ">"},
        {"store_page",
         [](client_impl& c) {
             // The pieces come out in id order, with each duration in 16 ms units. 1000 ms gives
             // 062 and 5000 ms gives 312. 20000 ms gives 1250, split into 999 plus 251 because one
             // piece holds at most 999. In the rows below, 15984 ms fills exactly 999 and 40000 ms
             // splits into 999, 999 and 502.
             c.store_page(1, {entry(2, 5000), entry(3, 20000), entry(1, 1000)});
         },
         "!ps01!m5!dl01jpL<>!df001!dr062!df002!dr312!df003!dr999!dr251"},
        {"store_page longest single piece",
         [](client_impl& c) { c.store_page(2, {entry(7, 15984)}); },
         "!ps02!m5!dl01jpL<>!df007!dr999"},
        {"store_page beyond two pieces", [](client_impl& c) { c.store_page(2, {entry(7, 40000)}); },
         "!ps02!m5!dl01jpL<>!df007!dr999!dr999!dr502"},
        {"display_line", [](client_impl& c) { c.display_line(2, zun::justify::center, 1); },
         "!lc02!dl02jpC*001"},
        {"display_line left", [](client_impl& c) { c.display_line(12, zun::justify::left, 10); },
         "!lc12!dl12jpL*010"},
        {"display_line unknown justification",
         [](client_impl& c) { c.display_line(2, static_cast<zun::justify>(7), 1); },
         "!lc02!dl02jp*001"},
        {"display_all_pages", [](client_impl& c) { c.display_all_pages(); }, "!pl*"},
        {"display_pages",
         [](client_impl& c) {
             // Page numbers are written as two digits and joined by commas; display_all_pages
             // sends * instead.
             c.display_pages({1, 2, 3});
         },
         "!pl01,02,03"},
        {"display_page", [](client_impl& c) { c.display_page(4); }, "!pl04"},
        {"display_image", [&](client_impl& c) { c.display_image(img, 10); },
         "!pd010!kg010,016,002<" + pixels + ">!ps10!m5!dl01jpL<>!df010!dr062!pl10"},
    };
    // A fresh rig for each row makes the command the only frame on its transport. display_image
    // also goes out as one frame that combines the clear, store, page and show texts.
    for (const auto& row : rows) {
        CAPTURE(row.name);
        rig r;
        row.call(*r.client);
        REQUIRE(r.line().sent.size() == 1);
        CHECK(r.line().sent[0] == framed(row.text));
    }
}

// An empty page list, no entries, a null entry or a null image each make the command return false
// before anything is framed.
TEST_CASE("commands with nothing to send refuse without a frame", "[client]") {
    rig r;
    CHECK_FALSE(r.client->display_pages({}));
    CHECK_FALSE(r.client->store_page(1, {}));
    CHECK_FALSE(r.client->store_page(1, {entry(1, 1000), nullptr}));
    CHECK_FALSE(r.client->store_image(nullptr, 1));
    CHECK_FALSE(r.client->display_image(nullptr, 1));
    CHECK(r.line().sent.empty());
}

// ack makes a command true; a refusal, with or without data, makes it false.
TEST_CASE("acknowledged commands report the controller's answer", "[client]") {
    rig r;
    CHECK(r.client->set_auto_brightness());
    r.answer(nack);
    CHECK_FALSE(r.client->set_brightness(20));
    r.answer(data_reply("1", 'N'));
    CHECK_FALSE(r.client->reboot());
}

TEST_CASE("version replies", "[client]") {
    const struct {
        std::string answer;
        const char* version;
    } rows[] = {
        {"[AY00,00:0334,0026/d9]", "v0334.0026"},
        {data_reply("0334"), ""},
        {data_reply("1,2,3"), "v1.2"},
        {data_reply(" 1 , 2 "), "v1.2"},
        {ack, ""},
        {nack, ""},
        {data_reply("1,2", 'N'), ""},
    };
    // With at least two comma-separated fields, the result is "v" plus the first two joined by a
    // dot, with blanks trimmed and any third field dropped. A single field, no data or a refusal
    // gives an empty string.
    for (const auto& row : rows) {
        CAPTURE(row.answer);
        rig r;
        r.answer(row.answer);
        CHECK(r.client->query_version() == row.version);
    }
}

TEST_CASE("display configuration replies", "[client]") {
    const struct {
        std::string answer;
        bool present;
        int width, height;
        zun::technology color;
        int faces;
    } rows[] = {
        {"[AY00,00:0192,0032,C,DD/FB]", true, 192, 32, zun::technology::tri, 2},
        {data_reply("96,16,M,SD"), true, 96, 16, zun::technology::mono, 1},
        {data_reply("96,16,m,dd"), true, 96, 16, zun::technology::tri, 1},
        {data_reply("96,16,M,DD,extra"), true, 96, 16, zun::technology::mono, 2},
        {data_reply("96,16,M"), false, 0, 0, zun::technology::tri, 0},
        {ack, false, 0, 0, zun::technology::tri, 0},
        {nack, false, 0, 0, zun::technology::tri, 0},
    };
    // The fields are width, height, colour and faces. M gives mono and any other letter, lowercase
    // m included, gives tri. DD gives 2 faces and other text gives 1. Fewer than four fields, a
    // bare ack or a refusal gives null.
    for (const auto& row : rows) {
        CAPTURE(row.answer);
        rig r;
        r.answer(row.answer);
        const auto dc = r.client->query_display_configuration();
        REQUIRE((dc != nullptr) == row.present);
        if (!dc) continue;
        CHECK(dc->width == row.width);
        CHECK(dc->height == row.height);
        CHECK(dc->color == row.color);
        CHECK(dc->faces == row.faces);
    }
}

TEST_CASE("numeric replies", "[client]") {
    using zun::client_impl;
    const struct {
        const char* name;
        int (client_impl::*query)();
        std::string answer;
        int value;
    } rows[] = {
        {"led fail count", &client_impl::query_led_fail_cnt, "[AY00,00:00181/15]", 181},
        {"brightness level", &client_impl::query_brightness_level, "[AY00,00:023/B0]", 23},
        {"brightness setting", &client_impl::query_brightness_setting, "[AY00,00:042/B1]", 42},
        {"leading blanks, trailing text", &client_impl::query_brightness_setting,
         data_reply("  42x"), 42},
        {"sign", &client_impl::query_brightness_level, data_reply("-5"), -5},
        {"no digits", &client_impl::query_led_fail_cnt, data_reply("abc"), 0},
        {"empty", &client_impl::query_led_fail_cnt, data_reply(""), 0},
        {"acknowledgement without data", &client_impl::query_led_fail_cnt, ack, 0},
        {"refusal", &client_impl::query_brightness_level, nack, 0},
        {"refusal with data", &client_impl::query_brightness_level, data_reply("77", 'N'), 0},
    };
    // Leading blanks are skipped, a sign is read and parsing stops at the first non-digit. No
    // digits, no data or a refusal all give 0.
    for (const auto& row : rows) {
        CAPTURE(row.name);
        rig r;
        r.answer(row.answer);
        CHECK(((*r.client).*row.query)() == row.value);
    }
}

TEST_CASE("error status: the restart bit of the first good reply is masked", "[client]") {
    SECTION("first and second reply") {
        rig r;
        // The first good reply keeps only its low 7 bits and later replies keep all their bits.
        // 0x40 already lacks the top bit, and C5 on the second reply stays 0xC5.
        r.answer("[AY00,00:40/7F]");
        r.answer(data_reply("C5"));
        r.answer(data_reply("C5"));
        auto first = r.client->query_error_status();
        REQUIRE(first != nullptr);
        CHECK(first->flags == 0x40);
        CHECK(first->has_power_error());
        CHECK(r.client->query_error_status()->flags == 0xC5);
        CHECK(r.client->query_error_status()->has_restarted());
    }
    SECTION("a failed first query leaves the masking for the next good reply") {
        rig r;
        r.answer(nack);
        r.answer(data_reply("C5"));
        r.answer(data_reply("C5"));
        // A refusal gives flags 0 and does not use up the masking. C5 therefore becomes 0x45 on
        // the next query and stays 0xC5 after that.
        auto failed = r.client->query_error_status();
        REQUIRE(failed != nullptr);
        CHECK(failed->flags == 0);
        CHECK(r.client->query_error_status()->flags == 0x45);
        CHECK(r.client->query_error_status()->flags == 0xC5);
    }
    SECTION("everything above the low 7 bits goes on the first reply") {
        rig r;
        // 0x1FF keeps only 0x7F.
        r.answer(data_reply("1FF"));
        CHECK(r.client->query_error_status()->flags == 0x7F);
    }
}

TEST_CASE("error status: threads sharing a new client see the restart masked once", "[client]") {
    constexpr int threads = 8;
    rig r;
    for (int i = 0; i < threads; ++i) r.answer(data_reply("C5"));
    std::atomic<int> masked{0};
    std::vector<std::thread> pool;
    // Eight threads query a fresh client at once. Exactly one of them must get the masked 0x45,
    // and each thread must send its own frame.
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            if (r.client->query_error_status()->flags == 0x45) ++masked;
        });
    for (auto& t : pool) t.join();
    CHECK(masked == 1);
    CHECK(r.line().sent.size() == threads);
}

TEST_CASE("only silence or a failed transmission is retried", "[client]") {
    SECTION("silent controller: retries + 1 transmissions, then false") {
        rig r(2, 30);
        for (int i = 0; i < 5; ++i) r.answer(silence);
        const auto start = std::chrono::steady_clock::now();
        CHECK_FALSE(r.client->set_auto_brightness());
        // Three attempts of 30 ms each take at least 90 ms.
        CHECK(std::chrono::steady_clock::now() - start >= 90ms);
        CHECK(r.line().sent.size() == 3);
    }
    SECTION("an answer on the last attempt still counts") {
        rig r(2, 20);
        r.answer(silence);
        r.answer(silence);
        r.answer(data_reply("17"));
        CHECK(r.client->query_brightness_level() == 17);
        CHECK(r.line().sent.size() == 3);
    }
    SECTION("negative retries: no attempt") {
        // Retries of -1 means zero attempts, so no frame is sent at all.
        rig r(-1);
        CHECK_FALSE(r.client->set_auto_brightness());
        CHECK(r.line().sent.empty());
    }
    const struct {
        const char* name;
        std::string answer;
    } final_answers[] = {
        {"refusal", nack},
        {"refusal with data", data_reply("1", 'N')},
        {"bad checksum", "[AY00,8F/00]"},
        {"unknown reply character", "[AX00,8F/FE]"},
    };
    // A refusal, a wrong checksum or an unknown reply character is a final answer: one frame only,
    // even with 5 retries.
    for (const auto& row : final_answers) {
        SECTION(std::string("no retry after ") + row.name) {
            rig r(5, 20);
            r.answer(row.answer);
            CHECK_FALSE(r.client->set_auto_brightness());
            CHECK(r.line().sent.size() == 1);
        }
    }
    SECTION("a short transmission is retried") {
        rig r(2, 20);
        // Each send reports one byte fewer than the frame, which counts as a failed transmission.
        // With 2 retries that makes 3 frames.
        r.line().short_by = 1;
        CHECK_FALSE(r.client->set_auto_brightness());
        CHECK(r.line().sent.size() == 3);
    }
}

TEST_CASE("replies are matched to their request", "[client]") {
    SECTION("two frames at once: the newer one is the answer") {
        rig r;
        // Both frames arrive in a single chunk, and the client takes the later one, 22.
        r.answer(data_reply("011") + data_reply("022"));
        CHECK(r.client->query_brightness_level() == 22);
    }
    SECTION("a late reply is dropped before the next request goes out") {
        rig r(0, 20);
        r.answer(silence);
        CHECK(r.client->query_version().empty());
        const std::string late = data_reply("0334,0026");
        // Fed straight into the client's link after the attempt has given up, as a reply that came
        // too late.
        r.client->get_link()->recvStream(
            0, io::Packet(reinterpret_cast<const unsigned char*>(late.data()), late.size()));
        // Nothing answers this time: the stale frame must not stand in for the answer.
        r.answer(silence);
        // The query must discard that frame before sending, so silence here gives 0 rather than a
        // value from the old frame.
        CHECK(r.client->query_brightness_level() == 0);
        CHECK(r.line().sent.size() == 2);
    }
    SECTION("the pixel test does not wait; its answer stays queued until the next exchange") {
        rig r;
        r.answer(ack);
        // test_leds returns on the ack without taking it from the link, so one frame stays queued.
        // The next query still reads its own 181.
        CHECK(r.client->test_leds());
        CHECK(r.client->get_link()->queued() == 1);
        r.answer(data_reply("00181"));
        CHECK(r.client->query_led_fail_cnt() == 181);
        CHECK(r.line().sent.size() == 2);
    }
}

TEST_CASE("a link that cannot be opened sends nothing", "[client]") {
    rig r(2, 20, false);
    // The constructor's request is the first. Each of the four calls below asks again and gets
    // nothing, so made reaches 5.
    CHECK(r.factory->made == 1);
    CHECK_FALSE(r.client->set_auto_brightness());
    CHECK(r.client->query_version().empty());
    // Even without a link, the error status is an object with flags 0, not null.
    CHECK(r.client->query_error_status()->flags == 0);
    CHECK_FALSE(r.client->test_leds());
    // Every exchange tries to open it again.
    CHECK(r.factory->made == 5);
}

namespace {

using captured_log = fixtures::LogCapture;

}  // namespace

TEST_CASE("failed attempts are logged once each", "[client]") {
    captured_log log;
    SECTION("silence") {
        rig r(2, 20);
        for (int i = 0; i < 3; ++i) r.answer(silence);
        CHECK(r.client->query_version().empty());
        // Each of the three silent attempts logs the retry warning, the last one included.
        CHECK(log.count(ostra::TraceLevel::Warn, "no reply, retry sending packet") == 3);
    }
    SECTION("short transmissions") {
        rig r(1, 20);
        // Retries 1 gives two attempts, and each logs one send error and one retry warning.
        r.line().short_by = 1;
        CHECK_FALSE(r.client->reboot());
        CHECK(log.count(ostra::TraceLevel::Error, "client failed to send the packet") == 2);
        CHECK(log.count(ostra::TraceLevel::Warn, "failed to send packet, retrying") == 2);
    }
    SECTION("the debug lines of an exchange") {
        rig r(2, 20);
        r.answer("[AN00,8F/AA]");
        CHECK_FALSE(r.client->set_auto_brightness());
        // The open, the framed TX text, the RX frame and the checksum mismatch are each logged
        // once, because a bad checksum is final.
        const char* lines[] = {"client open", "TX: [0A!sb000/52]", "RX: [AN00,8F/AA]",
                               "invalid crcAA != F4"};
        for (const char* line : lines) {
            CAPTURE(line);
            CHECK(log.count(ostra::TraceLevel::Debug, line) == 1);
        }
    }
    SECTION("a refusal logs nothing") {
        rig r(2, 20);
        r.answer(nack);
        CHECK_FALSE(r.client->reboot());
        // A refusal is a valid answer, so no retry warning is logged.
        CHECK(log.count(ostra::TraceLevel::Warn, "no reply, retry sending packet") == 0);
    }
}
