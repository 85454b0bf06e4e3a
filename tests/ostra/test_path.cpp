/*
 * Table-driven tests of ostra::Path, which pairs a text with a separator style and a
 * case_sensitive flag. They cover separator rewriting, append and operator+, clean, parts,
 * parent_path, make_absolute, relative paths via operator-, comparisons and the static helpers
 * that take a text apart. Each row is CAPTUREd, so a failing check names its input.
 */
#include <ostra/path.h>

#include <catch.hpp>
#include <stdexcept>
#include <string>
#include <vector>

using ostra::Path;
using Slash = ostra::Path::SlashType;
using Strings = std::vector<std::string>;

TEST_CASE("separators are rewritten to the path's slash type", "[path]") {
    struct Row {
        const char* text;
        Slash slash;
        const char* rewritten;
    };
    // Both separator kinds become the path's style. Runs mixing the two kinds merge differently
    // per style, while a doubled separator of one kind is kept.
    const Row rows[] = {
        {"a\\b/c", Slash::ForwardSlash, "a/b/c"},
        {"a\\/b", Slash::ForwardSlash, "a/b"},
        {"a/\\\\b", Slash::ForwardSlash, "a/b"},
        {"a/\\\\b", Slash::BackSlash, "a\\\\b"},
        {"a\\//b", Slash::BackSlash, "a\\b"},
        {"a//b", Slash::ForwardSlash, "a//b"},
        {"a\\\\b", Slash::ForwardSlash, "a//b"},
        {"C:\\dir\\f.txt", Slash::ForwardSlash, "C:/dir/f.txt"},
        {"a/b", Slash::BackSlash, "a\\b"},
        {"a/b\\c", Slash::BackSlash, "a\\b\\c"},
        {"", Slash::BackSlash, ""},
    };
    for (const auto& row : rows) {
        CAPTURE(row.text);
        CAPTURE(static_cast<int>(row.slash));
        CHECK(Path::str(row.text, row.slash) == row.rewritten);
        const Path path(row.text, row.slash);
        CHECK(path.text == row.rewritten);
        CHECK(path.slash_type == row.slash);
        CHECK(path.case_sensitive);
    }

    SECTION("switching style, assigning and copying keep the style") {
        Path path("a/b\\c", Slash::BackSlash);
        // Switching style rewrites the current text, and later assign calls convert to the new
        // style.
        path.use_forward_slash();
        CHECK(path.text == "a/b/c");
        CHECK(path.slash_type == Slash::ForwardSlash);
        path.use_back_slash();
        CHECK(path.text == "a\\b\\c");
        path.assign("x/y");
        CHECK(path.text == "x\\y");
        const char raw[] = {'p', '/', 'q', 'r'};
        // Only the first 3 characters are taken, so the buffer needs no terminating zero.
        path.assign(raw, 3);
        CHECK(path.text == "p\\q");
        path.case_sensitive = false;
        const Path copy(path);
        CHECK(copy.text == "p\\q");
        CHECK(copy.slash_type == Slash::BackSlash);
        CHECK_FALSE(copy.case_sensitive);
        CHECK(Path("a\\b").text == "a/b");
        CHECK(Path().text.empty());
        CHECK(Path().slash_type == Slash::ForwardSlash);
    }
    SECTION("a null C string is refused") {
        // A null C string throws std::logic_error, both in the constructor and in operator+.
        CHECK_THROWS_AS(Path(static_cast<const char*>(nullptr)), const std::logic_error&);
        CHECK_THROWS_AS(Path("a") + static_cast<const char*>(nullptr), const std::logic_error&);
    }
}

