/*
 * Tests the command-line utility that exports the stored settings record as protobuf text or
 * imports one from input, and ReadEntireStream, which reads that input. The fixture points the
 * four service files into a temporary directory and calls run_utility with string streams in place
 * of the standard ones, so the exit code, output and error can all be checked. Settings files are
 * read back by parsing their binary protobuf form. The cases cover option precedence, defaults and
 * a new uuid on first export, refused texts leaving files untouched, and failed writes.
 */
#include <fixtures/temp_dir.h>
#include <google/protobuf/text_format.h>
#include <service.pb.h>
#include <service/utility.h>
#include <sys/stat.h>
#include <unistd.h>

#include <catch.hpp>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Only checks that the path exists, so a settings file that was never created can be told apart
// from an empty one.
bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The settings file holds binary protobuf; a file that does not parse fails the test.
qx4100::Config read_settings(const std::string& path) {
    qx4100::Config config;
    REQUIRE(config.ParseFromString(read_file(path)));
    return config;
}

struct Run {
    std::optional<int> code;
    std::string out;
    std::string err;
};

struct Fixture {
    fixtures::TempDir dir;
    service_files files;
    Fixture() {
        files.settings = dir / "qx4100.conf";
        files.config = dir / "config.xml";
        files.service_definition = dir / "service_definition.pb.bin";
        files.serial_number = dir / "serial#";
    }
    // Prepends "qx4100" as the program name, as argv[0] would be, so the remaining words are read
    // as options.
    Run run(std::vector<std::string> words, const std::string& input = "") {
        words.insert(words.begin(), "qx4100");
        std::istringstream in(input);
        std::ostringstream out, err;
        Run r;
        r.code = run_utility(words, files, utility_streams{in, out, err});
        r.out = out.str();
        r.err = err.str();
        return r;
    }
};

// A standard output behind which the disk is full.
struct full_disk : std::streambuf {
    // Every write fails: overflow returns eof and xsputn accepts 0 characters, so the ostream sets
    // badbit on the first output.
    int overflow(int) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

}  // namespace

// When `terminal` is true, reading stops at the first empty line, so "rev: 1\n\nenabled..." gives
// "rev: 1\n" and a leading newline gives "". Otherwise the whole text is kept, blank lines and a
// missing final newline included.
TEST_CASE("ReadEntireStream", "[utility]") {
    struct Case {
        const char* input;
        bool terminal;
        const char* text;
    } const cases[] = {
        {"rev: 1\nenabled: true", false, "rev: 1\nenabled: true"},
        {"rev: 1\nenabled: true\n", false, "rev: 1\nenabled: true\n"},
        {"rev: 1\n\nenabled: true\n", false, "rev: 1\n\nenabled: true\n"},
        {"rev: 1\n\nenabled: true\n", true, "rev: 1\n"},
        {"\nrev: 1\n", true, ""},
        {"rev: 1", true, "rev: 1"},
        {"", false, ""},
        {"\n\n", false, "\n\n"},
    };
    for (const auto& c : cases) {
        CAPTURE(c.input);
        CAPTURE(c.terminal);
        std::istringstream in(c.input);
        CHECK(ReadEntireStream(in, c.terminal) == c.text);
    }
    // Only standard input can be the terminal: any other stream is read to its end.
    const std::shared_ptr<std::istream> other = std::make_shared<std::istringstream>("a\n\nb");
    // The overload taking a shared stream has no terminal flag, so "a\n\nb" comes back whole.
    CHECK(ReadEntireStream(other) == "a\n\nb");
}

TEST_CASE("Neither option: nothing happens", "[utility]") {
    Fixture f;
    // Only the exact words count: "--Export", "-import", "--import=x" and "--init" start nothing,
    // so there is no code, no output and no settings file.
    const Run r = f.run({"--init", "--Export", "-import", "--import=x"}, "rev: 3\n");
    CHECK_FALSE(r.code);
    CHECK(r.out.empty());
    CHECK_FALSE(exists(f.files.settings));
}

TEST_CASE("Export prints the settings in text form", "[utility]") {
    Fixture f;
    SECTION("without a settings file: the defaults, and the file made with a new uuid") {
        const Run r = f.run({"--export"});
        REQUIRE(r.code == 0);
        const auto stored = read_settings(f.files.settings);
        // 36 characters is the textual uuid form, 8-4-4-4-12 with hyphens.
        REQUIRE(stored.uuid().size() == 36);
        // The expected text lists only these fields; enabled and the others absent here are not
        // printed in the default record.
        CHECK(r.out ==
              "rev: 1\nserial_port: \"S0\"\ntimeout_milliseconds: 3000\nretries: 2\n"
              "uuid: \"" +
                  stored.uuid() +
                  "\"\nmin_brightness: 15\nmax_brightness: 90\nbaud_rate: 115200\n");
        CHECK(r.err.empty());
    }
    SECTION("export wins over import, whose input is not read") {
        // The "rev: 9" input is left unread, and the stored record still has rev 1.
        const Run r = f.run({"--import", "--export"}, "rev: 9\n");
        REQUIRE(r.code == 0);
        CHECK(r.out.find("rev: 1\n") == 0);
        CHECK(read_settings(f.files.settings).rev() == 1);
    }
    SECTION("an output that cannot be written is a failure") {
        full_disk sink;
        std::ostream out(&sink);
        std::istringstream in;
        std::ostringstream err;
        // A failed write to the output must end with code 1, even though the settings were read.
        CHECK(run_utility({"qx4100", "--export"}, f.files, utility_streams{in, out, err}) == 1);
    }
}

