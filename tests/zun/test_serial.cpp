// The client over the real serial transport, against the simulated controller on a pseudo-terminal.
#include <ostra/uri.h>
#include <zun/client_impl.h>

#include <atomic>
#include <catch.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fake_image.h"
#include "sim_controller.h"

namespace {

using namespace std::chrono_literals;

// Builds a client from the simulator's URI with the given reply timeout and retry count, then
// requires that it is a client_impl and that its link is already open, so every test after this
// can rely on the link and on the client_impl-only members.
std::shared_ptr<zun::client_impl> connect(const sim_controller& sim, int timeout_ms = 2000,
                                          int retries = 2) {
    auto client = std::dynamic_pointer_cast<zun::client_impl>(
        zun::make_client(ostra::make_uri(sim.uri()), timeout_ms, retries, 50ms));
    REQUIRE(client != nullptr);
    REQUIRE(client->get_link()->opened());
    return client;
}

// Turns a bool into text so that every step in the command table yields a string that can be
// compared with the expected result.
std::string yes(bool b) { return b ? "true" : "false"; }

}  // namespace

// Runs every step in order against one simulator and one client, so later steps depend on state
// left by earlier ones: brightness 50 is read back as setting and level, automatic brightness
// makes the setting read 0, and the reboot makes the next error status read 128.
TEST_CASE("every command against the controller over a serial line", "[serial]") {
    sim_controller sim;
    REQUIRE(sim.running());
    auto client = connect(sim);

    const std::string pixels(16, '\xC9');
    const auto img = std::make_shared<fake_image>(16, 2, pixels);
    // One byte shorter than the pixels the image declares, for the step that expects the store to
    // be refused.
    const auto short_img = std::make_shared<fake_image>(16, 2, pixels.substr(1));
    using zun::client_impl;
    // Each step pairs a call with its expected result and with the exact request the simulator
    // must record; escape is applied where the request carries raw image bytes.
    const struct {
        const char* name;
        std::function<std::string(client_impl&)> call;
        std::string result;
        std::string wire;
    } steps[] = {
        {"version", [](client_impl& c) { return c.query_version(); }, "v0334.0026", "!?v"},
        {"geometry",
         [](client_impl& c) {
             // A null configuration becomes "none" so the step fails by comparison instead of by
             // dereferencing null.
             auto i = c.query_display_configuration();
             return i ? std::to_string(i->width) + "x" + std::to_string(i->height) + " " +
                            (i->color == zun::technology::tri ? "tri" : "mono") + " " +
                            std::to_string(i->faces)
                      : "none";
         },
         "192x32 tri 2", "!?z"},
        // The controller reports its power-up once; a new client takes that as no news.
        {"first error status",
         [](client_impl& c) { return std::to_string(c.query_error_status()->flags); }, "0", "!?h"},
        {"led failures", [](client_impl& c) { return std::to_string(c.query_led_fail_cnt()); },
         "181", "!?e"},
        {"automatic level",
         [](client_impl& c) { return std::to_string(c.query_brightness_level()); }, "23", "!?b"},
        {"set brightness", [](client_impl& c) { return yes(c.set_brightness(50)); }, "true",
         "!sb050"},
        {"setting", [](client_impl& c) { return std::to_string(c.query_brightness_setting()); },
         "50", "!rb"},
        {"level", [](client_impl& c) { return std::to_string(c.query_brightness_level()); }, "50",
         "!?b"},
        {"refused brightness", [](client_impl& c) { return yes(c.set_brightness(1000)); }, "false",
         "!sb1000"},
        {"unknown command",
         [](client_impl& c) {
             // The raw send reports failure, yet the reply it fills in must still carry the
             // unrecognized-command error; the null check keeps a missing reply from crashing the
             // step.
             std::shared_ptr<zun::reply> answer;
             const bool ok = c.send("!qq", answer);
             return yes(ok) + " " + yes(answer && answer->has_unrecognized_cmd_error());
         },
         "false true", "!qq"},
        {"automatic brightness", [](client_impl& c) { return yes(c.set_auto_brightness()); },
         "true", "!sb000"},
        {"setting after automatic",
         [](client_impl& c) { return std::to_string(c.query_brightness_setting()); }, "0", "!rb"},
        {"test pattern", [](client_impl& c) { return yes(c.set_test_pattern(3)); }, "true", "!tp3"},
        {"mode", [](client_impl& c) { return yes(c.mode_select(5)); }, "true", "!m5"},
        {"clear display", [](client_impl& c) { return yes(c.clear_display()); }, "true", "!cd"},
        {"clear line", [](client_impl& c) { return yes(c.clear_line(3)); }, "true", "!cl03"},
        {"clear page", [](client_impl& c) { return yes(c.clear_page(7)); }, "true", "!pd007"},
        {"text", [](client_impl& c) { return yes(c.send_text("HELLO", 5)); }, "true",
         "!kt005<HELLO>"},
        {"store image", [&](client_impl& c) { return yes(c.store_image(img, 4)); }, "true",
         sim_controller::escape("!kg004,016,002<" + pixels + ">")},
        {"store image with missing pixels",
         [&](client_impl& c) { return yes(c.store_image(short_img, 4)); }, "false",
         sim_controller::escape("!kg004,016,002<" + pixels.substr(1) + ">")},
        {"store page",
         [](client_impl& c) {
             return yes(c.store_page(1, {entry(2, 5000), entry(4, 20000)}));
         },
         "true", "!ps01!m5!dl01jpL<>!df004!dr999!dr251!df002!dr312"},
        {"display line",
         [](client_impl& c) { return yes(c.display_line(2, zun::justify::right, 1)); }, "true",
         "!lc02!dl02jpR*001"},
        {"all pages", [](client_impl& c) { return yes(c.display_all_pages()); }, "true", "!pl*"},
        {"pages",
         [](client_impl& c) {
             return yes(c.display_pages({1, 2}));
         },
         "true", "!pl01,02"},
        {"page", [](client_impl& c) { return yes(c.display_page(1)); }, "true", "!pl01"},
        {"image", [&](client_impl& c) { return yes(c.display_image(img, 10)); }, "true",
         sim_controller::escape("!pd010!kg010,016,002<" + pixels +
                                ">!ps10!m5!dl01jpL<>!df010!dr062!pl10")},
        // The answer is not waited for; it stays queued until the next exchange.
        {"pixel test",
         [](client_impl& c) {
             // test_leds returns without reading the answer, so this polls for up to two seconds
             // until the link holds one queued reply; the deadline keeps a lost reply from hanging
             // the test.
             const bool sent = c.test_leds();
             const auto deadline = std::chrono::steady_clock::now() + 2s;
             while (c.get_link()->queued() == 0 && std::chrono::steady_clock::now() < deadline)
                 std::this_thread::sleep_for(1ms);
             return yes(sent) + " " + std::to_string(c.get_link()->queued());
         },
         "true 1", "!tl"},
        {"reboot", [](client_impl& c) { return yes(c.reboot()); }, "true", "!zb"},
        {"error status after the reboot",
         [](client_impl& c) { return std::to_string(c.query_error_status()->flags); }, "128",
         "!?h"},
        {"restart reported once",
         [](client_impl& c) { return std::to_string(c.query_error_status()->flags); }, "0", "!?h"},
    };
    // Each step must produce exactly one request, taken with next_request; the final take_requests
    // of 0 shows that no step sent anything extra.
    for (const auto& step : steps) {
        CAPTURE(step.name);
        CHECK(step.call(*client) == step.result);
        CHECK(sim.next_request() == step.wire);
    }
    CHECK(sim.take_requests() == 0);
}

