// NTCIP values from the local service: object identifier octets, bindings, observation reports
// and durations. The first byte picks the decoder, the rest is its input.
#include <ntcip/codec.h>
#include <ntcip/value_utils.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "fuzz_check.h"

namespace {

// Sub-identifiers in their shortest form: none starts with the octet 0x80.
bool canonical(const Ntcip::Octets& octets) {
    bool starts = true;
    for (std::size_t i = 1; i < octets.size(); ++i) {
        if (starts && octets[i] == 0x80) return false;
        starts = (octets[i] & 0x80) == 0;
    }
    return true;
}

void identifier(const std::uint8_t* data, std::size_t size) {
    const Ntcip::Octets octets(data, data + size);
    std::vector<std::int32_t> arcs;
    if (QorPlr::Failed(Ntcip::ConvertOidU8toI32(octets, arcs))) return;
    Ntcip::Octets again;
    const bool encoded = !QorPlr::Failed(Ntcip::ConvertOidI32toU8(arcs, again));
    // Decode then encode gives the same octets for every arc up to 2^32-1.
    if (octets.size() >= 2 && canonical(octets)) {
        FUZZ_CHECK(encoded);
        FUZZ_CHECK(again == octets);
    }
    if (encoded) {
        std::vector<std::int32_t> back;
        FUZZ_CHECK(!QorPlr::Failed(Ntcip::ConvertOidU8toI32(again, back)));
        FUZZ_CHECK(back == arcs);
    }
    // Through the identifier record and its dotted text.
    Ntcip::Identifier id;
    Ntcip::EncodeOid(arcs, &id);
    FUZZ_CHECK(Ntcip::DecodeOid(id) == arcs);
    std::vector<std::int32_t> parsed;
    Ntcip::ConvertStringToOid(Ntcip::ConvertOidToString(arcs), parsed);
    FUZZ_CHECK(parsed == arcs);
}

void binding(const std::uint8_t* data, std::size_t size) {
    Ntcip::Binding record;
    if (!record.ParseFromArray(data, static_cast<int>(size))) return;
    Ntcip::obj_t object;
    Ntcip::DecodeBinding(record, object);
    Ntcip::Binding encoded;
    if (QorPlr::Failed(Ntcip::TryEncodeBinding(object, &encoded))) return;
    Ntcip::obj_t again;
    Ntcip::DecodeBinding(encoded, again);
    FUZZ_CHECK(Ntcip::is_value_match(object, again));
    FUZZ_CHECK(again.oid == object.oid);
    (void)Ntcip::is_match(object, Ntcip::dmsSupportedMultiTags);
    (void)Ntcip::is_match(object, Ntcip::dmsMessageMultiString);
}

void observation(const std::uint8_t* data, std::size_t size) {
    Ntcip::ObserveRequest report;
    if (!report.ParseFromArray(data, static_cast<int>(size))) return;
    Ntcip::Changes changes;
    changes.timestamp = Ntcip::buildTimestamp();
    try {
        if (Ntcip::DecodeObservedChanges(&report, 1, changes))
            FUZZ_CHECK(changes.changes.size() == static_cast<std::size_t>(report.binding_size()));
    } catch (const std::logic_error&) {
        // a context this build does not know
    }
    (void)Ntcip::DecodeClient(Ntcip::Request());
}

void time(const std::uint8_t* data, std::size_t size) {
    Ntcip::DurationOfTime record;
    if (!record.ParseFromArray(data, static_cast<int>(size))) return;
    ostra::Duration duration;
    try {
        duration = Ntcip::DecodeTime(record);
    } catch (const std::runtime_error&) {
        return;  // mixed signs, or beyond 64-bit nanoseconds
    }
    Ntcip::DurationOfTime encoded;
    Ntcip::EncodeTime(duration, &encoded);
    try {
        FUZZ_CHECK(Ntcip::DecodeTime(encoded) == duration);
    } catch (const std::runtime_error&) {
        FUZZ_CHECK(!"a duration we encoded does not decode");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    switch (data[0] % 4) {
        case 0:
            identifier(data + 1, size - 1);
            break;
        case 1:
            binding(data + 1, size - 1);
            break;
        case 2:
            observation(data + 1, size - 1);
            break;
        default:
            time(data + 1, size - 1);
            break;
    }
    return 0;
}
