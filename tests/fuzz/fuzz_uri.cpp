// URIs from any text: parsing, resolution against a base, every accessor, the component codecs,
// and the serial link URI written from fuzzed settings and read back.
#include <ostra/duration.h>
#include <ostra/uri.h>
#include <solvi/serial_config.h>
#include <solvi/serial_driver_linux.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "fuzz_check.h"

namespace {

void exercise(const std::shared_ptr<const ostra::Uri>& uri,
              const std::shared_ptr<const ostra::Uri>& other) {
    (void)uri->text(), (void)uri->scheme(), (void)uri->user_info(), (void)uri->host();
    (void)uri->fragment(), (void)uri->path(), (void)uri->is_absolute();
    // A port text beyond 16 bits falls back to the scheme's default, and a scheme without one
    // throws, as for a missing port.
    try {
        (void)uri->port();
    } catch (const std::out_of_range&) {
    }
    try {
        (void)uri->file_path();
    } catch (const std::invalid_argument&) {
    }
    (void)uri->path_segments();
    for (const auto& item : uri->query_items()) (void)uri->query_values(item.first);
    uri->for_each_query_item([](const std::string&, const ostra::Uri::QueryValue&) {});
    (void)uri->query<std::string>("a", "");
    (void)uri->query<int>("a", 0), (void)uri->query<unsigned>("a", 0);
    (void)uri->query<double>("a", 0), (void)uri->query<float>("a", 0);
    (void)uri->query<bool>("a", false), (void)uri->query<unsigned char>("a", 0);
    (void)uri->query<signed char>("a", 0), (void)uri->query<short>("a", 0);
    (void)uri->query<unsigned long>("a", 0), (void)uri->query<long>("a", 0);
    if (other) {
        (void)uri->equals(*other);
        (void)uri->relative_to(other);
    }
}

// Reads a link URI the way the driver does and keeps what the port would be opened with.
struct LinkReader : solvi::SerialDriverLinux {
    explicit LinkReader(std::shared_ptr<const ostra::Uri> uri)
        : SerialDriverLinux(std::move(uri), ostra::Seconds(15)) {}
    using SerialDriver::open;
    bool open(const std::string& device, unsigned baud, unsigned timeout_ms, unsigned databits,
              solvi::Parity parity, solvi::StopBits stopbits,
              solvi::FlowControl flowcontrol) override {
        read = {device, baud, timeout_ms, databits, parity, stopbits, flowcontrol};
        return true;
    }
    solvi::SerialConfig read;
};

void serial_link(const std::uint8_t* data, std::size_t size) {
    std::uint32_t numbers[4];
    std::memcpy(numbers, data, sizeof numbers);
    solvi::SerialConfig config;
    config.baud = numbers[0];
    config.databits = numbers[1] & 0x7FFFFFFF;  // read back as an int
    config.timeout_ms = numbers[2] % 600001;    // every whole millisecond up to ten minutes
    config.parity = static_cast<solvi::Parity>(numbers[3] % 3);
    config.stopbits = static_cast<solvi::StopBits>((numbers[3] >> 2) % 2);
    config.flowcontrol = static_cast<solvi::FlowControl>((numbers[3] >> 3) % 4);
    // A path holds no NUL byte.
    for (std::size_t i = sizeof numbers; i < size; ++i)
        if (data[i] != 0) config.device.push_back(static_cast<char>(data[i]));
    auto uri = solvi::make_uri(config);
    FUZZ_CHECK(uri != nullptr);
    LinkReader reader(uri);
    FUZZ_CHECK(reader.open());
    const solvi::SerialConfig& back = reader.read;
    FUZZ_CHECK(back.device == config.device);
    FUZZ_CHECK(back.baud == config.baud);
    FUZZ_CHECK(back.databits == config.databits);
    FUZZ_CHECK(back.timeout_ms == config.timeout_ms);
    FUZZ_CHECK(back.parity == config.parity);
    FUZZ_CHECK(back.stopbits == config.stopbits);
    FUZZ_CHECK(back.flowcontrol == config.flowcontrol);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const auto uri = ostra::make_uri(text);
    // A base and a reference, cut at the first line feed.
    const auto cut = text.find('\n');
    const std::string base_text =
        cut == std::string::npos ? "http://localhost:8080/a/b?q" : text.substr(0, cut);
    const std::string reference = cut == std::string::npos ? text : text.substr(cut + 1);
    const auto base = ostra::make_uri(base_text);
    if (uri) exercise(uri, base);
    if (base) {
        const auto resolved = ostra::make_uri(base, reference);
        if (resolved) exercise(resolved, base);
    }

    // Encoding then decoding gives the text back, NUL bytes included.
    const std::string encoded = ostra::encode_uri_component(text, false);
    FUZZ_CHECK(ostra::decode_uri_component(encoded) == text);
    (void)ostra::encode_uri_component(text, true);
    (void)ostra::decode_uri_component(text);
    (void)ostra::decode_uri_file_path(text);

    if (size >= 16) serial_link(data, size);
    return 0;
}
