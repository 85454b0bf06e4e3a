#include <ntcip/oid.h>

#include <algorithm>
#include <catch.hpp>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Ntcip::Arcs;

struct Entry {
    const char* name;
    char kind;  // 'S' scalar, '1' single-index column, '2' double-index column
    const Arcs* arcs;
    const Ntcip::TableOid* column;
};

const std::vector<Entry>& all_constants() {
    static const std::vector<Entry> entries = {
#define QX_NTCIP_SCALAR(name, ...) {#name, 'S', &Ntcip::name, nullptr},
#define QX_NTCIP_SINGLE(name, ...) {#name, '1', &Ntcip::name.arcs, &Ntcip::name},
#define QX_NTCIP_DOUBLE(name, ...) {#name, '2', &Ntcip::name.arcs, &Ntcip::name},
#include <ntcip/oid_table.inc>
#undef QX_NTCIP_SCALAR
#undef QX_NTCIP_SINGLE
#undef QX_NTCIP_DOUBLE
    };
    return entries;
}

bool starts_with(const Arcs& arcs, const Arcs& prefix) {
    return arcs.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), arcs.begin());
}

Ntcip::Oid make_oid(const Arcs& arcs, const std::vector<std::int32_t>& bounds = {}) {
    Ntcip::Oid oid(arcs.data(), arcs.size(), 0);
    oid.bounds = bounds;
    return oid;
}

}  // namespace

TEST_CASE("object table holds every constant once, by kind and origin", "[oid]") {
    const auto& entries = all_constants();
    REQUIRE(entries.size() == 538);

    struct Origin {
        const char* label;
        Arcs prefix;
        int scalars, singles, doubles;
    };
    const std::vector<Origin> origins = {
        {"global", {1, 3, 6, 1, 4, 1, 1206, 4, 2, 6}, 22, 41, 17},
        {"auxiliary io", {1, 3, 6, 1, 4, 1, 1206, 4, 2, 7}, 2, 0, 6},
        {"sign", {1, 3, 6, 1, 4, 1, 1206, 4, 2, 3}, 131, 55, 20},
        {"station", {1, 3, 6, 1, 4, 1, 1206, 4, 2, 5}, 3, 0, 0},
        {"authentication", {1, 3, 6, 1, 4, 1, 1206, 4, 1, 1, 1}, 1, 2, 0},
        {"mib-2", {1, 3, 6, 1, 2, 1}, 9, 10, 0},
        {"private", Ntcip::qortPrivateArc, 126, 87, 6},
    };
    std::map<std::string, std::map<char, int>> counted;
    std::set<std::string> names;
    std::set<Arcs> oids;
    for (const auto& e : entries) {
        CAPTURE(e.name);
        CHECK(names.insert(e.name).second);
        CHECK(oids.insert(*e.arcs).second);
        const auto origin = std::find_if(origins.begin(), origins.end(), [&](const Origin& o) {
            return starts_with(*e.arcs, o.prefix);
        });
        REQUIRE(origin != origins.end());
        ++counted[origin->label][e.kind];
        CHECK((std::string(e.name).rfind("qort", 0) == 0) ==
              (std::string(origin->label) == "private"));
        if (e.kind == 'S') {
            CHECK(e.arcs->back() == 0);
        } else {
            CHECK(e.column->column_length == e.arcs->size());
            CHECK(e.column->bounds.empty());
            CHECK(e.arcs->back() > 0);
        }
    }
    for (const auto& o : origins) {
        CAPTURE(o.label);
        CHECK(counted[o.label]['S'] == o.scalars);
        CHECK(counted[o.label]['1'] == o.singles);
        CHECK(counted[o.label]['2'] == o.doubles);
    }
}

TEST_CASE("constants the service reads carry their identifiers", "[oid]") {
    CHECK((Ntcip::dmsSupportedMultiTags == Arcs{1, 3, 6, 1, 4, 1, 1206, 4, 2, 3, 4, 14, 0}));
    CHECK((Ntcip::dmsMsgTableSource == Arcs{1, 3, 6, 1, 4, 1, 1206, 4, 2, 3, 6, 5, 0}));
    CHECK((Ntcip::dmsMessageMultiString.arcs == Arcs{1, 3, 6, 1, 4, 1, 1206, 4, 2, 3, 5, 8, 1, 3}));
    CHECK(Ntcip::dmsMessageMultiString.column_length == 14);
    CHECK(Ntcip::dmsMessageMultiString.bounds.empty());

    Arcs test_mode = Ntcip::qortPrivateArc;
    test_mode.insert(test_mode.end(), {1, 1, 0});
    CHECK(Ntcip::qortTestMode == test_mode);

    // Gaps in a column list keep their numbers.
    CHECK((Ntcip::rs232PortInSpeed.arcs == Arcs{1, 3, 6, 1, 2, 1, 10, 33, 2, 1, 5}));
    CHECK((Ntcip::ifPhysAddress.arcs == Arcs{1, 3, 6, 1, 2, 1, 2, 2, 1, 6}));
    CHECK((Ntcip::essVehicleBearing == Arcs{1, 3, 6, 1, 4, 1, 1206, 4, 2, 5, 2, 2, 4, 0}));
    CHECK((Ntcip::chapSecret.arcs == Arcs{1, 3, 6, 1, 4, 1, 1206, 4, 1, 1, 1, 2, 1, 2}));
    CHECK((Ntcip::sysServices == Arcs{1, 3, 6, 1, 2, 1, 1, 7, 0}));
    CHECK(Ntcip::DoubleIndexOid::unresolvedMajorIndex == -1);
}

