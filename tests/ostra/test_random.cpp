/*
 * Checks that draws stay within the inclusive range for unsigned short, int and double, that 2000
 * draws over 65533..65535 hit all three values, and that a single-value range returns that value.
 */
#include <ostra/random.h>

#include <catch.hpp>
#include <set>

TEST_CASE("random numbers stay inside the inclusive range and reach both ends", "[random]") {
    ostra::RandomNumberGenerator<unsigned short> ports(65533, 65535);
    std::set<unsigned short> seen;
    for (int i = 0; i < 2000; ++i) {
        const unsigned short v = ports();
        REQUIRE(v >= 65533);
        seen.insert(v);
    }
    CHECK(seen.size() == 3u);

    ostra::RandomNumberGenerator<int> one(-7, -7);
    CHECK(one() == -7);

    ostra::RandomNumberGenerator<double> unit(0.0, 1.0);
    for (int i = 0; i < 100; ++i) {
        const double v = unit();
        REQUIRE(v >= 0.0);
        REQUIRE(v <= 1.0);
    }
}
