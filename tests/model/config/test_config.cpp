/*
 * Checks the root configuration. It covers how the computer name is built from a serial-number
 * file, and that loads from buffers, vectors and files fail without changing the object. It also
 * covers which root bits a load sets, how test-pattern lists are read, and that a save killed at
 * any moment leaves a whole file. The helpers wrap Load from a string and SerializeToString, so
 * documents can be compared as text.
 */
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <catch.hpp>
#include <random>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "model/config/config.h"
#include "model/helpers.h"

using model_test::CaptureFd;
using VpCfg::CConfig;

namespace {

int load(CConfig& config, const std::string& text) {
    return config.Load(text.data(), static_cast<unsigned>(text.size()));
}

std::string saved(const CConfig& config) {
    std::string text;
    config.SerializeToString(text);
    return text;
}

}  // namespace

TEST_CASE("the computer name from the serial-number file", "[config]") {
    fixtures::TempDir dir;
    const std::string serial = dir / "serial#";
    // The rows show that a document name of exactly zurDefault becomes kel followed by the cleaned
    // serial text. Variants with a trailing blank or another letter case are kept as written.
    struct Row {
        const char* what;
        std::string file;  // empty: no file
        std::string document_name;
        std::string expect;
        bool reads_file;
    };
    const Row rows[] = {
        {"number and a line feed", "12345\n", "zurDefault", "kel12345", true},
        {"no file", "", "zurDefault", "kel", true},
        {"trailing blanks, tabs and CR stripped, leading kept", " 77 \t\r\n", "zurDefault",
         "kel 77", true},
        {"text up to the first zero byte", std::string("ab\0cd", 5), "zurDefault", "kelab", true},
        {"only the first 50 bytes", std::string(60, '9'), "zurDefault",
         "kel" + std::string(50, '9'), true},
        {"a trailing blank is not zurDefault", "12345", "zurDefault ", "zurDefault ", false},
        {"other letter case", "12345", "ZurDefault", "ZurDefault", false},
    };
    for (const Row& row : rows) {
        INFO(row.what);
        ::unlink(serial.c_str());
        if (!row.file.empty()) model_test::write_file(serial, row.file);
        CConfig config(serial);
        REQUIRE(load(config, "<Config><ComputerName>" + row.document_name +
                                 "</ComputerName></Config>") == 0);
        CHECK(config.ComputerName == row.expect);
        // The computer-name bit is expected in every row, including those where the name is kept
        // as written.
        CHECK((config.GetChangeFlag() & CConfig::kComputerNameBit) != 0);
    }
    // A folder or a FIFO is never read.
    ::unlink(serial.c_str());
    REQUIRE(::mkfifo(serial.c_str(), 0600) == 0);
    CConfig fifo(serial);
    REQUIRE(load(fifo, "<Config><ComputerName>zurDefault</ComputerName></Config>") == 0);
    // The name falls back to bare kel, as in the row with no file.
    CHECK(fifo.ComputerName == "kel");
}

TEST_CASE("a serial number with a stray byte still saves a loadable document", "[config]") {
    fixtures::TempDir dir;
    model_test::write_file(dir / "serial#",
                           "12\xFF\x01"
                           "34\n");
    CConfig config(dir / "serial#");
    REQUIRE(load(config, "<Config><ComputerName>zurDefault</ComputerName></Config>") == 0);
    // The stray bytes must survive a save and a reload: each of the two comes back as the same
    // three-byte sequence. The file written by Save must load to the same name.
    const std::string text = saved(config);
    CConfig back(dir / "none");
    REQUIRE(load(back, text) == 0);
    CHECK(back.ComputerName ==
          "kel12\xEF\xBF\xBD\xEF\xBF\xBD"
          "34");
    REQUIRE(config.Save((dir / "config.xml").c_str()) > 0);
    CConfig from_file(dir / "none");
    CHECK(from_file.Load((dir / "config.xml").c_str()) == 0);
    CHECK(from_file.ComputerName == back.ComputerName);
}

TEST_CASE("root loads: defaults for missing texts, nothing changed by a bad document", "[config]") {
    fixtures::TempDir dir;
    CConfig config(dir / "none");
    REQUIRE(load(config,
                 "<Config><Description>Lobby</Description><ComputerName>x</ComputerName>"
                 "<FanTripCelsius><High>70</High></FanTripCelsius></Config>") == 0);
    CHECK(config.Description == "Lobby");
    CHECK(config.FanTripCelsius.High == 70);
    // Clearing here lets the later IsChanged check prove that none of the refused loads set a
    // flag.
    config.ClearChangeFlag();
    const std::string before = saved(config);

    CaptureFd out(1), err(2);
    // Each bad text is tried as a buffer and as a vector. A wrong root (including one differing
    // only in letter case), plain text and an unclosed element all give -1.
    for (const std::string& bad :
         {std::string("not xml"), std::string("<html/>"),
          std::string("<config><Description>y</Description></config>"), std::string("<Config>")}) {
        INFO(bad);
        CHECK(load(config, bad) == -1);
        std::vector<char> bytes(bad.begin(), bad.end());
        CHECK(config.Load(bytes) == -1);
    }
    std::vector<char> huge(xmlmodel::kMaxDocumentBytes + 1, ' ');
    CHECK(config.Load(huge) == -1);
    model_test::write_file(dir / "html.xml", "<html><Description>y</Description></html>");
    // From a file, a wrong root and a missing file both give -3 rather than the buffer's -1.
    CHECK(config.Load((dir / "html.xml").c_str()) == -3);
    CHECK(config.Load((dir / "missing.xml").c_str()) == -3);
    CHECK(saved(config) == before);
    CHECK_FALSE(config.IsChanged());
    CHECK(out.text().empty());
    CHECK(err.text().empty());

    // A namespaced root is still "Config"; the base Load of another root is refused by Parse.
    REQUIRE(load(config, "<c:Config xmlns:c='urn:x'><ComputerName>x</ComputerName></c:Config>") ==
            0);
    // This document has no Description, so it is reset to ZUR and only bit 1 is set in the root
    // word. FanTripCelsius goes back to its default High of 55 and flags the section itself.
    CHECK(config.Description == "ZUR");
    CHECK(config.GetChangeFlag() == CConfig::kDescriptionBit);
    CHECK(config.FanTripCelsius.High == 55);
    CHECK(config.FanTripCelsius.IsChanged());
}

