/*
 * Tests ostra's metrics. Counters keep a raw integer and print it through a scale and units.
 * Histograms keep the newest samples in a fixed-size ring while counting every sample recorded,
 * and draw text graphs over logarithmic bucket boundaries. The helpers rebuild single graph lines
 * so the expected graph can be assembled row by row. The last case drives one histogram from
 * several threads and checks that size and totals stay consistent.
 */
#include <ostra/metrics.h>

#include <atomic>
#include <catch.hpp>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace ostra;

namespace {

// One bar line of a graph whose labels are `width` characters wide.
std::string bar_line(const std::string& label, int width, int dashes, int count,
                     const char* share) {
    // The label is padded to the column width, then the dashes closed by '|' are padded to 73
    // columns. For example, 36 dashes plus '|' take 37 columns and leave 36 spaces before "  (2 =
    // 50.0%)".
    std::string line = label + std::string(static_cast<size_t>(width) - label.size(), ' ') + "  ";
    std::string bar = std::string(static_cast<size_t>(dashes), '-') + "|";
    line += bar + std::string(73 - bar.size(), ' ');
    return line + "  (" + std::to_string(count) + " = " + share + "%)\n";
}

// A run of empty buckets becomes one line: the padded label, three spaces and an ellipsis.
std::string gap_line(const std::string& label, int width) {
    return label + std::string(static_cast<size_t>(width) - label.size(), ' ') + "   ...\n";
}

}  // namespace

TEST_CASE("counter text is the scaled value truncated, then the units", "[metrics][counter]") {
    // The value is multiplied by numerator/denominator and truncated toward zero: 2500 * 1/1000 =
    // 2.5 prints 2, 5 * 3/2 = 7.5 prints 7, and -5 * 1/2 = -2.5 prints -2. A zero on either side
    // of the scale leaves the value unscaled.
    struct Row {
        Rational<int> scale;
        const char* units;
        long value;
        const char* text;
    } rows[] = {
        {{0, 0}, "ms", 5, "5ms"},
        {{0, 0}, "", 5, "5"},
        {{0, 1000}, "ms", 5, "5ms"},
        {{1, 0}, "", 5, "5"},
        {{1, 1000}, "ms", 2500, "2ms"},
        {{3, 2}, "", 5, "7"},
        {{1, 2}, "", -5, "-2"},
        {{1, 1000}, "s", 1500, "1s"},
        {{2, 1}, "", std::numeric_limits<long>::max(), "-2"},  // wraps like the counter itself
    };
    for (const auto& row : rows) {
        CAPTURE(row.text);
        auto counter = make_counter("c", row.scale, row.units);
        counter->set(row.value);
        CHECK(counter->to_string() == row.text);
        // In every row, to_int returns the value as set, ignoring scale and units.
        CHECK(counter->to_int() == row.value);
    }
}

TEST_CASE("counter counts up and down and clears", "[metrics][counter]") {
    auto counter = make_counter("requests", {0, 0}, "");
    CHECK(counter->name() == "requests");
    // inc and dec return the new value; etag follows the value and returns to zero with clear.
    CHECK(counter->inc() == 1);
    CHECK(counter->dec() == 0);
    counter->set(42);
    CHECK(counter->etag() == 42);
    counter->clear();
    CHECK(counter->get() == 0);
    CHECK(counter->etag() == 0);

    // Four threads each add 1000, and the exact total of 4000 holds only if every increment is
    // atomic.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) counter->inc();
        });
    for (auto& thread : threads) thread.join();
    CHECK(counter->get() == 4000);
}

