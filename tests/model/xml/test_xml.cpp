/*
 * Tests the libxml2-based helpers in model/xml/xml.h: parsing from memory and from files into a
 * Parsed result, reading text, child elements and attributes, building and dumping documents, and
 * saving them. The tests fix what is refused and with which ParseResult: any DOCTYPE in any
 * encoding, malformed input, documents longer than kMaxDocumentBytes, non-regular files, external
 * entities and network fetches. They also check that text written with add_text and set_attr reads
 * back, with bytes that cannot be kept replaced, and that memory parsing prints nothing to stderr
 * while file parsing reports its errors there.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <catch.hpp>
#include <cstring>
#include <string>

#include "fixtures/temp_dir.h"
#include "model/helpers.h"
#include "model/xml/xml.h"

using namespace xmlmodel;
using model_test::CaptureFd;

namespace {

// Passes the string's full length, so embedded NUL bytes reach parse_memory too.
Parsed parse(const std::string& text) { return parse_memory(text.data(), text.size()); }

const char* value_of(const std::string& text) {
    // Static so the parsed document outlives the call; the returned pointer points into it and
    // stays valid until the next value_of.
    static Parsed keep;
    keep = parse(text);
    REQUIRE(keep.result == ParseResult::ok);
    return value_text(keep.root);
}

}  // namespace

TEST_CASE("only text nodes give a value", "[xml]") {
    CHECK(std::string(value_of("<D>x</D>")) == "x");
    // An empty element gives nullptr. Comments and processing instructions are skipped on the way
    // to the text, but an element child or a CDATA section gives nullptr, and whitespace before an
    // element counts as the text.
    CHECK(value_of("<D/>") == nullptr);
    CHECK(value_of("<D><text>x</text></D>") == nullptr);
    CHECK(std::string(value_of("<D><!--c-->x</D>")) == "x");
    CHECK(value_of("<D><![CDATA[x]]></D>") == nullptr);
    CHECK(std::string(value_of("<D><?pi?>y</D>")) == "y");
    CHECK(std::string(value_of("<D> <E/></D>")) == " ");
    // Predefined entities are already replaced in the returned text.
    CHECK(std::string(value_of("<D>a&amp;b</D>")) == "a&b");
    // An entity reference would be a node of its own, never a value: such a document is refused.
    CHECK(parse("<!DOCTYPE D [<!ENTITY e \"text\">]><D>&e;</D>").result == ParseResult::doctype);
}

namespace {

// ASCII text as UTF-16, optionally behind its byte-order mark.
std::string utf16(const std::string& ascii, bool big_endian, bool bom) {
    std::string out;
    // The order of the two mark bytes follows big_endian, matching the order of the units that
    // follow.
    if (bom) out += big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : ascii) {
        // Each ASCII byte becomes a 16-bit unit with a zero high byte, placed first for big-endian
        // and second for little-endian, so 'C' becomes 00 43 or 43 00.
        out += big_endian ? '\0' : c;
        out += big_endian ? c : '\0';
    }
    return out;
}

}  // namespace

TEST_CASE("a document type is refused in every encoding, text is never left out", "[xml]") {
    // Prepended only in the 'declared' forms, and encoded as UTF-16 together with the body.
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
    struct row {
        std::string body;    // ASCII; written in each encoding
        ParseResult result;  // the same in every encoding
        const char* text;    // Description when accepted
    };
    // Row one shows &amp; and a character reference resolved into the text. Every DOCTYPE row is
    // refused with doctype whatever the DTD holds, even an empty one; an entity with no
    // declaration makes the document not well formed.
    const row rows[] = {
        {"<C><D>a&amp;b&#67;</D></C>", ParseResult::ok, "a&bC"},
        {"<!DOCTYPE C [<!ENTITY e \"v\">]><C><D>x&e;y</D></C>", ParseResult::doctype, nullptr},
        {"<!DOCTYPE C [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><C><D>x&e;y</D></C>",
         ParseResult::doctype, nullptr},
        {"<!DOCTYPE C SYSTEM \"file:///etc/c.dtd\"><C><D>x&e;y</D></C>", ParseResult::doctype,
         nullptr},
        {"<!DOCTYPE C><C><D>x</D></C>", ParseResult::doctype, nullptr},
        {"<C><D>x&e;y</D></C>", ParseResult::not_well_formed, nullptr},
    };
    for (const auto& r : rows) {
        // The same body in eight forms: plain and marked UTF-8, and UTF-16 in both byte orders
        // with a mark, a declaration, or both.
        const std::pair<std::string, std::string> forms[] = {
            {"UTF-8", r.body},
            {"UTF-8 BOM", "\xEF\xBB\xBF" + r.body},
            {"UTF-16LE BOM", utf16(r.body, false, true)},
            {"UTF-16BE BOM", utf16(r.body, true, true)},
            {"UTF-16LE declared", utf16(decl + r.body, false, false)},
            {"UTF-16BE declared", utf16(decl + r.body, true, false)},
            {"UTF-16LE BOM declared", utf16(decl + r.body, false, true)},
            {"UTF-16BE BOM declared", utf16(decl + r.body, true, true)},
        };
        for (const auto& form : forms) {
            INFO(form.first << ": " << r.body);
            const Parsed p = parse(form.second);
            CHECK(p.result == r.result);
            // A document is returned only when the result is ok.
            CHECK((p.doc != nullptr) == (r.result == ParseResult::ok));
            if (r.text && p.result == ParseResult::ok) {
                const char* value = child_text(p.root, "D");
                REQUIRE(value != nullptr);
                CHECK(std::string(value) == r.text);
            }
        }
    }
    // UTF-16 without a mark or a declaration is not read as a document at all.
    CHECK(parse(utf16("<C/>", false, false)).result == ParseResult::not_well_formed);
    CHECK(parse(utf16("<C/>", true, false)).result == ParseResult::not_well_formed);
    // Files are held to the same rule.
    fixtures::TempDir dir;
    // rows[2], the DOCTYPE with an external SYSTEM entity, written as big-endian UTF-16 with a
    // mark.
    model_test::write_file(dir / "typed.xml", utf16(rows[2].body, true, true));
    // stderr is captured because file parsing reports its errors there.
    CaptureFd err(2);
    CHECK(parse_file((dir / "typed.xml").c_str()).result == ParseResult::doctype);
}

TEST_CASE("children by name, attributes by local name", "[xml]") {
    Parsed p = parse(
        "<R xmlns:xsi='urn:x'><A>1</A><!--c--><B/><A>2</A><A/>"
        "<I number='12abc' xsi:type='T'/><I number='-1'/><I/><I "
        "number='99999999999999999999'/></R>");
    REQUIRE(p.result == ParseResult::ok);
    std::string seen;
    // Only <A> elements in document order: 1, 2, then '-' for the empty <A/>; the comment and <B/>
    // are skipped.
    for (xmlNode* a : elements(p.root, "A")) seen += value_text(a) ? value_text(a) : "-";
    CHECK(seen == "12-");
    int all = 0;
    for (xmlNode* n : elements(p.root)) all += n != nullptr;
    // Eight element children in all: three A, one B and four I; the comment is not counted.
    CHECK(all == 8);
    CHECK(std::string(child_text(p.root, "A")) == "1");
    // An empty element gives nullptr, just like a missing one.
    CHECK(child_text(p.root, "B") == nullptr);
    CHECK(child_text(p.root, "Z") == nullptr);
    std::vector<std::uint32_t> numbers;
    for (xmlNode* i : elements(p.root, "I")) numbers.push_back(number_attr(i));
    // number_attr keeps the leading digits of 12abc; -1 and the value too large for 32 bits both
    // give the largest uint32, and a missing attribute gives 0.
    CHECK((numbers == std::vector<std::uint32_t>{12, 4294967295u, 0, 4294967295u}));
    // xsi:type is found by its local name; the root carries none.
    CHECK(type_attr(first_child(p.root, "I")) == std::optional<std::string>("T"));
    CHECK_FALSE(type_attr(p.root).has_value());
}

TEST_CASE("text survives a write and a read exactly", "[xml]") {
    // Each pair is the text written and the text expected back. Markup characters and entity-like
    // text survive unchanged. Invalid or disallowed byte sequences, control characters and the
    // embedded NUL come back altered exactly as the second column shows.
    const std::pair<std::string, std::string> rows[] = {
        {"a&b", "a&b"},
        {"R&D <east> wing", "R&D <east> wing"},
        {"a&amp;b", "a&amp;b"},
        {"x&lt;y", "x&lt;y"},
        {"\"quoted\" 'single'", "\"quoted\" 'single'"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"]]>", "]]>"},
        {"tab\tline\ncr\r", "tab\tline\ncr\r"},
        {"stray \xFF byte", "stray \xEF\xBF\xBD byte"},
        {"ctl \x01 byte", "ctl \xEF\xBF\xBD byte"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD"},
        {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"nonchar \xEF\xBF\xBE", "nonchar \xEF\xBF\xBD"},
        {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"emoji \xF0\x9F\x98\x80", "emoji \xF0\x9F\x98\x80"},
        {std::string("nul\0in", 6), "nul\xEF\xBF\xBDin"},
    };
    for (const auto& row : rows) {
        INFO(row.first);
        DocPtr doc = new_document("Config", "Config");
        add_text(root_of(doc.get()), "Description", row.first);
        // The same text goes in as element content and as an attribute value, and both must read
        // back identically.
        set_attr(add_element(root_of(doc.get()), "I"), "number", row.first);
        const std::string text = dump(doc.get());
        Parsed back = parse(text);
        REQUIRE(back.result == ParseResult::ok);
        const char* value = child_text(back.root, "Description");
        REQUIRE(value != nullptr);
        CHECK(std::string(value) == row.second);
        CHECK(attr(first_child(back.root, "I"), "number") == row.second);
    }
    // Texts without "&" or bad bytes are written byte for byte; an empty text is an empty element.
    DocPtr doc = new_document("R", "R");
    // An empty text still creates its element.
    add_text(root_of(doc.get()), "Pattern", "");
    add_text(root_of(doc.get()), "Name", "plain text");
    CHECK(dump(doc.get()) ==
          model_test::document("R", "  <Pattern/>\n  <Name>plain text</Name>\n"));
}

TEST_CASE("documents carry the namespaces and a literal xsi:type", "[xml]") {
    DocPtr doc = new_document("Outputs", "Config");
    xmlNode* item = add_element(root_of(doc.get()), "Output");
    set_attr(item, "number", "0");
    set_type(item, "ImageControllerType");
    const std::string ns = kNamespaceUri;
    CHECK(ns.size() > 20);
    CHECK(ns.substr(ns.size() - 20) == "/2011/videoprocessor");
    // The dump carries the XML declaration, the default namespace, the Config prefix bound to the
    // same URI, the xsi prefix, and the literal xsi:type attribute that set_type wrote.
    CHECK(dump(doc.get()) ==
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Outputs xmlns=\"" + ns +
              "\" xmlns:Config=\"" + ns +
              "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
              "  <Output number=\"0\" xsi:type=\"ImageControllerType\"/>\n</Outputs>\n");
}

TEST_CASE("memory parsing refuses bad input and prints nothing", "[xml]") {
    CaptureFd err(2);
    // A null buffer is refused rather than read.
    CHECK(parse_memory(nullptr, 10).result == ParseResult::not_well_formed);
    CHECK(parse("").result == ParseResult::not_well_formed);
    CHECK(parse("not xml").result == ParseResult::not_well_formed);
    CHECK(parse("<a><b></a>").result == ParseResult::not_well_formed);
    // A declaration with no root element is not a document.
    CHECK(parse("<?xml version='1.0'?>").result == ParseResult::not_well_formed);
    // kMaxDocumentBytes plus 7 bytes is too large. After resize and the closing tag, big is
    // exactly kMaxDocumentBytes long and still parses, so the limit itself is allowed.
    std::string big = "<a>" + std::string(kMaxDocumentBytes, ' ') + "</a>";
    CHECK(parse(big).result == ParseResult::too_large);
    big.resize(kMaxDocumentBytes - 4);
    big += "</a>";
    CHECK(parse(big).result == ParseResult::ok);
    // Billion laughs: refused by libxml2's amplification check, no substitution asked for.
    std::string laughs = "<!DOCTYPE l [<!ENTITY l0 \"ha\">";
    // Eleven levels, each referring ten times to the one below, so &l11; would expand to 10^11
    // copies of "ha", 2 times 10^11 characters.
    for (int i = 1; i < 12; ++i)
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" + std::string() + [&] {
            std::string s;
            for (int j = 0; j < 10; ++j) s += "&l" + std::to_string(i - 1) + ";";
            return s;
        }() + "\">";
    laughs += "]><l>&l11;</l>";
    CHECK(parse(laughs).result == ParseResult::not_well_formed);
    // None of the failures above wrote to stderr.
    CHECK(err.text().empty());
}

TEST_CASE("external entities are never read, the network never touched", "[xml]") {
    fixtures::TempDir dir;
    model_test::write_file(dir / "secret", "SECRET");
    // A non-blocking listener on a loopback port the system picks; after each parse it must have
    // received no connection.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    REQUIRE(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    REQUIRE(::listen(listener, 4) == 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";

    // A file entity, a remote entity, an external DTD, an external parameter entity and an
    // XInclude.
    const std::string docs[] = {
        "<!DOCTYPE C [<!ENTITY x SYSTEM \"file://" + dir.path + "/secret\">]><C><D>&x;</D></C>",
        "<!DOCTYPE C [<!ENTITY x SYSTEM \"" + url + "\">]><C><D>&x;</D></C>",
        "<!DOCTYPE C SYSTEM \"" + url + "\"><C><D>d</D></C>",
        "<!DOCTYPE C [<!ENTITY % p SYSTEM \"" + url + "\"> %p;]><C><D>d</D></C>",
        "<C xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + url + "\"/></C>",
    };
    for (const auto& text : docs) {
        INFO(text);
        Parsed p = parse(text);
        // A document that does parse must show neither the file's contents nor anything fetched.
        if (p.result == ParseResult::ok) {
            const char* value = child_text(p.root, "D");
            // D may be absent, empty, or the literal 'd', never a substituted value.
            CHECK((value == nullptr || std::string(value) == "d"));
            CHECK(dump(p.doc.get()).find("SECRET") == std::string::npos);
        }
        // Non-blocking, so accept fails at once when no one connected.
        CHECK(::accept(listener, nullptr, nullptr) < 0);
    }
    ::close(listener);
}

TEST_CASE("file parsing: regular files only, never blocking, size checked", "[xml]") {
    fixtures::TempDir dir;
    model_test::write_file(dir / "good.xml", "<C><D>x</D></C>");
    model_test::write_file(dir / "bad.xml", "<C>");
    model_test::write_file(dir / "empty.xml", "");
    // A FIFO would make a reader wait for a writer; it must be refused instead of waited on.
    REQUIRE(::mkfifo((dir / "fifo").c_str(), 0600) == 0);
    model_test::write_file(dir / "big.xml", "<a>" + std::string(kMaxDocumentBytes, ' ') + "</a>");

    Parsed good = parse_file((dir / "good.xml").c_str());
    CHECK(good.result == ParseResult::ok);
    CHECK(std::string(child_text(good.root, "D")) == "x");
    CHECK(parse_file((dir / "missing").c_str()).result == ParseResult::unreadable);
    // A directory, a FIFO, a device and a null path are all unreadable; only regular files are
    // parsed.
    CHECK(parse_file(dir.path.c_str()).result == ParseResult::unreadable);
    CHECK(parse_file((dir / "fifo").c_str()).result == ParseResult::unreadable);
    CHECK(parse_file("/dev/zero").result == ParseResult::unreadable);
    // Files get the same size limit as memory buffers.
    CHECK(parse_file((dir / "big.xml").c_str()).result == ParseResult::too_large);
    CHECK(parse_file(nullptr).result == ParseResult::unreadable);
    {
        CaptureFd err(2);  // file loads report parse errors
        CHECK(parse_file((dir / "bad.xml").c_str()).result == ParseResult::not_well_formed);
        CHECK(parse_file((dir / "empty.xml").c_str()).result == ParseResult::not_well_formed);
        // The error report names the file it came from.
        CHECK(err.text().find("bad.xml") != std::string::npos);
    }
}

TEST_CASE("save_file writes the dump atomically", "[xml]") {
    fixtures::TempDir dir;
    DocPtr doc = new_document("Config", "Config");
    add_text(root_of(doc.get()), "Description", "R&D");
    // save_file returns the bytes written, equal to the dump's length, and the file holds exactly
    // the dump.
    const long size = save_file(doc.get(), (dir / "config.xml").c_str());
    CHECK(size == static_cast<long>(dump(doc.get()).size()));
    CHECK(model_test::read_file(dir / "config.xml") == dump(doc.get()));
    // A path whose folder does not exist gives -1.
    CHECK(save_file(doc.get(), (dir / "no/such/folder/config.xml").c_str()) == -1);
}
