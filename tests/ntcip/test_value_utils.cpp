/*
 * Checks the Ntcip value helpers against fixed tables: BER conversion between OID arcs and
 * identifier contents octets, each step of that conversion on its own, dotted and hexadecimal text
 * parsing, field splitting, input/output descriptor text, case-insensitive comparison and
 * replacement, temperature and light output arithmetic, byte vector copies and the font name list.
 * Each row feeds one input through a helper and compares both the returned code and the output.
 * Outputs start non-empty, so the tests also show which helpers clear their output and which
 * append to it. Failing rows report their input through INFO, printed with the local hex and
 * dotted helpers.
 */
#include <ntcip/value_utils.h>

#include <catch.hpp>
#include <climits>
#include <set>
#include <string>
#include <vector>

namespace {

using Arcs = std::vector<std::int32_t>;
using Ntcip::Octets;

// Turns a Result into a plain int so the tables can list expected codes as numbers; in these
// tables 200 marks an accepted input and 416 a refused one.
int code(QorPlr::Result r) { return static_cast<int>(r); }

// Formats each octet as two uppercase hex digits, high nibble from o >> 4 and low from o & 15,
// separated by single spaces, so {0x2B, 0x7F} reads "2B 7F" and an empty vector gives "".
std::string hex(const Octets& octets) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const auto o : octets) {
        if (!text.empty()) text += ' ';
        text += digits[o >> 4];
        text += digits[o & 15];
    }
    return text;
}

// Prints arcs in the library's own dotted form; tests compare arc vectors as this text so a
// mismatch shows readably.
std::string dotted(const Arcs& arcs) { return Ntcip::ConvertOidToString(arcs); }

}  // namespace

TEST_CASE("arcs encode to identifier contents octets", "[ber]") {
    struct Row {
        Arcs arcs;
        int result;
        std::string octets;
    };
    // The first two arcs share one octet, 40 times the first plus the second, so 1.3 gives 43 =
    // 0x2B. Later arcs are base-128 groups, high group first, with the top bit set on all but the
    // last: 1206 = 9 × 128 + 54 gives 89 36, and 128 gives 81 00. Rows refused with 416 all leave
    // the output empty, including a negative arc in any of the first two places.
    const Row rows[] = {
        {{1, 3, 6, 1, 4, 1, 1206, 4}, 200, "2B 06 01 04 01 89 36 04"},
        {{1, 3, 127}, 200, "2B 7F"},
        {{1, 3, 128}, 200, "2B 81 00"},
        {{1, 3, 16383}, 200, "2B FF 7F"},
        {{1, 3, 16384}, 200, "2B 81 80 00"},
        {{1, 3, (1 << 28) - 1}, 200, "2B FF FF FF 7F"},
        {{1, 3, 1 << 28}, 200, "2B 81 80 80 80 00"},
        {{1, 3, INT_MAX}, 200, "2B 87 FF FF FF 7F"},
        {{1, 39}, 200, "4F"},
        {{2, 39, 5}, 200, "77 05"},
        {{1, 0, 8802}, 200, "28 C4 62"},
        {{2}, 200, "50"},
        {{0}, 200, "00"},
        {{}, 200, ""},
        {{1, 0}, 416, ""},
        {{1, -1}, 416, ""},
        {{1, -1, 5}, 416, ""},
        {{1, 40}, 416, ""},
        {{1, 40, 1}, 416, ""},
        {{3, 1}, 416, ""},
        {{-1, 1}, 416, ""},
        {{3}, 416, ""},
        {{-1}, 416, ""},
    };
    for (const auto& r : rows) {
        INFO("arcs " << dotted(r.arcs));
        // A refused row expecting "" shows this junk octet is gone too, so the output is cleared
        // before a failure is reported, not only on success.
        Octets out = {0xEE};  // cleared first
        CHECK(code(Ntcip::ConvertOidI32toU8(r.arcs, out)) == r.result);
        CHECK(hex(out) == r.octets);
    }
}

