/*
 * Tests the atomic file writer and the loader and saver for protobuf record files. A helper
 * process is killed part way through each of many writes, and every time the target must hold
 * either the whole old content or the whole new one. A later cleanup of stale temporaries must
 * remove only the leftovers that belong to the target. Writes into a read-only directory must fail
 * and leave the old file in place. The record tests pin the exact exception messages for missing,
 * empty, corrupt and truncated files and for targets that cannot be written, and check a
 * byte-exact round trip.
 */
#include <core/proto_file.h>
#include <dirent.h>
#include <ostra/atomic_file.h>
#include <service.pb.h>
#include <service_definition.pb.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <catch.hpp>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/files.h"
#include "fixtures/temp_dir.h"
#include "read_only.h"

namespace {

using fixtures::entries;
using fixtures::read_file;
using fixtures::TempDir;
using fixtures::write_file;

// Returns the message of the ProtoFileException that loading path throws, or an empty string when
// the load succeeds; any other exception escapes to the test case.
std::string load_error(const std::string& path) {
    try {
        load_as<qx4100::Config>(path);
    } catch (const ProtoFileException& e) {
        return e.what();
    }
    return "";
}

// Every field gets a non-default value, so the serialized record is non-empty and a round trip has
// something to compare; the uuid text also serves as the place to cut a truncated file.
qx4100::Config sample() {
    qx4100::Config c;
    c.set_rev(7);
    c.set_enabled(true);
    c.set_serial_port("/dev/ttyS1");
    c.set_uuid("0f0e0d0c-0b0a-4908-8706-050403020100");
    c.set_min_brightness(12);
    c.set_monochrome_color(qx4100::Config_Color_Amber);
    c.set_baud_rate(9600);
    return c;
}

}  // namespace

TEST_CASE("a writer killed at random moments leaves one whole content", "[files]") {
    TempDir dir;
    const std::string path = dir / "state.bin";
    // Both contents are 1 MiB, so a write lasts long enough for a kill to land part way through;
    // the file starts out holding a.
    const std::string a(1 << 20, 'A');
    const std::string b(1 << 20, 'B');
    REQUIRE(ostra::write_file_atomically(path, a));

    // A fixed seed gives the same sequence of kill delays on every run, so a failing round can be
    // reproduced.
    std::mt19937 random(2112);
    for (int round = 0; round < 200; ++round) {
        pid_t pid = -1;
        // The helper gets the target path as its only argument; posix_spawn needs argv to end with
        // a null pointer.
        char* argv[] = {const_cast<char*>(QX_ATOMIC_WRITER), const_cast<char*>(path.c_str()),
                        nullptr};
        REQUIRE(::posix_spawn(&pid, QX_ATOMIC_WRITER, nullptr, nullptr, argv, environ) == 0);
        // A delay from 0 to just under 20 ms (modulo 20,000,000 ns), drawn again each round so the
        // kill falls at different points of the write.
        const timespec pause{0, static_cast<long>(random() % 20000000)};
        ::nanosleep(&pause, nullptr);
        ::kill(pid, SIGKILL);
        int status = 0;
        REQUIRE(::waitpid(pid, &status, 0) == pid);
        // Every round must end by the signal and not by a normal exit, so the helper must still be
        // running when the kill arrives.
        REQUIRE(WIFSIGNALED(status));
        const std::string now = read_file(path);
        INFO("round " << round << ": " << now.size() << " bytes");
        // Anything else, such as a mix of A and B bytes or a shorter file, would mean the
        // replacement was not atomic.
        REQUIRE((now == a || now == b));
    }
    // Leftovers of the killed writes go; other dot files and the target stay.
    write_file(dir / ".state.bin.notes", "keep");
    write_file(dir / ".state.bin.XYZ12", "keep");
    write_file(dir / ".other.bin.ABC123", "keep");
    const auto removed = ostra::remove_stale_temporaries(path);
    CAPTURE(removed);
    auto left = entries(dir.path);
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    const std::vector<std::string> expected{".other.bin.ABC123", ".state.bin.XYZ12",
                                            ".state.bin.notes", "state.bin"};
    CHECK(left == expected);
    // A second pass finds nothing left to remove, and a target in a directory that does not exist
    // yields 0 rather than an error.
    CHECK(ostra::remove_stale_temporaries(path) == 0);
    CHECK(ostra::remove_stale_temporaries(dir / "missing/state.bin") == 0);
}

