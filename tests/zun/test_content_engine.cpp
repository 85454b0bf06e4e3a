/*
 * Exercises the content engine through a rig that joins a simulated NTCIP service, a simulated
 * imaging service and a simulated sign controller, and records their requests and the log. Each
 * case sets the simulators by control lines, makes and starts an engine, then waits for requests
 * in a record and compares their positions to prove their order. The cases cover how message
 * details become stored images, a page and a play command; live streaming to pages 10 and 11; test
 * mode; stale marks; pacing under faults and recovery; thread clean-up; and the parsing done by
 * proto_as.
 */
#include <zun/content_engine_impl.h>

#include <catch.hpp>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_rig.h"
#include "fake_image.h"

using namespace enginetest;

namespace {

// Details of a two-page message with on-times of 3000 and 2000 ms, shared by several cases.
const std::string two_pages = R"({"page":[{"millisecondsOn":3000},{"millisecondsOn":2000}]})";

// Searches take a start position, and an earlier search that failed gives a negative index; it
// becomes 0, so the next search runs from the start instead of being cast to a huge size_t.
std::size_t at_or_zero(long index) { return index < 0 ? 0 : static_cast<std::size_t>(index); }

}  // namespace

// Follows one message from the current-message poll to the controller: the display is cleared,
// both page images are stored, one page is built from them and then played.
TEST_CASE("a message's pages reach the controller as images, a page and a play command",
          "[engine]") {
    rig r;
    REQUIRE(r.ready());
    REQUIRE(r.ntcip.control("details 3 5 " + two_pages));
    REQUIRE(r.ntcip.control("message 3 5"));
    r.make(qx4100::Config_Color_Amber)->start();

    const long cleared = r.controller_saw("!cd");
    REQUIRE(cleared >= 0);
    // Each search starts at the previous match, so growing positions prove the order; a failed
    // search gives -1, and the ordering checks then fail.
    const long first = r.controller_saw("!kg001,024,008<", at_or_zero(cleared));
    const long second = r.controller_saw("!kg002,024,008<", at_or_zero(first));
    const long page =
        r.controller_saw("!ps01!m5!dl01jpL<>!df002!dr125!df001!dr187", at_or_zero(second));
    const long play = r.controller_saw("!pl*", at_or_zero(page));
    CHECK(first > cleared);
    CHECK(second > first);
    CHECK(page > second);
    REQUIRE(play > page);
    REQUIRE(r.logged("displayed all pages"));

    // The controller's state holds each stored image's pixels and each page's schedule;
    // column_pixels builds the expected pixel text for image 1 and image 2.
    const std::string state = r.controller.state();
    CHECK(state.find("\"1\":{\"width\":24,\"height\":8,\"pixels\":\"" + column_pixels(24, 8, 0, 3) +
                     "\"}") != std::string::npos);
    CHECK(state.find("\"2\":{\"width\":24,\"height\":8,\"pixels\":\"" + column_pixels(24, 8, 1, 3) +
                     "\"}") != std::string::npos);
    // Page 1's schedule for the 3000 and 2000 ms pages is expected as [2,2000] followed by
    // [1,2992], and page 1 as the one shown.
    CHECK(state.find("\"pages\":{\"1\":[[2,2000],[1,2992]]}") != std::string::npos);
    CHECK(state.find("\"shown\":[1]") != std::string::npos);

    // The first poll is unconditional; the next one carries the answer's tag and the hold.
    const auto polls = "REQ GET /ntcip/signs/1/objects/dmsMsgTableSource?format=json ";
    const long poll1 = r.ntcip.wait_for(starts(polls), 2000ms);
    REQUIRE(poll1 >= 0);
    const auto line1 = r.ntcip.since(at_or_zero(poll1)).front().text;
    CHECK(line1.find("inm=- prefer=- status=200 etag=\"current-2\"") != std::string::npos);
    // The second search starts one past the first match, so it cannot find the same poll again.
    const long poll2 = r.ntcip.wait_for(starts(polls), 2000ms, at_or_zero(poll1) + 1);
    REQUIRE(poll2 >= 0);
    CHECK(
        r.ntcip.since(at_or_zero(poll2)).front().text.find("inm=\"current-2\" prefer=wait=5000") !=
        std::string::npos);
    // The flashing and scrolling bits were announced.
    CHECK(r.ntcip.wait_for(starts("PUT FF02AA55"), 2000ms) >= 0);
}

