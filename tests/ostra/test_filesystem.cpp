/*
 * Exercises ostra's filesystem layer on Linux inside a scratch directory per test. The cases cover
 * directory creation and the hand-over of new directories to the parent's owner, guarded file
 * copy, removal that never follows links, ownership change, temp-directory lookup, listings, line
 * reading, and the same calls through file URIs. The local helpers read raw lstat results, set
 * environment variables for one scope and read the umask, so checks compare against kernel state
 * rather than the library's answers. The chown calls to other ids need the privilege to change
 * ownership.
 */
#include <ftw.h>
#include <ostra/filesystem.h>
#include <ostra/log.h>
#include <ostra/log_sinks.h>
#include <ostra/logger.h>
#include <ostra/uri.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <catch.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using ostra::Path;
using ostra::ostra_internal::DirectoryManager;

#include "fixtures/files.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"

namespace {

using Lines = std::vector<std::string>;

using fixtures::read_file;
using fixtures::TempDir;

// Binary mode, so zero bytes and carriage returns reach the file unchanged.
void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// lstat, so a symbolic link reports itself, not its target; the REQUIRE stops the test if the path
// is absent.
struct stat status_of(const std::string& path) {
    struct stat st {};
    REQUIRE(::lstat(path.c_str(), &st) == 0);
    return st;
}

// Also lstat, so a dangling link counts as present.
bool present(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Sets or clears an environment variable for one scope.
class EnvOverride {
public:
    // Remembers whether the variable was set and its old text, then sets it to value, or unsets it
    // when value is null.
    EnvOverride(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Restores the earlier state; a variable that was absent before is removed again.
    ~EnvOverride() {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Holds the caller's pointer, which must stay valid until destruction; every use here passes a
    // literal.
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// umask can only be read by setting it, so the mask is set to 0 and put back at once. Expected
// modes apply it to 0775 or 0644.
mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

// Each SECTION reruns this setup with a fresh TempDir and YKRDEBUG unset, since the variable
// changes who owns new directories.
TEST_CASE("directories are created level by level and handed to the parent's owner",
          "[filesystem]") {
    TempDir dir;
    EnvOverride debug("YKRDEBUG", nullptr);

    SECTION("one level") {
        CHECK(ostra::create_directory(Path(dir / "one/")));
        CHECK(ostra::is_directory(Path(dir / "one")));
        CHECK_FALSE(ostra::create_directory(Path(dir / "one")));
        CHECK_FALSE(ostra::create_directory(Path(dir / "missing/child")));
        // 0775 less the umask, the mode a plain mkdir would give.
        CHECK((status_of(dir / "one").st_mode & 07777) == (0775 & ~current_umask()));
    }

    // The parent gets ids 1234 and 4321, so the test can see that each level made below it takes
    // the same ids.
    SECTION("every missing level, owned like its parent") {
        REQUIRE(::mkdir((dir / "a").c_str(), 0775) == 0);
        REQUIRE(::chown((dir / "a").c_str(), 1234, 4321) == 0);
        CHECK(ostra::create_directories(Path(dir / "a/b/c")));
        for (const char* level : {"a/b", "a/b/c"}) {
            INFO(level);
            const auto st = status_of(dir / level);
            CHECK(S_ISDIR(st.st_mode));
            CHECK(st.st_uid == 1234u);
            CHECK(st.st_gid == 4321u);
            CHECK((st.st_mode & 07777) == (0775 & ~current_umask()));
        }
        // A full path that already exists still counts as success.
        CHECK(ostra::create_directories(Path(dir / "a/b/c")));  // already there
    }

    // Only presence matters: an empty value already leaves new directories owned by the effective
    // user.
    SECTION("YKRDEBUG, even empty, keeps the creator as owner") {
        EnvOverride set("YKRDEBUG", "");
        REQUIRE(::mkdir((dir / "a").c_str(), 0775) == 0);
        REQUIRE(::chown((dir / "a").c_str(), 1234, 4321) == 0);
        CHECK(ostra::create_directories(Path(dir / "a/b")));
        CHECK(status_of(dir / "a/b").st_uid == ::geteuid());
    }

    SECTION("odd path texts") {
        write_file(dir / "plain", "x");
        CHECK(ostra::create_directories(Path(dir / "plain")));  // exists, though not a directory
        // Doubled and trailing slashes are accepted and yield d1/d2.
        CHECK(ostra::create_directories(Path(dir / "d1//d2/")));
        CHECK(ostra::is_directory(Path(dir / "d1/d2")));
        // Blanks belong to the names; no other directory may be made instead.
        CHECK(ostra::create_directories(Path(dir / "sp /x ")));
        CHECK(ostra::is_directory(Path(dir / "sp /x ")));
        CHECK_FALSE(present(dir / "sp"));
    }

    // The Path is built from a forward-slash text with SlashType::BackSlash; both levels must
    // still appear under abs and take its owner.
    SECTION("an absolute back-slash path makes each missing level") {
        REQUIRE(::mkdir((dir / "abs").c_str(), 0775) == 0);
        REQUIRE(::chown((dir / "abs").c_str(), 1234, 4321) == 0);
        CHECK(ostra::create_directories(Path(dir.path + "/abs/m/n", Path::SlashType::BackSlash)));
        for (const char* level : {"abs/m", "abs/m/n"}) {
            INFO(level);
            CHECK(S_ISDIR(status_of(dir / level).st_mode));
            CHECK(status_of(dir / level).st_uid == 1234u);
        }
    }

    // Blanks at either end of parent and child names, and a path relative to the working
    // directory, must still reach the ownership step. That step logs nothing when it succeeds.
    SECTION("blanks in the names reach the hand-over") {
        fixtures::LogCapture log;
        for (const char* parent : {"par", " par "}) {
            REQUIRE(::mkdir((dir / parent).c_str(), 0775) == 0);
            REQUIRE(::chown((dir / parent).c_str(), 1234, 4321) == 0);
        }
        CHECK(ostra::create_directories(Path(dir / "par/ sp")));
        CHECK(ostra::create_directory(Path(dir / " par / x ")));
        // The working directory changes only around the relative call and is restored at once,
        // since other checks resolve paths from the scratch root.
        const Path before = ostra::current_path();
        ostra::current_path(Path(dir.path));
        CHECK(ostra::create_directory(Path("par/ rel ")));
        ostra::current_path(before);
        for (const char* made : {"par/ sp", " par / x ", "par/ rel "}) {
            INFO(made);
            CHECK(status_of(dir / made).st_uid == 1234u);
            CHECK(status_of(dir / made).st_gid == 4321u);
        }
        CHECK(log.lines().empty());
    }

    // The last component is taken as a file name: x/y is made and nothing named file.log. A bare
    // name with no directory part creates nothing.
    SECTION("ensure_directories makes only the directory part") {
        ostra::ensure_directories(Path(dir / "x/y/file.log"));
        CHECK(ostra::is_directory(Path(dir / "x/y")));
        CHECK_FALSE(present(dir / "x/y/file.log"));
        ostra::ensure_directories(Path(dir / "x/y/other.log"));  // already there: fine

        const Path before = ostra::current_path();
        ostra::current_path(Path(dir.path));
        ostra::ensure_directories(Path("bare.log"));
        ostra::current_path(before);
        CHECK_FALSE(present(dir / "bare.log"));
    }
}

namespace {
// Hands every message it is given to a pipe, one per line.
class PipeSink : public ostra::ILog {
public:
    // Takes the write end of a pipe; the descriptor is not closed here.
    explicit PipeSink(int fd) : fd_(fd) {}
    std::string name() const override { return "pipe"; }
    // Adds the source file and line to each message so the parent can check where it was logged;
    // the result of write is discarded.
    void write_line(const ostra::LogItem& item) override {
        const std::string line =
            item.message + " @" + item.file + ":" + std::to_string(item.line) + "\n";
        (void)!::write(fd_, line.data(), line.size());
    }

private:
    int fd_;
};
}  // namespace

// An unprivileged user makes a directory inside a world-writable folder owned by root, so the
// chown to the parent's owner fails. The failure must be logged, and the directory still made and
// owned by that user.
TEST_CASE("a failed hand-over to the parent's owner is logged and the directory kept",
          "[filesystem]") {
    if (::geteuid() != 0) return;  // only root can drop to a user that may not chown
    TempDir dir;
    EnvOverride debug("YKRDEBUG", nullptr);
    // The scratch directory must be searchable by the dropped user. open is chmod-ed because mkdir
    // applies the umask.
    REQUIRE(::chmod(dir.path.c_str(), 0755) == 0);
    REQUIRE(::mkdir((dir / "open").c_str(), 0777) == 0);
    REQUIRE(::chmod((dir / "open").c_str(), 0777) == 0);

    int fds[2];
    REQUIRE(::pipe(fds) == 0);
    // Forked so the identity change affects only the child, which logs into the pipe and exits 0
    // when create_directory reports success.
    const pid_t child = ::fork();
    REQUIRE(child >= 0);
    if (child == 0) {
        ::close(fds[0]);
        // Group first, because after setuid the process may no longer change its group; exit code
        // 2 marks a failed switch.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        // A fresh logger with the pipe sink replaces whatever logging the child inherited from the
        // runner.
        auto logger = ostra::make_logger("unit", ostra::Facility::Tests, 0);
        ostra::exit_logging();
        ostra::init_logging(logger);
        logger->add_log(std::make_shared<PipeSink>(fds[1]));
        const bool made = ostra::create_directory(Path(dir / "open/new"));
        // _exit skips the static destructors and atexit handlers inherited from the test runner.
        ostra::exit_logging();
        ::_exit(made ? 0 : 1);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[512];
    ssize_t n;
    // Reads until end of file, which comes only once every write end is closed; the parent closed
    // its own copy above.
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    REQUIRE(::waitpid(child, &status, 0) == child);
    CHECK(WIFEXITED(status));
    CHECK(WEXITSTATUS(status) == 0);  // still reported as made
    // err=1 is EPERM. The expected text includes the logger's source-location suffix, so moving
    // the logging call inside the library changes this string.
    CHECK(out == "ExtendParentOwner, failed to retain ownership. err=1 " + dir.path + "/open/new" +
                     " @libs/ostra/ostra/filesystem/internal/filesystem_linux:58\n");
    CHECK(status_of(dir / "open/new").st_uid == 65534u);
}

// Source mode 0640 lets the test see that the copy takes the source's permissions, not the umask.
TEST_CASE("file copy keeps the target safe", "[filesystem]") {
    TempDir dir;
    const std::string src = dir / "src";
    const std::string dst = dir / "dst";
    write_file(src, "source bytes");
    REQUIRE(::chmod(src.c_str(), 0640) == 0);

    SECTION("copy to a new file, then refuse or replace an existing one") {
        CHECK(ostra::file_copy(Path(src), Path(dst), false));
        CHECK(read_file(dst) == "source bytes");
        CHECK((status_of(dst).st_mode & 07777) == 0640);

        write_file(dst, "old");
        REQUIRE(::chmod(dst.c_str(), 0600) == 0);
        // Without the overwrite flag an existing target is refused and keeps its content.
        CHECK_FALSE(ostra::file_copy(Path(src), Path(dst), false));
        CHECK(read_file(dst) == "old");
        CHECK(ostra::file_copy(Path(src), Path(dst), true));
        CHECK(read_file(dst) == "source bytes");
        // Overwriting also replaces the target's 0600 with the source's 0640.
        CHECK((status_of(dst).st_mode & 07777) == 0640);
    }

    SECTION("a large file and an empty file") {
        // The size spans several 4096-byte blocks plus a remainder, and the pattern includes zero
        // bytes.
        std::string big(3 * 4096 + 17, '\0');
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
        write_file(src, big);
        CHECK(ostra::file_copy(Path(src), Path(dst), false));
        CHECK(read_file(dst) == big);
        write_file(src, "");
        CHECK(ostra::file_copy(Path(src), Path(dst), true));
        CHECK(present(dst));
        CHECK(read_file(dst).empty());
    }

    // Each failing copy, including one onto the source itself, directly or through a link, must
    // leave the target's content as it was.
    SECTION("failures leave the target as it was") {
        write_file(dst, "precious");
        REQUIRE(::mkdir((dir / "sub").c_str(), 0755) == 0);
        REQUIRE(::symlink(src.c_str(), (dir / "alias").c_str()) == 0);
        struct Row {
            const char* what;
            std::string from;
            std::string to;
            std::string expect_at_to;
        };
        const Row rows[] = {
            {"missing source", dir / "nope", dst, "precious"},
            {"source is a directory", dir / "sub", dst, "precious"},
            {"onto itself", src, src, "source bytes"},
            {"onto itself through a link", src, dir / "alias", "source bytes"},
        };
        for (const auto& row : rows) {
            INFO(row.what);
            CHECK_FALSE(ostra::file_copy(Path(row.from), Path(row.to), true));
            CHECK(read_file(row.to) == row.expect_at_to);
        }
        // A directory or a missing parent as target also fails.
        CHECK_FALSE(ostra::file_copy(Path(src), Path(dir / "sub"), true));
        CHECK_FALSE(ostra::file_copy(Path(src), Path(dir / "no/such/dir"), true));
        // No temporary files are left behind.
        CHECK(ostra::files(Path(dir.path)) == Lines({"alias", "dst", "src"}));
    }
}

// Each section rebuilds a nested tree plus an outside folder, so it can show that nothing outside
// the tree is touched.
TEST_CASE("remove and remove_all stay inside the tree", "[filesystem]") {
    TempDir dir;
    const std::string tree = dir / "tree";
    REQUIRE(ostra::create_directories(Path(tree + "/a/b")));
    write_file(tree + "/f", "1");
    write_file(tree + "/a/b/g", "2");
    REQUIRE(ostra::create_directories(Path(dir / "outside/keep")));
    write_file(dir / "outside/keep/file", "keep");

    SECTION("remove takes only empty directories and files") {
        // remove refuses a non-empty directory.
        CHECK_FALSE(ostra::remove(Path(tree)));
        CHECK(present(tree + "/a/b/g"));
        CHECK(ostra::remove(Path(tree + "/a/b/g")));
        CHECK(ostra::remove(Path(tree + "/a/b")));
        CHECK_FALSE(present(tree + "/a/b"));
        CHECK_FALSE(ostra::remove(Path(dir / "nothing")));
        CHECK_FALSE(ostra::remove_all(Path(dir / "nothing")));
    }

    // Links to a directory, to a file and to nowhere are removed as links, and the outside file
    // they reach remains.
    SECTION("links inside the tree are unlinked, never followed") {
        REQUIRE(::symlink((dir / "outside").c_str(), (tree + "/a/to_dir").c_str()) == 0);
        REQUIRE(::symlink((dir / "outside/keep/file").c_str(), (tree + "/to_file").c_str()) == 0);
        REQUIRE(::symlink("/nonexistent", (tree + "/dangling").c_str()) == 0);
        CHECK(ostra::remove_all(Path(tree)));
        CHECK_FALSE(present(tree));
        CHECK(read_file(dir / "outside/keep/file") == "keep");
    }

    // Even with a trailing slash, the link itself goes, not the directory it names.
    SECTION("a link to a directory given to remove_all goes, its target stays") {
        REQUIRE(::symlink((dir / "outside").c_str(), (dir / "link").c_str()) == 0);
        CHECK(ostra::remove_all(Path(dir / "link/")));
        CHECK_FALSE(present(dir / "link"));
        CHECK(read_file(dir / "outside/keep/file") == "keep");
    }

    // remove_all deletes what it can (g goes) but reports failure and keeps the pipe, and with it
    // the directories holding it.
    SECTION("a pipe stops the removal of the directories that hold it") {
        REQUIRE(::mkfifo((tree + "/a/b/pipe").c_str(), 0600) == 0);
        CHECK_FALSE(ostra::remove_all(Path(tree)));
        CHECK(present(tree + "/a/b/pipe"));
        CHECK_FALSE(present(tree + "/a/b/g"));
    }

    // The relative name resolves against the directory set by current_path, which is restored
    // afterwards.
    SECTION("relative paths follow the working directory") {
        const Path before = ostra::current_path();
        ostra::current_path(Path(dir.path));
        CHECK(ostra::current_path().text == dir.path);
        CHECK(ostra::remove_all(Path("tree")));
        ostra::current_path(before);
        CHECK_FALSE(present(tree));
    }
}

// Every entry in the tree, the link included, starts with ids 1234 so the change to root is
// visible. The outside file keeps 1234, which shows the link was not followed.
TEST_CASE("change_owner never runs a command and never leaves the tree", "[filesystem]") {
    TempDir dir;
    const std::string tree = dir / "tree";
    REQUIRE(ostra::create_directories(Path(tree + "/sub")));
    write_file(tree + "/sub/f", "x");
    write_file(dir / "outside", "x");
    REQUIRE(::chown((dir / "outside").c_str(), 1234, 1234) == 0);
    REQUIRE(::symlink((dir / "outside").c_str(), (tree + "/link").c_str()) == 0);
    for (const char* p : {"", "/sub", "/sub/f", "/link"})
        REQUIRE(::lchown((tree + p).c_str(), 1234, 1234) == 0);

    // Every entry below tree ends with uid and gid 0.
    CHECK(DirectoryManager::change_owner(Path(tree), "root", true));
    for (const char* p : {"", "/sub", "/sub/f", "/link"}) {
        INFO(p);
        CHECK(status_of(tree + p).st_uid == 0u);
        CHECK(status_of(tree + p).st_gid == 0u);
    }
    CHECK(status_of(dir / "outside").st_uid == 1234u);

    const std::string marker = dir / "marker";
    // Owner names containing shell syntax are refused, and the marker never appears, so no command
    // ran.
    CHECK_FALSE(DirectoryManager::change_owner(Path(tree), "root; touch " + marker, false));
    CHECK_FALSE(DirectoryManager::change_owner(Path(tree), "$(touch " + marker + ")", true));
    CHECK_FALSE(present(marker));
    // A missing path returns false.
    CHECK_FALSE(DirectoryManager::change_owner(Path(dir / "missing"), "root", false));
}

// Rows set TMPDIR, TMP, TEMP and TEMPDIR, with null meaning unset. The first set one in that order
// wins, /tmp is the fallback, and a set but empty TMPDIR is returned empty.
TEST_CASE("temporary directory, working directory and program path", "[filesystem]") {
    struct Row {
        const char* tmpdir;
        const char* tmp;
        const char* temp;
        const char* tempdir;
        const char* expected;
    };
    const Row rows[] = {
        {nullptr, nullptr, nullptr, nullptr, "/tmp"},
        {nullptr, "/var/tmp", nullptr, nullptr, "/var/tmp"},
        {"/a", "/b", "/c", "/d", "/a"},
        {nullptr, nullptr, "/c", "/d", "/c"},
        {nullptr, nullptr, nullptr, "/d", "/d"},
        {"", "/b", nullptr, nullptr, ""},
    };
    // Overrides end with each iteration, so every row starts from the environment the test began
    // with.
    for (const auto& row : rows) {
        INFO("expected " << row.expected);
        EnvOverride a("TMPDIR", row.tmpdir);
        EnvOverride b("TMP", row.tmp);
        EnvOverride c("TEMP", row.temp);
        EnvOverride d("TEMPDIR", row.tempdir);
        CHECK(ostra::temp_directory_path().text == row.expected);
    }

    // The returned path must be absolute and contain the test binary's name.
    const std::string program = DirectoryManager::get_application_name_and_path();
    CHECK(program.find("ostra_filesystem_tests") != std::string::npos);
    CHECK(Path::is_absolute(program));
}

TEST_CASE("file operations through file URIs", "[filesystem]") {
    TempDir dir;
    write_file(dir / "f", "data");
    const auto file_uri = [&dir](const std::string& name) {
        return ostra::make_uri("file://" + dir.path + "/" + name);
    };

    CHECK(ostra::exists(file_uri("f")));
    CHECK(ostra::file_exists(file_uri("f")));
    CHECK_FALSE(ostra::directory_exists(file_uri("f")));
    CHECK(ostra::create_directory(file_uri("d")));
    CHECK(ostra::is_directory(file_uri("d")));
    CHECK(ostra::create_directories(file_uri("d/e/f")));
    CHECK(ostra::file_copy(file_uri("f"), file_uri("g"), false));
    CHECK(ostra::rename(file_uri("g"), file_uri("h")));
    CHECK(read_file(dir / "h") == "data");
    CHECK(ostra::files(file_uri("")) == Lines({"f", "h"}));
    CHECK(ostra::directories(file_uri("")) == Lines({"d"}));
    CHECK(ostra::remove(file_uri("h")));
    CHECK(ostra::remove_all(file_uri("d")));
    CHECK(ostra::walk(file_uri("")) == Lines({"f"}));

    // Anything but a present file URI fails before touching the disk.
    const auto web = ostra::make_uri("http://localhost" + dir.path + "/f");
    // A null URI pointer is refused too.
    const std::shared_ptr<const ostra::Uri> none;
    CHECK_FALSE(ostra::exists(web));
    CHECK_FALSE(ostra::remove(web));
    CHECK_FALSE(ostra::remove_all(none));
    CHECK_FALSE(ostra::file_copy(file_uri("f"), web, true));
    CHECK_FALSE(ostra::rename(none, file_uri("x")));
    CHECK(ostra::files(web).empty());
    CHECK(present(dir / "f"));
    // Given an http URI, current_path leaves the working directory unchanged.
    const Path before = ostra::current_path();
    ostra::current_path(web);
    CHECK(ostra::current_path() == before);
}

// A dot file, an upper-case B and a link to a directory let the test check ordering and kinds.
TEST_CASE("directory listings are sorted and do not recurse", "[filesystem]") {
    TempDir dir;
    for (const char* name : {"b", "a", ".hidden", "B"}) write_file(dir / name, "");
    REQUIRE(ostra::create_directories(Path(dir / "sub/deeper")));
    write_file(dir / "sub/inner", "");
    REQUIRE(::symlink((dir / "sub").c_str(), (dir / "link").c_str()) == 0);

    // Byte order puts .hidden and B before a. The link to sub is listed among files, not among
    // directories.
    CHECK(ostra::files(Path(dir.path)) == Lines({".hidden", "B", "a", "b", "link"}));
    CHECK(ostra::directories(Path(dir.path)) == Lines({"sub"}));
    CHECK(ostra::walk(Path(dir.path)) == Lines({".hidden", "B", "a", "b", "link", "sub"}));
    // A trailing * names the same directory's contents.
    CHECK(ostra::walk(Path(dir / "*")) == ostra::walk(Path(dir.path)));

    REQUIRE(::mkdir((dir / "empty").c_str(), 0755) == 0);
    CHECK(ostra::files(Path(dir / "empty")).empty());
    CHECK(ostra::directories(Path(dir / "empty")).empty());
    // The raw walk of an empty directory yields . and .., each a directory with extra 0 and a
    // non-zero record length. The names are sorted because walk order is not fixed.
    Lines raw;
    for (const auto& entry : DirectoryManager::walk(Path(dir / "empty"))) {
        raw.push_back(entry->name());
        CHECK(entry->is_directory());
        CHECK(entry->extra() == 0u);
        CHECK(entry->record_length() > 0u);
    }
    std::sort(raw.begin(), raw.end());
    CHECK(raw == Lines({".", ".."}));

    // utimes with null sets the times to now, so the entry's modified time can be compared with
    // lstat.
    REQUIRE(::utimes((dir / "a").c_str(), nullptr) == 0);
    for (const auto& entry : DirectoryManager::walk(Path(dir.path))) {
        if (entry->name() == "a") CHECK(entry->modified_time() == status_of(dir / "a").st_mtime);
    }

    // A missing directory and a plain file both give empty listings.
    CHECK(ostra::walk(Path(dir / "missing")).empty());
    CHECK(ostra::files(Path(dir / "a")).empty());
}

// Empty lines are dropped and a last line without a separator is kept. Carriage returns, blanks
// and zero bytes stay in the line. The file, stream and default-separator forms must agree.
TEST_CASE("files and streams read as non-empty lines", "[filesystem]") {
    TempDir dir;
    struct Row {
        const char* what;
        std::string content;
        char separator;
        Lines expected;
    };
    const Row rows[] = {
        {"empty lines dropped, last line without end", std::string("a\n\nb"), '\n', {"a", "b"}},
        {"carriage returns stay", std::string("one\r\ntwo\r\n"), '\n', {"one\r", "two\r"}},
        {"blanks stay", std::string(" x \n"), '\n', {" x "}},
        {"own separator", std::string("x;y;;z"), ';', {"x", "y", "z"}},
        {"empty file", std::string(), '\n', {}},
        {"zero byte kept", std::string("a\0b\n", 4), '\n', {std::string("a\0b", 3)}},
    };
    for (const auto& row : rows) {
        INFO(row.what);
        write_file(dir / "f", row.content);
        CHECK(ostra::read_as_lines(Path(dir / "f"), row.separator) == row.expected);
        std::istringstream in(row.content);
        CHECK(ostra::read_as_lines(in, row.separator) == row.expected);
        if (row.separator == '\n') CHECK(ostra::read_as_lines(Path(dir / "f")) == row.expected);
    }

    // A missing file gives no lines, and so does a stream already at its end.
    CHECK(ostra::read_as_lines(Path(dir / "missing")).empty());
    std::istringstream done("abc");
    std::string all;
    done >> all;
    CHECK(ostra::read_as_lines(done, '\n').empty());

    // An empty LineReader throws bad_function_call when used. read_line builds a reader that
    // splits on the given character.
    std::istringstream in("x");
    CHECK_THROWS_AS(ostra::ostra_internal::read_as_lines(in, ostra::ostra_internal::LineReader()),
                    const std::bad_function_call&);
    std::istringstream custom("ab|cd|");
    CHECK(ostra::ostra_internal::read_as_lines(custom, ostra::ostra_internal::read_line('|')) ==
          Lines({"ab", "cd"}));
}

// create makes a new empty file with mode 0644 less the umask and refuses one that already exists.
TEST_CASE("new empty files, renames and kinds", "[filesystem]") {
    using ostra::ostra_internal::FileManager;
    TempDir dir;
    CHECK(FileManager::create(Path(dir / "new")));
    CHECK_FALSE(FileManager::create(Path(dir / "new")));
    CHECK((status_of(dir / "new").st_mode & 07777) == (0644 & ~current_umask()));
    CHECK(ostra::file_exists(Path(dir / "new")));
    CHECK_FALSE(ostra::file_exists(Path(dir.path)));
    CHECK(ostra::directory_exists(Path(dir.path)));
    CHECK(ostra::exists(Path(dir.path)));

    write_file(dir / "target", "old");
    // rename replaces an existing target, whose old content is gone; renaming a source that no
    // longer exists fails.
    CHECK(ostra::rename(Path(dir / "new"), Path(dir / "target")));
    CHECK(read_file(dir / "target").empty());
    CHECK_FALSE(ostra::rename(Path(dir / "new"), Path(dir / "other")));
    CHECK(FileManager::remove(Path(dir / "target")));
    // FileManager::remove refuses a directory.
    CHECK_FALSE(FileManager::remove(Path(dir.path)));
}
