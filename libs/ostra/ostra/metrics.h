#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ostra {

// v is scaled as v * numerator / denominator; a zero in either place means no scaling.
template <class T>
struct Rational {
    T numerator = 0;
    T denominator = 0;
    bool scales() const { return numerator != 0 && denominator != 0; }
};

class Counter {
public:
    virtual ~Counter() = default;
    virtual std::string to_string() const = 0;
    virtual std::int64_t etag() const = 0;
    virtual std::string name() const = 0;
    virtual void clear() = 0;
    virtual std::int64_t to_int() const = 0;
};

template <class T>
class CounterT : public Counter {
public:
    virtual T get() const = 0;
    virtual void set(T value) = 0;
};

class Counter64 : public CounterT<long> {
public:
    virtual long inc() = 0;
    virtual long dec() = 0;
};

class Counter64Impl : public Counter64 {
public:
    Counter64Impl(const std::string& name, const Rational<int>& scale, const std::string& units);
    std::string to_string() const override;
    std::int64_t etag() const override;
    std::string name() const override;
    void clear() override;
    std::int64_t to_int() const override;
    long get() const override;
    void set(long value) override;
    long inc() override;
    long dec() override;

private:
    std::atomic<long> value_{0};
    const std::string name_;
    const std::string units_;
    const Rational<int> scale_;
};

// The last capacity() samples in a ring, their mean, a moving average and a text graph.
class Histogram : public Counter {
public:
    virtual void record(long sample) = 0;
    virtual double average() const = 0;
    virtual double moving_average() const = 0;
    virtual long declared_min() const = 0;
    virtual long declared_max() const = 0;
    virtual std::uint32_t total() const = 0;
    virtual std::uint32_t size() const = 0;
    virtual std::uint32_t capacity() const = 0;
    virtual std::string to_graph() const = 0;
};

// record takes no lock: ring positions are claimed with compare-and-swap, so concurrent
// callers stay inside the ring; slots and the moving average are atomics.
class HistogramImpl : public Histogram {
public:
    HistogramImpl(const std::string& name, long min, long max, std::uint32_t capacity);
    std::string to_string() const override;
    std::int64_t etag() const override;
    std::string name() const override;
    void clear() override;
    std::int64_t to_int() const override;
    void record(long sample) override;
    double average() const override;
    double moving_average() const override;
    long declared_min() const override;
    long declared_max() const override;
    std::uint32_t total() const override;
    std::uint32_t size() const override;
    std::uint32_t capacity() const override;
    std::string to_graph() const override;

private:
    std::atomic<std::uint32_t> size_{0};
    std::atomic<std::uint32_t> next_{0};
    std::atomic<std::uint32_t> total_{0};
    std::atomic<double> moving_average_{0.0};
    const std::string name_;
    const long min_;
    const long max_;
    const std::uint32_t capacity_;
    std::shared_ptr<long> samples_;
};

namespace ostra_internal {
// Toward zero, clamped to the 64-bit range; not-a-number gives 0.
std::int64_t truncate_to_int64(double value);
// Wraps like the counters themselves instead of overflowing.
long wrapping_multiply(long a, long b);
}  // namespace ostra_internal

// b0 to b50 of the graph for a declared minimum and maximum.
std::vector<std::int64_t> histogram_boundaries(long declared_min, long declared_max);

std::shared_ptr<Counter64> make_counter(const std::string& name, const Rational<int>& scale,
                                        const std::string& units);
// A capacity of 0 becomes 1.
std::shared_ptr<Histogram> make_histogram(const std::string& name, long min, long max,
                                          std::uint32_t capacity);

}  // namespace ostra
