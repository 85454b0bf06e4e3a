/*
 * Tests the Ntcip codec between obj_t values and protobuf messages: EncodeBinding and
 * DecodeBinding for single values, the identifier matching helpers, obj_list look-up and building,
 * DecodeObservedChanges for observation reports, EncodeWhere for query conditions, and the
 * duration, context, client and time stamp conversions. In an obj_t the type selects the value: 0
 * int32_value, 1 text, 2 bytes, 3 int64_value, 4 none. The identifier is arcs or a name, and
 * silent and time are write requests. Encoding writes one value field per type and throws
 * QorPlr::MethodNotAllowed for others; decoding takes the type from the first value field present.
 */
#include <ntcip/codec.h>

#include <catch.hpp>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Ntcip::Arcs;
using Ntcip::obj_t;

// Dotted text of the arcs, used in messages and to compare identifiers; empty arcs give an empty
// string.
std::string dotted(const Arcs& arcs) { return Ntcip::ConvertOidToString(arcs); }

// Copies the id's octet field into Arcs so it can be compared with an obj_t's oid.
Arcs octets_of(const Ntcip::Identifier& id) { return Arcs(id.octet().begin(), id.octet().end()); }

// Every value field gets a distinct value, so a test can see which one the type selects: text
// holds an embedded NUL and bytes holds both extremes of a signed byte.
obj_t make_obj(int type, Arcs oid = {1, 3, 6, 0}) {
    obj_t o;
    o.type = type;
    o.oid = std::move(oid);
    o.int32_value = -7;
    o.int64_value = 1LL << 40;
    o.text = std::string("a\0b", 3);
    o.bytes = {0, -1, 127, -128};
    o.last_modified = 1234567890123LL;
    return o;
}

// Which of the four value fields a binding carries, as "i", "s", "v", "i64" or "".
std::string value_fields(const Ntcip::Binding& b) {
    std::string out;
    if (b.has_i()) out += "i ";
    if (b.has_s()) out += "s ";
    if (b.has_v()) out += "v ";
    if (b.has_i64()) out += "i64 ";
    return out;
}

// Serializes and parses back, so checks see what crosses the wire rather than only what the
// setters stored.
Ntcip::Binding wire_round_trip(const Ntcip::Binding& b) {
    Ntcip::Binding parsed;
    REQUIRE(parsed.ParseFromString(b.SerializeAsString()));
    return parsed;
}

}  // namespace

