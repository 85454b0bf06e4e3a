/*
 * Checks the zun client's serial frame codec. build_command wraps a command text as '[', group,
 * address, text, '/', a two-digit byte sum and ']'. decode_response parses a reply stream into an
 * ack, nack or enquiry reply carrying address, error, status and data, or yields null. Further
 * cases cover the error and status bit accessors, the text form of error_status flags and the
 * hexadecimal helpers. The helpers below adapt plain strings to the codec's stream and byte-vector
 * interfaces.
 */
#include <zun/client_impl.h>
#include <zun/frame.h>

#include <catch.hpp>
#include <sstream>
#include <string>

namespace {

// decode_response reads from a shared stream, so each test string gets its own istringstream; the
// tests expect a null stream and every rejected frame to give null.
std::shared_ptr<zun::reply> decode(const std::string& text) {
    return zun::decode_response(std::make_shared<std::istringstream>(text));
}

// Group '0' and address 'A' are fixed here, so every expected request frame starts with "[0A".
std::string framed(const std::string& text) {
    const auto bytes = zun::client_impl::build_command(text, '0', 'A');
    return {bytes.begin(), bytes.end()};
}

enum class kind { none, ack, nack, enquiry };

// Null maps to none, so a failed decode fails the kind REQUIRE instead of being dereferenced; a
// reply of none of the three types also gives none.
kind kind_of(const std::shared_ptr<zun::reply>& r) {
    if (!r) return kind::none;
    if (std::dynamic_pointer_cast<zun::ack>(r)) return kind::ack;
    if (std::dynamic_pointer_cast<zun::nack>(r)) return kind::nack;
    if (std::dynamic_pointer_cast<zun::enquiry>(r)) return kind::enquiry;
    return kind::none;
}

}  // namespace

// The expected sums are the low byte of the sum of every byte from '[' through the text, '/'
// excluded: for "!sb000", 0x5B+0x30+0x41+0x21+0x73+0x62+3*0x30 = 0x252, giving 52. The empty text
// leaves 0x5B+0x30+0x41 = 0xCC.
TEST_CASE("request frames carry group, address, text and the byte sum", "[frame]") {
    const struct {
        const char* text;
        const char* frame;
    } rows[] = {
        {"!sb000", "[0A!sb000/52]"},
        {"!?v", "[0A!?v/A2]"},
        {"!?h", "[0A!?h/94]"},
        {"!pl*", "[0A!pl*/F3]"},
        // The sum wraps at 8 bits and high bytes count unsigned.
        {"\xff\xff", "[0A\xff\xff/CA]"},
    };
    for (const auto& row : rows) {
        CAPTURE(row.text);
        CHECK(framed(row.text) == row.frame);
    }
    CHECK(framed("") == "[0A/CC]");
}

// Reply checksums follow the same rule over the bytes before '/': "[AY00,8F/FF]" sums to 0x1FF,
// and N (0x4E) in place of Y (0x59) takes 0x0B off, giving F4. After the address come Y or N for
// is_good, two error digits, ',', two status digits and, after ':', the data. A reply with a data
// field decodes as an enquiry even when refused, and a non-hex error digit as in 0G gives error 0.
TEST_CASE("reply frames decode into acknowledgements, refusals and data replies", "[frame]") {
    const struct {
        const char* frame;
        kind expected;
        bool good;
        std::uint32_t error;
        std::uint32_t status;
        const char* data;
    } rows[] = {
        {"[AY00,8F/FF]", kind::ack, true, 0, 0x8F, ""},
        {"[AN00,8F/F4]", kind::nack, false, 0, 0x8F, ""},
        // Checksum digits compare case-insensitively; status digits stop at ':'.
        {"[AY00,00:0334,0026/d9]", kind::enquiry, true, 0, 0, "0334,0026"},
        {"[AY00,00:0192,0032,C,DD/FB]", kind::enquiry, true, 0, 0, "0192,0032,C,DD"},
        {"[AY00,00:40/7F]", kind::enquiry, true, 0, 0, "40"},
        {"[AY00,00:042/B1]", kind::enquiry, true, 0, 0, "042"},
        {"[AN00,00:40/74]", kind::enquiry, false, 0, 0, "40"},
        {"[AN0G,8F/0B]", kind::nack, false, 0, 0x8F, ""},
        {"[ANFE,8F/1F]", kind::nack, false, 0xFE, 0x8F, ""},
        {"[AY00,00/E1]", kind::ack, true, 0, 0, ""},
    };
    for (const auto& row : rows) {
        CAPTURE(row.frame);
        const auto r = decode(row.frame);
        // REQUIRE ends the row when the kind differs, because the checks below dereference r.
        REQUIRE(kind_of(r) == row.expected);
        CHECK(r->is_good() == row.good);
        CHECK(r->address() == 'A');
        CHECK(r->error == row.error);
        CHECK(r->status == row.status);
        CHECK(r->data == row.data);
    }
}

