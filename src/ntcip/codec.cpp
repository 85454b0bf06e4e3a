/*
 * Converts between the in-process NTCIP values (obj_t with its Arcs object identifier, Duration,
 * Where, Changes) and the message types Binding, Identifier, DurationOfTime, WhereExpression and
 * ObserveRequest. It also provides OID comparison and lookups over obj_list, and a TimeStamp that
 * other threads can read. EncodeBinding throws on an object type it does not know, and
 * TryEncodeBinding turns any throw into a result code. The decoders write only the fields a
 * message carries, and the lookups throw std::logic_error when nothing matches.
 */
#include <ntcip/codec.h>
#include <ostra/log.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace Ntcip {

namespace {

const char* const kNoMatch = "no object matching oid found in the container";

// Pads the column's arcs with zeros, or cuts them, to exactly column_length arcs. For example,
// arcs {1,3,6} with length 4 give {1,3,6,0}.
Arcs column_arcs(const TableOid& column) {
    Arcs arcs = column.arcs;
    arcs.resize(column.column_length, 0);
    return arcs;
}

// Returns a reference into `list` to the first match. It stays valid only while the list is not
// resized.
template <typename List, typename Pred>
auto& find_or_throw(List& list, Pred pred) {
    const auto it = std::find_if(list.begin(), list.end(), pred);
    if (it == list.end()) throw std::logic_error(kNoMatch);
    return *it;
}

}  // namespace

// The oid is preferred to the name, and with neither set the id is left empty. The id is written
// before the type check, so an unknown type throws with the binding already partly filled.
void EncodeBinding(const obj_t& object, Binding* binding) {
    Identifier* id = binding->mutable_id();
    if (!object.oid.empty()) {
        EncodeOid(object.oid, id);
    } else if (!object.name.empty()) {
        id->set_name(object.name);
    }
    switch (object.type) {
        case 0:
            binding->set_i(object.int32_value);
            break;
        case 1:
            binding->set_s(object.text);
            break;
        case 2:
            EncodeVector(object.bytes, binding);
            break;
        case 3:
            binding->set_i64(object.int64_value);
            break;
        // Type 4 carries no value; only the id, flags and last_modified are sent.
        case 4:
            break;
        default:
            throw QorPlr::MethodNotAllowed;
    }
    // The flags are sent only when exactly 1. last_modified is copied in every case.
    if (object.silent == 1) binding->set_silence(skipNotify);
    if (object.time == 1) binding->set_time(updateTime);
    binding->set_last_modified(object.last_modified);
}

// Any exception that is not a QorPlr::Result keeps the 500 result. The log call sits in its own
// try block so that a throw from logging cannot escape this noexcept function.
QorPlr::Result TryEncodeBinding(const obj_t& object, Binding* binding) noexcept {
    // Anything but the type check failing is an allocation failure: an internal error.
    QorPlr::Result result = static_cast<QorPlr::Result>(500);
    try {
        EncodeBinding(object, binding);
        return QorPlr::Ok;
    } catch (QorPlr::Result thrown) {
        result = thrown;
    } catch (...) {
    }
    try {
        ostra::log_warn({}, "cannot encode NTCIP object of type ", std::to_string(object.type));
    } catch (...) {
    }
    return result;
}

// The value fields are checked in the order i, s, v, i64, and the first one present wins. With
// none present, object.type and the value fields keep what they held. The oid is decoded when
// either the string form or the octet list is present.
void DecodeBinding(const Binding& binding, obj_t& object) {
    const Identifier& id = binding.id();
    if (id.has_oid() || id.octet_size() > 0) object.oid = DecodeOid(id);
    if (id.has_name()) object.name = id.name();

    if (binding.has_i()) {
        object.type = 0;
        object.int32_value = binding.i();
    } else if (binding.has_s()) {
        object.text = binding.s();
        object.type = 1;
    } else if (binding.has_v()) {
        object.bytes = DecodeVector(binding);
        object.type = 2;
    } else if (binding.has_i64()) {
        object.type = 3;
        object.int64_value = binding.i64();
    }
    object.last_modified = binding.last_modified();
}

