// Outputs, dimming, limiters, gamma and colour correction.
#include <catch.hpp>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "model/config/output.h"
#include "sections_util.h"

using namespace VpCfg;
using sections_test::inner_of;
using sections_test::load;
using sections_test::save;

namespace {

// Declares the xsi prefix on the Outputs root, so the xsi:type attributes that pick each output's
// class resolve.
std::string outputs(const std::string& body) {
    return "<Outputs xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" + body +
           "</Outputs>";
}

std::string limiters(const std::string& body) {
    return "<Dimming><BrightnessLimiters>" + body + "</BrightnessLimiters></Dimming>";
}

// Fills the four limiter fields with the texts as given, so rows can pass any mode, time or
// offset.
std::string limiter(const char* name, const char* mode, const char* time, const char* offset) {
    return std::string("<BrightnessLimiter><Name>") + name + "</Name><Mode>" + mode +
           "</Mode><LimiterTime>" + time + "</LimiterTime><OffsetMinutes>" + offset +
           "</OffsetMinutes></BrightnessLimiter>";
}

}  // namespace

TEST_CASE("Output list: classes by type name, untyped outputs dropped", "[output]") {
    COutputList list;
    REQUIRE(load(list, outputs(R"(<Output number="0" xsi:type="ImageControllerType"/>
                                   <Output number="1" xsi:type="Quessar6Type"/>)")) == 0);
    // Each output's class follows its xsi:type.
    REQUIRE(dynamic_cast<ImageControllerOutput*>(list[0]));
    REQUIRE(dynamic_cast<CQuessar6Output*>(list[1]));
    CHECK_FALSE(dynamic_cast<ImageControllerOutput*>(list[1]));
    // The image controller output is also expected to report Quessar6 from GetType, so only the
    // dynamic_cast tells the two classes apart.
    CHECK(list[0]->GetType() == OutputType::Quessar6);
    CHECK(list[0]->IsChanged());  // the sign rectangle starts flagged
    // Cleared so that the second load shows only its own changes.
    list.ClearChangeFlag();

    // The same number under the other type name: matched by class, so the output is replaced.
    REQUIRE(load(list, outputs(R"(<Output number="0" xsi:type="Quessar6Type"/>
                                   <Output number="1"><FaceEnable>0x0001</FaceEnable></Output>)")) ==
            0);
    REQUIRE(list[0]);
    CHECK_FALSE(dynamic_cast<ImageControllerOutput*>(list[0]));
    CHECK(list[1] == nullptr);  // no type: ignored, and the old output 1 deleted
    // Replacing one output and dropping another flags the whole list with kChangedAll rather than
    // with a field bit.
    CHECK(list.GetChangeFlag() == kChangedAll);
    CHECK(save(list).find("ImageControllerType") == std::string::npos);
}

TEST_CASE("Output list merges keep or switch classes", "[output][merge]") {
    using Row = sections_test::MergeRow<COutputList>;
    const std::string ic = outputs(R"(<Output number="0" xsi:type="ImageControllerType"/>)");
    const std::string q6 = outputs(R"(<Output number="0" xsi:type="Quessar6Type"/>)");
    const std::string ic_manual = outputs(
        R"(<Output number="0" xsi:type="ImageControllerType"><Dimming><Mode>manual</Mode></Dimming></Output>)");
    const std::string ic_rect = outputs(
        R"(<Output number="0" xsi:type="ImageControllerType"><SignRect><Width>64</Width></SignRect></Output>)");
    const std::string two = outputs(R"(<Output number="0" xsi:type="ImageControllerType"/>
                                        <Output number="1" xsi:type="ImageControllerType"/>)");
    // The rows expect a class switch or a length change to count as a change flagged kChangedAll,
    // while a different dimming value or sign rectangle counts as a change with flag 0.
    const std::vector<Row> rows = {
        {"equal", ic, ic, "", false, 0},
        {"a dimming value differs", ic, ic_manual, "", true, 0},
        {"the sign rectangle differs", ic, ic_rect, "", true, 0},
        {"image controller into Quessar6", q6, ic, "", true, kChangedAll},
        {"Quessar6 into image controller", ic, q6, "", true, kChangedAll},
        {"lengths differ", ic, two, "", true, kChangedAll},
    };
    sections_test::run_merge_rows(rows);

    COutputList a, b;
    REQUIRE(load(a, q6) == 0);
    REQUIRE(load(b, ic) == 0);
    // The += merge takes over the incoming output's class, not only its values.
    a += b;
    CHECK(dynamic_cast<ImageControllerOutput*>(a[0]));
}

TEST_CASE("Dimming modes and limiter times", "[output]") {
    CDimming dimming;
    dimming.Mode = 5;
    struct Row {
        const char* text;
        std::uint32_t expected;
    } rows[] = {{"remote", 5}, {"Manual", 5}, {"gps", 3},     {"vmax", 4},
                {"", 4},       {"auto", 0},   {"schedule", 2}};
    // The rows run in order on one object, so an unrecognised text shows up as the previous value:
    // "Manual" keeps 5 (lowercase "manual" loads as 1 further down), and "" keeps the 4 from
    // "vmax".
    for (const auto& row : rows) {
        CAPTURE(row.text);
        REQUIRE(load(dimming, std::string("<X><Mode>") + row.text + "</Mode></X>") == 0);
        CHECK(dimming.Mode == row.expected);
    }
    dimming.Mode = 7;
    // Mode 7 saves as "auto", the same text that loads as 0.
    CHECK(inner_of(dimming).find("<Mode>auto</Mode>") != std::string::npos);

    REQUIRE(load(dimming, "<X><ContentLimitScalar>300</ContentLimitScalar></X>") == 0);
    // 300 loads as 44, which is 300 modulo 256.
    CHECK(dimming.ContentLimitScalar == 44);

    // LimiterTime: three numbers, or the value stays.
    struct TimeRow {
        const char* texts;
        // Seconds since midnight: 06:30:15 gives 6*3600 + 30*60 + 15 = 23415, and 1:2:3 gives
        // 3723.
        std::uint32_t expected;
    } times[] = {{"<LimiterTime>06:30:15</LimiterTime>", 23415},
                 {"<LimiterTime>06:30:15</LimiterTime><LimiterTime>7:5</LimiterTime>", 23415},
                 {"<LimiterTime>06:30:15</LimiterTime><LimiterTime/>", 23415},
                 {"<LimiterTime>7:5</LimiterTime>", 0},
                 {"<LimiterTime>1:2:3</LimiterTime>", 3723},
                 {"<LimiterTime>23:59:59</LimiterTime>", 86399}};
    // Each row loads into a fresh CDimming. A lone "7:5" therefore leaves the default 0, while a
    // malformed or empty second LimiterTime after a valid one keeps 23415.
    for (const auto& row : times) {
        CAPTURE(row.texts);
        CDimming d;
        REQUIRE(load(d, limiters(std::string("<BrightnessLimiter>") + row.texts +
                                 "</BrightnessLimiter>")) == 0);
        // All LimiterTime children sit in one BrightnessLimiter, so exactly one limiter is
        // expected.
        REQUIRE(d.BrightnessLimiters.Limiters.size() == 1);
        CHECK(d.BrightnessLimiters.Limiters[0].LimiterTime == row.expected);
    }
}

TEST_CASE("Brightness limiters are replaced only when IsDifferent", "[output][merge]") {
    const std::string sunset = limiters(limiter("s", "Sunset", "01:00:00", "15"));
    const std::string sunset_time = limiters(limiter("s", "Sunset", "02:00:00", "15"));
    const std::string sunset_offset = limiters(limiter("s", "Sunset", "01:00:00", "16"));
    const std::string manual = limiters(limiter("s", "Manual", "01:00:00", "15"));
    const std::string manual_time = limiters(limiter("s", "Manual", "02:00:00", "15"));
    const std::string manual_offset = limiters(limiter("s", "Manual", "01:00:00", "99"));
    const std::string renamed = limiters(limiter("t", "Sunset", "01:00:00", "15"));
    const std::string two = limiters(limiter("s", "Sunset", "01:00:00", "15") +
                                     limiter("s", "Sunset", "01:00:00", "15"));
    // In these rows the mode decides which field counts: a Sunset limiter differs by its offset
    // but not its time, and a Manual one by its time but not its offset. A changed name, mode or
    // count differs in either mode.
    struct Row {
        const char* name;
        // These are references to the strings above, which stay alive for the whole loop.
        const std::string& base;
        const std::string& incoming;
        bool different;
    } rows[] = {
        {"sunset time only", sunset, sunset_time, false},
        {"sunset offset", sunset, sunset_offset, true},
        {"manual time", manual, manual_time, true},
        {"manual offset only", manual, manual_offset, false},
        {"mode", sunset, manual, true},
        {"name", sunset, renamed, true},
        {"count", sunset, two, true},
        {"same", sunset, sunset, false},
    };
    for (const auto& row : rows) {
        INFO(row.name);
        CDimming a, b;
        REQUIRE(load(a, row.base) == 0);
        REQUIRE(load(b, row.incoming) == 0);
        CHECK(CBrightnessLimiters::IsDifferent(a.BrightnessLimiters.Limiters,
                                               b.BrightnessLimiters.Limiters) == row.different);
        // The time is taken before the merge, to show that a list that is not different is left as
        // it was.
        const auto before = a.BrightnessLimiters.Limiters[0].LimiterTime;
        a.ClearChangeFlag();
        CDimming parsed;
        // Parsing both texts into one object shows that a load applies the same rule as the +=
        // merge below.
        REQUIRE(load(parsed, row.base) == 0);
        parsed.ClearChangeFlag();
        REQUIRE(load(parsed, row.incoming) == 0);  // parsing replaces only when different
        CHECK(parsed.IsChanged() == row.different);
        a += b;
        CHECK(a.IsChanged() == row.different);
        CHECK(a.BrightnessLimiters.Limiters.size() == b.BrightnessLimiters.Limiters.size());
        // When nothing counts as different, the old time stays, even in the sunset-time row where
        // the incoming time differs.
        CHECK(a.BrightnessLimiters.Limiters[0].LimiterTime ==
              (row.different ? b.BrightnessLimiters.Limiters[0].LimiterTime : before));
    }
    CBrightnessLimiter l;
    l.MaxBrightness = NAN;
    std::vector<CBrightnessLimiter> x{l}, y{l};
    // NaN never compares equal to itself, so two copies of the same limiter still count as
    // different.
    CHECK(CBrightnessLimiters::IsDifferent(x, y));
}

TEST_CASE("Gamma and colour correction load and save on their own", "[output]") {
    CGamma gamma;
    const std::string points = "<Gamma><Method>Points</Method><Value>1.8</Value></Gamma>";
    REQUIRE(gamma.Load(points.data(), static_cast<int>(points.size())) == 0);
    // The Method text "Points" loads as 1.
    CHECK(gamma.Method == 1);
    const std::string point = "<Gamma><Method>Point</Method></Gamma>";
    // Method is reset first, so the check shows that the singular "Point" also loads as 1 rather
    // than the old value staying.
    gamma.Method = 0;
    REQUIRE(gamma.Load(point.data(), static_cast<int>(point.size())) == 0);
    CHECK(gamma.Method == 1);
    std::stringstream ss;
    const int n = gamma.Save(ss);
    // Save returns the number of characters it wrote.
    CHECK(n == static_cast<int>(ss.str().size()));
    CHECK(ss.str().find("<Method>Points</Method>") != std::string::npos);
    CHECK(ss.str().find("xmlns:Config=") != std::string::npos);
    // Method 2 saves without any Method element.
    gamma.Method = 2;
    std::stringstream none;
    gamma.Save(none);
    CHECK(none.str().find("<Method>") == std::string::npos);

    CColorCorrection cc;
    // A truncated document returns -1 and leaves Rr at 32767.
    CHECK(cc.Load("<ColorCorrection", 16) == -1);
    CHECK(cc.Rr == 32767);
    std::stringstream failed;
    // A stream already in the fail state makes both Save calls return -1.
    failed.setstate(std::ios::failbit);
    CHECK(cc.Save(failed) == -1);
    CHECK(gamma.Save(failed) == -1);
    const std::string neg = "<ColorCorrection><Bb>-7</Bb></ColorCorrection>";
    REQUIRE(cc.Load(neg.data(), static_cast<int>(neg.size())) == 0);
    // A negative component is kept as is, and the load marks the object changed.
    CHECK(cc.Bb == -7);
    CHECK(cc.IsChanged());
}

TEST_CASE("Dimming loads from a body of any root name and is reachable from output 0", "[output]") {
    COutputList list;
    REQUIRE(load(list, outputs(R"(<Output number="0" xsi:type="ImageControllerType"/>)")) == 0);
    auto* out = dynamic_cast<ImageControllerOutput*>(list[0]);
    REQUIRE(out);
    list.ClearChangeFlag();
    const std::string body =
        "<Whatever><Mode>manual</Mode><ManualLevel>30</ManualLevel></Whatever>";
    // The root element's name is not checked, and "manual" loads as Mode 1.
    REQUIRE(out->Dimming.Load(body.data(), static_cast<unsigned>(body.size())) == 0);
    CHECK(out->Dimming.Mode == 1);
    CHECK(out->Dimming.ManualLevel == 30.0f);
    // A change inside output 0's Dimming shows through the list's IsChanged. Clearing Dimming's
    // flags with kChangedAll makes the list report no change again.
    CHECK(list.IsChanged());
    out->Dimming.ClearChangeFlag2(kChangedAll);
    CHECK_FALSE(list.IsChanged());
    // A new output's SignRect starts at 800 by 600, and its first display interface slot is empty.
    CHECK(out->SignRect.Height == 600);
    CHECK(out->SignRect.Width == 800);
    CHECK(out->DisplayInterfaces[0] == nullptr);
}

TEST_CASE("Brightness limits: numbers from 0 to 100, the minimum not above the maximum",
          "[output]") {
    const double nan = std::nan("");
    const struct {
        double min, max;
        bool ok;
    } rows[] = {
        {0, 0, true},
        {0, 100, true},
        {100, 100, true},
        {15, 90, true},
        {7.5, 7.5, true},
        {90, 10, false},
        {-1, 50, false},
        {-0.1, 0, false},
        {0, 100.1, false},
        {150, 150, false},
        {101, 101, false},
        {nan, 50, false},
        {0, nan, false},
        {nan, nan, false},
        {0, INFINITY, false},
        {-INFINITY, 0, false},
        {4294967295.0, 4294967295.0, false},
    };
    // The rows accept finite limits within 0 to 100 inclusive when the minimum is not above the
    // maximum. They reject NaN, infinities and values far above 100.
    for (const auto& row : rows) {
        INFO(row.min << " " << row.max);
        CHECK(brightness_limits_ok(row.min, row.max) == row.ok);
    }
}

TEST_CASE("Level texts: a number or NaN, never a silent 0", "[output]") {
    const struct {
        const char* text;
        double value;  // NaN: not a number
    } rows[] = {
        {"20", 20},     {"20.0", 20}, {" 20.5\n", 20.5}, {"+3", 3},     {"-1", -1},   {"7.", 7},
        {".5", 0.5},    {"0", 0},     {"100", 100},      {"abc", NAN},  {"", NAN},    {" ", NAN},
        {"20abc", NAN}, {"2 0", NAN}, {"1e2", NAN},      {"0x10", NAN}, {"nan", NAN}, {"inf", NAN},
        {".", NAN},     {"-", NAN},   {"20,5", NAN},
    };
    // The rows read plain decimals with an optional sign, surrounding whitespace and a leading or
    // trailing point. Exponents, hex, "nan", "inf", a comma, an inner space or trailing letters
    // give NaN.
    for (const auto& row : rows) {
        INFO("'" << row.text << "'");
        const double read = read_level(row.text);
        if (std::isnan(row.value))
            CHECK(std::isnan(read));
        else
            CHECK(read == row.value);
    }
    // A document or a dimming body: a level that is no number loads as NaN, which no limit
    // accepts; ManualLevel keeps its lenient reading.
    CDimming dimming;
    const std::string body =
        "<Dimming><MinLevel>abc</MinLevel><MaxLevel> 80 </MaxLevel>"
        "<ManualLevel>abc</ManualLevel></Dimming>";
    REQUIRE(dimming.Load(body.data(), static_cast<unsigned>(body.size())) == 0);
    CHECK(std::isnan(dimming.MinLevel));
    // The spaces around 80 are accepted, as in the " 20.5\n" row.
    CHECK(dimming.MaxLevel == 80.0f);
    // ManualLevel "abc" loads as 0, not NaN.
    CHECK(dimming.ManualLevel == 0.0f);
    // A NaN minimum fails the check even with a valid maximum.
    CHECK_FALSE(brightness_limits_ok(dimming.MinLevel, dimming.MaxLevel));
}
