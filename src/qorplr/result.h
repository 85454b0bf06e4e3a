#pragma once

#include <cstdint>

namespace QorPlr {

// Result codes numbered like HTTP status codes. The type is fixed at 32 bits
// so that any code, named here or not, is a valid value.
enum Result : std::int32_t {
    Ok = 200,
    Done = 250,
    MethodNotAllowed = 405,
    RangeNotSatisfiable = 416,
};

// 200 and 250 are the only codes that mean success.
inline constexpr bool Succeeded(Result result) noexcept { return result == Ok || result == Done; }

inline constexpr bool Failed(Result result) noexcept { return !Succeeded(result); }

}  // namespace QorPlr