// Clears earlier octets, so encoding twice into one Identifier replaces the OID rather than
// extending it.
void EncodeOid(Arcs arcs, Identifier* id) {
    auto* octets = id->mutable_octet();
    octets->Clear();
    octets->Reserve(static_cast<int>(arcs.size()));
    for (const auto arc : arcs) octets->Add(arc);
}

// A non-empty octet list takes precedence over the string form.
Arcs DecodeOid(const Identifier& id) {
    if (id.octet_size() > 0) return Arcs(id.octet().begin(), id.octet().end());
    Arcs arcs;
    ConvertStringToOid(id.oid(), arcs);
    return arcs;
}

// Each signed byte keeps its bit pattern, for example -1 becomes 0xFF, and DecodeVector reverses
// this exactly.
void EncodeVector(const SignedBytes& bytes, Binding* binding) {
    std::string* v = binding->mutable_v();
    v->clear();
    v->reserve(bytes.size());
    for (const auto b : bytes) v->push_back(static_cast<char>(b));
}

SignedBytes DecodeVector(const Binding& binding) {
    const std::string& v = binding.v();
    SignedBytes bytes;
    bytes.reserve(v.size());
    for (const char c : v) bytes.push_back(static_cast<std::int8_t>(c));
    return bytes;
}

// For a concept value other than the infinities, the message is left untouched.
void EncodeTime(ostra::Duration duration, DurationOfTime* time) {
    if (duration.is_positive_infinity()) {
        time->set_positiveinfinity(true);
        return;
    }
    if (duration.is_negative_infinity()) {
        time->set_negativeinfinity(true);
        return;
    }
    if (duration.is_concept()) return;  // not initialised
    // The sign goes on the first part that is not 0 and the later parts count on from it, as
    // DecodeTime reads them: -90 minutes is (-1, 30, 0, 0). Negative parts all round, as the
    // Duration gives them, would be refused on the way back.
    const std::int64_t count = duration.to_nanoseconds();
    // The magnitude is taken in unsigned arithmetic so that the most negative int64 count is not
    // negated out of range.
    const std::uint64_t size =
        count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    const auto per = [](std::int64_t unit) { return static_cast<std::uint64_t>(unit); };
    // The largest magnitude, about 9.22e18 ns, is about 2562047 hours, so the int32 cast on hours
    // cannot overflow. Further examples: -45 s gives (0, 0, -45, 0) and -1.5 s gives (0, 0, -1,
    // 500000000).
    auto hours = static_cast<std::int64_t>(size / per(ostra::NanosecondsPerHour));
    auto minutes = static_cast<std::int64_t>(size / per(ostra::NanosecondsPerMinute) % 60);
    auto seconds = static_cast<std::int64_t>(size / per(ostra::NanosecondsPerSecond) % 60);
    auto nanoseconds = static_cast<std::int64_t>(size % per(ostra::NanosecondsPerSecond));
    if (count < 0) {
        if (hours != 0)
            hours = -hours;
        else if (minutes != 0)
            minutes = -minutes;
        else if (seconds != 0)
            seconds = -seconds;
        else
            nanoseconds = -nanoseconds;
    }
    time->set_hours(static_cast<std::int32_t>(hours));
    time->set_minutes(static_cast<std::int32_t>(minutes));
    time->set_seconds(seconds);
    time->set_nanoseconds(nanoseconds);
}

ostra::Duration DecodeTime(const DurationOfTime& time) {
    // Positive infinity is checked first, so a message with both flags set decodes as positive
    // infinity.
    if (time.has_positiveinfinity() && time.positiveinfinity())
        return ostra::Duration(ostra::TimeConcept::PositiveInfinity);
    if (time.has_negativeinfinity() && time.negativeinfinity())
        return ostra::Duration(ostra::TimeConcept::NegativeInfinity);
    // The fields come from a peer: a span beyond 64-bit nanoseconds throws std::range_error.
    return ostra::Duration(time.hours(), time.minutes(), time.seconds(), time.nanoseconds());
}

