#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <type_traits>

namespace ostra {

// Uniform values over the inclusive range [min, max]; not for cryptographic use.
template <typename T>
class RandomNumberGenerator {
    static_assert(std::is_arithmetic<T>::value, "RandomNumberGenerator needs an arithmetic type");

    // The standard distributions are not defined for 8-bit or 16-bit types, so draw in a wider one.
    using Draw = typename std::conditional<
        std::is_integral<T>::value,
        typename std::conditional<std::is_signed<T>::value, long long, unsigned long long>::type,
        T>::type;
    using Distribution =
        typename std::conditional<std::is_integral<T>::value, std::uniform_int_distribution<Draw>,
                                  std::uniform_real_distribution<Draw>>::type;

public:
    RandomNumberGenerator(T min, T max)
        : distribution_(static_cast<Draw>(min), static_cast<Draw>(max)),
          engine_(static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch() /
                                             std::chrono::nanoseconds(1))) {}

    T operator()() { return static_cast<T>(distribution_(engine_)); }

private:
    Distribution distribution_;
    std::mt19937 engine_;
};

}  // namespace ostra
