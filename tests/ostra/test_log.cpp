/*
 * Exercises the logging core: the line prefix format, the console and syslog sinks, the composite
 * that fans one item out to its named sinks under a threshold, the logger's history that merges
 * repeats, and the process-wide logging slot. Most cases go through the single global slot, so
 * InstalledLogger first empties it with exit_logging, installs a fresh logger with a
 * RecordingSink, and empties it again on destruction; the slot keeps only the first logger
 * installed. Time stamps come from nanosecond offsets, and TZ is set to UTC so the expected local
 * times match. StdoutCapture redirects file descriptor 1 to test console output.
 */
#include <fcntl.h>
#include <ostra/log.h>
#include <ostra/log_sinks.h>
#include <ostra/logger.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <catch.hpp>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "recording_sink.h"

using namespace ostra;
using ostra::ostra_internal::CompositeLog;

namespace {

// Installs a logger for one test case and removes it again.
struct InstalledLogger {
    // exit_logging must come first, since init_logging ignores a new logger while one is already
    // installed; the sink is added after installation so it sees every later statement.
    explicit InstalledLogger(unsigned long history = 16)
        : logger(make_logger("unit", Facility::Tests, history)),
          sink(std::make_shared<RecordingSink>()) {
        exit_logging();
        init_logging(logger);
        logger->add_log(sink);
    }
    // Leaves the slot empty so the next test case starts without a logger.
    ~InstalledLogger() { exit_logging(); }
    std::shared_ptr<Logger> logger;
    std::shared_ptr<RecordingSink> sink;
};

// Builds a time point from nanoseconds since the log clock's epoch.
LogTime at(long long ns) { return LogTime(std::chrono::nanoseconds(ns)); }

// The item carries exactly one time point; the thread defaults to the caller's.
LogItem item_at(TraceLevel level, const std::string& message, long long ns,
                std::thread::id thread = std::this_thread::get_id()) {
    LogItem item;
    item.level = level;
    item.message = message;
    item.thread = thread;
    item.times.assign(1, at(ns));
    return item;
}

// The prefix shows local time, so setting TZ to UTC and calling tzset to re-read it makes expected
// times equal utc_seconds.
void use_utc() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

// Seconds since the epoch of 2026-03-01 hh:mm:ss UTC.
long long utc_seconds(int hour, int minute, int second) {
    // timegm reads the fields as UTC, independent of TZ.
    std::tm tm{};
    tm.tm_year = 126;
    tm.tm_mon = 2;
    tm.tm_mday = 1;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return static_cast<long long>(::timegm(&tm));
}

// Redirects file descriptor 1 into a temporary file until finish().
class StdoutCapture {
public:
    // Both C++ and C buffers are flushed before redirecting, so output written earlier does not
    // land in the capture.
    StdoutCapture() {
        std::cout.flush();
        std::fflush(stdout);
        // mkstemp rewrites the XXXXXX in place, so the template must be a writable array.
        char path[] = "/tmp/ostra_stdout_XXXXXX";
        // The file is unlinked at once; it lives on only through fd_ and vanishes when it is
        // closed.
        fd_ = ::mkstemp(path);
        ::unlink(path);
        // The real stdout is duplicated into saved_ so finish can put it back.
        saved_ = ::dup(1);
        ::dup2(fd_, 1);
    }
    // Must be called once; it flushes again so buffered text reaches the file before fd 1 is
    // restored.
    std::string finish() {
        std::cout.flush();
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
        std::string text;
        char buffer[4096];
        ::lseek(fd_, 0, SEEK_SET);
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        ::close(fd_);
        return text;
    }

private:
    int fd_ = -1;
    int saved_ = -1;
};

// Streaming a Counted bumps the counter it points to, which shows whether a statement formatted
// its arguments at all.
struct Counted {
    int* calls;
};
std::ostream& operator<<(std::ostream& out, const Counted& counted) {
    ++*counted.calls;
    return out << "counted";
}

}  // namespace

