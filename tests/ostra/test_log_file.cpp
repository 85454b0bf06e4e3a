/*
 * Exercises ostra's file logging. log_file appends one line per message, but only while a logger
 * is installed and the level passes its threshold, and it creates missing directories on the first
 * real write. The second case fills a logger directly with LogItem records and checks the text
 * save_to writes to streams and files. Catch re-runs a test case from its start for every SECTION,
 * so each section gets a fresh TempDir and logger as well as the checks before it.
 */
#include <ftw.h>
#include <ostra/filesystem.h>
#include <ostra/log.h>
#include <ostra/log_file.h>
#include <ostra/logger.h>
#include <ostra/path.h>
#include <sys/stat.h>
#include <unistd.h>

#include <catch.hpp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using namespace ostra;

#include "fixtures/files.h"
#include "fixtures/temp_dir.h"

namespace {

using fixtures::read_file;
using fixtures::TempDir;

// Uses lstat, so a symbolic link counts as present even when its target is missing.
bool present(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Installs a logger (threshold Info) for one test case and removes it again.
struct InstalledLogger {
    std::shared_ptr<Logger> logger = make_logger("unit", Facility::Tests, 16);
    // Any logger still installed is shut down first, and the threshold is set on the object after
    // it is installed; the destructor removes it even when a REQUIRE aborts the test.
    InstalledLogger() {
        exit_logging();
        init_logging(logger);
        logger->set_log_level(TraceLevel::Info);
    }
    ~InstalledLogger() { exit_logging(); }
};

LogItem item(TraceLevel level, const std::string& message, std::thread::id thread,
             std::initializer_list<long long> ns) {
    LogItem out;
    out.level = level;
    out.message = message;
    out.thread = thread;
    // times is emptied before the given nanosecond values are appended, so the item carries
    // exactly those times.
    out.times.clear();
    for (long long t : ns) out.times.emplace_back(std::chrono::nanoseconds(t));
    return out;
}

}  // namespace

TEST_CASE("log_file appends lines when the level passes", "[log_file]") {
    TempDir dir;
    InstalledLogger installed;
    const std::string file = dir / "logs/out.log";

    // Debug is below the Info threshold, so nothing is written and the logs directory is not even
    // created.
    log_file(TraceLevel::Debug, file, "hidden");
    CHECK_FALSE(present(dir / "logs"));

    // Each message gets one trailing newline, an embedded newline is kept and an empty message
    // still yields an empty line.
    log_file(TraceLevel::Info, file, "one");
    log_file(TraceLevel::Error, file, "two\nlines");
    log_file(TraceLevel::Warn, file, "");
    CHECK(read_file(file) == "one\ntwo\nlines\n\n");

    // Level Off and an empty path both write nothing.
    log_file(TraceLevel::Off, file, "never");
    log_file(TraceLevel::Info, "", "nowhere");
    CHECK(read_file(file) == "one\ntwo\nlines\n\n");

    SECTION("a relative path lands under the temporary directory") {
        const char* old = std::getenv("TMPDIR");
        const std::string saved = old ? old : "";
        ::setenv("TMPDIR", dir.path.c_str(), 1);
        log_file(TraceLevel::Info, "a/b.log", "relative");
        if (old)
            ::setenv("TMPDIR", saved.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        CHECK(read_file(dir / "a/b.log") == "relative\n");
    }

    SECTION("without a logger nothing is written") {
        // With the logger removed, log_file does nothing, even at Error level.
        exit_logging();
        log_file(TraceLevel::Error, dir / "none.log", "x");
        CHECK_FALSE(present(dir / "none.log"));
    }

    SECTION("a path that cannot be opened is silently ignored") {
        // Using the directory itself as the file must neither throw nor leave a file listed in it.
        log_file(TraceLevel::Error, dir.path, "x");
        CHECK(ostra::files(Path(dir.path)).empty());
    }
}

TEST_CASE("save_to writes the history as log lines", "[log_file]") {
    TempDir dir;
    const char* old_tz = std::getenv("TZ");
    const std::string saved_tz = old_tz ? old_tz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();

    auto logger = make_logger("unit", Facility::Tests, 16);
    logger->set_log_level(TraceLevel::Info);
    const std::thread::id thread = std::this_thread::get_id();
    const long long base = 1772334123LL * 1000000000LL;  // 03:02:03 UTC
    logger->write(item(TraceLevel::Info, "first", thread, {base + 1000000}));
    // One repeated message: written once, with its newest time.
    logger->write(item(TraceLevel::Warn, "again", thread, {base + 2000000}));
    logger->write(item(TraceLevel::Warn, "again", thread, {base + 3000000}));
    // base + 4005000000 ns is 4.005 s after base, so the collapsed message prints 03:02:07.005,
    // the newest of its three times.
    logger->write(item(TraceLevel::Warn, "again", thread, {base + 4005000000LL}));
    REQUIRE(logger->size() == 2);

    std::ostringstream id;
    id << thread;
    // Each line is [level letter|time to the millisecond|~thread id] message, with the id
    // formatted the way std::thread::id streams.
    const std::string expected =
        "[I|03:02:03.001|~" + id.str() + "] first\n[W|03:02:07.005|~" + id.str() + "] again\n";

    SECTION("to a stream") {
        std::ostringstream out;
        CHECK(logger->save_to(&out));
        CHECK(out.str() == expected);

        // A null stream and a stream already in a failed state both make save_to return false, and
        // nothing is written to the failed one.
        CHECK_FALSE(logger->save_to(static_cast<std::ostream*>(nullptr)));
        std::ostringstream failed;
        failed.setstate(std::ios::failbit);
        CHECK_FALSE(logger->save_to(&failed));
        failed.clear();
        CHECK(failed.str().empty());
    }

    SECTION("to a file, replacing it and making its directories") {
        const std::string file = dir / "sub/history.log";
        CHECK(logger->save_to(Path(file)));
        CHECK(read_file(file) == expected);
        // After clear, saving replaces the file with an empty one rather than removing it; a
        // directory path cannot be saved to.
        logger->clear();
        CHECK(logger->save_to(Path(file)));
        CHECK(present(file));
        CHECK(read_file(file).empty());
        CHECK_FALSE(logger->save_to(Path(dir.path)));
    }

    if (old_tz)
        ::setenv("TZ", saved_tz.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}