TEST_CASE("append joins with one separator", "[path]") {
    struct Row {
        const char* path;
        const char* appended;
        const char* result;
    };
    // When either side brings a separator, one is used: "a/" + "/b" gives "a/b", but "a" + "//b"
    // keeps one extra. An empty right side still adds one: "a" + "" is "a/" and "" + "" is "/".
    const Row rows[] = {
        {"", "b", "b"},      {"", "/b", "/b"},     {"a", "b", "a/b"},   {"a", "/b", "a/b"},
        {"a/", "/b", "a/b"}, {"a", "//b", "a//b"}, {"a", "\\b", "a/b"}, {"", "", "/"},
        {"a", "", "a/"},     {"a\\", "b", "a/b"},
    };
    for (const auto& row : rows) {
        CAPTURE(row.path);
        CAPTURE(row.appended);
        Path path(row.path);
        path.append(row.appended);
        CHECK(path.text == row.result);
        // The string and C-string forms of operator+ and the two-argument constructor must all
        // match append.
        CHECK((Path(row.path) + row.appended).text == row.result);
        CHECK((Path(row.path) + std::string(row.appended)).text == row.result);
        CHECK(Path(Path(row.path), row.appended).text == row.result);
    }

    SECTION("a back-slash path joins with back slashes") {
        Path path("dir", Slash::BackSlash);
        // Appended text takes the path's back slashes, and operator+ passes the left path's case
        // flag to its result.
        path.append("sub/file");
        CHECK(path.text == "dir\\sub\\file");
        Path lower = Path("A") + "b";
        lower.case_sensitive = false;
        CHECK_FALSE((lower + "c").case_sensitive);
    }
}

TEST_CASE("clean resolves dot parts in place", "[path]") {
    struct Row {
        const char* text;
        Slash slash;
        const char* cleaned;
    };
    // A middle '.' is dropped and '..' removes itself with the part before it; a leading "./" and
    // a trailing "/." stay, and "..b" is an ordinary name.
    const Row rows[] = {
        {"/a/./b", Slash::ForwardSlash, "/a/b"},
        {"/a/././b", Slash::ForwardSlash, "/a/b"},
        {"/a/b/../c", Slash::ForwardSlash, "/a/c"},
        {"/a/b/c/../../d", Slash::ForwardSlash, "/a/d"},
        {"/a/b/..", Slash::ForwardSlash, "/a"},
        {"x/a/..", Slash::ForwardSlash, "x"},
        {"/a/../b", Slash::ForwardSlash, "/b"},
        {"/a/..", Slash::ForwardSlash, ""},
        {"./a", Slash::ForwardSlash, "./a"},
        {"a/.", Slash::ForwardSlash, "a/."},
        {"/x/..b", Slash::ForwardSlash, "/x/..b"},
        {"\\a\\.\\b\\..\\c", Slash::BackSlash, "\\a\\c"},
        {"/a\\b/../c", Slash::ForwardSlash, "/a/c"},
    };
    for (const auto& row : rows) {
        CAPTURE(row.text);
        Path path(row.text, row.slash);
        path.clean();
        CHECK(path.text == row.cleaned);
    }

    SECTION("dot-dot parts with nothing to climb out of still end") {
        for (const char* text :
             {"a/..", "a/../b", "x/a/../..", "/..", "/../a", "../..", "/../../a/b/../c"}) {
            CAPTURE(text);
            Path path(text);
            path.clean();
            CHECK(path.text.size() <= std::string(text).size());
        }
    }
}

TEST_CASE("parts split at every separator and are trimmed", "[path]") {
    struct Row {
        const char* text;
        Strings parts;
    };
    // Each separator splits, so leading, doubled and trailing separators give empty parts. Parts
    // are trimmed of spaces, so a part made of one space becomes empty.
    const Row rows[] = {
        {"/a/b", {"", "a", "b"}},  {"a//b/", {"a", "", "b", ""}},
        {"/", {"", ""}},           {"", {""}},
        {" a / b ", {"a", "b"}},   {"a\\b", {"a", "b"}},
        {"a/ /b", {"a", "", "b"}},
    };
    for (const auto& row : rows) {
        CAPTURE(row.text);
        CHECK(Path(row.text).parts() == row.parts);
    }
    const Path back("x\\y", Slash::BackSlash);
    // parts works on a const path and leaves its text unchanged.
    CHECK((back.parts() == Strings{"x", "y"}));
    CHECK(back.text == "x\\y");
}

TEST_CASE("parent_path drops the last part", "[path]") {
    struct Row {
        const char* text;
        const char* parent;
    };
    // A trailing separator is ignored ("a/b/" gives "a") and a root stays itself. Only one
    // separator is removed ("/a//b" gives "/a/"), and back slashes between parts come out as
    // forward slashes.
    const Row rows[] = {
        {"/a/b/c", "/a/b"}, {"a/b/", "a"}, {"a\\b\\c", "a/b"}, {"a", ""}, {"/a", "/"}, {"/", "/"},
        {"\\", "\\"},       {"//", "/"},   {"/a//b", "/a/"},   {"", ""},  {"  ", ""},
    };
    for (const auto& row : rows) {
        CAPTURE(row.text);
        CHECK(Path::parent_path(row.text) == row.parent);
    }
}