// The prefix is "[letter|HH:MM:SS.mmm|~thread] ". Milliseconds are cut, not rounded: 42999999 ns
// shows .042. Thread numbers are padded to five digits (12 gives 00012) and longer ones kept
// whole. Off and unknown level values show '?', and a default thread id prints the standard
// library's text for it.
TEST_CASE("log line prefix has level letter, local time with milliseconds and thread id",
          "[log][format]") {
    use_utc();
    const long long base = utc_seconds(14, 3, 7) * 1000000000LL;
    struct Row {
        TraceLevel level;
        long long ns;
        std::thread::id thread;
        const char* prefix;
    } rows[] = {
        {TraceLevel::Info, base + 42000000LL, std::thread::id(12), "[I|14:03:07.042|~00012] "},
        {TraceLevel::Extreme, base + 42999999LL, std::thread::id(12), "[X|14:03:07.042|~00012] "},
        {TraceLevel::Debug, base + 5000000LL, std::thread::id(7), "[D|14:03:07.005|~00007] "},
        {TraceLevel::Verbose, base + 999000000LL, std::thread::id(123456),
         "[V|14:03:07.999|~123456] "},
        {TraceLevel::Warn, utc_seconds(9, 5, 3) * 1000000000LL, std::thread::id(1),
         "[W|09:05:03.000|~00001] "},
        {TraceLevel::Error, base, std::thread::id(99999), "[E|14:03:07.000|~99999] "},
        {static_cast<TraceLevel>(7), base, std::thread::id(12), "[?|14:03:07.000|~00012] "},
        {TraceLevel::Off, base, std::thread::id(12), "[?|14:03:07.000|~00012] "},
        {TraceLevel::Info, base, std::thread::id(),
         "[I|14:03:07.000|~thread::id of a non-executing thread] "},
    };
    for (const auto& row : rows) {
        CAPTURE(row.prefix);
        LogItem item = item_at(row.level, "x", row.ns, row.thread);
        CHECK(item.meta_to_string() == row.prefix);
    }

    // With times base and base+1.5 s the newest one is shown, 14:03:07 plus 1.5 s giving
    // 14:03:08.500.
    SECTION("a collapsed repeat shows its newest occurrence") {
        LogItem item = item_at(TraceLevel::Info, "x", base, std::thread::id(12));
        item.times.push_back(at(base + 1500000000LL));
        CHECK(item.format_timestamp() == "14:03:08.500");
    }
}

// Each line starts with a colour code and ends with a reset; Warn and Error get their own codes,
// while Info and Debug start with the reset code only.
TEST_CASE("console writes colour, prefix, message and a trailing reset", "[log][console]") {
    use_utc();
    const long long ns = utc_seconds(14, 3, 7) * 1000000000LL + 42000000LL;
    auto console = ostra_internal::make_console_log();
    REQUIRE(console->name() == ":console");
    StdoutCapture capture;
    console->write_line(item_at(TraceLevel::Info, "x", ns, std::thread::id(12)));
    console->write_line(item_at(TraceLevel::Warn, "careful", ns, std::thread::id(12)));
    console->write_line(item_at(TraceLevel::Error, "broken", ns, std::thread::id(12)));
    console->write_line(item_at(TraceLevel::Debug, "d", ns, std::thread::id(12)));
    std::string out = capture.finish();
    CHECK(out ==
          "\x1b[0m[I|14:03:07.042|~00012] x\n\x1b[0m"
          "\x1b[0;33m[W|14:03:07.042|~00012] careful\n\x1b[0m"
          "\x1b[1;31m[E|14:03:07.042|~00012] broken\n\x1b[0m"
          "\x1b[0m[D|14:03:07.042|~00012] d\n\x1b[0m");
}