// A value outside the three enumerators, reachable through a cast, falls out of the switch and
// throws.
Info_Context EncodeContext(BridgeContext context) {
    switch (context) {
        case BridgeContext::native:
            return Info_Context_native;
        case BridgeContext::local:
            return Info_Context_local;
        case BridgeContext::remote:
            return Info_Context_remote;
    }
    throw std::logic_error("BridgeContext not implemented");
}

BridgeContext DecodeContext(Info_Context context) {
    switch (context) {
        case Info_Context_native:
            return BridgeContext::native;
        case Info_Context_local:
            return BridgeContext::local;
        case Info_Context_remote:
            return BridgeContext::remote;
    }
    throw std::logic_error("Info_Context not implemented");
}

// Conditions and operators are appended to whatever the expression already holds. An op outside 0
// to 3 leaves the condition's op unset. Operators other than 0 and 1 are dropped, so the
// expression may carry fewer ops than `where` has.
void EncodeWhere(const Where& where, WhereExpression* expression) {
    for (const auto& condition : where.conditions) {
        Condition* encoded = expression->add_condition();
        EncodeBinding(condition.lhs, encoded->mutable_lhs());
        if (condition.op >= 0 && condition.op <= 3)
            encoded->set_op(static_cast<Operator>(condition.op));
        EncodeBinding(condition.rhs, encoded->mutable_rhs());
    }
    for (const int op : where.operators) {
        if (op == 0) expression->add_op(logicalAnd);
        if (op == 1) expression->add_op(logicalOr);
    }
    if (where.older_than) expression->set_older_than(*where.older_than);
}

// All checks come before `changes` is touched, so a refused report leaves it as it was. For
// example, 3 bindings with 3 current values and 2 infos returns false. Every change gets the
// report's single utc_timestamp, and a missing per-change sign falls back to default_sign.
bool DecodeObservedChanges(const ObserveRequest* report, int default_sign, Changes& changes) {
    const int count = report->binding_size();
    if (report->current_size() != count) return false;
    // Every change names its client; a report short of them is refused whole.
    if (report->info_size() < count) return false;

    changes.changes.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Change& change = changes.changes[static_cast<std::size_t>(i)];
        DecodeBinding(report->current(i), change.current);
        DecodeBinding(report->binding(i), change.binding);
        change.sign = report->sign_size() > i ? report->sign(i) : default_sign;
        change.utc_timestamp = report->utc_timestamp();
        const Info& info = report->info(i);
        change.client_name = info.clientname();
        change.context = DecodeContext(info.context());
    }
    // The timestamp is updated only when the caller attached one.
    if (changes.timestamp)
        changes.timestamp->set(report->utc_timestamp(), report->local_timestamp(),
                               report->uptime_timestamp());
    return true;
}

// An empty string when the request carries no client name.
std::string DecodeClient(const Request& request) {
    if (request.has_info() && request.info().has_clientname()) return request.info().clientname();
    return {};
}

// Compares positions below `count`, from the last one down. A position beyond both lists counts as
// equal, and one beyond only one list is a mismatch. For example, {1,2} against {1,2,0} differs at
// count 3 and matches at count 2.
bool is_same_oid(const Arcs& a, const Arcs& b, std::size_t count) {
    for (std::size_t k = count; k-- > 0;) {
        const bool in_a = k < a.size();
        const bool in_b = k < b.size();
        if (!in_a && !in_b) continue;
        if (in_a != in_b) return false;
        if (a[k] != b[k]) return false;
    }
    return true;
}

// An empty prefix matches every oid, including an empty one.
bool is_match(const Arcs& oid, const Arcs& prefix) {
    const std::size_t n = prefix.size();
    if (oid.size() < n) return false;
    for (std::size_t k = n; k-- > 0;) {
        if (oid[k] != prefix[k]) return false;
    }
    return true;
}

bool is_match(const obj_t& object, const Arcs& prefix) { return is_match(object.oid, prefix); }