TEST_CASE("Import replaces the whole record and keeps the device's uuid", "[utility]") {
    Fixture f;
    // The first export creates the file and its uuid, which every section then expects to keep.
    REQUIRE(f.run({"--export"}).code == 0);
    const std::string uuid = read_settings(f.files.settings).uuid();

    SECTION("what is imported is what is exported") {
        // Written in the field order export prints, so the exported text must equal it byte for
        // byte.
        const std::string text =
            "rev: 4\nenabled: true\nserial_port: \"USB0\"\ntimeout_milliseconds: 500\n"
            "retries: 1\nuuid: \"" +
            uuid +
            "\"\nmin_brightness: 10\nmax_brightness: 80\nmonochrome_color: Amber\n"
            "allow_flashing: true\nallow_scrolling: true\nbaud_rate: 9600\n";
        const Run imported = f.run({"--import"}, text);
        CHECK(imported.code == 0);
        CHECK(imported.err.empty());
        CHECK(f.run({"--export"}).out == text);
    }
    SECTION("a partial text stores zeros elsewhere, with the uuid kept") {
        // The import replaces the record: fields missing from the text become zero or empty rather
        // than keeping the exported defaults, and only the uuid is carried over.
        CHECK(f.run({"--import"}, "rev: 7\nenabled: true").code == 0);
        const auto stored = read_settings(f.files.settings);
        CHECK(stored.rev() == 7);
        CHECK(stored.enabled());
        CHECK(stored.serial_port().empty());
        CHECK(stored.timeout_milliseconds() == 0);
        CHECK(stored.max_brightness() == 0);
        CHECK(stored.baud_rate() == 0);
        CHECK(stored.uuid() == uuid);
    }
    SECTION("a blank line in piped input is read through") {
        // Input from a string stream is not the terminal, so the blank line does not end the read
        // and baud_rate after it is stored.
        CHECK(f.run({"--import"}, "rev: 7\n\nbaud_rate: 9600\n").code == 0);
        CHECK(read_settings(f.files.settings).baud_rate() == 9600);
    }
}

TEST_CASE("A refused import changes no file and creates none", "[utility]") {
    // Each of these texts must be refused, from empty and blank input to unknown fields, wrong
    // types, broken syntax and an unknown enum value.
    const char* const refused[] = {
        "",
        " \n\t\n",
        "no_such_field: 1\n",
        "rev: \"seven\"\n",
        "rev: 1 {\n",
        "enabled: maybe\n",
        "monochrome_color: Blue\n",
        "rev: 99999999999\n",
        "serial_port: \"\xff\xfe\"\n",
    };
    for (const char* text : refused) {
        CAPTURE(text);
        // A fresh fixture for each text, so the first import runs with no settings file at all.
        Fixture f;
        const Run absent = f.run({"--import"}, text);
        CHECK(absent.code == 1);
        CHECK(absent.err == "failed to import");
        CHECK(absent.out.empty());
        CHECK_FALSE(exists(f.files.settings));

        REQUIRE(f.run({"--export"}).code == 0);
        const std::string before = read_file(f.files.settings);
        const Run present = f.run({"--import"}, text);
        CHECK(present.code == 1);
        CHECK(present.err == "failed to import");
        CHECK(read_file(f.files.settings) == before);

        // A record that loading would normalise stays as it is, too.
        auto zero_baud = read_settings(f.files.settings);
        zero_baud.set_baud_rate(0);
        {
            std::ofstream out(f.files.settings, std::ios::binary | std::ios::trunc);
            out << zero_baud.SerializeAsString();
        }
        // Compared against the raw bytes, so the refused import must not rewrite the file, not
        // even with normalised values.
        const std::string stored = read_file(f.files.settings);
        CHECK(f.run({"--import"}, text).code == 1);
        CHECK(read_file(f.files.settings) == stored);
    }
}

TEST_CASE("An import that cannot be saved fails", "[utility]") {
    Fixture f;
    // The directory does not exist, so saving fails and the same error text and code 1 are
    // reported.
    f.files.settings = f.dir / "missing/qx4100.conf";
    const Run r = f.run({"--import"}, "rev: 2\n");
    CHECK(r.code == 1);
    CHECK(r.err == "failed to import");
}