// Each row primes the simulators, starts a fresh rig and engine, and checks the expected event,
// the log line and page 1's stored schedule. Rows with no expected page instead check that nothing
// reaches the controller and that the failing message is retried at a pace.
TEST_CASE("current-message values and details decide what is fetched and stored", "[engine]") {
    struct row {
        const char* name;
        std::vector<std::string> ntcip;    // control lines
        std::vector<std::string> imaging;  // control lines
        std::string expect_event;          // an NTCIP or imaging event part ("" for none)
        bool imaging_event;
        std::string expect_log;   // a log line prefix ("" for none)
        std::string expect_page;  // the controller's stored page 1 ("" for nothing sent)
        long blank_stores;        // "!kg001" requests, -1 when not checked
    };
    // A single page with a 1000 ms on-time, which the rows expect to be stored as [1,992].
    const std::string one_page = R"({"page":[{"millisecondsOn":1000}]})";
    const std::vector<row> rows = {
        {"number 200",
         {"details 3 200 " + one_page, "message 3 200"},
         {},
         "GET /ntcip/signs/1/messages/3/200/details.json",
         false,
         "displayed all pages",
         "[[1,992]]",
         -1},
        {"number 256",
         {"details 3 256 " + one_page, "message 3 256"},
         {},
         "GET /ntcip/signs/1/messages/3/256/details.json",
         false,
         "displayed all pages",
         "[[1,992]]",
         -1},
        {"blank memory",
         {"details 1 12 " + one_page, "message 1 12"},
         {},
         "source=ntcip://sign/1/blank/12/page/1",
         true,
         "displayed all pages",
         "[[1,992]]",
         -1},
        {"permanent memory",
         {"details 2 5 " + one_page, "message 2 5"},
         {},
         "source=ntcip://sign/1/permanent/5/page/1",
         true,
         "displayed all pages",
         "[[1,992]]",
         -1},
        {"two octets",
         {"details 3 5 " + one_page, "message 3 5", "fault current short"},
         {},
         "",
         false,
         "unexpected object ",
         "",
         0},
        {"i and v",
         {"details 3 5 " + one_page, "message 3 5", "fault current both"},
         {},
         "",
         false,
         "unexpected object ",
         "",
         0},
        {"another object",
         {"details 3 5 " + one_page, "message 3 5", "fault current other"},
         {},
         "",
         false,
         "unexpected object ",
         "",
         0},
        {"page 2 missing",
         {R"(details 3 5 {"page":[{"millisecondsOn":1},{"millisecondsOn":1},{"millisecondsOn":1}]})",
          "message 3 5"},
         {"fault *page/2 status 404"},
         "source=ntcip://sign/1/changeable/5/page/2",
         true,
         "failed to retrieve image: ntcip://sign/1/changeable/5/page/2",
         "",
         0},
        {"one off-time",
         {R"(details 3 5 {"page":[{"millisecondsOn":3000,"millisecondsOff":500},{"millisecondsOn":2000}]})",
          "message 3 5"},
         {},
         "",
         false,
         "displayed all pages",
         "[[3,2000],[2,2992],[1,496]]",
         1},
        {"two off-times",
         {R"(details 3 5 {"page":[{"millisecondsOn":1000,"millisecondsOff":400},{"millisecondsOn":2000,"millisecondsOff":400}]})",
          "message 3 5"},
         {},
         "",
         false,
         "displayed all pages",
         "[[1,400],[2,992],[1,400],[3,2000]]",
         2},
        {"no on-time",
         {R"(details 3 5 {"page":[{}]})", "message 3 5"},
         {},
         "",
         false,
         "displayed all pages",
         "[[1,0]]",
         -1},
        {"negative on-time",
         {R"(details 3 5 {"page":[{"millisecondsOn":-5}]})", "message 3 5"},
         {},
         "",
         false,
         "displayed all pages",
         "[[1,0]]",
         -1},
        {"on-time past the NTCIP range",
         {R"(details 3 5 {"page":[{"millisecondsOn":2147483647}]})", "message 3 5"},
         {},
         "",
         false,
         "page time of 2147483647 ms cut to 25500 ms",
         "[[1,25488]]",
         -1},
    };
    // A fresh rig for each row, so the faults and stored pages of one row cannot carry over into
    // the next.
    for (const auto& row : rows) {
        INFO(row.name);
        rig r;
        REQUIRE(r.ready());
        for (const auto& line : row.ntcip) REQUIRE(r.ntcip.control(line));
        for (const auto& line : row.imaging) REQUIRE(r.imaging.control(line));
        r.make()->start();
        if (!row.expect_event.empty()) {
            // imaging_event chooses which simulator's record must show the expected request.
            auto& sim = row.imaging_event ? r.imaging : r.ntcip;
            CHECK(sim.wait_for(has(row.expect_event), 3000ms) >= 0);
        }
        CHECK(r.logged_starting(row.expect_log));
        if (row.expect_page.empty()) {
            // Nothing reaches the controller, and the failed message is retried at a pace.
            std::this_thread::sleep_for(500ms);
            CHECK(r.controller_count("!cd") == 0);
            CHECK(r.controller_count("!kg") == 0);
            CHECK(r.log.count_starting(row.expect_log) <= 5);
            CHECK(r.log.count_starting(row.expect_log) >= 2);
            CHECK(r.imaging.count(has("/page/3")) == 0);
        } else {
            REQUIRE(r.controller_saw("!pl*") >= 0);
            const auto state = r.controller.state();
            CHECK(state.find("\"pages\":{\"1\":" + row.expect_page + "}") != std::string::npos);
            // In the expected schedules of the off-time rows image 1 fills each off-time, and
            // those rows expect it stored once and twice; the fault rows expect no store at all.
            if (row.blank_stores >= 0) CHECK(r.controller_count("!kg001,") == row.blank_stores);
        }
    }
}