TEST_CASE("histogram ring keeps the last samples", "[metrics][histogram]") {
    auto h = make_histogram("h", 1, 1000, 3);
    // With capacity 3, the fourth sample overwrites the oldest, so the ring holds 4, 2, 3 while
    // total counts all four.
    for (long sample : {1L, 2L, 3L, 4L}) h->record(sample);
    CHECK(h->size() == 3);
    CHECK(h->total() == 4);
    CHECK(h->capacity() == 3);
    CHECK(h->average() == Approx(3.0));  // 4, 2, 3
    CHECK(h->moving_average() == Approx(8.0 / 3.0));
    CHECK(h->to_int() == 3);
    CHECK(h->etag() == 3);
    // Shows the ring's average to one decimal and the number of samples ever recorded, not the
    // ring size.
    CHECK(h->to_string() == "3.0 (4 samples)");
    std::string graph = h->to_graph();
    CHECK(graph.rfind("Histogram: h, 3 samples (of 4 recorded), average = 3.00\n", 0) == 0);
    // The overwritten sample 1 no longer counts: bucket 2 holds [1, 2).
    CHECK(graph.find("\n2  ") == std::string::npos);

    SECTION("negative samples are dropped") {
        // A negative sample is neither stored nor counted.
        h->record(-1);
        CHECK(h->size() == 3);
        CHECK(h->total() == 4);
    }

    SECTION("clear starts over") {
        h->clear();
        CHECK(h->size() == 0);
        CHECK(h->total() == 0);
        // An empty ring averages to 0, and after one sample both averages equal that sample.
        CHECK(h->average() == 0.0);
        CHECK(h->moving_average() == 0.0);
        h->record(6);
        CHECK(h->average() == Approx(6.0));
        CHECK(h->moving_average() == Approx(6.0));
    }

    SECTION("capacity 0 becomes 1 and every sample replaces the last") {
        // Capacity 0 is raised to 1; total counts both samples, while average sees only the last.
        auto single = make_histogram("one", 1, 10, 0);
        CHECK(single->capacity() == 1);
        single->record(5);
        single->record(9);
        CHECK(single->size() == 1);
        CHECK(single->total() == 2);
        CHECK(single->average() == Approx(9.0));
        CHECK(single->to_string() == "9.0 (2 samples)");
    }
}

TEST_CASE("histogram bucket boundaries grow logarithmically by at least one",
          "[metrics][histogram]") {
    // Index 0 is 0, index 1 the minimum, index 49 the maximum, and the final entry is the int64
    // maximum, the top of the last bucket. Steps grow by a factor but by at least one, so 1 to 12
    // get one value each before the gaps widen.
    const std::vector<std::int64_t> expected = {
        0,   1,    2,
        3,   4,    5,
        6,   7,    8,
        9,   10,   11,
        12,  14,   16,
        18,  20,   23,
        26,  29,   33,
        37,  42,   47,
        53,  60,   67,
        75,  84,   95,
        107, 120,  135,
        152, 171,  192,
        216, 243,  273,
        307, 345,  388,
        437, 492,  554,
        623, 701,  789,
        888, 1000, std::numeric_limits<std::int64_t>::max()};
    CHECK(histogram_boundaries(1, 1000) == expected);

    // With minimum 0 the first two entries are both 0; after that the entries rise strictly and
    // still reach the maximum at index 49.
    auto from_zero = histogram_boundaries(0, 1000);
    const std::vector<std::int64_t> first_four(from_zero.begin(), from_zero.begin() + 4);
    CHECK(first_four == std::vector<std::int64_t>({0, 0, 1, 2}));
    for (size_t j = 2; j < from_zero.size(); ++j) CHECK(from_zero[j] > from_zero[j - 1]);
    CHECK(from_zero[49] == 1000);

    // A minimum at the top of the range stops growing instead of overflowing.
    const long top = std::numeric_limits<long>::max();
    // Near the top, boundaries stop at the maximum instead of wrapping, so they may repeat but
    // never fall.
    auto at_top = histogram_boundaries(top - 3, top);
    CHECK(at_top[1] == top - 3);
    CHECK(at_top[4] == top);
    CHECK(at_top[49] == top);
    for (size_t j = 2; j < at_top.size(); ++j) CHECK(at_top[j] >= at_top[j - 1]);
    auto near_top = make_histogram("top", top - 3, top, 2);
    // 5 is far below this minimum, yet it still appears as the only sample with the full share.
    near_top->record(5);
    CHECK(near_top->to_graph().find("(1 = 100.0%)") != std::string::npos);
}

