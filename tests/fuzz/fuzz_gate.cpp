// The request gate from any header lines ("name: value", one a line, as civetweb splits them),
// any number of them and any Content-Length and Transfer-Encoding values. What passes lost no
// line to civetweb's limit and has one reading of its length, the one civetweb takes; a refusal
// leaves the request as it was and no further line can turn it into a pass. Lines civetweb stops
// reading at (a leading blank, a colon, a lone CR, a byte above 0x7e) are judged from what its
// parser leaves in its own buffer, which only a request over a socket reaches: the real-socket
// tables of the gate's unit and end-to-end tests cover those.
#include <absl/strings/ascii.h>
#include <absl/strings/match.h>
#include <routes/gate.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_check.h"

namespace {

absl::string_view strip_blanks(absl::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The lines as owned strings, so the views the gate gets can be compared afterwards.
    std::vector<std::pair<std::string, std::string>> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            lines.emplace_back(line, "");
        else
            lines.emplace_back(line.substr(0, colon), line.substr(colon + 1));
        start = end + 1;
    }
    const auto copy = lines;
    request_headers all;
    for (const auto& line : lines) all.emplace_back(line.first, line.second);
    // civetweb hands on no more than its limit.
    request_headers seen(all.begin(), all.begin() + std::min(all.size(), gate_header_limit));

    const int status = gate_status(seen);
    FUZZ_CHECK(status == 0 || status == 400 || status == 431);
    FUZZ_CHECK(gate_status(seen) == status);
    FUZZ_CHECK(lines == copy);

    if (status == 0) {
        // Nothing was dropped.
        FUZZ_CHECK(seen.size() == all.size());
        FUZZ_CHECK(seen.size() < gate_header_limit);
        // One framing, and every Content-Length says what civetweb reads from the first; a
        // transfer coding is one line, "chunked", the only one civetweb reads and implements.
        bool first = true, has_transfer = false, has_length = false;
        long long civetweb_length = -1;
        for (const auto& header : seen) {
            if (absl::EqualsIgnoreCase(header.first, "Transfer-Encoding")) {
                FUZZ_CHECK(!has_transfer);
                FUZZ_CHECK(absl::EqualsIgnoreCase(strip_blanks(header.second), "chunked"));
                has_transfer = true;
            }
            if (!absl::EqualsIgnoreCase(header.first, "Content-Length")) continue;
            has_length = true;
            const std::string value(strip_blanks(header.second));
            FUZZ_CHECK(!value.empty());
            for (const char c : value)
                FUZZ_CHECK(absl::ascii_isdigit(static_cast<unsigned char>(c)));
            const long long read = std::strtoll(value.c_str(), nullptr, 10);
            if (first) civetweb_length = read;
            FUZZ_CHECK(read == civetweb_length);
            first = false;
        }
        FUZZ_CHECK(!(has_transfer && has_length));
    } else {
        // Final: a line more, of any kind, never makes the request pass.
        for (const char* name : {"Content-Length", "Transfer-Encoding", "X-Other"}) {
            request_headers more = seen;
            more.emplace_back(name, "5");
            FUZZ_CHECK(gate_status(more) != 0);
        }
    }
    return 0;
}