// A User-facility logger gets a console sink and a syslog sink named ":os"; the latter is replaced
// by a recording writer. The Debug statement falls below the default Info threshold and appears
// nowhere.
TEST_CASE("a user logger writes log statements to the console", "[log][console]") {
    exit_logging();
    auto logger = make_logger("unit", Facility::User, 8);
    std::vector<std::pair<int, std::string>> sent;
    init_logging(logger);
    // Swap the real syslog sink for one that records, so nothing reaches the system log.
    REQUIRE(logger->remove_log(":os"));
    logger->add_log(ostra_internal::make_os_log(
        "unit", Facility::User,
        [&](int priority, const std::string& text) { sent.emplace_back(priority, text); }));
    StdoutCapture capture;
    Log(TraceLevel::Warn) << "disk " << 93 << "% full";
    log_debug({}, "hidden");
    std::string out = capture.finish();
    exit_logging();
    CHECK(out.rfind("\x1b[0;33m[W|", 0) == 0);
    CHECK(out.find("] disk 93% full\n\x1b[0m") != std::string::npos);
    CHECK(out.find("hidden") == std::string::npos);
    REQUIRE(sent.size() == 1);
    // The syslog writer gets the bare message without the prefix, at priority 4 for Warn.
    CHECK(sent[0] == std::make_pair(4, std::string("disk 93% full")));
}

// Only the exact words Extreme, Debug and Verbose change the threshold; unset, empty, different
// case, extra characters or leading space all give Info.
TEST_CASE("syslog sink thresholds come from the exact QORLOG words", "[log][syslog]") {
    struct Row {
        const char* value;
        TraceLevel threshold;
    } rows[] = {
        {nullptr, TraceLevel::Info},  {"Extreme", TraceLevel::Extreme},
        {"Debug", TraceLevel::Debug}, {"Verbose", TraceLevel::Verbose},
        {"debug", TraceLevel::Info},  {"Debug2", TraceLevel::Info},
        {"", TraceLevel::Info},       {"Info", TraceLevel::Info},
        {" Debug", TraceLevel::Info},
    };
    for (const auto& row : rows) {
        CAPTURE(row.value ? row.value : "(unset)");
        CHECK(ostra_internal::os_log_threshold(row.value) == row.threshold);
    }

    // QORLOG is read once when the sink is built, so changing it afterwards leaves the threshold
    // at Verbose; the cast reaches threshold(), which the plain sink pointer does not offer.
    SECTION("the variable is read when the sink is made") {
        ::setenv("QORLOG", "Verbose", 1);
        auto sink =
            ostra_internal::make_os_log("unit", Facility::Daemon, [](int, const std::string&) {});
        ::setenv("QORLOG", "Extreme", 1);
        auto base = std::dynamic_pointer_cast<ostra_internal::OsLogBase>(sink);
        ::unsetenv("QORLOG");
        REQUIRE(base);
        CHECK(base->name() == ":os");
        CHECK(base->threshold() == TraceLevel::Verbose);
    }

    // For these facilities make_os_log returns an empty pointer rather than a sink.
    SECTION("only user, daemon and kernel facilities get a syslog sink") {
        CHECK_FALSE(ostra_internal::make_os_log("unit", Facility::Tests));
        CHECK_FALSE(ostra_internal::make_os_log("unit", Facility::Automatic));
    }
}

TEST_CASE("syslog sink sends the bare message at the level's priority", "[log][syslog]") {
    std::vector<std::pair<int, std::string>> sent;
    auto writer = [&](int priority, const std::string& text) { sent.emplace_back(priority, text); };
    ostra_internal::OsLog sink("unit", 8, TraceLevel::Extreme, writer);
    const TraceLevel levels[] = {TraceLevel::Extreme, TraceLevel::Debug, TraceLevel::Verbose,
                                 TraceLevel::Info,    TraceLevel::Warn,  TraceLevel::Error,
                                 TraceLevel::Off};
    // Seven items go in but only five writer calls come out, each carrying the bare message at a
    // numeric priority.
    for (auto level : levels) sink.write_line(item_at(level, "50% done", 0));
    const std::vector<std::pair<int, std::string>> expected = {
        {7, "50% done"}, {6, "50% done"}, {6, "50% done"}, {4, "50% done"}, {3, "50% done"}};
    CHECK(sent == expected);

    // An Info sink passes Info but not Verbose, and an Off sink passes nothing, not even Error.
    SECTION("the sink's own threshold filters below it") {
        sent.clear();
        ostra_internal::OsLog info_sink("unit", 8, TraceLevel::Info, writer);
        info_sink.write_line(item_at(TraceLevel::Verbose, "v", 0));
        info_sink.write_line(item_at(TraceLevel::Info, "i", 0));
        ostra_internal::OsLog off_sink("unit", 8, TraceLevel::Off, writer);
        off_sink.write_line(item_at(TraceLevel::Error, "e", 0));
        REQUIRE(sent.size() == 1);
        CHECK(sent[0].second == "i");
    }
}