TEST_CASE("objects encode into bindings", "[codec]") {
    SECTION("a default object gives an empty identifier and a present time stamp") {
        Ntcip::Binding b;
        // Even from a default object the id message and last_modified are present, so the
        // serialized binding is not empty.
        Ntcip::EncodeBinding(obj_t{}, &b);
        CHECK(b.has_id());
        CHECK(b.id().octet_size() == 0);
        CHECK_FALSE(b.id().has_name());
        CHECK_FALSE(b.id().has_oid());
        CHECK(value_fields(b).empty());
        CHECK_FALSE(b.has_silence());
        CHECK_FALSE(b.has_time());
        CHECK(b.has_last_modified());
        CHECK(b.last_modified() == 0);
        CHECK_FALSE(b.SerializeAsString().empty());
    }

    SECTION("each type writes exactly its own value field") {
        struct Row {
            int type;
            std::string fields;
        };
        // Types 0 to 3 write i, s, v and i64 in turn; type 4 writes no value field.
        const Row rows[] = {{0, "i "}, {1, "s "}, {2, "v "}, {3, "i64 "}, {4, ""}};
        for (const auto& r : rows) {
            CAPTURE(r.type);
            const obj_t o = make_obj(r.type);
            Ntcip::Binding b;
            Ntcip::EncodeBinding(o, &b);
            CHECK(value_fields(b) == r.fields);
            CHECK(octets_of(b.id()) == o.oid);
            CHECK(b.last_modified() == o.last_modified);
            CHECK(b.i() == (r.type == 0 ? -7 : 0));
            CHECK(b.s() == (r.type == 1 ? std::string("a\0b", 3) : ""));
            // bytes {0,-1,127,-128} are written as their two's-complement octets.
            CHECK(b.v() == (r.type == 2 ? std::string("\x00\xFF\x7F\x80", 4) : ""));
            CHECK(b.i64() == (r.type == 3 ? (1LL << 40) : 0));
        }
    }

    SECTION("identifier arcs win over the name; the name alone is written as name") {
        obj_t o = make_obj(4);
        o.name = "dmsSignHeight";
        Ntcip::Binding b;
        // The stale octet 99 must be replaced by the arcs, not kept in front of them.
        b.mutable_id()->add_octet(99);  // replaced, not appended to
        Ntcip::EncodeBinding(o, &b);
        CHECK(octets_of(b.id()) == o.oid);
        // With arcs present, neither the name nor the text form of the oid is written.
        CHECK_FALSE(b.id().has_name());
        CHECK_FALSE(b.id().has_oid());

        o.oid.clear();
        Ntcip::Binding named;
        Ntcip::EncodeBinding(o, &named);
        // Once the arcs are empty, the name is written instead.
        CHECK(named.id().name() == "dmsSignHeight");
        CHECK(named.id().octet_size() == 0);
    }

    SECTION("write flags are set only for the value 1") {
        struct Row {
            int silent, time;
            bool has_silence, has_time;
        };
        // Only 1 counts as set; 0, 2 and -1 all leave the flags absent.
        const Row rows[] = {
            {1, 1, true, true}, {1, 0, true, false}, {0, 1, false, true}, {2, -1, false, false}};
        for (const auto& r : rows) {
            CAPTURE(r.silent);
            CAPTURE(r.time);
            obj_t o;
            o.silent = r.silent;
            o.time = r.time;
            Ntcip::Binding b;
            Ntcip::EncodeBinding(o, &b);
            CHECK(b.has_silence() == r.has_silence);
            CHECK(b.has_time() == r.has_time);
            if (r.has_silence) CHECK(b.silence() == Ntcip::skipNotify);
            if (r.has_time) CHECK(b.time() == Ntcip::updateTime);
        }
    }

    SECTION("a type outside 0 to 4 throws 405 after the identifier is written") {
        for (const int type : {5, -1, 1000}) {
            CAPTURE(type);
            Ntcip::Binding b;
            QorPlr::Result thrown = QorPlr::Ok;
            try {
                // The error is thrown as a QorPlr::Result value and caught by value.
                Ntcip::EncodeBinding(make_obj(type), &b);
            } catch (QorPlr::Result r) {
                thrown = r;
            }
            CHECK(thrown == QorPlr::MethodNotAllowed);
            // The identifier is written before the type is checked, so b is left with an id and no
            // value.
            CHECK(b.has_id());
            CHECK((octets_of(b.id()) == Arcs{1, 3, 6, 0}));
            CHECK(value_fields(b).empty());

            Ntcip::Binding tried;
            // TryEncodeBinding returns the same code instead of throwing.
            CHECK(Ntcip::TryEncodeBinding(make_obj(type), &tried) == QorPlr::MethodNotAllowed);
        }
        Ntcip::Binding ok;
        CHECK(Ntcip::TryEncodeBinding(make_obj(2), &ok) == QorPlr::Ok);
        CHECK(ok.has_v());
    }
}

