/*
 * Pins the QorPlr::Result type: a signed 32-bit enum whose Succeeded and Failed helpers treat only
 * 200 and 250 as success among the listed codes, whose named codes have fixed numbers, and whose
 * values can be thrown and caught by type.
 */
#include <qorplr/result.h>

#include <catch.hpp>
#include <type_traits>

static_assert(sizeof(QorPlr::Result) == 4, "result codes are 32-bit");
static_assert(std::is_same<std::underlying_type_t<QorPlr::Result>, std::int32_t>::value,
              "result codes are signed 32-bit integers");

TEST_CASE("only 200 and 250 count as success", "[result]") {
    struct Row {
        int code;
        bool success;
    };
    const Row rows[] = {
        {200, true},  {250, true},  {0, false},    {199, false}, {201, false},
        {204, false}, {249, false}, {251, false},  {404, false}, {405, false},
        {416, false}, {500, false}, {-200, false},
    };
    for (const Row& row : rows) {
        CAPTURE(row.code);
        // Any int is cast to Result, including codes with no named value such as 199 or -200.
        const auto result = static_cast<QorPlr::Result>(row.code);
        CHECK(QorPlr::Succeeded(result) == row.success);
        // Failed must be the exact inverse of Succeeded on every row.
        CHECK(QorPlr::Failed(result) == !row.success);
    }
}

TEST_CASE("named result codes carry their numbers", "[result]") {
    CHECK(QorPlr::Ok == 200);
    CHECK(QorPlr::Done == 250);
    CHECK(QorPlr::MethodNotAllowed == 405);
    CHECK(QorPlr::RangeNotSatisfiable == 416);
}

TEST_CASE("a thrown result code is caught by its type", "[result]") {
    bool caught = false;
    try {
        throw QorPlr::MethodNotAllowed;
    } catch (QorPlr::Result code) {
        caught = code == 405;
    }
    CHECK(caught);
}
