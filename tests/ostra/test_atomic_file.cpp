/*
 * Exercises write_file_atomically in a temporary directory. A successful write must leave the
 * whole new content, keep the earlier mode or give 0644 to a new file, and leave no temporary
 * behind; a failing write must return false with errno set and leave the old content and nothing
 * else. The last test forks writers and kills them at random moments to check that the file always
 * holds one of two whole versions.
 */
#include <dirent.h>
#include <ostra/atomic_file.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <catch.hpp>
#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "fixtures/files.h"
#include "fixtures/temp_dir.h"

namespace {

using fixtures::entries;
using fixtures::read_file;
using fixtures::TempDir;

// Returns the permission bits of path, setuid, setgid and sticky included; REQUIRE ends the test
// if stat fails.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    REQUIRE(::stat(path.c_str(), &st) == 0);
    return st.st_mode & 07777;
}

}  // namespace

TEST_CASE("atomic writes replace the file whole and keep its mode", "[atomic_file]") {
    TempDir dir;
    const std::string path = dir / "settings.xml";
    // With a umask of 077 a file created with usual modes would get 0600, so reading 0644 below
    // shows the written mode does not follow the umask.
    const mode_t old_umask = ::umask(077);

    CHECK(ostra::write_file_atomically(path, "first"));
    CHECK(read_file(path) == "first");
    CHECK(mode_of(path) == 0644);  // the umask does not matter

    REQUIRE(::chmod(path.c_str(), 0600) == 0);
    // The length-7 string keeps its embedded NUL, checking that content is written by size, not up
    // to the first NUL.
    CHECK(ostra::write_file_atomically(path, std::string("sec\0ond", 7)));
    CHECK(read_file(path) == std::string("sec\0ond", 7));
    CHECK(mode_of(path) == 0600);

    CHECK(ostra::write_file_atomically(path, ""));
    CHECK(read_file(path).empty());

    const std::string big(1 << 20, 'x');
    CHECK(ostra::write_file_atomically(path, big));
    CHECK(read_file(path) == big);
    CHECK(entries(dir.path).size() == 1);  // no temporaries left
    ::umask(old_umask);
}

TEST_CASE("failed atomic writes leave the old file and no temporary", "[atomic_file]") {
    TempDir dir;
    const std::string path = dir / "keep";
    REQUIRE(ostra::write_file_atomically(path, "precious"));

    // errno is zeroed first so the check sees only what this call set; a missing parent directory
    // gives ENOENT.
    errno = 0;
    CHECK_FALSE(ostra::write_file_atomically(dir / "missing/file", "x"));
    CHECK(errno == ENOENT);

    REQUIRE(::mkdir((dir / "folder").c_str(), 0755) == 0);
    errno = 0;
    // Writing over a directory fails and leaves that directory empty.
    CHECK_FALSE(ostra::write_file_atomically(dir / "folder", "x"));
    CHECK(errno != 0);
    CHECK(entries(dir / "folder").empty());

    // A path ending in '/' names no file and is refused.
    CHECK_FALSE(ostra::write_file_atomically(dir.path + "/", "x"));

    SECTION("a write that fails part way (file size limit)") {
        struct rlimit old_limit;
        REQUIRE(::getrlimit(RLIMIT_FSIZE, &old_limit) == 0);
        // SIGXFSZ is ignored because its default action ends the process; with it ignored the
        // oversized write fails with EFBIG instead.
        const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old_limit;
        // 4096 bytes is below the 10000 written, so the write fails part way through.
        small.rlim_cur = 4096;
        REQUIRE(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        errno = 0;
        const bool ok = ostra::write_file_atomically(path, std::string(10000, 'y'));
        // errno is saved before the limit and handler are restored, since those calls may change
        // it.
        const int error = errno;
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        ::signal(SIGXFSZ, old_handler);
        CHECK_FALSE(ok);
        CHECK(error == EFBIG);
    }
    // Runs after the section as well, so the old content must survive every failure above, and
    // only keep and folder may remain.
    CHECK(read_file(path) == "precious");
    CHECK(entries(dir.path).size() == 2);  // "keep" and "folder"
}

TEST_CASE("a writer killed at any moment leaves one whole version", "[atomic_file]") {
    TempDir dir;
    const std::string path = dir / "doc";
    const std::string a(20000, 'a');
    const std::string b = "<b/>" + std::string(30000, 'b');
    REQUIRE(ostra::write_file_atomically(path, a));

    // A fixed seed keeps the kill moments the same on every run.
    std::mt19937 random(1616);
    for (int round = 0; round < 200; ++round) {
        const pid_t child = ::fork();
        REQUIRE(child >= 0);
        if (child == 0) {
            // The child writes a and b in turn until killed; _exit on a failed write skips the
            // framework's exit handlers and makes WIFSIGNALED fail in the parent.
            for (int i = 0;; ++i) {
                if (!ostra::write_file_atomically(path, i % 2 ? a : b)) ::_exit(1);
            }
        }
        // Waits 0 to 3 ms before the kill, so it can land at any point in a write.
        const timespec pause{0, static_cast<long>(random() % 3000000)};
        ::nanosleep(&pause, nullptr);
        ::kill(child, SIGKILL);
        int status = 0;
        REQUIRE(::waitpid(child, &status, 0) == child);
        REQUIRE(WIFSIGNALED(status));
        const std::string now = read_file(path);
        INFO("round " << round << ", " << now.size() << " bytes");
        // b starts with different text and differs in length from a, so any mix or truncation of
        // the two fails this check.
        REQUIRE((now == a || now == b));
    }
}