TEST_CASE("bindings decode into objects", "[codec]") {
    SECTION("the first value field present decides the type") {
        struct Row {
            bool i, s, v, i64;
            int type;
        };
        // With several value fields present, the first in the order i, s, v, i64 decides; row
        // three carries s, v and i64 and decodes as type 1.
        const Row rows[] = {
            {true, true, true, true, 0},    {true, true, false, false, 0},
            {false, true, true, true, 1},   {false, false, true, true, 2},
            {false, false, false, true, 3},
        };
        for (const auto& r : rows) {
            INFO("i " << r.i << " s " << r.s << " v " << r.v << " i64 " << r.i64);
            Ntcip::Binding b;
            if (r.i) b.set_i(7);
            if (r.s) b.set_s("ab");
            if (r.v) b.set_v(std::string("\x01\xFE", 2));
            if (r.i64) b.set_i64(-9);
            obj_t o;
            Ntcip::DecodeBinding(wire_round_trip(b), o);
            CHECK(o.type == r.type);
            if (r.type == 0) CHECK(o.int32_value == 7);
            if (r.type == 1) CHECK(o.text == "ab");
            // The octets 01 and FE read back as the signed bytes 1 and -2.
            if (r.type == 2) CHECK((o.bytes == Ntcip::SignedBytes{1, -2}));
            if (r.type == 3) CHECK(o.int64_value == -9);
        }
    }

    SECTION("an empty octet string still selects bytes") {
        Ntcip::Binding b;
        // Presence of v decides even for an empty string, replacing the earlier type 0.
        b.set_v("");
        obj_t o = make_obj(0);
        Ntcip::DecodeBinding(b, o);
        CHECK(o.type == 2);
        CHECK(o.bytes.empty());
    }

    SECTION("no value field leaves the value, but not the time stamp") {
        obj_t o = make_obj(0);
        o.silent = 1;
        o.time = 1;
        Ntcip::Binding b;
        b.set_last_modified(55);
        b.set_silence(Ntcip::skipNothing);
        // With no value field, type and value stay, last_modified is overwritten to 55, and the
        // silent and time requests are left alone.
        Ntcip::DecodeBinding(b, o);
        CHECK(o.type == 0);
        CHECK(o.int32_value == -7);
        CHECK(o.last_modified == 55);
        CHECK(o.silent == 1);
        CHECK(o.time == 1);

        // An empty binding resets last_modified to 0 but leaves the arcs, since it names no
        // identifier.
        Ntcip::DecodeBinding(Ntcip::Binding{}, o);
        CHECK(o.last_modified == 0);
        CHECK((o.oid == Arcs{1, 3, 6, 0}));
    }

    SECTION("identifier: octets before text, and nothing keeps the old one") {
        struct Row {
            std::vector<int> octets;
            const char* text;  // nullptr: not set
            const char* name;
            std::string oid;
            std::string result_name;
        };
        // Row 0: octets 1.2 win over the text 9.9, and the unset name keeps 'old'. Row 1: the text
        // '1,3.6' reads as 1.3.6 and the name 'fresh' replaces 'old'. Row 2: empty text clears the
        // arcs. Row 3: an empty name replaces 'old' while the arcs stay 5.5. Row 4: nothing set
        // keeps both.
        const Row rows[] = {
            {{1, 2}, "9.9", nullptr, "1.2", "old"}, {{}, "1,3.6", "fresh", "1.3.6", "fresh"},
            {{}, "", nullptr, "", "old"},  // a present but empty text clears the arcs
            {{}, nullptr, "", "5.5", ""},           {{}, nullptr, nullptr, "5.5", "old"},
        };
        for (const auto& r : rows) {
            INFO("row " << (&r - rows));
            Ntcip::Binding b;
            auto* id = b.mutable_id();
            for (int arc : r.octets) id->add_octet(arc);
            if (r.text) id->set_oid(r.text);
            if (r.name) id->set_name(r.name);
            obj_t o;
            o.oid = {5, 5};
            o.name = "old";
            Ntcip::DecodeBinding(b, o);
            CHECK(dotted(o.oid) == r.oid);
            CHECK(o.name == r.result_name);
        }
    }

    SECTION("objects survive the wire") {
        for (int type = 0; type <= 4; ++type) {
            CAPTURE(type);
            obj_t sent = make_obj(type, {1, 3, 6, 1, 4, 1, 1206, 4, 2, 3, 5, 8, 1, 3, 3, 1});
            // silent is set before sending so the check at the end can show it is not read back.
            sent.silent = 1;
            Ntcip::Bindings message;
            Ntcip::EncodeBinding(sent, message.add_binding());
            Ntcip::Bindings parsed;
            REQUIRE(parsed.ParseFromString(message.SerializeAsString()));
            REQUIRE(parsed.binding_size() == 1);
            obj_t received;
            Ntcip::DecodeBinding(parsed.binding(0), received);
            // is_equal compares the identifier and the selected value; last_modified is checked
            // separately.
            CHECK(Ntcip::is_equal(received, sent));
            CHECK(received.last_modified == sent.last_modified);
            CHECK(received.silent == 0);  // the flags are requests, not read back
        }
    }
}

