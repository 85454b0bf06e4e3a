/*
 * Builds table-column identifiers, orders and range-checks them, formats instance suffixes, and
 * defines the identifier constants of the object table. The same oid_table.inc that oid.h expands
 * into extern declarations is included again here under macros that, for each entry, emit a
 * file-local constexpr arc array and the const Arcs, SingleIndexOid or DoubleIndexOid built from
 * it. Declarations and definitions therefore come from one list.
 */
#include <ntcip/oid.h>

#include <algorithm>
#include <iterator>

namespace Ntcip {

// Bounds start at zero, and IsInBounds requires index arcs of at least 1, so while a bound stays 0
// every instance arc in that position is refused.
Oid::Oid(const std::int32_t* first, std::size_t arc_count, std::size_t bound_count)
    : arcs(first, first + arc_count), bounds(bound_count, 0) {}

bool Oid::operator<(const Oid& other) const {
    const std::size_t common = std::min(arcs.size(), other.arcs.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (arcs[i] != other.arcs[i]) return arcs[i] < other.arcs[i];
    }
    // Equal arcs with different bounds compare as equivalent. Otherwise the totals decide: {1,2}
    // with two bounds (total 4) sorts after {1,2,3} with none (total 3).
    if (arcs.size() == other.arcs.size()) return false;
    return arcs.size() + bounds.size() < other.arcs.size() + other.bounds.size();
}

bool Oid::IsInBounds(const Oid& column) const {
    const std::size_t first_index = column.arcs.size();
    if (arcs.size() <= first_index) return true;
    if (column.bounds.empty()) return false;
    // Index arc k is checked against bounds[k - column arc count]. With bounds {5,3}, the first
    // index arc must be 1..5 and the second 1..3, and a third index arc has no bound and fails.
    for (std::size_t k = first_index; k < arcs.size(); ++k) {
        const std::size_t b = k - first_index;
        if (b >= column.bounds.size()) return false;
        if (arcs[k] < 1 || arcs[k] > column.bounds[b]) return false;
    }
    return true;
}

TableOid::TableOid(const std::int32_t* first, std::size_t arc_count, std::size_t bound_count)
    : Oid(first, arc_count, bound_count), column_length(arc_count) {}

void AppendSuffix(const Oid& column, const Arcs& instance, std::string* out) {
    if (instance.size() <= column.arcs.size()) return;
    std::string suffix;
    for (std::size_t k = column.arcs.size(); k < instance.size(); ++k) {
        suffix += '.';
        suffix += std::to_string(instance[k]);
    }
    out->append(suffix);
}

// Node prefixes of the object table.
#define QX_NTCIP_DEVICES 1, 3, 6, 1, 4, 1, 1206, 4, 2
#define QX_NTCIP_AUTH 1, 3, 6, 1, 4, 1, 1206, 4, 1, 1, 1
#define QX_MIB2 1, 3, 6, 1, 2, 1
// Our own arc under the NTCIP manufacturers' node; peers address these objects by name.
#define QX_NTCIP_PRIVATE 1, 3, 6, 1, 4, 1, 1206, 3, 4100

namespace {
constexpr std::int32_t private_arcs[] = {QX_NTCIP_PRIVATE};
}
const Arcs qortPrivateArc(std::begin(private_arcs), std::end(private_arcs));

#define QX_NTCIP_SCALAR(name, ...)                        \
    namespace {                                           \
    constexpr std::int32_t name##_arcs[] = {__VA_ARGS__}; \
    }                                                     \
    const Arcs name(std::begin(name##_arcs), std::end(name##_arcs));
#define QX_NTCIP_SINGLE(name, ...)                        \
    namespace {                                           \
    constexpr std::int32_t name##_arcs[] = {__VA_ARGS__}; \
    }                                                     \
    const SingleIndexOid name(name##_arcs, std::size(name##_arcs));
#define QX_NTCIP_DOUBLE(name, ...)                        \
    namespace {                                           \
    constexpr std::int32_t name##_arcs[] = {__VA_ARGS__}; \
    }                                                     \
    const DoubleIndexOid name(name##_arcs, std::size(name##_arcs));
#include <ntcip/oid_table.inc>

}  // namespace Ntcip