bool is_match(const Change& change, const Arcs& prefix) {
    return is_match(change.binding.oid, prefix);
}

// The oid must have at least column_length arcs, and its first column_length arcs must equal the
// padded column arcs. For example, column {1,3,6} with length 4 matches {1,3,6,0,5} but not
// {1,3,6,2}.
bool is_match(const Arcs& oid, const TableOid& column) {
    return is_same_oid(oid, column_arcs(column), column.column_length);
}

bool is_match(const obj_t& object, const TableOid& column) { return is_match(object.oid, column); }

bool is_match(const Change& change, const TableOid& column) {
    return is_match(change.binding.oid, column);
}

// Objects of equal type 4, or of any unlisted type, always compare equal on value.
bool is_value_match(const obj_t& a, const obj_t& b) {
    if (a.type != b.type) return false;
    switch (a.type) {
        case 0:
            return a.int32_value == b.int32_value;
        case 1:
            return a.text == b.text;
        case 2:
            return a.bytes == b.bytes;
        case 3:
            return a.int64_value == b.int64_value;
        default:
            return true;
    }
}

bool is_equal(const obj_t& a, const obj_t& b) { return a.oid == b.oid && is_value_match(a, b); }

// Order matters: the same objects in another order are not equal.
bool is_equal(const obj_list& a, const obj_list& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!is_equal(a[i], b[i])) return false;
    }
    return true;
}

// Needs exact oid equality; the first match in list order is returned.
const obj_t& get(const Arcs& oid, const obj_list& list) {
    return find_or_throw(list, [&](const obj_t& o) { return o.oid == oid; });
}

// The first object whose oid falls under the column is returned.
const obj_t& get(const TableOid& column, const obj_list& list) {
    return find_or_throw(list, [&](const obj_t& o) { return is_match(o.oid, column); });
}

obj_t& mutable_get(const Arcs& oid, obj_list& list) {
    return find_or_throw(list, [&](const obj_t& o) { return o.oid == oid; });
}

obj_t& mutable_get(const TableOid& column, obj_list& list) {
    return find_or_throw(list, [&](const obj_t& o) { return is_match(o.oid, column); });
}

obj_t obj64(const Arcs& oid, const std::int64_t& value) {
    obj_t object;
    object.type = 3;
    object.oid = oid;
    object.int64_value = value;
    return object;
}

obj_list obj1(const obj_t&& object) { return obj_list{object}; }

obj_t&& silent(obj_t&& object) {
    // Marks the object so EncodeBinding sets skipNotify, and hands back the same object.
    object.silent = 1;
    return std::move(object);
}

void silent(obj_list& list) {
    for (auto& object : list) object.silent = 1;
}

// Appends an object with only its oid set and every other field at its default.
obj_list& operator<<(obj_list& list, Arcs oid) {
    obj_t object;
    object.oid = std::move(oid);
    list.push_back(std::move(object));
    return list;
}

obj_list& operator<<(obj_list& list, const obj_t& object) {
    list.push_back(object);
    return list;
}

obj_list& operator<<(obj_list& list, obj_t&& object) {
    list.push_back(std::move(object));
    return list;
}

// Each field is its own atomic, so readers on other threads need no lock.
void TimeStamp::set(int utc, int local, int server_uptime) {
    utc_.store(utc);
    local_.store(local);
    server_uptime_.store(server_uptime);
}

void TimeStamp::set_client_uptime(ostra::Duration uptime) {
    // The uptime is truncated to whole seconds and then narrowed to 32 bits.
    client_uptime_.store(static_cast<std::int32_t>(uptime.to_seconds()));
}

int TimeStamp::utc() const { return utc_.load(); }

int TimeStamp::local() const { return local_.load(); }

int TimeStamp::server_uptime() const { return server_uptime_.load(); }

int TimeStamp::client_uptime() const { return client_uptime_.load(); }

// Returned as shared ownership behind the ITimeStamp interface.
std::shared_ptr<ITimeStamp> buildTimestamp() { return std::make_shared<TimeStamp>(); }

}  // namespace Ntcip