// add reports true even for a second sink with a taken name, but only the first sink of that name
// receives items; a null sink is refused, and removing an unknown name still reports true.
TEST_CASE("composite keeps the first sink of a name and filters by threshold", "[log][composite]") {
    auto composite = ostra_internal::make_composite_log();
    auto first = std::make_shared<RecordingSink>("b");
    auto second = std::make_shared<RecordingSink>("b");
    auto other = std::make_shared<RecordingSink>("a");
    CHECK(composite->add(first));
    CHECK(composite->add(second));
    CHECK(composite->add(other));
    CHECK_FALSE(composite->add(nullptr));
    CHECK(composite->remove("missing"));
    composite->write_line(item_at(TraceLevel::Debug, "m", 0));
    CHECK(first->items().size() == 1);
    CHECK(second->items().empty());
    CHECK(other->items().size() == 1);
    // Removing "b" drops first, and second was never kept, so no "b" sink gets the next item.
    CHECK(composite->remove("b"));
    composite->write_line(item_at(TraceLevel::Debug, "m", 0));
    CHECK(first->items().size() == 1);

    // An item passes when its level is at or above the threshold; Off as either threshold or level
    // passes nothing.
    struct Row {
        TraceLevel threshold;
        TraceLevel level;
        bool passes;
    } rows[] = {
        {TraceLevel::Info, TraceLevel::Info, true},
        {TraceLevel::Info, TraceLevel::Verbose, false},
        {TraceLevel::Info, TraceLevel::Error, true},
        {TraceLevel::Extreme, TraceLevel::Off, false},
        {TraceLevel::Off, TraceLevel::Error, false},
        {TraceLevel::Extreme, TraceLevel::Extreme, true},
        {TraceLevel::Error, TraceLevel::Warn, false},
    };
    for (const auto& row : rows) {
        INFO("threshold " << static_cast<int>(row.threshold) << " level "
                          << static_cast<int>(row.level));
        composite->set_filter(row.threshold);
        CHECK(composite->get_filter() == row.threshold);
        CHECK(composite->check_filter(row.level) == row.passes);
    }
}

// Consecutive items with the same message, thread and level merge into one history item that
// gathers every time point and keeps the first file and line; sinks still get one line per write,
// and etag counts all three writes.
TEST_CASE("history merges repeats of one thread and level", "[log][history]") {
    auto logger = make_logger("unit", Facility::Tests, 16);
    auto sink = std::make_shared<RecordingSink>();
    logger->add_log(sink);

    SECTION("three repeats: three lines, one item with three time points") {
        LogItem a = item_at(TraceLevel::Info, "again", 100);
        a.file = "first.cpp";
        a.line = 1;
        logger->write(a);
        LogItem b = item_at(TraceLevel::Info, "again", 200);
        b.file = "second.cpp";
        b.line = 2;
        logger->write(b);
        logger->write(item_at(TraceLevel::Info, "again", 300));
        CHECK(sink->items().size() == 3);
        REQUIRE(logger->size() == 1);
        LogItem kept = logger->read(0);
        CHECK((kept.times == std::vector<LogTime>{at(100), at(200), at(300)}));
        CHECK(kept.file == "first.cpp");
        CHECK(kept.line == 1);
        CHECK(logger->etag() == 3);
    }

    // Only a match with the newest item merges, so A-B-A patterns keep all five items.
    SECTION("alternating threads or levels do not collapse") {
        std::thread::id other(4242);
        logger->write(item_at(TraceLevel::Info, "same", 1));
        logger->write(item_at(TraceLevel::Info, "same", 2, other));
        logger->write(item_at(TraceLevel::Info, "same", 3));
        logger->write(item_at(TraceLevel::Warn, "same", 4));
        logger->write(item_at(TraceLevel::Info, "same", 5));
        CHECK(logger->size() == 5);
    }

    // Off items are dropped even at an Extreme threshold, and Debug falls below Info; neither
    // reaches sinks, history or etag.
    SECTION("items below the threshold or at Off are ignored without a trace") {
        logger->set_log_level(TraceLevel::Extreme);
        logger->write(item_at(TraceLevel::Off, "off", 1));
        logger->set_log_level(TraceLevel::Info);
        logger->write(item_at(TraceLevel::Debug, "debug", 2));
        CHECK(sink->items().empty());
        CHECK(logger->size() == 0);
        CHECK(logger->etag() == 0);
    }
}

