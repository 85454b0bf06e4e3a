/*
 * Tests the NTCIP object identifier constants and the Oid operations with Catch test cases.
 * all_constants expands the macro table in oid_table.inc into one Entry per constant, holding its
 * name, its kind, its arcs and, for table columns, the column object. The first three tests walk
 * that list, or rows built from single constants through the entry overloads, to check counts,
 * uniqueness, shape and exact values. make_oid builds bare Oid values with chosen bounds, so that
 * ordering, bounds checks and suffix text can be tested apart from the table.
 */
#include <ntcip/oid.h>

#include <algorithm>
#include <catch.hpp>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Ntcip::Arcs;

// One constant of the object table as seen by the tests; name is empty for entries built by the
// entry overloads.
struct Entry {
    const char* name;
    char kind;  // 'S' scalar, '1' single-index column, '2' double-index column
    // Points at the constant's arc list: the scalar itself, or the arcs member of a column.
    const Arcs* arcs;
    // Set only for the two column kinds and null for scalars; the first test reads column_length
    // and bounds through it.
    const Ntcip::TableOid* column;
};

// Built once on first call and kept for the process, so the pointers it stores refer to the
// namespace-scope constants and stay valid across test cases.
const std::vector<Entry>& all_constants() {
    // Each macro turns one table line into an Entry, so the vector follows the order of the lines
    // in oid_table.inc and holds exactly one entry per line.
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

// True when prefix is empty or matches the leading arcs; a prefix longer than arcs is rejected
// before std::equal could read past the end.
bool starts_with(const Arcs& arcs, const Arcs& prefix) {
    return arcs.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), arcs.begin());
}

// With no bounds given, the Oid has an empty bounds list, which the bounds test treats as allowing
// no index arcs at all.
Ntcip::Oid make_oid(const Arcs& arcs, const std::vector<std::int32_t>& bounds = {}) {
    Ntcip::Oid oid(arcs.data(), arcs.size(), 0);
    oid.bounds = bounds;
    return oid;
}

// Nameless entries for the row-based test; the overload picked by the argument's type sets the
// kind, so a constant of the wrong type would show up as a kind mismatch.
Entry entry(const Arcs& scalar) { return {"", 'S', &scalar, nullptr}; }
Entry entry(const Ntcip::SingleIndexOid& column) { return {"", '1', &column.arcs, &column}; }
Entry entry(const Ntcip::DoubleIndexOid& column) { return {"", '2', &column.arcs, &column}; }

}  // namespace

TEST_CASE("object table holds every constant once, by kind and origin", "[oid]") {
    const auto& entries = all_constants();
    // Must equal the sum of the per-origin counts below: 80 global, 8 auxiliary io, 206 sign, 3
    // station, 3 authentication, 19 mib-2 and 219 private.
    REQUIRE(entries.size() == 538);

    struct Origin {
        const char* label;
        Arcs prefix;
        int scalars, singles, doubles;
    };
    // find_if takes the first prefix that matches, so an entry is counted under a single origin;
    // private is listed last.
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
        // A false second from insert means a repeated name; the same check on the next line
        // catches two constants sharing one identifier.
        CHECK(names.insert(e.name).second);
        CHECK(oids.insert(*e.arcs).second);
        const auto origin = std::find_if(origins.begin(), origins.end(), [&](const Origin& o) {
            return starts_with(*e.arcs, o.prefix);
        });
        // Every constant has to fall under one of the listed prefixes, and REQUIRE stops the test
        // before origin is dereferenced.
        REQUIRE(origin != origins.end());
        ++counted[origin->label][e.kind];
        // The qort name prefix and the private origin go together both ways: no private constant
        // without it and no other constant with it.
        CHECK((std::string(e.name).rfind("qort", 0) == 0) ==
              (std::string(origin->label) == "private"));
        if (e.kind == 'S') {
            // A scalar carries its trailing instance arc 0, for example sysServices ends in 7.0.
            CHECK(e.arcs->back() == 0);
        } else {
            // A column's stored length covers its whole arc list, so every later arc of an
            // instance counts as an index, and a column's last arc is its column number, never 0.
            CHECK(e.column->column_length == e.arcs->size());
            CHECK(e.column->bounds.empty());
            CHECK(e.arcs->back() > 0);
        }
    }
    for (const auto& o : origins) {
        CAPTURE(o.label);
        // Reading counted through operator[] yields 0 for an origin or kind never seen, so a
        // missing group fails the comparison instead of being skipped.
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

    // The private prefix is not written out here; the expected value is built by appending 1.1.0
    // to it.
    Arcs test_mode = Ntcip::qortPrivateArc;
    test_mode.insert(test_mode.end(), {1, 1, 0});
    CHECK(Ntcip::qortTestMode == test_mode);

    // Gaps in a column list keep their numbers.
    CHECK((Ntcip::rs232PortInSpeed.arcs == Arcs{1, 3, 6, 1, 2, 1, 10, 33, 2, 1, 5}));
    CHECK((Ntcip::ifPhysAddress.arcs == Arcs{1, 3, 6, 1, 2, 1, 2, 2, 1, 6}));
    CHECK((Ntcip::essVehicleBearing == Arcs{1, 3, 6, 1, 4, 1, 1206, 4, 2, 5, 2, 2, 4, 0}));
    CHECK((Ntcip::chapSecret.arcs == Arcs{1, 3, 6, 1, 4, 1, 1206, 4, 1, 1, 1, 2, 1, 2}));
    CHECK((Ntcip::sysServices == Arcs{1, 3, 6, 1, 2, 1, 1, 7, 0}));
    // The sentinel value of a major index that has not been resolved.
    CHECK(Ntcip::DoubleIndexOid::unresolvedMajorIndex == -1);
}