// Catch reruns the test case from the top for each SECTION, so every section gets a fresh
// simulator.
TEST_CASE("a controller that misbehaves", "[serial]") {
    sim_controller sim;
    REQUIRE(sim.running());

    SECTION("silence: every attempt goes out, then the command fails") {
        auto client = connect(sim, 100, 2);
        // One attempt plus 2 retries makes 3 requests, each waiting its 100 ms timeout, hence at
        // least 300 ms; the silence is then used up, so the next call succeeds.
        REQUIRE(sim.control("silent 3"));
        const auto start = std::chrono::steady_clock::now();
        CHECK_FALSE(client->set_brightness(40));
        CHECK(std::chrono::steady_clock::now() - start >= 300ms);
        CHECK(sim.take_requests() == 3);
        CHECK(client->set_brightness(40));
    }
    SECTION("silence once: the retry gets the answer") {
        auto client = connect(sim, 500, 2);
        // The first attempt goes unanswered and the retry is answered, so exactly 2 requests reach
        // the simulator.
        REQUIRE(sim.control("silent 1"));
        CHECK(client->query_version() == "v0334.0026");
        CHECK(sim.take_requests() == 2);
    }
    SECTION("a refusal is final") {
        auto client = connect(sim, 2000, 5);
        // Even with 5 retries allowed, a refusal sends only the one request.
        REQUIRE(sim.control("refuse 1"));
        CHECK_FALSE(client->set_test_pattern(1));
        CHECK(sim.take_requests() == 1);
    }
    SECTION("a reply with a bad checksum is final") {
        auto client = connect(sim, 2000, 5);
        // The bad checksum gives an empty version and no retry; the next query is answered
        // normally.
        REQUIRE(sim.control("badcrc 1"));
        CHECK(client->query_version().empty());
        CHECK(sim.take_requests() == 1);
        CHECK(client->query_version() == "v0334.0026");
    }
    SECTION("a late reply does not answer the next request") {
        // The next exchange has no retry, so its own wait leaves room for a busy machine.
        auto client = connect(sim, 250, 0);
        // The reply comes 750 ms late against a 250 ms timeout, so the query gives up and the
        // reply lands in the queue afterwards; the brightness query must then return 23 rather
        // than consume that stale version reply.
        REQUIRE(sim.control("late 750"));
        CHECK(client->query_version().empty());
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (client->get_link()->queued() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        // Requires that exactly one reply is queued before the next exchange, so the check that
        // follows really has a stale reply to skip.
        REQUIRE(client->get_link()->queued() == 1);
        CHECK(client->query_brightness_level() == 23);
    }
    SECTION("a reply written byte by byte") {
        auto client = connect(sim, 2000, 0);
        // The reply arrives in single-byte writes and must still be assembled into one
        // configuration.
        REQUIRE(sim.control("split 1"));
        CHECK(client->query_display_configuration() != nullptr);
    }
    SECTION("noise and an unfinished frame around the reply") {
        auto client = connect(sim, 2000, 0);
        // Stray bytes and an unfinished frame around the reply must not stop the LED failure count
        // from being parsed.
        REQUIRE(sim.control("garbage 1"));
        CHECK(client->query_led_fail_cnt() == 181);
    }
    SECTION("the answer twice in one write") {
        // The second copy may reach the link in a later read, after the next request went out
        // (replies carry no request number), so the next request asks the same.
        auto client = connect(sim, 2000, 0);
        REQUIRE(sim.control("double 1"));
        // Both queries ask the same thing, so whichever copy answers the second one gives 181, and
        // the request count stays at 2.
        CHECK(client->query_led_fail_cnt() == 181);
        CHECK(client->query_led_fail_cnt() == 181);
        CHECK(sim.take_requests() == 2);
    }
    SECTION("noise on an idle line") {
        auto client = connect(sim, 2000, 0);
        // Two bursts of unframed bytes, each about 20000 long, arrive while nothing is pending;
        // the next query must still get its answer.
        REQUIRE(sim.control("raw " + std::string(20000, 'a')));
        REQUIRE(sim.control("raw 5b" + std::string(20000, '7')));
        CHECK(client->query_version() == "v0334.0026");
    }
}

TEST_CASE("no controller on the line", "[serial]") {
    SECTION("a device that does not exist: nothing opens, nothing is sent") {
        // The device path is percent-encoded in the URI; with no device to open, neither call can
        // succeed, whatever the retry count.
        auto client = zun::make_client(ostra::make_uri("rs232://%2fdev%2fno-such-tty?baud=115200"),
                                       50, 2, 0ms);
        CHECK_FALSE(client->set_auto_brightness());
        CHECK(client->query_version().empty());
    }
    SECTION("a serial URI without a device") {
        // Without a device path the client still exists but cannot send.
        auto client = zun::make_client(ostra::make_uri("rs232://?baud=9600"), 50, 2, 0ms);
        CHECK_FALSE(client->set_auto_brightness());
    }
    SECTION("an open line without an answer") {
        sim_controller sim;
        REQUIRE(sim.running());
        // A 50 ms timeout with 1 retry gives 2 unanswered requests; the test still expects a
        // status with flags 0 rather than a null result.
        auto client = connect(sim, 50, 1);
        REQUIRE(sim.control("silent 100"));
        CHECK(client->query_error_status()->flags == 0);
        CHECK(sim.take_requests() == 2);
    }
}

// Three threads issue different queries through one client with no retries; a reply delivered to
// the wrong caller would show up as a wrong value.
TEST_CASE("threads sharing one client each get their own answers", "[serial]") {
    sim_controller sim;
    REQUIRE(sim.running());
    auto client = connect(sim, 1000, 0);

    constexpr int rounds = 15;
    // Atomic because all three threads increment it at once.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < rounds; ++i)
            if (client->query_version() != "v0334.0026") ++wrong;
    });
    threads.emplace_back([&] {
        for (int i = 0; i < rounds; ++i)
            if (client->query_led_fail_cnt() != 181) ++wrong;
    });
    threads.emplace_back([&] {
        for (int i = 0; i < rounds; ++i)
            if (client->query_brightness_level() != 23) ++wrong;
    });
    for (auto& t : threads) t.join();
    CHECK(wrong == 0);
    // 3 threads times 15 rounds gives 45 requests, so every call sent exactly one request.
    CHECK(sim.take_requests() == 3 * rounds);
}
