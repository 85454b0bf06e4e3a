#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Ntcip {

// Object identifier arcs in order; instance identifiers of scalars end in 0.
using Arcs = std::vector<std::int32_t>;

// A table column: its identifier without index arcs, and one upper bound per
// index arc of the table.
struct Oid {
    Arcs arcs;
    std::vector<std::int32_t> bounds;

    Oid(const std::int32_t* arcs, std::size_t arc_count, std::size_t bound_count);

    // Arc-wise order; with equal leading arcs the shorter (arcs + bounds) sorts first.
    bool operator<(const Oid& other) const;

    // Called on an instance identifier: are its index arcs within the column's bounds?
    // The leading arcs are not compared with the column.
    bool IsInBounds(const Oid& column) const;
};

struct TableOid : Oid {
    // Number of leading arcs of an instance identifier that name the column.
    std::size_t column_length;

    TableOid(const std::int32_t* arcs, std::size_t arc_count, std::size_t bound_count = 0);
};

struct SingleIndexOid : TableOid {
    using TableOid::TableOid;
};

struct DoubleIndexOid : TableOid {
    using TableOid::TableOid;
    static constexpr int unresolvedMajorIndex = -1;
};

// Appends ".a.b" for the instance arcs beyond the column's arcs.
void AppendSuffix(const Oid& column, const Arcs& instance, std::string* out);

// Prefix of the manufacturer-specific objects (the "qort" names below).
extern const Arcs qortPrivateArc;

#define QX_NTCIP_SCALAR(name, ...) extern const Arcs name;
#define QX_NTCIP_SINGLE(name, ...) extern const SingleIndexOid name;
#define QX_NTCIP_DOUBLE(name, ...) extern const DoubleIndexOid name;
#include <ntcip/oid_table.inc>
#undef QX_NTCIP_SCALAR
#undef QX_NTCIP_SINGLE
#undef QX_NTCIP_DOUBLE

}  // namespace Ntcip
