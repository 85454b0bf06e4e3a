// Built-in check of the brightness-to-lux table, run by "qx4100 --test".
#include <service/core_service.h>

#include <catch.hpp>

TEST_CASE("to_lux bounds", "[sensors]") {
    CHECK(core_service::to_lux(-1) == 1);
    CHECK(core_service::to_lux(0) == 1);
    CHECK(core_service::to_lux(1) == 8);
    CHECK(core_service::to_lux(25) == 2625);
    CHECK(core_service::to_lux(39) == 65535);
    CHECK(core_service::to_lux(100) == 65535);
    CHECK(core_service::to_lux(101) == 65535);
    // Levels 1 to 39 must rise strictly; 39 already gives 65535, as 100 and 101 do, so the table
    // saturates there.
    for (int level = 2; level <= 39; ++level) {
        CAPTURE(level);
        CHECK(core_service::to_lux(level) > core_service::to_lux(level - 1));
    }
}