TEST_CASE("identifiers match by prefix and by table column", "[match]") {
    const Arcs tags = Ntcip::dmsSupportedMultiTags;
    Arcs longer = tags;
    longer.push_back(4);
    Arcs other = tags;
    // other differs from tags only in the arc at position 11.
    other[11] = 15;

    struct Row {
        Arcs oid, prefix;
        bool match;
    };
    // A prefix matches an equal or longer oid; a shorter oid or a differing arc fails; an empty
    // prefix matches anything, the empty oid included.
    const Row rows[] = {
        {tags, tags, true},
        {longer, tags, true},
        {{1, 3, 6, 1}, tags, false},
        {other, tags, false},
        {{}, {}, true},
        {{1, 2}, {}, true},
        {{}, {1}, false},
        {{2, 3, 6}, {1, 3, 6}, false},
    };
    for (const auto& r : rows) {
        INFO(dotted(r.oid) << " against " << dotted(r.prefix));
        CHECK(Ntcip::is_match(r.oid, r.prefix) == r.match);
        obj_t o;
        o.oid = r.oid;
        CHECK(Ntcip::is_match(o, r.prefix) == r.match);
    }

    // A change is matched by what was written, not by the current value.
    Ntcip::Change change;
    // Matching a Change looks only at binding.oid, the written value.
    change.binding.oid = longer;
    change.current.oid = {9};
    CHECK(Ntcip::is_match(change, tags));
    change.binding.oid = {9};
    change.current.oid = longer;
    CHECK_FALSE(Ntcip::is_match(change, tags));

    Arcs cell = Ntcip::dmsMessageMultiString.arcs;
    // A cell of the column: the column's arcs followed by the arcs 3 and 1.
    cell.insert(cell.end(), {3, 1});
    Arcs neighbour = Ntcip::dmsMessageOwner.arcs;
    neighbour.insert(neighbour.end(), {3, 1});
    CHECK(Ntcip::is_match(cell, Ntcip::dmsMessageMultiString));
    CHECK(Ntcip::is_match(Ntcip::dmsMessageMultiString.arcs, Ntcip::dmsMessageMultiString));
    // A cell of a different column with the same suffix does not match.
    CHECK_FALSE(Ntcip::is_match(neighbour, Ntcip::dmsMessageMultiString));
    // An oid shorter than the column never matches.
    CHECK_FALSE(Ntcip::is_match(Arcs{1, 3, 6}, Ntcip::dmsMessageMultiString));
    change.binding.oid = cell;
    CHECK(Ntcip::is_match(change, Ntcip::dmsMessageMultiString));

    // A column length beyond the arcs pads with zeros; a shorter one compares only that much.
    const std::int32_t column_arcs[] = {1, 2};
    Ntcip::SingleIndexOid padded(column_arcs, 2);
    padded.column_length = 3;
    CHECK(Ntcip::is_match(Arcs{1, 2, 0, 9}, padded));
    CHECK_FALSE(Ntcip::is_match(Arcs{1, 2, 1}, padded));
    CHECK_FALSE(Ntcip::is_match(Arcs{1, 2}, padded));
    padded.column_length = 1;
    // With column_length 1 only the first arc is compared, so 1.7 matches.
    CHECK(Ntcip::is_match(Arcs{1, 7}, padded));

    struct SameRow {
        Arcs a, b;
        std::size_t count;
        bool same;
    };
    // is_same_oid compares at most count arcs; within that window, a list that ends early matches
    // only one that ends at the same place, so 1.2 and 1.2.3 agree for count 2 but not for 3.
    const SameRow same_rows[] = {
        {{1, 2}, {1, 2}, 5, true},    {{1, 2}, {1, 2, 3}, 3, false},
        {{1, 2}, {1, 2, 3}, 2, true}, {{1, 2}, {1, 3}, 2, false},
        {{}, {7}, 0, true},           {{}, {}, 3, true},
    };
    for (const auto& r : same_rows) {
        INFO(dotted(r.a) << " / " << dotted(r.b) << " / " << r.count);
        CHECK(Ntcip::is_same_oid(r.a, r.b, r.count) == r.same);
    }
}