TEST_CASE("a second load of the same document flags nothing", "[config]") {
    fixtures::TempDir dir;
    model_test::write_file(dir / "serial#", "42");
    CConfig config(dir / "serial#");
    const std::string doc =
        "<Config><ComputerName>zurDefault</ComputerName><Description>D</Description><TimeZone>Z</"
        "TimeZone>"
        "<GPS><Latitude>1</Latitude></GPS><FanTripBrightness><Enabled>1</Enabled></"
        "FanTripBrightness></Config>";
    REQUIRE(load(config, doc) == 0);
    // 7 is 1 + 2 + 4 for description, time zone and computer name; the document gives no schema
    // version, so bit 8 stays clear.
    CHECK(config.GetChangeFlag() == 7);
    CHECK(config.ComputerName == "kel42");
    config.ClearChangeFlag();
    REQUIRE(load(config, doc) == 0);
    CHECK_FALSE(config.IsChanged());
    config.FanTripBrightness.SetChangeFlag(1);
    CHECK(config.IsChanged());
}

TEST_CASE("test pattern lists", "[config]") {
    VpCfg::TestPatternList list;
    const std::string text =
        "<Patterns><PlayerGenerated><Name>Red</Name><Name/><Name>Green &amp; "
        "Blue</Name></PlayerGenerated>"
        "<DisplayInterface><Name>Grid</Name></DisplayInterface><PlayerGenerated><Name>White</Name>"
        "</PlayerGenerated></Patterns>";
    CHECK(list.Load(text.data(), static_cast<unsigned>(text.size())) == 0);
    std::vector<std::string> names;
    // The later PlayerGenerated element replaces the earlier one, so only White remains;
    // DisplayInterface names go to their own list.
    list.GetZurPatterns(names);
    CHECK((names == std::vector<std::string>{"White"}));
    list.GetDiPatterns(names);
    CHECK((names == std::vector<std::string>{"Grid"}));
    const std::string first =
        "<P><PlayerGenerated><Name>Red</Name><Name/><Name>G &amp; B</Name></PlayerGenerated></P>";
    CHECK(list.Load(std::vector<char>(first.begin(), first.end())) == 0);
    list.GetZurPatterns(names);
    // The empty Name is dropped and the entity decoded. names is refilled rather than appended to,
    // although it held Grid before.
    CHECK((names == std::vector<std::string>{"Red", "G & B"}));
    CHECK(list.Load("nope", 4) == -1);
    CHECK(list.Load(std::vector<char>()) == -1);
    std::vector<char> huge(first.begin(), first.end());
    huge.resize(xmlmodel::kMaxDocumentBytes + 1, ' ');
    CHECK(list.Load(huge) == -1);
}

TEST_CASE("a save killed at any moment leaves one whole loadable document", "[config][atomic]") {
    fixtures::TempDir dir;
    const std::string path = dir / "config.xml";
    CConfig a(dir / "none"), b(dir / "none");
    a.Description = "first";
    a.ComputerName = b.ComputerName = "sign";  // "zurDefault" would read back as "kel"
    b.Description = std::string(20000, 'b');
    b.GPS.Location = "second";
    const std::string text_a = saved(a), text_b = saved(b);
    REQUIRE(a.Save(path.c_str()) > 0);

    // A fixed seed gives the same kill times on every run.
    std::mt19937 random(1614);
    for (int round = 0; round < 200; ++round) {
        const pid_t child = ::fork();
        REQUIRE(child >= 0);
        if (child == 0) {
            // The child saves a and b in turn until it is killed; it leaves through _exit only
            // when a save fails.
            for (int i = 0;; ++i)
                if ((i % 2 ? a : b).Save(path.c_str()) < 0) ::_exit(1);
        }
        // b's 20000-character description makes its save much larger than a's. Pauses under 4 ms
        // spread the kills over different points of the writes.
        const timespec pause{0, static_cast<long>(random() % 4000000)};
        ::nanosleep(&pause, nullptr);
        ::kill(child, SIGKILL);
        int status = 0;
        REQUIRE(::waitpid(child, &status, 0) == child);
        REQUIRE(WIFSIGNALED(status));
        INFO("round " << round);
        CConfig loaded(dir / "none");
        REQUIRE(loaded.Load(path.c_str()) == 0);
        const std::string now = saved(loaded);
        // Whenever the kill struck, the file must hold exactly one of the two complete documents.
        REQUIRE((now == text_a || now == text_b));
    }
}