TEST_CASE("object table rows carry their node, number and kind", "[oid]") {
    // One or two rows from each node of the table, transcribed independently of
    // the table itself; "P" stands for the private prefix.
    struct Row {
        Entry entry;
        char kind;
        const char* oid;
    };
    const Row rows[] = {
        {entry(Ntcip::maxEventLogSize), 'S', "1.3.6.1.4.1.1206.4.2.6.4.3.0"},
        {entry(Ntcip::eventClassNumEvents), '1', "1.3.6.1.4.1.1206.4.2.6.4.6.1.6"},
        {entry(Ntcip::eventConfigStatus), '1', "1.3.6.1.4.1.1206.4.2.6.4.2.1.9"},
        {entry(Ntcip::eventLogID), '2', "1.3.6.1.4.1.1206.4.2.6.4.4.1.3"},
        {entry(Ntcip::controllerBaseStandards), 'S', "1.3.6.1.4.1.1206.4.2.6.1.4.0"},
        {entry(Ntcip::timeBaseScheduleDayPlan), '1', "1.3.6.1.4.1.1206.4.2.6.3.3.2.1.5"},
        {entry(Ntcip::dayPlanMinute), '2', "1.3.6.1.4.1.1206.4.2.6.3.3.5.1.4"},
        {entry(Ntcip::dstEndOccurrences), '1', "1.3.6.1.4.1.1206.4.2.6.3.7.2.1.8"},
        {entry(Ntcip::maxAuxIOv2TableNumDigitalPorts), 'S', "1.3.6.1.4.1.1206.4.2.6.7.1.0"},
        {entry(Ntcip::auxIOv2Value), '2', "1.3.6.1.4.1.1206.4.2.6.7.3.1.5"},
        {entry(Ntcip::communityNameUser), '1', "1.3.6.1.4.1.1206.4.2.6.5.3.1.2"},
        {entry(Ntcip::auxIOPortType), '2', "1.3.6.1.4.1.1206.4.2.7.3.1.1"},
        {entry(Ntcip::dmsBeaconType), 'S', "1.3.6.1.4.1.1206.4.2.3.1.8.0"},
        {entry(Ntcip::fontMaxCharacterSize), 'S', "1.3.6.1.4.1.1206.4.2.3.3.5.0"},
        {entry(Ntcip::characterWidth), '2', "1.3.6.1.4.1.1206.4.2.3.3.4.1.2"},
        {entry(Ntcip::defaultForegroundRGBActivate), 'S', "1.3.6.1.4.1.1206.4.2.3.4.25.0"},
        {entry(Ntcip::dmsValidateMessageError), 'S', "1.3.6.1.4.1.1206.4.2.3.5.9.0"},
        {entry(Ntcip::dmsMessageStatus), '2', "1.3.6.1.4.1.1206.4.2.3.5.8.1.9"},
        {entry(Ntcip::dmsIllumManLevel), 'S', "1.3.6.1.4.1.1206.4.2.3.7.6.0"},
        {entry(Ntcip::dmsStatDoorOpen), 'S', "1.3.6.1.4.1.1206.4.2.3.9.6.0"},
        {entry(Ntcip::fanFailures), 'S', "1.3.6.1.4.1.1206.4.2.3.9.7.8.0"},
        {entry(Ntcip::dmsPixelFailureMessageRows), 'S', "1.3.6.1.4.1.1206.4.2.3.9.7.20.0"},
        {entry(Ntcip::dmsClimateCtrlAbortReason), '1', "1.3.6.1.4.1.1206.4.2.3.9.7.17.1.7"},
        {entry(Ntcip::dmsPixelStatus), '1', "1.3.6.1.4.1.1206.4.2.3.9.7.18.1.2"},
        {entry(Ntcip::dmsHumiditySensorCurrentReading), '1', "1.3.6.1.4.1.1206.4.2.3.9.7.33.1.3"},
        {entry(Ntcip::dmsTempSensorHighCriticalTemperature), '1',
         "1.3.6.1.4.1.1206.4.2.3.9.7.36.1.6"},
        {entry(Ntcip::tempMaxSignHousing), 'S', "1.3.6.1.4.1.1206.4.2.3.9.9.6.0"},
        {entry(Ntcip::dmsGraphicTransparentColor), '1', "1.3.6.1.4.1.1206.4.2.3.10.6.1.9"},
        {entry(Ntcip::dmsGraphicBlockNumber), '2', "1.3.6.1.4.1.1206.4.2.3.10.7.1.2"},
        {entry(Ntcip::essLatitude), 'S', "1.3.6.1.4.1.1206.4.2.5.2.2.1.0"},
        {entry(Ntcip::rs232Number), 'S', "1.3.6.1.2.1.10.33.1.0"},
        {entry(Ntcip::rs232PortOutSpeed), '1', "1.3.6.1.2.1.10.33.2.1.6"},
        {entry(Ntcip::chapName), '1', "1.3.6.1.4.1.1206.4.1.1.1.2.1.1"},
        {entry(Ntcip::ifMtu), '1', "1.3.6.1.2.1.2.2.1.4"},
        {entry(Ntcip::sysLocation), 'S', "1.3.6.1.2.1.1.6.0"},
        {entry(Ntcip::qortPixelFailureDetectionType), '2', "P.1.2.1.1"},
        {entry(Ntcip::qortLegibilityRatioThreshold), 'S', "P.2.14.0"},
        {entry(Ntcip::qortBlankTimeout), 'S', "P.2.36.0"},
        {entry(Ntcip::qortPeripheralConfigTable), 'S', "P.2.15.5.0"},
        {entry(Ntcip::qortPeripheralCurrentReading), '1', "P.2.15.3.1.6"},
        {entry(Ntcip::qortCommConfigInit), '1', "P.2.17.2.1.9"},
        {entry(Ntcip::qortMessage), '1', "P.2.18.2.1.2"},
        {entry(Ntcip::qortActivateMsgRunning), '1', "P.2.18.4.1.6"},
        {entry(Ntcip::qortNtpUri), 'S', "P.2.21.12.0"},
        {entry(Ntcip::qortNetworkAdapterMode), '1', "P.2.21.10.1.6"},
        {entry(Ntcip::qortDefogOffTemp), 'S', "P.2.32.10.0"},
        {entry(Ntcip::qortLCDPassword), 'S', "P.5.5.0"},
        {entry(Ntcip::qortMsgSourceModeExtension), 'S', "P.5.11.0"},
        {entry(Ntcip::qortCurrentLaneSpeedValue), '1', "P.5.10.1.2"},
        {entry(Ntcip::qortDiagBitmapSize), '1', "P.11.2.1.10"},
        {entry(Ntcip::qortDiagBitmapBitmapIndex), '2', "P.11.3.1.1"},
        {entry(Ntcip::qortPeripheralReload), 'S', "P.12.1.13.0"},
        {entry(Ntcip::qortFanControlThermostat), '1', "P.12.1.2.1.9"},
        {entry(Ntcip::qortHeaterControlMaintHeaters), '1', "P.12.1.4.1.8"},
        {entry(Ntcip::qortDoorSensorStatus), '1', "P.12.1.7.1.4"},
        {entry(Ntcip::qortFontNumReferences), '1', "P.12.5.1.3"},
        {entry(Ntcip::qortLightOutputStatus), '1', "P.12.7.4.1.2"},
        {entry(Ntcip::qortGraphicNumReferences), '1', "P.12.7.6.1.2"},
        {entry(Ntcip::qortNetworkTopology), 'S', "P.12.33.0"},
        {entry(Ntcip::qortClimateCtrlTestWaitTimeout), 'S', "P.12.39.0"},
        {entry(Ntcip::qortHumidityTable), 'S', "P.12.54.0"},
        {entry(Ntcip::qortIcon), '1', "P.12.32.1.2"},
        {entry(Ntcip::qortTempReading), '1', "P.12.58.1.2"},
    };
    // Holds the private arcs each followed by a dot, so it can stand in for the "P." at the start
    // of an expected string.
    std::string private_prefix;
    for (const auto arc : Ntcip::qortPrivateArc) private_prefix += std::to_string(arc) + ".";
    for (const auto& r : rows) {
        std::string expected = r.oid;
        // For example "P.2.14.0" drops its first two characters and becomes the private prefix
        // followed by 2.14.0.
        if (expected.rfind("P.", 0) == 0) expected = private_prefix + expected.substr(2);
        std::string actual;
        // Joins the arcs with dots and no leading dot, matching the format of the expected
        // strings.
        for (const auto arc : *r.entry.arcs)
            actual += (actual.empty() ? "" : ".") + std::to_string(arc);
        CAPTURE(expected);
        CHECK(actual == expected);
        // Also checks that each constant has the type its row names, as the entry overload chosen
        // sets the kind.
        CHECK(r.entry.kind == r.kind);
    }
}