TEST_CASE("history is bounded by its limit", "[log][history]") {
    // 2049 writes into 2048 slots drop m0, so index 0 is the oldest survivor m1 and index 2047 the
    // newest.
    SECTION("limit 2048 drops the oldest") {
        auto logger = make_logger("unit", Facility::Tests, 2048);
        for (int i = 0; i < 2049; ++i)
            logger->write(item_at(TraceLevel::Info, "m" + std::to_string(i), i));
        CHECK(logger->size() == 2048);
        CHECK(logger->max_size() == 2048);
        CHECK(logger->read(0).message == "m1");
        CHECK(logger->read(2047).message == "m2048");
    }

    // With no room in the history, sinks still get every line, etag stays 0 because the history
    // never changes, and clear still moves it to 1.
    SECTION("limit 0 keeps nothing but still writes") {
        auto logger = make_logger("unit", Facility::Tests, 0);
        auto sink = std::make_shared<RecordingSink>();
        logger->add_log(sink);
        logger->write(item_at(TraceLevel::Info, "a", 1));
        logger->write(item_at(TraceLevel::Info, "b", 2));
        CHECK(sink->items().size() == 2);
        CHECK(logger->size() == 0);
        CHECK(logger->etag() == 0);
        logger->clear();
        CHECK(logger->etag() == 1);
    }
}

// read(t) returns items with time points strictly after t, trimmed to those points: after 30 the
// merged "two" keeps only 40, and after 50 nothing remains.
TEST_CASE("history reads by index and by time point", "[log][history]") {
    auto logger = make_logger("unit", Facility::Tests, 16);
    CHECK(logger->read(at(5)).empty());
    logger->write(item_at(TraceLevel::Info, "one", 10));
    logger->write(item_at(TraceLevel::Info, "two", 20));
    logger->write(item_at(TraceLevel::Info, "two", 30));
    logger->write(item_at(TraceLevel::Info, "two", 40));
    logger->write(item_at(TraceLevel::Info, "three", 50));

    CHECK(logger->read(at(50)).empty());
    CHECK(logger->read(at(9)).size() == 3);
    CHECK(logger->read(at(9)).at(1).times.size() == 3);

    auto later = logger->read(at(30));
    REQUIRE(later.size() == 2);
    CHECK(later[0].message == "two");
    CHECK(later[0].times == std::vector<LogTime>{at(40)});
    CHECK(later[1].message == "three");

    auto after_one = logger->read(at(10));
    REQUIRE(after_one.size() == 2);
    CHECK(after_one[0].times.size() == 3);

    // An index past the end gives a blank Info item with a default thread and one time point taken
    // at read time, hence the check against a clock reading made just before.
    auto before = LogClock::now();
    LogItem beyond = logger->read(3);
    CHECK(beyond.message.empty());
    CHECK(beyond.level == TraceLevel::Info);
    CHECK(beyond.thread == std::thread::id());
    REQUIRE(beyond.times.size() == 1);
    CHECK(beyond.times[0] >= before);
    CHECK(logger->read(2).message == "three");
}

// A statement below the threshold never formats its arguments, so Counted is not called and
// neither history nor etag changes. Off is never formatted, even at an Extreme threshold. std::hex
// applies within the statement, turning 255 into "ff".
TEST_CASE("log statements below the threshold format nothing", "[log][statement]") {
    InstalledLogger installed;
    int calls = 0;
    Log(TraceLevel::Debug) << Counted{&calls};
    Log(TraceLevel::Off) << Counted{&calls};
    CHECK(calls == 0);
    CHECK(installed.logger->size() == 0);
    CHECK(installed.logger->etag() == 0);

    Log(TraceLevel::Info, "here.cpp", 17) << Counted{&calls} << ' ' << std::hex << 255;
    CHECK(calls == 1);
    auto items = installed.sink->items();
    REQUIRE(items.size() == 1);
    CHECK(items[0].message == "counted ff");
    CHECK(items[0].file == "here.cpp");
    CHECK(items[0].line == 17);
    CHECK(items[0].thread == std::this_thread::get_id());

    installed.logger->set_log_level(TraceLevel::Extreme);
    Log(TraceLevel::Off) << Counted{&calls};
    CHECK(calls == 1);
}