// 256 pages is one more than the limit: the engine must refuse the message before any image
// request and before clearing the display.
TEST_CASE("a message of more than 255 pages is refused before any image request", "[engine]") {
    rig r;
    REQUIRE(r.ready());
    std::string pages;
    // Builds 256 comma-separated pages of 100 ms each.
    for (int i = 0; i < 256; ++i) pages += std::string(i ? "," : "") + "{\"millisecondsOn\":100}";
    REQUIRE(r.ntcip.control("details 3 5 {\"page\":[" + pages + "]}"));
    REQUIRE(r.ntcip.control("message 3 5"));
    r.make()->start();
    REQUIRE(r.logged("message has 256 pages, at most 255 can be shown"));
    std::this_thread::sleep_for(100ms);
    CHECK(r.imaging.count(starts("REQ ")) == 0);
    CHECK(r.controller_count("!cd") == 0);
}

// Four images pushed with no pop in between: the size is then 2, pop gives A and then D, and then
// null. The first image waits while each later push replaces the newest slot.
TEST_CASE("the image queue keeps the oldest waiting image and the newest fetched", "[engine]") {
    zun::image_list queue;
    std::vector<std::shared_ptr<zun::image>> made;
    for (int i = 0; i < 4; ++i)
        made.push_back(std::make_shared<fake_image>(8, 1, std::string(4, 'A' + i)));
    for (const auto& img : made) queue.push(img);  // A, B, C, D
    CHECK(queue.size() == 2);
    CHECK(queue.pop() == made[0]);
    CHECK(queue.pop() == made[3]);
    CHECK(queue.pop() == nullptr);
}