TEST_CASE("column identifiers order arc by arc, prefixes first", "[oid]") {
    struct Row {
        Arcs a;
        std::vector<std::int32_t> a_bounds;
        Arcs b;
        std::vector<std::int32_t> b_bounds;
        bool less;
    };
    // A proper prefix sorts before its extensions, and otherwise the first differing arc decides,
    // negative arcs included; an empty list sorts before any arc.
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
        // The row's position in the array, shown when a check fails.
        INFO("row " << (&r - rows));
        CHECK((make_oid(r.a, r.a_bounds) < make_oid(r.b, r.b_bounds)) == r.less);
    }

    // The table's columns sort into a strict order.
    std::vector<Ntcip::Oid> columns;
    for (const auto& e : all_constants())
        if (e.column) columns.push_back(*e.column);
    std::sort(columns.begin(), columns.end());
    // Each neighbour must be strictly less after sorting, so no two columns in the table may
    // compare equal under operator<.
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
    // With bounds {10}, an index of 1 to 10 passes while 0, 11 and -3 fail; each index arc is
    // checked against the bound at its position, and an index arc with no bound fails.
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
    // Only the instance's arcs are given, so each row tests the column's length and bounds alone.
    for (const auto& r : rows) {
        INFO("row " << (&r - rows));
        CHECK(make_oid(r.instance).IsInBounds(*r.column) == r.in_bounds);
    }
    // A table constant has no bounds, so any instance of it is out of bounds.
    Arcs cell = Ntcip::fontName.arcs;
    // A single index arc 1 after the column arcs, so the instance is one arc longer than the
    // column.
    cell.push_back(1);
    CHECK_FALSE(make_oid(cell).IsInBounds(Ntcip::fontName));
}

TEST_CASE("suffix text names the instance arcs beyond the column", "[oid]") {
    const auto column = make_oid({1, 2});
    struct Row {
        Arcs instance;
        std::string appended;
    };
    // Only arcs past the column's two are printed, each after a dot, with sign kept; an instance
    // no longer than the column adds nothing.
    const Row rows[] = {
        {{1, 2, 3, 7}, ".3.7"}, {{1, 2}, ""}, {{1}, ""}, {{9, 9, 4}, ".4"}, {{1, 2, -5}, ".-5"},
    };
    for (const auto& r : rows) {
        // The existing text must be kept, showing that AppendSuffix adds to the string and never
        // replaces it.
        std::string out = "x";
        Ntcip::AppendSuffix(column, r.instance, &out);
        INFO("row " << (&r - rows));
        CHECK(out == "x" + r.appended);
    }
}