// Rows are rejected for a wrong checksum, a missing bracket or checksum, fewer than 12 bytes, a
// result byte other than Y or N, or a ':' that comes after the last '/'.
TEST_CASE("frames that are not valid replies decode to nothing", "[frame]") {
    const char* rows[] = {
        "[AN00,8F/AA]",  // checksum would be F4
        "[AN00,8F]",          "AN00,8F]", "[AN00,8F",
        "[AY0/25]",            // correct checksum but shorter than 12 bytes
        "[AX00,8F/FE]",        // neither Y nor N
        "[AY00,00:1/2,3/7B]",  // the first '/' belongs to the data
        "[AY00,8F/FF]:",       // ':' after the last '/': there is no data field
        "[AY00,8F/FF]x:y",    "",
    };
    for (const char* row : rows) {
        CAPTURE(row);
        CHECK(decode(row) == nullptr);
    }
    // A null stream is accepted and gives null rather than throwing.
    CHECK(zun::decode_response(nullptr) == nullptr);
}

// Each error bit has one accessor: 0x02 parameter, 0x04 unrecognized command, 0x08 syntax, 0x10
// length, 0x20 checksum, 0x40 overflow and 0x80 timeout. Each row sets one bit and expects only
// its own accessor to be true.
TEST_CASE("error and status bits of a reply", "[frame]") {
    using check = bool (zun::reply::*)() const;
    const struct {
        const char* frame;
        check bit;
        const char* name;
    } rows[] = {
        {"[AN02,8F/F6]", &zun::reply::has_parameter_error, "parameter"},
        {"[AN04,8F/F8]", &zun::reply::has_unrecognized_cmd_error, "unrecognized"},
        {"[AN08,8F/FC]", &zun::reply::has_syntax_error, "syntax"},
        {"[AN10,8F/F5]", &zun::reply::has_length_error, "length"},
        {"[AN20,8F/F6]", &zun::reply::has_checksum_error, "checksum"},
        {"[AN40,8F/F8]", &zun::reply::has_overflow_error, "overflow"},
        {"[AN80,8F/FC]", &zun::reply::has_timeout_error, "timeout"},
    };
    const check all[] = {&zun::reply::has_parameter_error, &zun::reply::has_unrecognized_cmd_error,
                         &zun::reply::has_syntax_error,    &zun::reply::has_length_error,
                         &zun::reply::has_checksum_error,  &zun::reply::has_overflow_error,
                         &zun::reply::has_timeout_error};
    for (const auto& row : rows) {
        CAPTURE(row.name);
        const auto r = decode(row.frame);
        REQUIRE(r != nullptr);
        CHECK(r->has_error());
        // Member function pointers are compared to find the one accessor expected true; every
        // other accessor must read false.
        for (auto bit : all) CHECK(((*r).*bit)() == (bit == row.bit));
    }

    const auto ok = decode("[AY00,8F/FF]");
    REQUIRE(ok != nullptr);
    CHECK_FALSE(ok->has_error());
    // With error 00, status 8F still reports a potential hardware error, while status 00 further
    // down does not.
    CHECK(ok->potential_hardware_error());
    // Bit 0x01 is no error.
    const auto low = decode("[AY01,8F/00]");
    REQUIRE(low != nullptr);
    CHECK_FALSE(low->has_error());
    CHECK_FALSE(decode("[AY00,00/E1]")->potential_hardware_error());
}

// to_string puts a space after each name, and flags that name no known condition (zero, 0x02,
// 0x10, 0x80) give "No Errors ". 0x01 is Memory Error, 0x04 LED Warning and 0x40 Power Error; in
// 0x68, the bits 0x08 and 0x20 add LED Critical Error and Temperature Error.
TEST_CASE("error flags as text", "[frame]") {
    const struct {
        std::uint32_t flags;
        const char* text;
    } rows[] = {
        {0x00, "No Errors "},
        {0x80, "No Errors "},
        {0x02, "No Errors "},
        {0x10, "No Errors "},
        {0x01, "Memory Error "},
        {0x45, "Memory Error LED Warning Power Error "},
        {0x68, "LED Critical Error Temperature Error Power Error "},
        {0x04, "LED Warning "},
    };
    for (const auto& row : rows) {
        CAPTURE(row.flags);
        zun::error_status status;
        status.flags = row.flags;
        CHECK(status.to_string() == row.text);
        CHECK(status.has_power_error() == ((row.flags & 0x40) != 0));
    }
}

// On these rows String2Hex stops at the first non-hex character and keeps only the low 32 bits, so
// nine digits lose the leading 1. Char2Hex accepts lower-case digits, and on failure it returns
// false and leaves its output untouched. to_ascii gives upper-case digits.
TEST_CASE("hexadecimal helpers", "[frame]") {
    const struct {
        const char* text;
        std::uint32_t value;
    } rows[] = {
        {"", 0}, {"8F", 0x8F}, {"ff", 0xFF}, {"0G", 0}, {"C5:", 0xC5}, {"123456789", 0x23456789},
    };
    for (const auto& row : rows) {
        CAPTURE(row.text);
        CHECK(zun::String2Hex(row.text) == row.value);
    }

    int value = -1;
    CHECK_FALSE(zun::Char2Hex('g', value));
    CHECK(value == -1);
    CHECK(zun::Char2Hex('b', value));
    CHECK(value == 11);
    CHECK(zun::to_ascii(9) == '9');
    CHECK(zun::to_ascii(15) == 'F');
}