TEST_CASE("lists of objects: look-up, comparison, building", "[list]") {
    Ntcip::obj_list list;
    // On an empty list get throws with this message, and mutable_get throws std::logic_error.
    CHECK_THROWS_WITH(Ntcip::get(Arcs{1}, list), "no object matching oid found in the container");
    CHECK_THROWS_WITH(Ntcip::get(Ntcip::fontName, list),
                      "no object matching oid found in the container");
    CHECK_THROWS_AS(Ntcip::mutable_get(Arcs{1}, list), const std::logic_error&);

    Arcs font_3 = Ntcip::fontName.arcs;
    font_3.push_back(3);
    // operator<< appends: bare Arcs give a type-4 object, obj64 a type-3 object with its value,
    // and silent returns the object with its flag set.
    list << Arcs{1, 2} << Ntcip::obj64({1, 2, 3}, 42) << Ntcip::silent(make_obj(1, font_3));
    obj_t copied = make_obj(0, {1, 2});
    list << copied;
    REQUIRE(list.size() == 4);
    CHECK(list[0].type == 4);
    CHECK(list[1].type == 3);
    CHECK(list[1].int64_value == 42);
    CHECK(list[2].silent == 1);

    CHECK(&Ntcip::get(Arcs{1, 2}, list) == &list[0]);  // exact identifier, first wins
    CHECK(&Ntcip::get(Arcs{1, 2, 3}, list) == &list[1]);
    CHECK_THROWS_AS(Ntcip::get(Arcs{1}, list), const std::logic_error&);  // no prefix match here
    // Looking up a column returns the first cell beneath it, here fontName followed by 3.
    CHECK(&Ntcip::get(Ntcip::fontName, list) == &list[2]);
    // mutable_get returns a reference into the list, so writes through it change the stored
    // object.
    Ntcip::mutable_get(Ntcip::fontName, list).text = "changed";
    CHECK(list[2].text == "changed");
    Ntcip::mutable_get(Arcs{1, 2, 3}, list).int64_value = 43;
    CHECK(list[1].int64_value == 43);

    // silent on a list sets the flag on every element.
    Ntcip::silent(list);
    for (const auto& o : list) CHECK(o.silent == 1);

    // obj1 wraps one object into a list of one, copying its value.
    const auto one = Ntcip::obj1(make_obj(3));
    REQUIRE(one.size() == 1);
    CHECK(one[0].int64_value == (1LL << 40));

    // Values compare by the selected field only; identifiers only in is_equal.
    obj_t a = make_obj(0), b = make_obj(0);
    b.text = "other";
    b.oid = {9};
    // For type 0 only int32_value is compared, so a different text and oid still match; is_equal
    // adds the oid but still ignores the unselected text.
    CHECK(Ntcip::is_value_match(a, b));
    CHECK_FALSE(Ntcip::is_equal(a, b));
    b.oid = a.oid;
    CHECK(Ntcip::is_equal(a, b));
    struct Row {
        int type;
        void (*change)(obj_t&);
        bool match;
    };
    // Changing the selected field or the type breaks the match. Type 4 compares no value, and type
    // 7 with cleared bytes still matches.
    const Row rows[] = {
        {0, [](obj_t& o) { o.int32_value++; }, false},
        {1, [](obj_t& o) { o.text += "x"; }, false},
        {1, [](obj_t& o) { o.text.pop_back(); }, false},
        {2, [](obj_t& o) { o.bytes[1] = 1; }, false},
        {3, [](obj_t& o) { o.int64_value--; }, false},
        {4, [](obj_t& o) { o.int32_value++; }, true},
        {7, [](obj_t& o) { o.bytes.clear(); }, true},
        {0, [](obj_t& o) { o.type = 3; }, false},
    };
    for (const auto& r : rows) {
        INFO("row " << (&r - rows));
        obj_t x = make_obj(r.type), y = make_obj(r.type);
        r.change(y);
        CHECK(Ntcip::is_value_match(x, y) == r.match);
    }

    // Lists compare equal only with the same length and the same order.
    Ntcip::obj_list shorter(list.begin(), list.end() - 1);
    CHECK(Ntcip::is_equal(list, list));
    CHECK_FALSE(Ntcip::is_equal(list, shorter));
    Ntcip::obj_list reordered = {list[1], list[0], list[2], list[3]};
    CHECK_FALSE(Ntcip::is_equal(list, reordered));
}

