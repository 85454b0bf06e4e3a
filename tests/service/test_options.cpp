// The option table of the entry point, through the built binary. Only words that do not start
// the service run here; the service path is tested end to end in the sandbox (tests/e2e/).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <catch.hpp>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Result of one run of the binary: its exit status and all it wrote to standard output; code stays
// -1 only until waitpid reports a normal exit.
struct Run {
    int code = -1;
    std::string out;
};

// Builds the binary's path from QX_BINARY_DIR, falling back to the current directory when it is
// unset; for example "/build" gives "/build/src/qx4100".
std::string binary() {
    const char* dir = std::getenv("QX_BINARY_DIR");
    return std::string(dir ? dir : ".") + "/src/qx4100";
}

// Spawns the binary with `words` as its arguments, standard output sent to a pipe and standard
// input read from /dev/null, so an option that reads input gets end-of-file at once instead of
// blocking the test.
Run run(std::vector<std::string> words) {
    Run result;
    int out[2];
    // With O_CLOEXEC both pipe ends close at exec; the dup2 action gives the child a descriptor 1
    // without the flag, so the child keeps exactly one write end.
    REQUIRE(::pipe2(out, O_CLOEXEC) == 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string path = binary();
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    // `words` is a by-value copy, so the pointers taken here stay valid through posix_spawn.
    for (auto& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    REQUIRE(spawned == 0);
    // The read loop ends at end-of-file, which arrives only because the parent closed its own
    // write end after the spawn, even when the spawn failed.
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    REQUIRE(::waitpid(pid, &status, 0) == pid);
    // A child killed by a signal fails the test here instead of producing a made-up exit code.
    REQUIRE(WIFEXITED(status));
    result.code = WEXITSTATUS(status);
    return result;
}

// Exact help text expected for --help, tabs included.
const char usage[] =
    "qx4100 <OPTIONS>\n"
    "\n"
    " --init\t\trun in the background\n"
    " --test\t\trun unit tests\n"
    " --version\tprints the version of the application\n";

}  // namespace

// The cases show a fixed precedence, not argument order: --version wins even when it comes after
// --help, while unknown words and the wrongly cased "--Version" are ignored.
TEST_CASE("The first option present wins", "[options]") {
    struct Case {
        std::vector<std::string> words;
        int code;
        std::string out;
    } const cases[] = {
        {{"--version"}, 0, "1.5.0.131\n"},
        {{"--help"}, 0, usage},
        {{"--help", "--version"}, 0, "1.5.0.131\n"},
        {{"--init", "--export", "--help"}, 0, usage},
        {{"--help", "unknown", "--Version"}, 0, usage},
    };
    for (const auto& c : cases) {
        std::string line;
        // Joins the words, each followed by a space, so a failing check names its case.
        for (const auto& w : c.words) line += w + " ";
        CAPTURE(line);
        const Run r = run(c.words);
        CHECK(r.code == c.code);
        CHECK(r.out == c.out);
    }
}

TEST_CASE("--test hands the runner every other word and returns its result", "[options]") {
    SECTION("given twice: the runner sees only the other words") {
        // "decode ack" is one argument: with both --test words removed, the runner gets only that
        // word and reports one test case.
        const Run r = run({"--test", "decode ack", "--test"});
        CHECK(r.code == 0);
        CHECK(r.out.find("1 test case") != std::string::npos);
    }
    SECTION("wins over --version: the runner gets that word and refuses it") {
        // --version is passed on to the runner, which rejects it: nonzero exit, no version line
        // and no passing summary.
        const Run r = run({"--version", "--test", "decode ack"});
        CHECK(r.code != 0);
        CHECK(r.out.find("1.5.0.131") == std::string::npos);
        CHECK(r.out.find("passed") == std::string::npos);
    }
    SECTION("an option the runner does not know is the runner's error") {
        const Run r = run({"--test", "--no-such-option"});
        CHECK(r.code != 0);
        CHECK(r.out.find("passed") == std::string::npos);
    }
}
