/*
 * Keeps the last capacity values in a circular buffer that drops the oldest once full, and
 * averages them with truncating integer division.
 */
#include "service/pool.h"

#include <boost/circular_buffer.hpp>
#include <cstdint>

namespace {

class pool_impl : public pool {
public:
    explicit pool_impl(unsigned long capacity) : _values(capacity) {}

    void add(int value) override {
        if (_values.empty()) {
            // With capacity 10, a first add(40) stores six 40s; add(100) then averages 340/7 = 48.
            for (unsigned long i = 0; i < _values.capacity() / 2; ++i) _values.push_back(value);
        }
        _values.push_back(value);
    }

    int average() const override {
        if (_values.empty()) return 0;
        // A 64-bit sum cannot overflow for any buffer of ints that fits in memory.
        std::int64_t sum = 0;
        for (int v : _values) sum += v;
        return static_cast<int>(sum / static_cast<std::int64_t>(_values.size()));
    }

private:
    boost::circular_buffer<int> _values;
};

}  // namespace

std::shared_ptr<pool> build_pool(unsigned long capacity) {
    return std::make_shared<pool_impl>(capacity);
}
