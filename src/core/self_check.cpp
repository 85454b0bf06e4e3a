// Built-in checks of the core helpers, run by "qx4100 --test".
#include <core/names.h>

#include <catch.hpp>

TEST_CASE("find extension", "[base]") {
    CHECK(extension("inputs.txt") == "txt");
    CHECK(extension("inputs.pb.bin") == "bin");
}