TEST_CASE("column identifiers order arc by arc, prefixes first", "[oid]") {
    struct Row {
        Arcs a;
        std::vector<std::int32_t> a_bounds;
        Arcs b;
        std::vector<std::int32_t> b_bounds;
        bool less;
    };
    const Row rows[] = {
        {{1, 2}, {}, {1, 2, 3}, {}, true},
        {{1, 2, 3}, {}, {1, 2}, {}, false},
        {{1, 3}, {}, {1, 2, 3}, {}, false},
        {{1, 2, 3}, {}, {1, 3}, {}, true},
        {{1, 2}, {}, {1, 2}, {}, false},
        {{1, 2}, {5}, {1, 2}, {}, false},
        {{1, 2}, {}, {1, 2}, {5, 6}, false},
        {{-1}, {}, {0}, {}, true},
        {{0}, {}, {-1}, {}, false},
        {{}, {}, {0}, {}, true},
        // Equal leading arcs: the bounds count towards the length.
        {{1, 2}, {7, 7}, {1, 2, 3}, {}, false},
    };
    for (const auto& r : rows) {
        INFO("row " << (&r - rows));
        CHECK((make_oid(r.a, r.a_bounds) < make_oid(r.b, r.b_bounds)) == r.less);
    }

    // The table's columns sort into a strict order.
    std::vector<Ntcip::Oid> columns;
    for (const auto& e : all_constants())
        if (e.column) columns.push_back(*e.column);
    std::sort(columns.begin(), columns.end());
    for (std::size_t i = 1; i < columns.size(); ++i) CHECK(columns[i - 1] < columns[i]);
}

TEST_CASE("index arcs are tested against the column's bounds", "[oid]") {
    const auto bounded = make_oid({1, 2}, {10});
    const auto two_bounds = make_oid({1, 2}, {4, 255});
    const auto unbounded = make_oid({1, 2});
    struct Row {
        Arcs instance;
        const Ntcip::Oid* column;
        bool in_bounds;
    };
    const Row rows[] = {
        {{1, 2, 5}, &bounded, true},
        {{1, 2, 1}, &bounded, true},
        {{1, 2, 10}, &bounded, true},
        {{1, 2, 0}, &bounded, false},
        {{1, 2, 11}, &bounded, false},
        {{1, 2, -3}, &bounded, false},
        {{1, 2, 5, 1}, &bounded, false},
        {{1, 2}, &bounded, true},
        {{1}, &bounded, true},
        {{9, 9, 5}, &bounded, true},  // leading arcs are not compared
        {{1, 2, 4, 255}, &two_bounds, true},
        {{1, 2, 5, 1}, &two_bounds, false},
        {{1, 2, 4, 256}, &two_bounds, false},
        {{1, 2, 1}, &unbounded, false},
        {{1, 2}, &unbounded, true},
    };
    for (const auto& r : rows) {
        INFO("row " << (&r - rows));
        CHECK(make_oid(r.instance).IsInBounds(*r.column) == r.in_bounds);
    }
    // A table constant has no bounds, so any instance of it is out of bounds.
    Arcs cell = Ntcip::fontName.arcs;
    cell.push_back(1);
    CHECK_FALSE(make_oid(cell).IsInBounds(Ntcip::fontName));
}

TEST_CASE("suffix text names the instance arcs beyond the column", "[oid]") {
    const auto column = make_oid({1, 2});
    struct Row {
        Arcs instance;
        std::string appended;
    };
    const Row rows[] = {
        {{1, 2, 3, 7}, ".3.7"}, {{1, 2}, ""}, {{1}, ""}, {{9, 9, 4}, ".4"}, {{1, 2, -5}, ".-5"},
    };
    for (const auto& r : rows) {
        std::string out = "x";
        Ntcip::AppendSuffix(column, r.instance, &out);
        INFO("row " << (&r - rows));
        CHECK(out == "x" + r.appended);
    }
}