TEST_CASE("observation reports decode into changes", "[observe]") {
    Ntcip::ObserveRequest report;
    // Two written bindings, each with a current value and client info; the report lists a single
    // sign.
    for (int i = 0; i < 2; ++i) {
        auto* written = report.add_binding();
        written->mutable_id()->set_oid("1.3.6." + std::to_string(i));
        written->set_i(10 + i);
        auto* current = report.add_current();
        current->set_s("now" + std::to_string(i));
        current->set_last_modified(100 + i);
        auto* info = report.add_info();
        info->set_clientname("client" + std::to_string(i));
        info->set_context(i == 0 ? Ntcip::Info_Context_remote : Ntcip::Info_Context_local);
    }
    report.add_sign(4);
    report.set_utc_timestamp(1000);
    report.set_local_timestamp(2000);
    report.set_uptime_timestamp(3000);
    Ntcip::ObserveRequest received;
    // Parsed from its serialized form so decoding sees a real wire message.
    REQUIRE(received.ParseFromString(report.SerializeAsString()));

    SECTION("every change gets its values, sign, client and the report's time") {
        Ntcip::Changes changes;
        changes.timestamp = Ntcip::buildTimestamp();
        // The second argument is the fallback sign for changes beyond those the report lists.
        REQUIRE(Ntcip::DecodeObservedChanges(&received, 9, changes));
        REQUIRE(changes.changes.size() == 2);
        const auto& first = changes.changes[0];
        const auto& second = changes.changes[1];
        CHECK(first.binding.int32_value == 10);
        CHECK((first.binding.oid == Arcs{1, 3, 6, 0}));
        CHECK(first.current.text == "now0");
        CHECK(first.current.last_modified == 100);
        CHECK(first.sign == 4);
        CHECK(second.sign == 9);  // the report named one sign only
        CHECK(first.utc_timestamp == 1000);
        CHECK(second.client_name == "client1");
        CHECK(first.context == Ntcip::BridgeContext::remote);
        CHECK(second.context == Ntcip::BridgeContext::local);
        // The report's three time stamps go into the shared timestamp object as well as into each
        // change.
        CHECK(changes.timestamp->utc() == 1000);
        CHECK(changes.timestamp->local() == 2000);
        CHECK(changes.timestamp->server_uptime() == 3000);
    }

    SECTION("entries are updated in place, extra ones dropped") {
        Ntcip::Changes changes;
        // Three entries before decoding: the first two are updated field by field, so fields the
        // report does not carry survive, and the third is dropped.
        changes.changes.resize(3);
        changes.changes[0].binding.name = "kept";
        changes.changes[1].current.int64_value = 77;
        REQUIRE(Ntcip::DecodeObservedChanges(&received, 0, changes));
        REQUIRE(changes.changes.size() == 2);
        CHECK(changes.changes[0].binding.name == "kept");
        CHECK(changes.changes[1].current.int64_value == 77);
    }

    SECTION("reports whose lists do not line up are refused without change") {
        struct Row {
            const char* what;
            void (*cut)(Ntcip::ObserveRequest&);
        };
        // Each cut leaves the currents, bindings or infos short of the bindings; decoding must
        // return false and leave both the entries and the time stamp untouched.
        const Row rows[] = {
            {"one current value short",
             [](Ntcip::ObserveRequest& r) { r.mutable_current()->RemoveLast(); }},
            {"one binding short",
             [](Ntcip::ObserveRequest& r) { r.mutable_binding()->RemoveLast(); }},
            {"one client short", [](Ntcip::ObserveRequest& r) { r.mutable_info()->RemoveLast(); }},
            {"no clients", [](Ntcip::ObserveRequest& r) { r.clear_info(); }},
        };
        for (const auto& r : rows) {
            INFO(r.what);
            Ntcip::ObserveRequest cut = received;
            r.cut(cut);
            Ntcip::Changes changes;
            changes.changes.resize(1);
            changes.changes[0].sign = 5;
            changes.timestamp = Ntcip::buildTimestamp();
            CHECK_FALSE(Ntcip::DecodeObservedChanges(&cut, 0, changes));
            REQUIRE(changes.changes.size() == 1);
            CHECK(changes.changes[0].sign == 5);
            CHECK(changes.timestamp->utc() == 0);
        }
        // More clients than changes is fine.
        Ntcip::ObserveRequest extra = received;
        extra.add_info()->set_clientname("spare");
        Ntcip::Changes changes;
        CHECK(Ntcip::DecodeObservedChanges(&extra, 0, changes));
        CHECK(changes.changes.size() == 2);
    }

    SECTION("an empty report gives no changes and still stamps the time") {
        Ntcip::ObserveRequest empty;
        empty.set_utc_timestamp(5);
        Ntcip::Changes changes;
        changes.changes.resize(2);
        changes.timestamp = Ntcip::buildTimestamp();
        // A report with no bindings succeeds, clears the old entries and still copies its UTC
        // stamp.
        CHECK(Ntcip::DecodeObservedChanges(&empty, 0, changes));
        CHECK(changes.changes.empty());
        CHECK(changes.timestamp->utc() == 5);
    }
}