TEST_CASE("make_absolute puts a base in front of a relative path", "[path]") {
    struct Row {
        const char* text;
        const char* base;
        const char* result;
    };
    // Relative text is cleaned and joined to the base with forward slashes: "a/../b" on "/x/y"
    // gives "/x/y/b". Climbing above the root stops at "/", a relative base stays relative, and
    // absolute text is returned untouched, dot parts included.
    const Row rows[] = {
        {"a/../b", "/x/y", "/x/y/b"}, {"a", "/x/", "/x/a"},     {"./a", "/x/y", "/x/y/a"},
        {"a//b", "/x", "/x/a/b"},     {"a\\b", "/x", "/x/a/b"}, {"a/.", "/x", "/x/a/"},
        {"a/..", "/x", "/x/"},        {"a/", "/x", "/x/a/"},    {"file.", "/x", "/x/file./"},
        {"../../..", "/x/y", "/"},    {"../a", "r", "r/a"},     {"", "/x", "/x"},
        {"", "\\x\\y", "/x/y"},       {"/abs", "/x", "/abs"},   {"/abs/../q", "/x", "/abs/../q"},
    };
    for (const auto& row : rows) {
        CAPTURE(row.text);
        CAPTURE(row.base);
        Path path(row.text);
        path.make_absolute(row.base);
        CHECK(path.text == row.result);
    }

    SECTION("slash type and flag are kept, the text uses slashes") {
        Path path("a\\b", Slash::BackSlash);
        path.case_sensitive = false;
        path.make_absolute("/x");
        // The text uses forward slashes even though slash_type stays BackSlash.
        CHECK(path.text == "/x/a/b");
        CHECK(path.slash_type == Slash::BackSlash);
        CHECK_FALSE(path.case_sensitive);
    }
}

TEST_CASE("operator- writes a path relative to a base", "[path]") {
    struct Row {
        const char* path;
        const char* base;
        const char* result;
    };
    // Each base part not shared with the path adds one "..", then the rest of the path follows:
    // "/a/b/c" from "/a/d" gives "../b/c". In the base, a '.' part is skipped but a '..' part
    // counts as one more level to leave.
    const Row rows[] = {
        {"/a/b/c", "/a/d", "../b/c"}, {"/a/b/c", "/a", "b/c"},    {"/a/b", "/a/b/c/d", "../.."},
        {"/a/b", "/a/b", ""},         {"/a/b/", "/a", "b"},       {"/x/y", "/a/b", "../../x/y"},
        {"a/b", "/a", "b"},           {"", "/a/b", "../.."},      {"/a/b", "/", "a/b"},
        {"/A/b", "/a", "../A/b"},     {"/a/b", "/a/./c", "../b"}, {"/a/b", "/a/../c", "../../b"},
        {"C:\\x\\y", "C:/x", "y"},
    };
    for (const auto& row : rows) {
        CAPTURE(row.path);
        CAPTURE(row.base);
        const Path relative = Path(row.path) - Path(row.base);
        CHECK(relative.text == row.result);
        CHECK(relative.slash_type == Slash::ForwardSlash);
        CHECK(relative.case_sensitive);
    }

    SECTION("parts compare with case even when the paths ignore it") {
        Path a("/A/b");
        Path base("/a");
        a.case_sensitive = false;
        base.case_sensitive = false;
        // Parts are compared with case, even though both flags are off.
        CHECK((a - base).text == "../A/b");
    }
    SECTION("an empty base gives an unchanged copy") {
        Path back("a\\b", Slash::BackSlash);
        back.case_sensitive = false;
        // An empty base returns the path unchanged, with its back slashes and flag, unlike the
        // forward-slash results above.
        const Path copy = back - Path();
        CHECK(copy.text == "a\\b");
        CHECK(copy.slash_type == Slash::BackSlash);
        CHECK_FALSE(copy.case_sensitive);
    }
}