// The test expects a null C string to make the statement's stream bad; text held before it is
// still logged, later arguments are not formatted, and a statement holding nothing or muted by
// level logs nothing.
TEST_CASE("a statement whose stream went bad still logs the text it holds", "[log][statement]") {
    InstalledLogger installed;
    int calls = 0;
    Log(TraceLevel::Info) << "before" << static_cast<const char*>(nullptr) << "after"
                          << Counted{&calls};
    Log(TraceLevel::Warn) << static_cast<const char*>(nullptr) << "nothing held";
    Log(TraceLevel::Debug) << "muted" << static_cast<const char*>(nullptr);
    CHECK(calls == 0);  // nothing more is formatted once the stream is bad
    auto items = installed.sink->items();
    REQUIRE(items.size() == 1);
    CHECK(items[0].message == "before");
    CHECK(items[0].level == TraceLevel::Info);
}

// Of the three calls with empty or blank text only one item reaches the sink, with an empty
// message. Trailing white space, "\r\n" included, is trimmed but leading spaces are kept. The
// multi-argument helpers join their pieces with no separator, and Verbose falls below Info.
TEST_CASE("log functions trim trailing white space and drop empty text", "[log][statement]") {
    InstalledLogger installed;
    log(TraceLevel::Info, {}, "");
    log(TraceLevel::Info, {}, absl::string_view());
    log(TraceLevel::Info, {}, "  \n");
    log(TraceLevel::Warn, {"f.cpp", 3}, "  kept leading\r\n");
    log_info({}, "ab", "cd");
    log_error({}, "a", "b", "c", "d");
    log_verbose({}, "muted");
    auto items = installed.sink->items();
    REQUIRE(items.size() == 4);
    CHECK(items[0].message.empty());
    CHECK(items[1].message == "  kept leading");
    CHECK(items[1].level == TraceLevel::Warn);
    CHECK(items[1].file == "f.cpp");
    CHECK(items[1].line == 3);
    CHECK(items[2].message == "abcd");
    CHECK(items[3].message == "abcd");
    CHECK(items[3].level == TraceLevel::Error);
}

namespace {
// Counts initialize calls to show which of two installed loggers was actually started.
class SpyLogger : public BaseLogger {
public:
    SpyLogger() : BaseLogger("spy", Facility::User, 4) {}
    void initialize() override { ++initialized; }
    int initialized = 0;
};
}  // namespace

// Without a logger nothing is allowed, the level reads Off, set_log_level reports failure and log
// calls do nothing. The first logger is initialised and kept, the second ignored; exit drops the
// slot's reference, leaving first held only by the test.
TEST_CASE("logging slot: nothing before start-up, first logger stays, exit empties it",
          "[log][slot]") {
    exit_logging();
    CHECK_FALSE(find_logger());
    CHECK_FALSE(is_logging_allowed(TraceLevel::Error));
    CHECK(log_level() == TraceLevel::Off);
    CHECK_FALSE(set_log_level(TraceLevel::Debug));
    log_error({}, "nobody listens");

    auto first = std::make_shared<SpyLogger>();
    auto second = std::make_shared<SpyLogger>();
    init_logging(first);
    init_logging(second);
    CHECK(first->initialized == 1);
    CHECK(second->initialized == 0);
    CHECK(find_logger() == first);
    CHECK(is_logging_allowed(TraceLevel::Info));
    CHECK_FALSE(is_logging_allowed(TraceLevel::Verbose));
    CHECK(set_log_level(TraceLevel::Debug));
    CHECK(log_level() == TraceLevel::Debug);

    exit_logging();
    CHECK_FALSE(find_logger());
    CHECK(log_level() == TraceLevel::Off);
    CHECK(first.use_count() == 1);

    // ostra_init derives the name from the running executable; this binary's name selects the
    // tests facility, which keeps no history.
    SECTION("start-up in this test binary picks the tests facility and no history") {
        ostra_init();
        auto logger = find_logger();
        REQUIRE(logger);
        CHECK(logger->app_name() == "ostra_log_tests");
        CHECK(logger->facility() == Facility::Tests);
        CHECK(logger->max_size() == 0);
        ostra_exit();
        CHECK_FALSE(find_logger());
    }

    // An explicit history size is kept as given, even 0.
    SECTION("an explicit facility keeps its history, zero included") {
        init_logging(Facility::Tests, 0);
        CHECK(find_logger()->max_size() == 0);
        exit_logging();
        init_logging(Facility::Tests, 7);
        CHECK(find_logger()->max_size() == 7);
        exit_logging();
    }
}