TEST_CASE("an atomic write into a read-only directory fails and keeps the old file", "[files]") {
    TempDir dir;
    const std::string path = dir / "state.bin";
    REQUIRE(ostra::write_file_atomically(path, "old"));
    {
        // While the guard lives, the write reports failure by returning false, not by throwing.
        fixtures::ReadOnlyDir read_only(dir.path);
        CHECK_FALSE(ostra::write_file_atomically(path, "new"));
    }
    CHECK(read_file(path) == "old");
    // Only state.bin remains, so the failed write left no temporary behind.
    CHECK(entries(dir.path).size() == 1);
}

TEST_CASE("record files: load and save results", "[files]") {
    TempDir dir;
    const std::string path = dir / "settings.conf";

    SECTION("refusals") {
        write_file(dir / "empty", "");
        write_file(dir / "garbage", "this is not a record\xff\xff");
        std::string whole;
        sample().SerializeToString(&whole);
        write_file(dir / "short", whole.substr(0, whole.find("0f0e") + 5));  // inside the uuid
        const struct {
            const char* name;
            const char* text;
        } rows[] = {
            {"missing", "failed to load proto message; file not found"},
            {"empty", "failed to load proto message; corrupt file size"},
            {"garbage", "failed to load proto message; corrupt file"},
            {"short", "failed to load proto message; corrupt file"},
        };
        // Each row pins the exact message: a missing file and an empty one each get their own
        // wording, while unparsable and truncated bytes share one.
        for (const auto& row : rows) {
            INFO(row.name);
            CHECK(load_error(dir / row.name) == row.text);
        }
    }

    SECTION("round trip") {
        save_as(std::make_shared<qx4100::Config>(sample()), path);
        const auto back = load_as<qx4100::Config>(path);
        // Equal bytes and equal debug text together show that the loaded record matches the saved
        // one field for field.
        CHECK(back->SerializeAsString() == sample().SerializeAsString());
        CHECK(back->DebugString() == sample().DebugString());
    }

    SECTION("an all-default record writes an empty file, which does not load") {
        // With every field at its default the message serializes to zero bytes, so the loader's
        // size check rejects the very file that was just written.
        save_as(std::make_shared<qx4100::Config>(), path);
        CHECK(read_file(path).empty());
        CHECK(load_error(path) == "failed to load proto message; corrupt file size");
    }

    SECTION("a directory that does not exist, or cannot be written") {
        std::string text;
        try {
            // save_as reports the missing directory by throwing; if nothing is thrown, text stays
            // empty and the check fails.
            save_as(std::make_shared<qx4100::Config>(sample()), dir / "missing/settings.conf");
        } catch (const ProtoFileException& e) {
            text = e.what();
        }
        CHECK(text == "failed to save proto message to file; file could not be opened");

        save_as(std::make_shared<qx4100::Config>(sample()), path);
        const std::string before = read_file(path);
        text.clear();
        {
            fixtures::ReadOnlyDir read_only(dir.path);
            try {
                save_as(std::make_shared<qx4100::Config>(), path);
            } catch (const ProtoFileException& e) {
                text = e.what();
            }
        }
        // The missing directory and the read-only one surface with the same message, and
        // afterwards the previous file must be intact and alone in the directory.
        CHECK(text == "failed to save proto message to file; file could not be opened");
        CHECK(read_file(path) == before);
        CHECK(entries(dir.path).size() == 1);
    }
}
