#pragma once

#include <ntcip/oid.h>
#include <ntcip/value_utils.h>
#include <ostra/duration.h>
#include <qorplr/result.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ntcip.pb.h"

// Codec between object values in memory and the bindings exchanged with the
// local NTCIP service, plus operations on lists of values.
namespace Ntcip {

// One object value. Only the field that `type` selects holds the value.
struct obj_t {
    int type = 4;  // 0 int32_value, 1 text, 2 bytes, 3 int64_value, 4 no value
    Arcs oid;
    std::int32_t int32_value = 0;
    std::int64_t int64_value = 0;
    std::string text;
    SignedBytes bytes;
    std::string name;
    int silent = 0;  // 1: write without notifying observers
    int time = 0;    // 1: write updates the object's modification time
    std::int64_t last_modified = 0;
};

using obj_list = std::vector<obj_t>;

enum class BridgeContext : int { native = 0, local = 1, remote = 2 };

class ITimeStamp {
public:
    virtual ~ITimeStamp() = default;
    virtual void set(int utc, int local, int server_uptime) = 0;
    virtual void set_client_uptime(ostra::Duration uptime) = 0;
    virtual int utc() const = 0;
    virtual int local() const = 0;
    virtual int server_uptime() const = 0;
    virtual int client_uptime() const = 0;
};

// Each value is its own atomic: readers may see a set() half applied.
class TimeStamp : public ITimeStamp {
public:
    void set(int utc, int local, int server_uptime) override;
    void set_client_uptime(ostra::Duration uptime) override;
    int utc() const override;
    int local() const override;
    int server_uptime() const override;
    int client_uptime() const override;

private:
    std::atomic<std::int32_t> utc_{0};
    std::atomic<std::int32_t> local_{0};
    std::atomic<std::int32_t> server_uptime_{0};
    std::atomic<std::int32_t> client_uptime_{0};
};

std::shared_ptr<ITimeStamp> buildTimestamp();

struct Change {
    obj_t current;
    obj_t binding;
    std::int32_t sign = 0;
    std::int32_t utc_timestamp = 0;
    std::string client_name;
    BridgeContext context = BridgeContext::native;
};

struct Changes {
    std::vector<Change> changes;
    std::shared_ptr<ITimeStamp> timestamp;
};

struct WhereCondition {
    obj_t lhs;
    int op = 0;  // 0 equal, 1 differ, 2 less, 3 any
    obj_t rhs;
};

struct Where {
    std::vector<WhereCondition> conditions;
    std::vector<int> operators;  // 0 and, 1 or
    std::optional<std::int64_t> older_than;
};

// Throws QorPlr::Result 405 for a type outside 0 to 4, after writing the identifier.
void EncodeBinding(const obj_t& object, Binding* binding);
// The same, for callers that hand on values they did not build: 200, or the
// code EncodeBinding would throw.
QorPlr::Result TryEncodeBinding(const obj_t& object, Binding* binding) noexcept;
void DecodeBinding(const Binding& binding, obj_t& object);

void EncodeOid(Arcs arcs, Identifier* id);
Arcs DecodeOid(const Identifier& id);
void EncodeVector(const SignedBytes& bytes, Binding* binding);
SignedBytes DecodeVector(const Binding& binding);

void EncodeTime(ostra::Duration duration, DurationOfTime* time);
// Throws std::runtime_error for fields of mixed signs, and std::range_error (one
// of those) for a span beyond 64-bit nanoseconds.
ostra::Duration DecodeTime(const DurationOfTime& time);

// Both throw std::logic_error for a value outside native, local and remote.
Info_Context EncodeContext(BridgeContext context);
BridgeContext DecodeContext(Info_Context context);

void EncodeWhere(const Where& where, WhereExpression* expression);

// False, changing nothing, when the report's lists do not line up.
bool DecodeObservedChanges(const ObserveRequest* report, int default_sign, Changes& changes);
std::string DecodeClient(const Request& request);

bool is_same_oid(const Arcs& a, const Arcs& b, std::size_t count);

// True when the identifier begins with the prefix (or the table column).
bool is_match(const Arcs& oid, const Arcs& prefix);
bool is_match(const obj_t& object, const Arcs& prefix);
bool is_match(const Change& change, const Arcs& prefix);
bool is_match(const Arcs& oid, const TableOid& column);
bool is_match(const obj_t& object, const TableOid& column);
bool is_match(const Change& change, const TableOid& column);

bool is_value_match(const obj_t& a, const obj_t& b);
bool is_equal(const obj_t& a, const obj_t& b);
bool is_equal(const obj_list& a, const obj_list& b);

// Throw std::logic_error when nothing matches.
const obj_t& get(const Arcs& oid, const obj_list& list);
const obj_t& get(const TableOid& column, const obj_list& list);
obj_t& mutable_get(const Arcs& oid, obj_list& list);
obj_t& mutable_get(const TableOid& column, obj_list& list);

obj_t obj64(const Arcs& oid, const std::int64_t& value);
obj_list obj1(const obj_t&& object);
obj_t&& silent(obj_t&& object);
void silent(obj_list& list);

obj_list& operator<<(obj_list& list, Arcs oid);
obj_list& operator<<(obj_list& list, const obj_t& object);
obj_list& operator<<(obj_list& list, obj_t&& object);

}  // namespace Ntcip