TEST_CASE("histogram graph shows bars, gaps and shares", "[metrics][histogram]") {
    auto h = make_histogram("latency", 1, 1000, 10);
    // Samples 5, 5, 50 and 500 average 140. A bucket is labelled by its upper boundary and holds
    // [previous boundary, label), so 5 goes to [5, 6), 50 to [47, 53) and 500 to [492, 554). The
    // fullest bucket gets 36 dashes, so each single-sample bucket gets 18.
    for (long sample : {5L, 5L, 50L, 500L}) h->record(sample);
    const std::string expected =
        "Histogram: latency, 4 samples, average = 140.00\n" + gap_line("0", 3) +
        bar_line("6", 3, 36, 2, "50.0") + gap_line("7", 3) + bar_line("53", 3, 18, 1, "25.0") +
        gap_line("60", 3) + bar_line("554", 3, 18, 1, "25.0") + gap_line("623", 3);
    CHECK(h->to_graph() == expected);

    SECTION("an empty histogram is its header and one gap") {
        auto empty = make_histogram("idle", 1, 1000, 10);
        // With no samples the graph is only the header and one gap line for bucket 0.
        CHECK(empty->to_graph() == "Histogram: idle, 0 samples, average = 0.00\n0   ...\n");
        CHECK(empty->average() == 0.0);
        CHECK(empty->to_int() == 0);
    }

    SECTION("one sample, and a single empty bucket between two full ones") {
        auto one = make_histogram("one", 1, 1000, 10);
        one->record(1);
        CHECK(one->to_graph().rfind("Histogram: one, 1 sample, average = 1.00\n", 0) == 0);
        one->record(3);  // buckets 2 and 4 are full, bucket 3 stays with count 0
        std::string graph = one->to_graph();
        CHECK(graph.find(bar_line("2", 1, 36, 1, "50.0")) != std::string::npos);
        // A single empty bucket between full ones is drawn as a zero-length bar, not as a gap
        // line.
        CHECK(graph.find(bar_line("3", 1, 0, 0, "0.0")) != std::string::npos);
        CHECK(graph.find(bar_line("4", 1, 36, 1, "50.0")) != std::string::npos);
    }

    SECTION("samples beyond the declared maximum are not lost from the graph") {
        auto wide = make_histogram("wide", 1, 1000, 10);
        wide->record(5);
        // 5000 is above the maximum and lands in the last bucket, labelled with the int64 maximum.
        wide->record(5000);
        std::string graph = wide->to_graph();
        CHECK(graph.find("(1 = 50.0%)") != std::string::npos);
        CHECK(graph.find("9223372036854775807  -") != std::string::npos);
    }
}

TEST_CASE("concurrent records stay inside the ring", "[metrics][histogram][threads]") {
    auto h = make_histogram("busy", 1, 1000, 7);
    // Every thread spins on go, so the writers and the reader start together and overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 5000; ++i) h->record(5);
        });
    }
    threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 200; ++i) {
            // While the writes run, the ring must never report more than its capacity of 7;
            // graphing and averaging run alongside the writes.
            CHECK(h->size() <= 7);
            (void)h->to_graph();
            (void)h->average();
        }
    });
    go = true;
    for (auto& thread : threads) thread.join();
    // The ring ends full, total is 8 * 5000 = 40000, and since every sample is 5 the average is
    // exactly 5.
    CHECK(h->size() == 7);
    CHECK(h->total() == 8 * 5000);
    CHECK(h->average() == 5.0);
    CHECK(h->moving_average() == Approx(5.0));
}
