/*
 * Checks the extension and EndsWith helpers against tables of inputs, and checks that a
 * ChangeNotifier's flag, set and cleared under its own mutex, reports a change only once however
 * many times it was set.
 */
#include <core/names.h>
#include <core/notifier.h>

#include <catch.hpp>
#include <cstring>
#include <mutex>
#include <string>

TEST_CASE("extension and EndsWith", "[names]") {
    const struct {
        const char* name;
        const char* extension;
    } names[] = {
        {"inputs.txt", "txt"}, {"inputs.pb.bin", "bin"}, {"README", "README"},
        {"trailing.", ""},     {".hidden", "hidden"},    {"", ""},
    };
    // extension returns the text after the last dot, the whole name when there is no dot, and an
    // empty string for a trailing dot or an empty name.
    for (const auto& row : names) {
        INFO(row.name);
        CHECK(extension(row.name) == row.extension);
    }

    const struct {
        const char* text;
        const char* suffix;
        size_t length;
        bool result;
    } ends[] = {
        {"application/x-www-form-urlencoded", "urlencoded", 10, true},
        {"style.css", ".css", 4, true},
        {"style.csv", ".css", 4, false},
        {"css", ".css", 4, false},  // shorter than the length, though the suffix's own tail
        {"", "", 0, true},
        {"anything", "xyz", 0, true},
        {"abcdef", "defgh", 3, true},  // only the first `length` bytes of the suffix count
    };
    // EndsWith looks only at the first length bytes of suffix and needs the text to be at least
    // that long; a length of 0 matches any text.
    for (const auto& row : ends) {
        INFO(row.text << " / " << row.suffix << " / " << row.length);
        CHECK(EndsWith(row.text, row.suffix, row.length) == row.result);
    }
}

TEST_CASE("a notifier set twice is taken once", "[names]") {
    ChangeNotifier notifier;
    const auto set = [&] {
        std::lock_guard<std::mutex> lock(notifier.mutex);
        notifier.changed = true;
    };
    const auto take = [&] {
        std::lock_guard<std::mutex> lock(notifier.mutex);
        const bool was = notifier.changed;
        notifier.changed = false;
        return was;
    };
    CHECK_FALSE(take());
    set();
    set();
    CHECK(take());
    CHECK_FALSE(take());
}