TEST_CASE("query conditions encode into where-expressions", "[where]") {
    Ntcip::Where where;
    // Operators 0 and 3 become operatorEqual and operatorAny; 7 and -1 leave op unset.
    for (int op : {0, 3, 7, -1}) {
        Ntcip::WhereCondition c;
        c.lhs = make_obj(0, {1, 1});
        c.op = op;
        c.rhs = make_obj(3, {2, 2});
        where.conditions.push_back(c);
    }
    where.operators = {0, 1, 2, -1, 1};

    Ntcip::WhereExpression expr;
    Ntcip::EncodeWhere(where, &expr);
    REQUIRE(expr.condition_size() == 4);
    CHECK(expr.condition(0).op() == Ntcip::operatorEqual);
    CHECK(expr.condition(0).has_op());
    CHECK(expr.condition(1).op() == Ntcip::operatorAny);
    CHECK_FALSE(expr.condition(2).has_op());
    CHECK_FALSE(expr.condition(3).has_op());
    CHECK(expr.condition(2).lhs().i() == -7);
    CHECK(expr.condition(2).rhs().i64() == (1LL << 40));
    // Five connecting operators are given for four conditions, and three come out: And, Or, Or.
    REQUIRE(expr.op_size() == 3);
    CHECK(expr.op(0) == Ntcip::logicalAnd);
    CHECK(expr.op(1) == Ntcip::logicalOr);
    CHECK(expr.op(2) == Ntcip::logicalOr);
    // older_than stays absent until assigned; even 0 makes it present.
    CHECK_FALSE(expr.has_older_than());

    where.older_than = 0;
    Ntcip::WhereExpression with_age;
    Ntcip::EncodeWhere(where, &with_age);
    CHECK(with_age.has_older_than());

    // A bad type stops the encoding; what was encoded before stays.
    where.conditions[1].rhs.type = 9;
    Ntcip::WhereExpression partial;
    CHECK_THROWS_AS(Ntcip::EncodeWhere(where, &partial), QorPlr::Result);
    // Condition 1 was already added when its rhs type failed, so two conditions are present and no
    // logical operator was written.
    CHECK(partial.condition_size() == 2);
    CHECK(partial.op_size() == 0);
}