// The name is the last path part after '/' or '\', without its final extension; a name that is
// only an extension becomes empty. In these rows lowercase "test" selects Tests, a trailing 'd'
// otherwise selects Daemon, and anything else is User. Tests keep no history, the others 2048
// items.
TEST_CASE("application name, facility and history follow the executable path", "[log][slot]") {
    struct Row {
        const char* path;
        const char* name;
        Facility facility;
        unsigned long history;
    } rows[] = {
        {"/usr/sbin/serviced", "serviced", Facility::Daemon, 2048},
        {"/usr/bin/service", "service", Facility::User, 2048},
        {"/tmp/unit_tests.run", "unit_tests", Facility::Tests, 0},
        {"/usr/bin/a.b.c", "a.b", Facility::User, 2048},
        {"/usr/bin/tool.bin", "tool", Facility::User, 2048},
        {"/opt/a.b/tool", "tool", Facility::User, 2048},
        {"/usr/bin/.hidden", "", Facility::User, 2048},
        {"", "", Facility::User, 2048},
        {"C:\\bin\\unittestsd.exe", "unittestsd", Facility::Tests, 0},
        {"plaind", "plaind", Facility::Daemon, 2048},
        {"/usr/bin/Tests", "Tests", Facility::User, 2048},
    };
    for (const auto& row : rows) {
        CAPTURE(row.path);
        std::string name = application_name_from_path(row.path);
        CHECK(name == row.name);
        CHECK(guess_facility(name) == row.facility);
        CHECK(guess_history(guess_facility(name)) == row.history);
    }
}

TEST_CASE("threads log whole lines while the history is read and logging stops", "[log][threads]") {
    InstalledLogger installed(64);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread spins on go so all start together and their writes overlap.
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 200; ++i) {
                Log(TraceLevel::Info) << "thread " << t << " line " << i;
                log_warn({}, "repeat");
            }
        });
    }
    // A reader thread reads the history and checks the level while the writers run.
    threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 200; ++i) {
            (void)installed.logger->read();
            (void)installed.logger->read(LogClock::now());
            (void)is_logging_allowed(TraceLevel::Info);
        }
    });
    go = true;
    for (auto& thread : threads) thread.join();
    // Each writer alternates Info lines with Warn repeats, so neither merges: 4 threads times 200
    // times 2 gives 1600 lines and 1600 history changes, while the 64-item limit holds.
    CHECK(installed.sink->items().size() == 4 * 200 * 2);
    CHECK(installed.logger->size() == 64);
    CHECK(installed.logger->etag() == 4 * 200 * 2);

    // Each late call either completes through the logger it found or is dropped, so the count is
    // only bounded above; the test's own reference keeps the sink alive throughout.
    SECTION("exit while others log: calls finish through the old logger or are dropped") {
        std::vector<std::thread> loggers;
        std::atomic<bool> start{false};
        for (int t = 0; t < 3; ++t) {
            loggers.emplace_back([&] {
                while (!start) std::this_thread::yield();
                for (int i = 0; i < 500; ++i) log_info({}, "late line");
            });
        }
        start = true;
        exit_logging();
        for (auto& thread : loggers) thread.join();
        CHECK_FALSE(find_logger());
        CHECK(installed.sink->items().size() <= 4 * 200 * 2 + 3 * 500);
    }
}