// A message containing scrolling is streamed from the imaging service: stores alternate between
// pages 10 and 11, each preceded by a !pd request for the same page, and the display is cleared
// only once at the start.
TEST_CASE("a live message streams the imaging service's sign to pages 10 and 11", "[engine]") {
    rig r;
    REQUIRE(r.ready());
    REQUIRE(r.ntcip.control(R"(details 3 5 {"contains":{"scroll":true},"page":[{}]})"));
    REQUIRE(r.ntcip.control("message 3 5"));
    REQUIRE(r.imaging.control("live auto 40"));
    // The thread count before any engine exists, compared at the end to show the engine's threads
    // have ended.
    const int threads = thread_count();
    r.make()->start();

    const long cleared = r.controller_saw("!cd");
    REQUIRE(cleared >= 0);
    const long p1 = r.controller_saw("!pd010!kg010,024,008<", at_or_zero(cleared));
    const long p2 = r.controller_saw("!pd011!kg011,024,008<", at_or_zero(p1));
    const long p3 = r.controller_saw("!pd010!kg010,024,008<", at_or_zero(p2));
    REQUIRE(p1 > cleared);
    REQUIRE(p2 > p1);
    REQUIRE(p3 > p2);
    CHECK(r.controller_count("!cd") == 1);
    CHECK(r.logged("pop"));
    CHECK(r.logged("push"));

    // The first live fetch is unconditional, later ones carry the last image's tag.
    const long first = r.imaging.wait_for(has("source=ntcip-1"), 1000ms);
    REQUIRE(first >= 0);
    CHECK(r.imaging.since(at_or_zero(first)).front().text.find("inm=- ") != std::string::npos);
    const long later = r.imaging.wait_for(has("source=ntcip-1"), 1000ms, at_or_zero(first) + 1);
    REQUIRE(later >= 0);
    CHECK(r.imaging.since(at_or_zero(later)).front().text.find("inm=\"") != std::string::npos);

    // An unchanged live image queues and logs nothing; a failed fetch is logged, paced.
    REQUIRE(r.imaging.control("live auto 0"));
    std::this_thread::sleep_for(150ms);
    // A controller mark taken after a settle time; while the live image stays unchanged no request
    // may follow it.
    const auto mark = r.controller.mark();
    std::this_thread::sleep_for(200ms);
    CHECK(r.controller.requests_since(mark).empty());
    CHECK(r.log.count(ostra::TraceLevel::Error, "error getting image") == 0);
    REQUIRE(r.imaging.control("fault ntcip-1 status 404"));
    REQUIRE(r.logged("error getting image"));
    std::this_thread::sleep_for(500ms);
    // Back-off of 50, 100, 200, 200 ms: a handful, not one per 20 ms pass.
    CHECK(r.log.count("error getting image") <= 6);

    // A stop and a restart: the new workers clear the display once more and begin at page 10.
    REQUIRE(r.imaging.control("fault clear"));
    // The fault is cleared first, so the restarted workers fetch live images again.
    r.engine->stop();
    const auto after_stop = r.controller.mark();
    REQUIRE(r.imaging.control("live auto 40"));
    r.engine->start();
    // The search starts at the mark taken after stop, so only the restarted workers' clear is
    // counted.
    const long again = r.controller_saw("!cd", after_stop);
    REQUIRE(again >= 0);
    CHECK(r.controller_saw("!pd010!kg010", at_or_zero(again)) > again);
    // The second stop checks that stopping an engine already stopped returns.
    r.engine->stop();
    r.engine->stop();
    // Releasing the engine must end every thread it started.
    r.engine.reset();
    // The C library's asynchronous-I/O helpers of the serial line come and go (an idle one ends
    // after a second, later on a loaded machine, and one can stay blocked on the closed terminal,
    // as in the proxy test); ours must all be gone.
    for (int i = 0; i < 1000 && thread_count() > threads; ++i) std::this_thread::sleep_for(10ms);
    // Two threads above the starting count are allowed for the C library helpers described above.
    CHECK(thread_count() <= threads + 2);
}