TEST_CASE("durations, contexts and clients", "[time]") {
    SECTION("durations") {
        Ntcip::DurationOfTime t;
        // Duration(1,2,3,4) is hours, minutes, seconds and nanoseconds, written to the matching
        // fields.
        Ntcip::EncodeTime(ostra::Duration(1, 2, 3, 4), &t);
        CHECK(t.hours() == 1);
        CHECK(t.minutes() == 2);
        CHECK(t.seconds() == 3);
        CHECK(t.nanoseconds() == 4);
        CHECK_FALSE(t.has_positiveinfinity());
        CHECK(Ntcip::DecodeTime(t) == ostra::Duration(1, 2, 3, 4));

        Ntcip::DurationOfTime long_one;
        // 50 h plus 61 s becomes 50 h 1 min 1 s; hours are not folded into a larger unit.
        Ntcip::EncodeTime(ostra::Hours(50) + ostra::Seconds(61), &long_one);
        CHECK(long_one.hours() == 50);
        CHECK(long_one.minutes() == 1);
        CHECK(long_one.seconds() == 1);

        // A negative span carries its sign on the first part that is not 0, the way DecodeTime
        // reads it back: every finite duration survives encode then decode.
        Ntcip::DurationOfTime negative;
        Ntcip::EncodeTime(-ostra::Duration(0, 1, 30, 0), &negative);
        CHECK(negative.hours() == 0);
        CHECK(negative.minutes() == -1);
        CHECK(negative.seconds() == 30);
        // Both int64 limits survive the round trip, INT64_MIN included.
        for (const std::int64_t count :
             {std::int64_t{-1}, -ostra::NanosecondsPerSecond - 5, -90 * ostra::NanosecondsPerMinute,
              -(ostra::NanosecondsPerHour + 1), INT64_MIN, INT64_MAX, std::int64_t{7}}) {
            CAPTURE(count);
            Ntcip::DurationOfTime encoded;
            const ostra::Duration d = ostra::Nanoseconds(count);
            Ntcip::EncodeTime(d, &encoded);
            CHECK(Ntcip::DecodeTime(encoded) == d);
        }

        Ntcip::DurationOfTime plus, minus, unset;
        // The infinities set only their flag; a default Duration encodes as an empty message.
        Ntcip::EncodeTime(ostra::Duration(ostra::TimeConcept::PositiveInfinity), &plus);
        Ntcip::EncodeTime(ostra::Duration(ostra::TimeConcept::NegativeInfinity), &minus);
        Ntcip::EncodeTime(ostra::Duration(), &unset);
        CHECK(plus.positiveinfinity());
        CHECK_FALSE(plus.has_hours());
        CHECK(minus.negativeinfinity());
        CHECK(unset.ByteSizeLong() == 0);
        CHECK(Ntcip::DecodeTime(plus).is_positive_infinity());
        CHECK(Ntcip::DecodeTime(minus).is_negative_infinity());

        // An empty message decodes to a finite zero.
        const auto zero = Ntcip::DecodeTime(Ntcip::DurationOfTime{});
        CHECK(zero.is_finite());
        CHECK(zero.to_nanoseconds() == 0);

        Ntcip::DurationOfTime not_infinite;
        // A flag present but false is ignored, and the hours decide.
        not_infinite.set_positiveinfinity(false);
        not_infinite.set_hours(1);
        CHECK(Ntcip::DecodeTime(not_infinite) == ostra::Hours(1));

        Ntcip::DurationOfTime mixed;
        mixed.set_hours(1);
        mixed.set_minutes(-5);
        // Signs on two different parts are refused with runtime_error.
        CHECK_THROWS_AS(Ntcip::DecodeTime(mixed), const std::runtime_error&);

        // Fields from the peer that do not fit 64-bit nanoseconds are refused, not wrapped.
        struct Row {
            std::int32_t hours, minutes;
            std::int64_t seconds, nanoseconds;
            bool fits;
            std::int64_t whole_seconds;
        };
        // The accepted rows sit at the int64 nanosecond limit: 9223372036 s plus 854775807 ns is
        // exactly INT64_MAX, and one more nanosecond overflows; 2562047 h 47 min 16 s plus the
        // same ns is the same total. Later parts are magnitudes, so row 2 is minus INT64_MAX ns,
        // and INT64_MIN ns alone gives -9223372036 whole seconds.
        const Row rows[] = {
            {0, 0, 9223372036, 854775807, true, 9223372036},
            {0, 0, -9223372036, 854775807, true, -9223372036},
            {2562047, 0, 0, 0, true, 9223369200},
            {2562047, 47, 16, 854775807, true, 9223372036},
            {0, 0, 9223372036, 854775808, false, 0},
            {0, 0, std::int64_t{1} << 62, 0, false, 0},
            {0, 0, 0, INT64_MIN, true, -9223372036},
            {2562048, 0, 0, 0, false, 0},
            {INT32_MIN, 0, 0, 0, false, 0},
            {2562047, 47, 16, 854775808, false, 0},
        };
        for (const auto& r : rows) {
            INFO(r.hours << "h " << r.minutes << "m " << r.seconds << "s " << r.nanoseconds
                         << "ns");
            Ntcip::DurationOfTime t;
            t.set_hours(r.hours);
            t.set_minutes(r.minutes);
            t.set_seconds(r.seconds);
            t.set_nanoseconds(r.nanoseconds);
            if (r.fits) {
                CHECK(Ntcip::DecodeTime(t).to_seconds() == r.whole_seconds);
            } else {
                CHECK_THROWS_AS(Ntcip::DecodeTime(t), const std::range_error&);
            }
        }
    }

    SECTION("contexts map one to one") {
        using Ntcip::BridgeContext;
        const std::pair<BridgeContext, Ntcip::Info_Context> pairs[] = {
            {BridgeContext::native, Ntcip::Info_Context_native},
            {BridgeContext::local, Ntcip::Info_Context_local},
            {BridgeContext::remote, Ntcip::Info_Context_remote},
        };
        for (const auto& p : pairs) {
            CHECK(Ntcip::EncodeContext(p.first) == p.second);
            CHECK(Ntcip::DecodeContext(p.second) == p.first);
        }
        // Values outside the enumerations throw with these messages.
        CHECK_THROWS_WITH(Ntcip::EncodeContext(static_cast<BridgeContext>(3)),
                          "BridgeContext not implemented");
        CHECK_THROWS_WITH(Ntcip::DecodeContext(static_cast<Ntcip::Info_Context>(3)),
                          "Info_Context not implemented");
    }

    SECTION("the client's name") {
        Ntcip::Request request;
        // A request with no info, or with info but no clientname, gives an empty name.
        CHECK(Ntcip::DecodeClient(request) == "");
        request.mutable_info()->set_context(Ntcip::Info_Context_local);
        CHECK(Ntcip::DecodeClient(request) == "");
        request.mutable_info()->set_clientname("central");
        CHECK(Ntcip::DecodeClient(request) == "central");
    }

    SECTION("time stamps") {
        const auto stamp = Ntcip::buildTimestamp();
        // A freshly built stamp reads zero.
        CHECK(stamp->utc() == 0);
        CHECK(stamp->client_uptime() == 0);
        stamp->set(1, 2, 3);
        CHECK(stamp->utc() == 1);
        CHECK(stamp->local() == 2);
        CHECK(stamp->server_uptime() == 3);
        stamp->set_client_uptime(ostra::Milliseconds(2999));
        // Client uptime is kept in whole seconds: 2999 ms truncates to 2, and -2999 ms to -2.
        CHECK(stamp->client_uptime() == 2);
        stamp->set_client_uptime(-ostra::Milliseconds(2999));
        CHECK(stamp->client_uptime() == -2);
    }
}
