/*
 * Tests the averaging pool that build_pool creates: the first value counts several times over, as
 * if it filled half the capacity, later values are added, and once the capacity is reached the
 * oldest values are dropped first. The average truncates toward an integer and must not overflow
 * while summing extreme ints.
 */
#include <service/pool.h>

#include <catch.hpp>
#include <climits>
#include <stdexcept>
#include <vector>

TEST_CASE("pool averages with its first value counted as half the capacity", "[pool]") {
    struct Row {
        unsigned long capacity;
        std::vector<int> values;
        int expected;
    };
    // For capacity 4 with 10 and 20, the sum is 10+10+10+20 = 50, and 50/4 = 12.5 is kept as 12.
    // Capacity 0 keeps nothing, and capacity 1 keeps only the last value.
    const std::vector<Row> rows = {
        {400, {}, 0},
        {400, {50}, 50},
        {1, {7, 9, 3}, 3},
        {0, {7, 9}, 0},
        {4, {10, 20}, 12},          // 10, 10, 10, 20
        {4, {10, 20, 30, 40}, 25},  // two copies of the first dropped: 10, 20, 30, 40
    };
    for (const auto& row : rows) {
        auto p = build_pool(row.capacity);
        for (int v : row.values) p->add(v);
        CAPTURE(row.capacity);
        CAPTURE(row.values.size());
        CHECK(p->average() == row.expected);
    }
}

TEST_CASE("pool of 400: 50 then 199 values of 100 averages to 74, then drops the oldest",
          "[pool]") {
    auto p = build_pool(400);
    p->add(50);
    for (int i = 0; i < 199; ++i) p->add(100);
    CHECK(p->average() == 74);
    // Another 201 values push out every remaining copy of 50, so only values of 100 are left.
    for (int i = 0; i < 201; ++i) p->add(100);
    CHECK(p->average() == 100);
}

TEST_CASE("pool sums without overflow", "[pool]") {
    auto p = build_pool(4);
    // Four INT_MAX values sum past the int range, so an exact INT_MAX average shows the sum is
    // kept in a wider type; two INT_MIN values test the negative end.
    for (int i = 0; i < 4; ++i) p->add(INT_MAX);
    CHECK(p->average() == INT_MAX);
    auto q = build_pool(2);
    q->add(INT_MIN);
    q->add(INT_MIN);
    CHECK(q->average() == INT_MIN);
}

TEST_CASE("pool refuses a capacity the buffer cannot address", "[pool]") {
    // ~0ul is the largest unsigned long; the pool must throw std::length_error instead of trying
    // to allocate that much.
    CHECK_THROWS_AS(build_pool(~0ul), const std::length_error&);
}