TEST_CASE("identifier contents octets decode to arcs", "[ber]") {
    struct Row {
        Octets octets;
        int result;
        Arcs arcs;
    };
    // Decoding splits the first octet by 40, 0x2B = 43 giving 1 and 3 and 0xFF = 255 giving 6 and
    // 15, then gathers 7-bit groups up to an octet with the top bit clear. On refusal the arcs
    // already finished stay in the output, so callers must look at the code, not at whether the
    // output is empty.
    const Row rows[] = {
        {{0x2B, 0x06, 0x01, 0x04, 0x01, 0x89, 0x36, 0x04}, 200, {1, 3, 6, 1, 4, 1, 1206, 4}},
        {{0x2B, 0x81, 0x00}, 200, {1, 3, 128}},
        {{0x2B, 0x81, 0x80, 0x80, 0x80, 0x00}, 200, {1, 3, 1 << 28}},
        {{0x2B, 0x87, 0xFF, 0xFF, 0xFF, 0x7F}, 200, {1, 3, INT_MAX}},
        {{0x2B}, 200, {1}},  // the second arc needs more octets
        {{0x4F}, 200, {1}},
        {{}, 200, {}},
        {{0x78, 0x01}, 416, {3, 0}},  // first arcs stay in the output
        {{0xFF, 0x01}, 416, {6, 15}},
        // Ends inside a sub-identifier: what was complete stays, nothing is read past the end.
        {{0x2B, 0x89}, 416, {1, 3}},
        {{0x2B, 0x06, 0x89, 0x80}, 416, {1, 3, 6}},
        {{0x2B, 0x80}, 416, {1, 3}},
        // A sub-identifier beyond 32 bits is refused.
        {{0x2B, 0x90, 0x80, 0x80, 0x80, 0x00}, 416, {1, 3}},
        {{0x2B, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 416, {1, 3}},
    };
    for (const auto& r : rows) {
        INFO("octets " << hex(r.octets));
        Arcs out = {99, 98};  // cleared first
        CHECK(code(Ntcip::ConvertOidU8toI32(r.octets, out)) == r.result);
        CHECK(dotted(out) == dotted(r.arcs));
    }
}

TEST_CASE("identifier conversions round-trip over the encodable range", "[ber]") {
    // Samples sit on both sides of each 7-bit group boundary, 127/128, 16383/16384,
    // 2097151/2097152 and 2^28-1/2^28, so each group count from one to five is encoded and
    // decoded.
    const std::int32_t samples[] = {0,     1,       127,     128,           255,     16383,
                                    16384, 2097151, 2097152, (1 << 28) - 1, 1 << 28, INT_MAX};
    for (std::int32_t first = 0; first <= 2; ++first) {
        for (const auto arc : samples) {
            // The 0 between two copies of the sample checks that a one-octet zero group between
            // multi-octet groups decodes in place.
            const Arcs arcs = {first, 39, arc, 0, arc};
            INFO(dotted(arcs));
            Octets octets;
            // REQUIRE ends the test case on an encode failure, so the decode checks never run on
            // octets that were not produced.
            REQUIRE(code(Ntcip::ConvertOidI32toU8(arcs, octets)) == 200);
            Arcs back;
            CHECK(code(Ntcip::ConvertOidU8toI32(octets, back)) == 200);
            CHECK(back == arcs);
        }
    }
}

TEST_CASE("decoding then encoding gives the same octets for every arc up to 2^32-1", "[ber]") {
    // Arcs of 2^31 and more are held as negative int32 and must still encode as unsigned.
    struct Row {
        std::uint32_t arc;
        Octets octets;
    };
    // 2^31 is 8 × 2^28, so its five groups are 8, 0, 0, 0, 0 and encode as 88 80 80 80 00;
    // 0xFFFFFFFF gives 15 followed by four full groups, 8F FF FF FF 7F.
    const Row rows[] = {
        {1u << 7, {0x2B, 0x06, 0x81, 0x00}},
        {1u << 14, {0x2B, 0x06, 0x81, 0x80, 0x00}},
        {1u << 21, {0x2B, 0x06, 0x81, 0x80, 0x80, 0x00}},
        {1u << 28, {0x2B, 0x06, 0x81, 0x80, 0x80, 0x80, 0x00}},
        {1u << 31, {0x2B, 0x06, 0x88, 0x80, 0x80, 0x80, 0x00}},
        {0xFFFFFFFFu, {0x2B, 0x06, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& r : rows) {
        INFO("arc " << r.arc << ", octets " << hex(r.octets));
        Arcs arcs;
        REQUIRE(code(Ntcip::ConvertOidU8toI32(r.octets, arcs)) == 200);
        // 0x2B 0x06 decode to 1, 3, 6, so the arc under test is always the fourth.
        REQUIRE(arcs.size() == 4);
        // The cast reads the stored int32 bits back as unsigned, so 2^31 arrives in arcs as
        // INT_MIN and 0xFFFFFFFF as -1.
        CHECK(static_cast<std::uint32_t>(arcs[3]) == r.arc);
        Octets again;
        // Negative values in the third or later place are accepted here and emitted as their
        // unsigned 32-bit value, while a negative first or second arc is refused in the first
        // table.
        CHECK(code(Ntcip::ConvertOidI32toU8(arcs, again)) == 200);
        CHECK(hex(again) == hex(r.octets));
    }
}

// Each step function appends to whatever its output already holds; the full conversions are the
// ones that clear their output and refuse {1, 40}.
TEST_CASE("identifier conversion steps append on their own", "[ber]") {
    Arcs arcs = {7};
    // 0x2B appends 1 and 3 after the existing 7, then the check sees 7 as the first arc and
    // refuses, leaving all three arcs in place.
    CHECK(code(Ntcip::DecodeFirstOctet({0x2B, 0x06}, arcs)) ==
          416);  // tests the whole output's first arc
    CHECK((arcs == Arcs{7, 1, 3}));

    Arcs none;
    // An empty input is refused before anything is appended.
    CHECK(code(Ntcip::DecodeFirstOctet({}, none)) == 416);
    CHECK(none.empty());

    Arcs tail = {5};
    // The first octet is skipped, not decoded, so only 0x81 0x00 = 128 and 0x02 = 2 are appended
    // after the 5.
    CHECK(code(Ntcip::DecodeRemainingOctets({0x2B, 0x81, 0x00, 0x02}, tail)) == 200);
    CHECK((tail == Arcs{5, 128, 2}));
    // An input holding only the first octet, or no octets at all, appends nothing and still
    // succeeds.
    CHECK(code(Ntcip::DecodeRemainingOctets({0x2B}, tail)) == 200);
    CHECK(code(Ntcip::DecodeRemainingOctets({}, tail)) == 200);
    CHECK((tail == Arcs{5, 128, 2}));

    // Starting from 0xAA shows that encoding appends: {1, 40} adds 1 × 40 + 40 = 80 = 0x50, {1,
    // 41} is refused without adding an octet, and the remaining step encodes arcs from the third
    // on, 200 = 1 × 128 + 72 as 81 48.
    Octets octets = {0xAA};
    CHECK(code(Ntcip::EncodeFirstTwoSubIdentifiers({1, 40}, octets)) ==
          200);  // the pre-test refuses it, this step does not
    CHECK(code(Ntcip::EncodeFirstTwoSubIdentifiers({1, 41}, octets)) == 416);
    CHECK(code(Ntcip::EncodeRemainingSubIdentifiers({1, 3, 200}, octets)) == 200);
    CHECK(hex(octets) == "AA 50 81 48");

    // The shift is the bit position of the highest 7-bit group of the value read as unsigned: 0 to
    // 127 need one group and shift 0, 128 needs two and shift 7, and 2^28 or more needs five and
    // shift 28, which is also where -5, read as 2^32 - 5, lands.
    const std::pair<std::int32_t, int> shifts[] = {{-5, 28} /* 2^32 - 5 */,
                                                   {0, 0},
                                                   {127, 0},
                                                   {128, 7},
                                                   {16383, 7},
                                                   {16384, 14},
                                                   {2097152, 21},
                                                   {268435455, 21},
                                                   {268435456, 28},
                                                   {INT_MAX, 28}};
    for (const auto& s : shifts) {
        CAPTURE(s.first);
        CHECK(Ntcip::GetAmountToShiftOidValue(s.first) == s.second);
    }
}

TEST_CASE("dotted text converts to arcs and back", "[text]") {
    struct Row {
        std::string text;
        Arcs arcs;
    };
    // Both '.' and ',' separate arcs and may be mixed; an empty field reads as 0, one trailing
    // separator adds nothing, and each field keeps only its leading number with optional spaces
    // and sign, so "12ab" gives 12 and "abc" gives 0. The {42} seed shows the output is replaced,
    // not appended to.
    const Row rows[] = {
        {"1.3.6", {1, 3, 6}},
        {"1,3,6", {1, 3, 6}},
        {"1,3.6", {1, 3, 6}},
        {".1", {0, 1}},
        {"1..2", {1, 0, 2}},
        {"1.2.", {1, 2}},
        {"", {}},
        {".", {0}},
        {"abc", {0}},
        {"x.7", {0, 7}},
        {" 4. -5", {4, -5}},
        {"12ab.3", {12, 3}},
        {"4294967297.1", {1, 1}},  // low 32 bits of the parsed number
        {"1.3.6.1.4.1.1206.4.2.3.4.14.0", {1, 3, 6, 1, 4, 1, 1206, 4, 2, 3, 4, 14, 0}},
    };
    for (const auto& r : rows) {
        INFO("text '" << r.text << "'");
        Arcs out = {42};
        Ntcip::ConvertStringToOid(r.text, out);
        CHECK(dotted(out) == dotted(r.arcs));
    }
    // Arcs print as signed decimals joined by dots, with nothing at all for an empty vector, so
    // INT_MIN keeps its sign.
    CHECK(Ntcip::ConvertOidToString({1, -2}) == "1.-2");
    CHECK(Ntcip::ConvertOidToString({}) == "");
    CHECK(Ntcip::ConvertOidToString({INT_MIN, INT_MAX}) == "-2147483648.2147483647");
}

TEST_CASE("hexadecimal text and delimited fields", "[text]") {
    struct HexRow {
        const char* text;
        bool ok;
        int value;
    };
    // String2Hex reads hex digits of either case from the start and stops at the first other
    // character; it fails only when there is no digit at all, as with a leading space, and sets
    // the value to 0 then. "0x1F" stops at the 'x' after reading 0, and nine digits keep only the
    // low 32 bits, so "FFFFFFFF" comes out as -1.
    const HexRow hex_rows[] = {
        {"1fZ", true, 31},
        {"Z", false, 0},
        {"", false, 0},
        {"0x1F", true, 0},
        {"FF", true, 255},
        {" 1", false, 0},
        {"aBcD", true, 0xABCD},
        {"FFFFFFFF", true, -1},
        {"123456789", true, 0x23456789},  // only the low 32 bits survive
    };
    for (const auto& r : hex_rows) {
        INFO("text '" << r.text << "'");
        int value = 77;
        CHECK(Ntcip::String2Hex(r.text, value) == r.ok);
        CHECK(value == r.value);
    }
    // Char2Hex leaves the value untouched on a non-hex character, unlike String2Hex, which zeroes
    // it.
    int v = 5;
    CHECK_FALSE(Ntcip::Char2Hex('g', v));
    CHECK(v == 5);
    CHECK(Ntcip::Char2Hex('e', v));
    CHECK(v == 14);

    // Each comma-separated field goes through the hex parse, so an empty field, and even the empty
    // string, gives one 0.
    CHECK((Ntcip::SplitCommaDelimitedHex("a,,FF") == std::vector<std::int32_t>{10, 0, 255}));
    CHECK((Ntcip::SplitCommaDelimitedHex("") == std::vector<std::int32_t>{0}));

    using Fields = std::vector<std::string>;
    struct SplitRow {
        std::string text, delimiters;
        Fields fields;
    };
    // Any character of the delimiter set ends a field; adjacent or edge delimiters yield empty
    // fields, so in these rows n delimiters give n + 1 fields, and an empty set returns the text
    // whole.
    const SplitRow split_rows[] = {
        {"a,b;c", ",;", {"a", "b", "c"}},
        {"a,,b", ",", {"a", "", "b"}},
        {"abc", ",", {"abc"}},
        {"", ",", {""}},
        {",", ",", {"", ""}},
        {"a:b", "", {"a:b"}},
    };
    for (const auto& r : split_rows) {
        INFO("text '" << r.text << "' delimiters '" << r.delimiters << "'");
        CHECK(Ntcip::Split(r.text, r.delimiters) == r.fields);
    }
}

TEST_CASE("input/output descriptor text", "[text]") {
    // The descriptor is n, then the first list joined by ';', then the second; a ':' is written
    // before a list only when that list or a later one has content, so an empty second list drops
    // its ':' while an empty first list before a full second keeps "::".
    CHECK(Ntcip::JoinIo(3, {}, {}) == "3");
    CHECK(Ntcip::JoinIo(3, {1, 2}, {}) == "3:1;2");
    CHECK(Ntcip::JoinIo(3, {}, {4}) == "3::4");
    CHECK(Ntcip::JoinIo(-3, {1, -2}, {4, 5}) == "-3:1;-2:4;5");

    struct Row {
        std::string text;
        int n;
        Arcs a, b;
    };
    // SplitIo reads the same ':' layout back, appending to the lists as the {8} seeds show. An
    // empty field inside a list gives 0, ",9" after a number is ignored, a fourth part is dropped,
    // and an empty or missing part leaves n or the list as it was.
    const Row rows[] = {
        {"3::4,9", 3, {8}, {8, 4}},
        {"3:1;2:4;5", 3, {8, 1, 2}, {8, 4, 5}},
        {":1", -1, {8, 1}, {8}},  // an empty first part leaves n
        {"7:1;;2:3:99", 7, {8, 1, 0, 2}, {8, 3}},
        {"", -1, {8}, {8}},
        {"5", 5, {8}, {8}},
    };
    for (const auto& r : rows) {
        INFO("text '" << r.text << "'");
        int n = -1;
        Arcs a = {8}, b = {8};
        Ntcip::SplitIo(r.text, n, a, b);
        CHECK(n == r.n);
        CHECK(dotted(a) == dotted(r.a));
        CHECK(dotted(b) == dotted(r.b));
    }
}

TEST_CASE("case-insensitive comparison and replacement", "[text]") {
    struct Row {
        const char* a;
        const char* b;
        std::size_t count;
        int result;
    };
    // Strnicmp compares at most count characters ignoring case and returns -1, 0 or 1; it stops
    // early when both strings end, and a count of 0 compares nothing and gives 0.
    const Row rows[] = {
        {"ABc", "abD", 3, -1}, {"ABc", "abD", 2, 0}, {"abD", "ABc", 3, 1}, {"x", "y", 0, 0},
        {"ab", "abc", 3, -1},  {"abc", "ab", 3, 1},  {"ab", "AB", 10, 0},  // stops where both end
        {"\xE9", "a", 1, -1},                                              // bytes compare signed
    };
    for (const auto& r : rows) {
        INFO(r.a << " / " << r.b << " / " << r.count);
        CHECK(Ntcip::Strnicmp(r.a, r.b, r.count) == r.result);
    }

    struct ReplaceRow {
        std::string search, replacement, text, result;
    };
    // Matches are replaced left to right without overlap and inserted text is not searched again:
    // "aa" in "aaaaa" gives "bba", and removing "ab" from "aabb" leaves the "ab" that the removal
    // creates. An empty search string changes nothing.
    const ReplaceRow replace_rows[] = {
        {"a", "aa", "aXa", "aaXaa"}, {"ab", "", "aabb", "ab"},    {"x", "y", "abc", "abc"},
        {"", "y", "abc", "abc"},     {"aa", "b", "aaaaa", "bba"},
    };
    for (const auto& r : replace_rows) {
        INFO(r.search << " -> " << r.replacement << " in " << r.text);
        std::string text = r.text;
        Ntcip::ReplaceAll(r.search, r.replacement, text);
        CHECK(text == r.result);
    }
}

TEST_CASE("temperatures convert with truncating division", "[numbers]") {
    // Celsius to Fahrenheit is c × 9 / 5 + 32 with division truncating toward zero: 37 gives 333 /
    // 5 = 66, so 98, and -1 gives -9 / 5 = -1, so 31.
    const std::pair<int, int> c_to_f[] = {{-40, -40}, {37, 98},   {-1, 31},
                                          {0, 32},    {100, 212}, {-18, 0}};
    for (const auto& r : c_to_f) {
        CAPTURE(r.first);
        CHECK(Ntcip::ConvertCelsiusToFahrenheit(r.first) == r.second);
    }
    // Results follow (f - 32) × 5 / 9 truncated toward zero: 98 gives 330 / 9 = 36, 0 gives -160 /
    // 9 = -17, and 33 gives 5 / 9 = 0.
    const std::pair<int, int> f_to_c[] = {{98, 36}, {0, -17},   {-40, -40},
                                          {32, 0},  {212, 100}, {33, 0}};
    for (const auto& r : f_to_c) {
        CAPTURE(r.first);
        CHECK(Ntcip::ConvertFahrenheitToCelsius(r.first) == r.second);
    }
    // Extreme readings stay defined.
    CHECK(Ntcip::ConvertCelsiusToFahrenheit(INT_MAX / 5) ==
          static_cast<int>(std::int64_t{INT_MAX / 5} * 9 / 5 + 32));
    (void)Ntcip::ConvertFahrenheitToCelsius(INT_MIN);
}

TEST_CASE("light output reading to percent", "[numbers]") {
    // Only 0 and 65535 map to 0 and 100; other readings round value × 100 / 65535 to the nearest
    // percent and are held within 1 to 99, so 1000 gives 1.53 and then 2, 1 rises to 1, 65534
    // drops to 99, and readings outside 0 to 65535 land on 1 or 99 as listed.
    const std::pair<int, int> rows[] = {
        {32767, 50}, {655, 1}, {64880, 99}, {65535, 100}, {0, 0},    {-1, 1},     {-65535, 1},
        {65536, 99}, {1, 1},   {65534, 99}, {655, 1},     {1000, 2}, {32439, 49}, {33095, 50},
    };
    for (const auto& r : rows) {
        CAPTURE(r.first);
        CHECK(Ntcip::LightOutputStatusToPercent(r.first) == r.second);
    }
}

TEST_CASE("byte vectors copy one to one", "[bytes]") {
    const Octets octets = {0x00, 0x7F, 0x80, 0xFF, 0x41};
    // Each octet becomes one char with the same bit pattern, NULs and high bytes included, and
    // converts back unchanged.
    const auto text = Ntcip::ConvertVectorU8toString(octets);
    CHECK(text.size() == 5);
    CHECK(text == std::string("\x00\x7F\x80\xFF\x41", 5));
    CHECK(Ntcip::ConvertStringtoVectorU8(text) == octets);

    // The signed copy keeps bit patterns, so 0x80 becomes -128 and 0xFF becomes -1.
    const auto signed_bytes = Ntcip::v8utov8(octets);
    CHECK((signed_bytes == Ntcip::SignedBytes{0, 127, -128, -1, 65}));
    CHECK(Ntcip::v8tov8u(signed_bytes) == octets);
    // atov8 copies count bytes from the pointer; a null pointer with a count of 0 gives an empty
    // vector.
    CHECK(Ntcip::atov8(octets.data(), 3) ==
          Ntcip::SignedBytes(signed_bytes.begin(), signed_bytes.begin() + 3));
    CHECK(Ntcip::atov8(nullptr, 0).empty());

    Octets to = {1};
    Ntcip::append_vector({2, 3}, to);
    CHECK((to == Octets{1, 2, 3}));

    const std::uint8_t address[] = {192, 168, 1, 254};
    CHECK(Ntcip::EncodeIPBytes(address, 4) == 0xC0A801FEu);
    CHECK(Ntcip::EncodeIPBytes(address, 3) == 0);
    CHECK(Ntcip::EncodeIPBytes(address, 5) == 0);
}

TEST_CASE("font file names", "[fonts]") {
    // The font list has a fixed order of 30 distinct names; spot checks pin both ends and a few
    // positions between, with the case of each name compared exactly.
    const auto fonts = Ntcip::fontFiles();
    REQUIRE(fonts.size() == 30);
    CHECK(fonts.front() == "07X04_1_CP1252.fnt");
    CHECK(fonts[7] == "07GRAPH.fnt");
    CHECK(fonts[19] == "24X15_3_CP1252.fnt");
    CHECK(fonts[25] == "20x16_4_SeriesE.fnt");
    CHECK(fonts.back() == "29x19_4.fnt");
    CHECK(std::set<std::string>(fonts.begin(), fonts.end()).size() == 30);
}
