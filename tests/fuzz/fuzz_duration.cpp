// ISO 8601 durations read and written, and Duration division and remainder on any operands.
#include <ostra/duration.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "fuzz_check.h"

namespace {

using ostra::Duration;
using std::chrono::nanoseconds;
// The expected quotients saturate at these bounds instead of overflowing.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Reads eight bytes in host byte order as a signed count; the caller must supply at least eight
// bytes.
std::int64_t take64(const std::uint8_t* data) {
    std::uint64_t v = 0;
    std::memcpy(&v, data, sizeof v);
    return static_cast<std::int64_t>(v);
}

// A nonzero concept_bits % 4 picks concept 1 to 3 and adds d onto it, so concept_bits 6 gives
// concept 2 carrying count; 0 gives a plain duration.
Duration operand(std::int64_t count, unsigned concept_bits) {
    Duration d = Duration::from(nanoseconds(count));
    // A concept with a count, as arithmetic on an infinity leaves it.
    if (concept_bits % 4 != 0) {
        Duration c(static_cast<ostra::TimeConcept>(concept_bits % 4));
        c += d;
        return c;
    }
    return d;
}

void arithmetic(std::int64_t a, std::int64_t b, unsigned concepts) {
    // da takes the low two concept bits and db the next two, so 0b1001 gives da concept 1 and db
    // concept 2; the checks expect the same results whatever concepts the operands carry.
    const Duration da = operand(a, concepts), db = operand(b, concepts >> 2);
    // A zero divisor saturates by the sign of a (a = -7 gives kMin), and -1 negates with kMin
    // mapped to kMax; every other case is plain integer division.
    const std::int64_t quotient = b == 0    ? (a > 0 ? kMax : (a < 0 ? kMin : 0))
                                  : b == -1 ? (a == kMin ? kMax : -a)
                                            : a / b;
    // A zero divisor leaves a, and -1 gives 0 because kMin % -1 overflows in C++; otherwise the
    // sign follows a, so 7 % -3 is 1.
    const std::int64_t remainder = b == 0 ? a : (b == -1 ? 0 : a % b);
    FUZZ_CHECK((da / b).to_nanoseconds() == quotient);
    FUZZ_CHECK((da / b).time_concept() == da.time_concept());
    FUZZ_CHECK(da / db == quotient);
    FUZZ_CHECK((da % db).to_nanoseconds() == remainder);
    FUZZ_CHECK((da % db).time_concept() == da.time_concept());
    // The compound forms must agree with the binary operators.
    Duration q = da;
    q /= b;
    Duration r = da;
    r %= db;
    FUZZ_CHECK(q.to_nanoseconds() == quotient && r.to_nanoseconds() == remainder);
    // Comparisons and the parts never trap.
    (void)(da < db), (void)(da == db), (void)(da >= db);
    (void)da.hours(), (void)da.minutes(), (void)da.seconds(), (void)da.nanoseconds();
    (void)da.to_milliseconds(), (void)da.is_whole_number();
    (void)ostra::duration_clamp(da, db, da);
}

void writing(std::int64_t count, unsigned precision) {
    std::string text = "untouched";
    const bool written = ostra::to_string(nanoseconds(count), precision, &text);
    // kMin is the only count expected not to be written, and then the output must be left as it
    // was.
    FUZZ_CHECK(written == (count != kMin));
    if (!written) {
        FUZZ_CHECK(text == "untouched");
        return;
    }
    // What is written within a century reads back, within the float precision of its last unit.
    constexpr std::int64_t century = 100 * ostra::NanosecondsPerYear;
    // Only the sign is compared, since a tiny count may read back as zero.
    if (count > -century && count < century) {
        nanoseconds back{0};
        FUZZ_CHECK(ostra::try_parse(text, &back));
        FUZZ_CHECK((back.count() < 0) == (count < 0) || back.count() == 0 || count == 0);
    }
    (void)Duration::from(nanoseconds(count)).to_string(static_cast<unsigned char>(precision));
}

// Bytes 0 to 3 are hours, 4 to 7 minutes, then two 64-bit values at 8 and 16, so 24 bytes are
// needed.
void parts(const std::uint8_t* data) {
    int hours = 0, minutes = 0;
    std::memcpy(&hours, data, sizeof hours);
    std::memcpy(&minutes, data + 4, sizeof minutes);
    try {
        const Duration d(hours, minutes, take64(data + 8), take64(data + 16));
        FUZZ_CHECK(d.is_finite());
    } catch (const std::range_error&) {
    } catch (const std::runtime_error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Preset so a failed parse can be seen to leave it unchanged.
    nanoseconds out{12345};
    if (ostra::try_parse(text, &out)) {
        std::string again;
        if (ostra::to_string(out, &again)) FUZZ_CHECK(!again.empty());
    } else {
        FUZZ_CHECK(out.count() == 12345);  // untouched on failure
    }
    (void)ostra::parse_iso8601(text);
    const Duration fallback(ostra::TimeConcept::NotInitialized);
    const Duration read = Duration::from(text, fallback);
    if (read.is_not_initialized()) FUZZ_CHECK(read.to_milliseconds() == 0);

    // Seventeen bytes hold two counts and one byte that picks both the concepts and a precision
    // from 0 to 6.
    if (size >= 17) {
        arithmetic(take64(data), take64(data + 8), data[16]);
        writing(take64(data), data[16] % 7);
        writing(take64(data + 8), data[16] % 7);
    }
    if (size >= 24) parts(data);
    return 0;
}