// Test mode, set through the NTCIP simulator, switches the engine to the live sign on page 10 and
// back to the current message when it ends; a failing test-mode request must end it as well.
TEST_CASE("test mode streams the live sign and leaves it for the current message", "[engine]") {
    rig r;
    REQUIRE(r.ready());
    REQUIRE(r.ntcip.control("details 3 5 " + two_pages));
    REQUIRE(r.ntcip.control("details 3 6 " + two_pages));
    REQUIRE(r.ntcip.control("message 3 5"));
    r.make()->start();
    REQUIRE(r.logged("displayed all pages"));

    REQUIRE(r.ntcip.control("testmode 2"));
    REQUIRE(r.logged("test pattern displaying"));
    REQUIRE(r.controller_saw("!pd010") >= 0);
    // Message changes in test mode only move the tag.
    const auto details_before = r.ntcip.count(has("details.json"));
    REQUIRE(r.ntcip.control("message 3 6"));
    std::this_thread::sleep_for(400ms);
    // After 400 ms of test mode no new details request may have been made, though the message
    // changed.
    CHECK(r.ntcip.count(has("details.json")) == details_before);

    const auto mark = r.controller.mark();
    REQUIRE(r.ntcip.control("testmode 1"));
    REQUIRE(r.logged("test pattern no longer displaying"));
    // Leaving test mode plays a message again and fetches the details of message 6, the one set
    // while test mode was on.
    REQUIRE(r.controller_saw("!pl*", mark) >= 0);
    CHECK(r.ntcip.wait_for(has("messages/3/6/details.json"), 1000ms) >= 0);

    // A failing test-mode request ends test mode as well.
    REQUIRE(r.ntcip.control("testmode 3"));
    REQUIRE(r.log.count("test pattern displaying") >= 1);
    // Counts taken before the new test-mode show, so the first loop below waits for one more show
    // and the second for one more end.
    const auto shows = r.log.count("test pattern displaying");
    const auto ends = r.log.count("test pattern no longer displaying");
    REQUIRE(r.logged("test pattern displaying"));
    for (int i = 0; i < 200 && r.log.count("test pattern displaying") == shows; ++i)
        std::this_thread::sleep_for(10ms);
    // The 500 fault on the test-mode request must end test mode exactly once.
    REQUIRE(r.ntcip.control("fault testmode status 500"));
    for (int i = 0; i < 200 && r.log.count("test pattern no longer displaying") == ends; ++i)
        std::this_thread::sleep_for(10ms);
    CHECK(r.log.count("test pattern no longer displaying") == ends + 1);
}

// The controller restart empties its pages; after mark_stale the engine must poll the current
// message again without tag or hold and show it a second time with the same schedule.
TEST_CASE("a stale mark sends the current message again", "[engine]") {
    rig r;
    REQUIRE(r.ready());
    REQUIRE(r.ntcip.control("details 3 5 " + two_pages));
    REQUIRE(r.ntcip.control("message 3 5"));
    r.make()->start();
    REQUIRE(r.logged("displayed all pages"));
    REQUIRE(r.controller.control("restart"));
    CHECK(r.controller.state().find("\"pages\":{}") != std::string::npos);
    // Searches of the NTCIP record start at this size, so only polls after the stale mark count.
    const auto mark = r.ntcip.size();
    r.engine->mark_stale();
    REQUIRE(r.logged("content is stale, attempting to resend it"));
    REQUIRE(r.ntcip.wait_for(has("dmsMsgTableSource?format=json inm=- prefer=-"), 2000ms, mark) >=
            0);
    // Waits up to 3 s for the second "displayed all pages" line.
    for (int i = 0; i < 300 && r.log.count("displayed all pages") < 2; ++i)
        std::this_thread::sleep_for(10ms);
    CHECK(r.log.count("displayed all pages") == 2);
    CHECK(r.controller.state().find("\"pages\":{\"1\":[[2,2000],[1,2992]]}") != std::string::npos);
}

