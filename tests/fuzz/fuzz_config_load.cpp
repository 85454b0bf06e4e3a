// The configuration document from a request body: load from memory (no entity substituted, no
// DTD loaded), and what loads saves to a text that loads to the same text again.
#include <model/config/config.h>

#include <cstdint>
#include <string>

#include "fuzz_check.h"

namespace {

// No serial-number file: the same name on every load.
constexpr const char* kNoSerial = "/nonexistent/qx4100-fuzz-serial";

// The saved text of a loaded document; empty when it does not load.
std::string load_and_save(const char* data, std::size_t size) {
    VpCfg::CConfig config(kNoSerial);
    if (config.Load(data, static_cast<unsigned>(size)) != 0) return std::string();
    std::string text;
    FUZZ_CHECK(config.SerializeToString(text) == 1);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string first = load_and_save(reinterpret_cast<const char*>(data), size);
    if (first.empty()) return 0;
    // A document naming the default computer name is given the device's name on load, so the
    // text is a fixed point from the second save on.
    const std::string second = load_and_save(first.data(), first.size());
    FUZZ_CHECK(!second.empty());
    const std::string third = load_and_save(second.data(), second.size());
    FUZZ_CHECK(third == second);
    return 0;
}
