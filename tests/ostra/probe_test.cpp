/*
 * Checks that the ostra probe function returns 0.
 */
#include <catch.hpp>
namespace ostra { int skeleton_probe(); }
TEST_CASE("probe") { REQUIRE(ostra::skeleton_probe() == 0); }