// Each section starts and stops engines in ways meant to catch a worker still running, and at the
// end the thread count is compared with the one taken before any engine existed.
TEST_CASE("starting and stopping the engine and its workers always ends every thread", "[engine]") {
    rig r(800);
    REQUIRE(r.ready());
    REQUIRE(r.ntcip.control("details 3 5 " + two_pages));
    REQUIRE(r.ntcip.control("message 3 5"));
    const int threads = thread_count();

    SECTION("stop while a long poll is held ends within the hold") {
        r.make()->start();
        r.engine->start();  // no second thread
        REQUIRE(r.logged("displayed all pages"));
        std::this_thread::sleep_for(100ms);  // the next poll is held
        const auto begin = std::chrono::steady_clock::now();
        r.engine->stop();
        // Stop must return within 1.5 s even though a poll is being held by the service.
        CHECK(std::chrono::steady_clock::now() - begin < 1500ms);
        r.engine->stop();
    }
    SECTION("stopping the workers while the push worker waits, fetches or has just tested") {
        REQUIRE(r.ntcip.control(R"(details 3 5 {"contains":{"data":true},"page":[{}]})"));
        REQUIRE(r.imaging.control("live auto 30"));
        r.make();
        // Stopping 0, 5, 25 and 60 ms after page 10 was seen catches the push worker at different
        // points of its loop; the same engine is restarted each time.
        for (int delay_ms : {0, 5, 25, 60}) {
            r.engine->start();
            REQUIRE(r.controller_saw("!pd010") >= 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            r.engine->stop();
        }
        // A slow live fetch makes the last stop land while that fetch is still in progress.
        REQUIRE(r.imaging.control("fault ntcip-1 slow 300"));
        r.engine->start();
        REQUIRE(r.imaging.wait_for(has("source=ntcip-1"), 2000ms, r.imaging.size()) >= 0);
        r.engine->stop();
    }
    r.engine.reset();
    // The C library's asynchronous-I/O helpers of the serial line come and go (an idle one ends
    // after a second, later on a loaded machine, and one can stay blocked on the closed terminal,
    // as in the proxy test); ours must all be gone.
    for (int i = 0; i < 1000 && thread_count() > threads; ++i) std::this_thread::sleep_for(10ms);
    CHECK(thread_count() <= threads + 2);
}

// One engine goes through every row in order: each row sets a fault and changes the message, waits
// for the log line that shows it, allows at most most_requests current-message polls in 600 ms,
// then clears the fault and requires a new message to be played within 6 s.
TEST_CASE("the engine is paced by every fault of the services and recovers", "[engine]") {
    struct row {
        const char* name;
        bool imaging;        // the fault goes to the imaging simulator
        std::string fault;   // control line
        std::string log;     // a log line prefix that shows it
        long most_requests;  // current-message polls allowed in the window
    };
    const std::vector<row> rows = {
        {"503", false, "fault current status 503", "attempt to get multi string failed", 16},
        {"close", false, "fault current close", "attempt to get multi string failed", 16},
        {"down", false, "down", "http client, curl error:", 16},
        {"slow past the time-out", false, "fault current slow 2500 1",
         "attempt to get multi string failed", 16},
        {"malformed", false, "fault current malformed", "", 20},
        {"wrongtype", false, "fault current wrongtype", "", 20},
        {"details wrongtype", false, "fault details wrongtype", "message details not available",
         12},
        {"noetag", false, "fault current noetag", "", 20},
        {"newetag", false, "fault current newetag", "", 20},
        {"ignoreinm", false, "fault current ignoreinm", "", 20},
        {"ignorewait", false, "fault current ignorewait", "", 20},
        {"image 500", true, "fault *page/* status 500", "failed to retrieve image: ", 20},
        {"not an image", true, "fault *page/* notimage", "loadBitmap failed", 20},
        {"wrong type", true, "fault *page/* mime image/jpeg", "loadBitmap failed", 20},
        {"16-bit rgb", true, "fault *page/* rgb16", "displayed all pages", 20},
        {"bomb", true, "fault *page/* bomb", "image size refused: 100000 x 100000", 20},
        {"wide", true, "fault *page/* wide", "image size refused: 1000 x 8", 20},
        {"huge", true, "fault *page/* huge 2", "http client, curl error:", 20},
    };
    // One engine lives through every row; each row changes the message under the fault, then
    // clears it and changes the message again.
    rig r;
    REQUIRE(r.ready());
    // Details for messages 10 to 47 with the 18 rows: message 10 comes first, and each row uses
    // two more numbers, 11 up to 46.
    for (std::size_t m = 10; m < 12 + 2 * rows.size(); ++m)
        REQUIRE(r.ntcip.control("details 3 " + std::to_string(m) + " " + two_pages));
    REQUIRE(r.ntcip.control("message 3 10"));
    r.make()->start();
    REQUIRE(r.logged("displayed all pages"));
    int next = 11;
    for (const auto& row : rows) {
        INFO(row.name);
        auto& sim = row.imaging ? r.imaging : r.ntcip;
        // Counted before the fault, so the checks see only new lines; rows with no log line count
        // nothing.
        const long logs_before = row.log.empty() ? 0 : r.log.count_starting(row.log);
        REQUIRE(sim.control(row.fault));
        // Polls are counted from here, just before the message changes under the fault.
        const auto mark = r.ntcip.size();
        REQUIRE(r.ntcip.control("message 3 " + std::to_string(next++)));
        if (!row.log.empty()) {
            for (int i = 0; i < 300 && r.log.count_starting(row.log) == logs_before; ++i)
                std::this_thread::sleep_for(10ms);
            CHECK(r.log.count_starting(row.log) > logs_before);
        }
        std::this_thread::sleep_for(600ms);
        CHECK(r.ntcip.count(has("dmsMsgTableSource"), mark) <= row.most_requests);
        if (!row.log.empty())
            CHECK(r.log.count_starting(row.log) - logs_before <= row.most_requests);

        // Cleared, a new message is shown.
        REQUIRE(sim.control(row.fault == "down" ? "up" : "fault clear"));
        const auto shown = r.controller.mark();
        REQUIRE(r.ntcip.control("message 3 " + std::to_string(next++)));
        REQUIRE(r.controller_saw("!pl*", shown, 6000ms) >= 0);
    }
    // No fault may have stopped the engine.
    CHECK(r.log.count_starting("content engine stopped") == 0);
}

// The controller refuses one store of image 2; the engine must log a single failure, keep the old
// pages, and show all pages on a later attempt.
TEST_CASE("a controller that refuses an image keeps the old pages and is asked again later",
          "[engine]") {
    rig r;
    REQUIRE(r.ready());
    REQUIRE(r.ntcip.control("details 3 5 " + two_pages));
    REQUIRE(r.ntcip.control("message 3 5"));
    REQUIRE(r.controller.control("refuse 1 !kg002"));
    r.make()->start();
    REQUIRE(r.logged("failed to store image"));
    REQUIRE(r.logged("displayed all pages", 3000ms));
    CHECK(r.log.count("failed to store image") == 1);
}

TEST_CASE("a 16-bit greyscale page is shown like its 8-bit form", "[engine]") {
    rig r;
    REQUIRE(r.ready());
    REQUIRE(r.ntcip.control("details 3 5 " + two_pages));
    REQUIRE(r.ntcip.control("message 3 5"));
    // Both page images are served as 16-bit greyscale; their stored pixels must equal the patterns
    // that column_pixels gives for the same images.
    REQUIRE(r.imaging.control("fault *page/* grey16"));
    r.make(qx4100::Config_Color_Green)->start();
    REQUIRE(r.logged("displayed all pages"));
    const auto state = r.controller.state();
    CHECK(state.find("\"1\":{\"width\":24,\"height\":8,\"pixels\":\"" + column_pixels(24, 8, 0, 2) +
                     "\"}") != std::string::npos);
    CHECK(state.find("\"2\":{\"width\":24,\"height\":8,\"pixels\":\"" + column_pixels(24, 8, 1, 2) +
                     "\"}") != std::string::npos);
}

// Each row's reply of supported tags, with the engine's flashing and scrolling permissions, gives
// the PUT the engine must send, or none for a one-octet reply.
TEST_CASE("the supported MULTI tags get the flashing and scrolling permissions", "[engine]") {
    struct row {
        const char* name;
        std::string tags;
        bool flashing, scrolling;
        std::string put;  // "" for none
    };
    const std::vector<row> rows = {
        {"no flashing, scrolling", "FF00AA55", false, true, "PUT FB02AA55"},
        {"flashing, no scrolling", "00FF", true, false, "PUT 04FD"},
        {"one octet", "FF", true, true, ""},
    };
    for (const auto& row : rows) {
        INFO(row.name);
        rig r;
        REQUIRE(r.ready());
        REQUIRE(r.ntcip.control("tags " + row.tags));
        r.make(qx4100::Config_Color_Red, row.flashing, row.scrolling)->start();
        REQUIRE(r.ntcip.wait_for(has("dmsSupportedMultiTags?format=json"), 2000ms) >= 0);
        // With no expected PUT, 300 ms pass and neither PUT form may appear in the record.
        if (row.put.empty()) {
            std::this_thread::sleep_for(300ms);
            CHECK(r.ntcip.count(starts("PUT ")) == 0);
            CHECK(r.ntcip.count(starts("REQ PUT")) == 0);
        } else {
            CHECK(r.ntcip.wait_for(starts(row.put), 2000ms) >= 0);
        }
    }

    // A 404 gives no PUT now and one later, once the object answers.
    rig r;
    REQUIRE(r.ready());
    REQUIRE(r.ntcip.control("fault tags status 404 2"));
    r.make(qx4100::Config_Color_Red, false, true)->start();
    REQUIRE(r.logged("supported MULTI tags not updated, will retry"));
    CHECK(r.ntcip.count(starts("PUT ")) == 0);
    CHECK(r.ntcip.wait_for(starts("PUT FB02AA55"), 3000ms) >= 0);
    CHECK(r.log.count("supported MULTI tags not updated, will retry") == 1);
}

// proto_as picks JSON, text format or binary protobuf by the content type: parameters are accepted
// after application/json, the type is matched case by case, a null body fails, binary protobuf
// takes no parameters, and a field of the wrong type fails the parse.
TEST_CASE("proto_as reads the three forms by their exact content type", "[engine]") {
    auto body = [](const std::string& text) { return std::make_shared<std::istringstream>(text); };
    // The unknown field "extra" must be ignored rather than failing the JSON parse.
    const std::string json = R"({"binding":[{"id":{"octet":[1,3]},"v":"AQI=","extra":1}]})";
    CHECK(zun::proto_as<Ntcip::Bindings>("application/json; charset=utf-8", body(json)));
    CHECK_FALSE(zun::proto_as<Ntcip::Bindings>("APPLICATION/JSON", body(json)));
    CHECK_FALSE(zun::proto_as<Ntcip::Bindings>("application/json", nullptr));
    CHECK(zun::proto_as<Ntcip::Bindings>("text/plain", body("binding { i: 2 }")));
    Ntcip::Bindings wire;
    wire.add_binding()->set_i(3);
    CHECK(zun::proto_as<Ntcip::Bindings>("application/x-protobuf", body(wire.SerializeAsString())));
    CHECK_FALSE(zun::proto_as<Ntcip::Bindings>("application/x-protobuf; x=y",
                                               body(wire.SerializeAsString())));
    CHECK_FALSE(zun::proto_as<Ntcip::MessageDetails>(
        "application/json", body(R"({"page":[{"millisecondsOn":"abc"}]})")));
}