TEST_CASE("comparisons", "[path]") {
    struct Row {
        const char* a;
        const char* b;
        int compare;
        int without_extensions;
        int case_insensitive;
    };
    // Columns give compare, compare_without_extensions and case_insensitive_compare as -1, 0 or 1.
    // The separator kind does not matter, a prefix sorts first and uppercase sorts before
    // lowercase. The static compare only reports equality.
    const Row rows[] = {
        {"/a", "/a/b", -1, -1, -1}, {"/b", "/a/b", 1, 1, 1},   {"/x/f.txt", "/x/f.log", 1, 0, 1},
        {"a\\b", "a/b", 0, 0, 0},   {"A/B", "a/b", -1, -1, 0}, {"/x/\xE9", "/x/e", 1, 1, 1},
        {"", "", 0, 0, 0},
    };
    for (const auto& row : rows) {
        CAPTURE(row.a);
        CAPTURE(row.b);
        const Path a(row.a);
        const Path b(row.b);
        CHECK(a.compare(b) == row.compare);
        CHECK(a.compare_without_extensions(b) == row.without_extensions);
        CHECK(a.case_insensitive_compare(b) == row.case_insensitive);
        CHECK((a == b) == (row.compare == 0));
        CHECK((a != b) == (row.compare != 0));
        CHECK((a < b) == (row.compare < 0));
        CHECK(Path::compare(row.a, row.b) == (row.compare == 0));
    }

    SECTION("only the left operand's flag counts") {
        Path a("A/B");
        const Path b("a/b");
        a.case_sensitive = false;
        // Equality uses only the left operand's case flag, so swapping the operands changes the
        // result.
        CHECK(a == b);
        CHECK_FALSE(b == a);
        CHECK(b.case_insensitive_compare(a) == 0);
        CHECK(Path("a\\b", Slash::BackSlash) == Path("a/b"));
    }
    SECTION("contains is a plain prefix test") {
        // contains tests a text prefix, not whole parts. Every path contains the empty path, and
        // the left path's case flag decides whether case counts.
        CHECK(Path("/a/bc").contains(Path("/a/b")));
        CHECK_FALSE(Path("/a").contains(Path("/a/b")));
        CHECK(Path("/a").contains(Path()));
        CHECK(Path("\\a\\b", Slash::BackSlash).contains(Path("/a")));
        Path logs("/Data/Logs");
        CHECK_FALSE(logs.contains(Path("/data")));
        logs.case_sensitive = false;
        CHECK(logs.contains(Path("/data")));
    }
    SECTION("is_absolute") {
        // Only a leading separator of either kind makes a text absolute; a drive prefix does not.
        CHECK(Path::is_absolute("\\x"));
        CHECK(Path::is_absolute("/x"));
        CHECK_FALSE(Path::is_absolute("C:/x"));
        CHECK_FALSE(Path::is_absolute(""));
        CHECK(Path("/x").is_absolute());
        CHECK_FALSE(Path().is_absolute());
    }
}

TEST_CASE("static text functions take a path text apart", "[path]") {
    struct Row {
        const char* text;
        const char* directory;
        const char* directory_name;
        const char* filename;
        const char* extension;
        const char* filename_without_extension;
    };
    // directory is the text before the last separator, or the whole text when there is none.
    // filename is what follows the last separator, and extension what follows the last dot, so
    // ".hidden" has an empty stem.
    const Row rows[] = {
        {"/usr/bin/app", "/usr/bin", "bin", "app", "", "app"},
        {"/a/b.tar.gz", "/a", "a", "b.tar.gz", "gz", "b.tar"},
        {"/a.d/file", "/a.d", "a.d", "file", "d/file", "file"},
        {"/a/.hidden", "/a", "a", ".hidden", "hidden", ""},
        {"name.", "name.", "name.", "name.", "", "name"},
        {"file.txt", "file.txt", "file.txt", "file.txt", "txt", "file"},
        {"dir/", "dir", "dir", "", "", ""},
        {"/file", "", "", "file", "", "file"},
        {"", "", "", "", "", ""},
        {"C:\\dir\\f.txt", "C:\\dir", "dir", "f.txt", "txt", "f"},
    };
    for (const auto& row : rows) {
        CAPTURE(row.text);
        CHECK(Path::directory(row.text) == row.directory);
        CHECK(Path::directory_name(row.text) == row.directory_name);
        CHECK(Path::filename(row.text) == row.filename);
        CHECK(Path::extension(row.text) == row.extension);
        CHECK(Path::filename_without_extension(row.text) == row.filename_without_extension);
    }
    // Both kinds are split on, and the returned directory uses the requested slash type.
    CHECK(Path::directory("a\\b/c", Slash::BackSlash) == "a\\b");
    CHECK(Path::directory("a\\b/c", Slash::ForwardSlash) == "a/b");
}
