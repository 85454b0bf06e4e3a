/*
 * Tests for providers: how they are named, how they store metrics and in what order they call
 * their hooks, how variables show their values as text and numbers, how they write log items
 * through their logger, and how a logger keeps providers by full name and by topic alias.
 * SpyProvider and SpyLogger record every hook call as a string, so a test can compare the exact
 * order of calls. Catch runs a test case again for each SECTION, so every section starts from
 * fresh fixtures. The registry tests check the logger's etag, which goes up by one for each add
 * and each default move checked here. The last test releases providers on several threads while
 * reader threads hold references to them.
 */
#include <ostra/log.h>
#include <ostra/log_sinks.h>
#include <ostra/logger.h>
#include <ostra/provider.h>

#include <algorithm>
#include <atomic>
#include <catch.hpp>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "recording_sink.h"

using namespace ostra;

namespace {

// Records the provider's hook calls in order.
class SpyProvider : public BaseProvider {
public:
    using BaseProvider::BaseProvider;
    // Hook calls in the order they happened, each with the metric name after it. Tests clear this
    // just before the step they check, so earlier set-up calls do not count.
    std::vector<std::string> calls;

protected:
    // Each hook only records itself. Every ordering claim in the tests below comes from these
    // push_back calls.
    void on_clear() override { calls.push_back("clear"); }
    void on_modified() override { calls.push_back("modified"); }
    void on_add_counter(std::shared_ptr<Counter> counter) override {
        calls.push_back("add_counter " + counter->name());
    }
    void on_remove_counter(const std::string& name) override {
        calls.push_back("remove_counter " + name);
    }
    void on_add_variable(const std::string& name) override {
        calls.push_back("add_variable " + name);
    }
    void on_add_histogram(const std::string& name) override {
        calls.push_back("add_histogram " + name);
    }
    void on_remove_histogram(const std::string& name) override {
        calls.push_back("remove_histogram " + name);
    }
};

// Records the registry hooks; they run under the logger's mutex.
class SpyLogger : public BaseLogger {
public:
    SpyLogger() : BaseLogger("spy", Facility::Tests, 16) {}
    // Records the full name, so a test can see which entry an add announced even when two
    // providers share a full name.
    void on_add_provider(const std::shared_ptr<Provider>& provider) override {
        added.push_back(provider->full_name());
    }
    void on_remove_provider(const std::string& name) override { removed.push_back(name); }
    std::vector<std::string> added;
    std::vector<std::string> removed;
};

// Returns a default LogTime on every call. It only gives the provider a non-null clock that
// clear() must then drop.
class FixedClock : public Clock {
public:
    LogTime now() const override { return LogTime(); }
};

// Makes a provider with topic "serial" and instance "2", so its full name is "serial[2]". With no
// logger given, the weak pointer is empty.
std::shared_ptr<SpyProvider> spy_provider(std::weak_ptr<Logger> logger = {}) {
    return std::make_shared<SpyProvider>(logger, "serial", "2", false);
}

}  // namespace

// The full name is the topic alone when the instance is empty; otherwise it is topic, "[",
// instance, "]", with nothing escaped. So "se rial" with instance "[2]" becomes "se rial[[2]]".
TEST_CASE("provider full name is the topic with the instance in brackets", "[provider]") {
    struct Row {
        const char* topic;
        const char* instance;
        const char* full_name;
    } rows[] = {
        {"a", "", "a"},
        {"a", "x", "a[x]"},
        {"serial", "2", "serial[2]"},
        {"se rial", "[2]", "se rial[[2]]"},
    };
    for (const auto& row : rows) {
        CAPTURE(row.full_name);
        // An empty weak logger is enough here, because naming does not touch the logger.
        auto provider = make_provider(std::weak_ptr<Logger>(), row.topic, row.instance, false);
        CHECK(provider->topic() == row.topic);
        CHECK(provider->instance() == row.instance);
        CHECK(provider->full_name() == row.full_name);
    }
}

TEST_CASE("provider metrics are stored by name with their hooks", "[provider]") {
    auto provider = spy_provider();

    // A second add under the same name stores the new counter and runs add_counter and modified
    // again. The replaced counter gets no remove hook.
    SECTION("a second counter of one name replaces the first") {
        auto first = provider->add_counter("n", {0, 0}, "");
        auto second = provider->add_counter("n", {0, 0}, "");
        CHECK(first != second);
        CHECK(provider->counter("n") == second);
        CHECK(provider->counters().size() == 1);
        CHECK((provider->calls ==
               std::vector<std::string>{"add_counter n", "modified", "add_counter n", "modified"}));
    }

    // Registering histogram "h" also makes a counter entry "h", and adding variable "h" replaces
    // only that counter entry. remove_counter("h") then drops both entries: the histogram hook
    // runs first, then the counter hook, then one modified.
    SECTION("a variable under a histogram's name hides it from counter() only") {
        auto histogram = provider->add_histogram("h", 1, 100, 4);
        auto variable = provider->add_variable("h", 5L);
        CHECK(provider->counter("h") == variable);
        CHECK(provider->histogram("h") == histogram);
        provider->calls.clear();
        CHECK(provider->remove_counter("h"));
        CHECK_FALSE(provider->counter("h"));
        CHECK_FALSE(provider->histogram("h"));
        CHECK((provider->calls ==
               std::vector<std::string>{"remove_histogram h", "remove_counter h", "modified"}));
    }

    // Adding a histogram under a name that is already taken returns the existing one. The new
    // bounds are ignored (capacity stays 4, not 9) and no hook runs. An empty name is refused and
    // returns null.
    SECTION("a second histogram of one name is the first, unchanged and without hooks") {
        auto first = provider->add_histogram("h", 1, 100, 4);
        // A histogram is announced first as a counter, then as a histogram, and then modified runs
        // once.
        CHECK((provider->calls ==
               std::vector<std::string>{"add_counter h", "add_histogram h", "modified"}));
        provider->calls.clear();
        auto again = provider->add_histogram("h", 5, 50, 9);
        CHECK(again == first);
        CHECK(again->capacity() == 4);
        CHECK(provider->calls.empty());
        CHECK_FALSE(provider->add_histogram("", 1, 100, 4));
        CHECK(provider->calls.empty());
        CHECK(provider->histograms().size() == 1);
    }

    // A null metric is refused whether its name is new or already taken, so the stored counter,
    // the map size and the hook list stay the same.
    SECTION("a null metric is refused and nothing is stored or replaced") {
        auto kept = provider->add_counter("n", {0, 0}, "");
        provider->calls.clear();
        CHECK_FALSE(provider->add_counter("n", std::shared_ptr<ostra::Counter>()));
        CHECK_FALSE(provider->add_counter("other", std::shared_ptr<ostra::Counter>()));
        CHECK(provider->counter("n") == kept);
        CHECK_FALSE(provider->counter("other"));
        CHECK(provider->counters().size() == 1);
        CHECK(provider->calls.empty());
    }

    SECTION("removing a missing name runs no hook") {
        CHECK_FALSE(provider->remove_counter("missing"));
        CHECK(provider->calls.empty());
    }

    // clear() also resets the clock to null, and it runs the modified hook before the clear hook.
    SECTION("clear drops metrics and clock, modified before clear") {
        provider->add_counter("c", {0, 0}, "");
        provider->add_histogram("h", 1, 100, 4);
        provider->set_clock(std::make_shared<FixedClock>());
        REQUIRE(provider->clock());
        provider->calls.clear();
        provider->clear();
        CHECK_FALSE(provider->clock());
        CHECK(provider->counters().empty());
        CHECK(provider->histograms().empty());
        CHECK((provider->calls == std::vector<std::string>{"modified", "clear"}));
    }
}

TEST_CASE("provider variables write their values as text", "[provider][variables]") {
    auto provider = spy_provider();
    // Each row holds the text to_string() must give and the integer to_int() must give. A scale
    // {num, den} multiplies the value by num/den, shows it with three decimals and adds the unit:
    // 1500 with {1, 1000} and "s" gives "1.500s". A zero numerator means no scaling, so "1500" is
    // shown.
    struct Row {
        std::shared_ptr<Counter> variable;
        const char* text;
        std::int64_t number;
    } rows[] = {
        {provider->add_variable("plain", 1500L), "1500", 1500},
        {provider->add_variable("scaled", {1, 1000}, "s", 1500L), "1.500s", 1500},
        {provider->add_variable("zero", {0, 1000}, "", 1500L), "1500", 1500},
        {provider->add_variable("neg", -7L), "-7", -7},
        {provider->add_variable("f", -2.75f), "-2.750", -2},
        {provider->add_variable("half", 2.5f), "2.500", 2},
        {provider->add_variable("fs", {1, 2}, "x", 3.0f), "1.500x", 3},
        {provider->add_variable("fn", [] { return 2500L; }), "2500", 2500},
        {provider->add_variable("fns", {1, 1000}, "ms", [] { return 2500L; }), "2.500ms", 2500},
        {provider->add_variable_f("ff", [] { return 0.0f; }), "0.000", 0},
        {provider->add_variable_f("ffs", {3, 1}, "u", [] { return 1.25f; }), "3.750u", 1},
        {provider->add_variable("text", std::string("42")), "42", 42},
        {provider->add_variable("word", std::string("abc")), "abc", 0},
        {provider->add_variable_s("st", [] { return std::string("12"); }), "12", 12},
        {provider->add_variable("nofn", std::function<long()>()), "0", 0},
        {provider->add_variable_s("nofs", std::function<std::string()>()), "", 0},
    };
    // Worked values: float -2.75 shows "-2.750", and to_int truncates it to -2. With {1, 2}, 3.0
    // shows "1.500x", while to_int still returns the unscaled 3. With {3, 1}, 1.25 shows "3.750u"
    // and to_int is 1. Text "42" gives 42 and "abc" gives 0. Empty functions give "0" (long) or ""
    // (string).
    for (const auto& row : rows) {
        CAPTURE(row.variable->name());
        CHECK(row.variable->to_string() == row.text);
        CHECK(row.variable->to_int() == row.number);
    }

    // For a stored long, set and clear change the value, and the etag equals it (9). A
    // function-backed variable ignores set and clear and still returns 4. A float of 1e30
    // saturates to_int at the int64 maximum instead of overflowing.
    SECTION("atomic values change through set and clear; function values ignore them") {
        auto value = provider->add_variable("v", 1L);
        value->set(9);
        CHECK(value->get() == 9);
        CHECK(value->etag() == 9);
        value->clear();
        CHECK(value->get() == 0);
        auto computed = provider->add_variable("c", [] { return 4L; });
        computed->set(9);
        computed->clear();
        CHECK(computed->get() == 4);
        auto huge = provider->add_variable("huge", 1e30f);
        CHECK(huge->to_int() == std::numeric_limits<std::int64_t>::max());
    }

    // The etag of a text variable is std::hash of its current text, so the tag changes whenever
    // the text does.
    SECTION("text variables are hashed for their tag") {
        auto text = provider->add_variable("t", std::string("abc"));
        CHECK(text->etag() == static_cast<std::int64_t>(std::hash<std::string>()("abc")));
        text->set("xyz");
        CHECK(text->to_string() == "xyz");
        text->clear();
        CHECK(text->get().empty());
    }

    // A counter divides by the scale as integers: 1500 * 1 / 1000 shows "1". A variable with the
    // same scale shows "1.500".
    SECTION("a counter truncates what a long variable shows with decimals") {
        auto counter = provider->add_counter("count", {1, 1000}, "");
        counter->set(1500);
        CHECK(counter->to_string() == "1");
    }
}

// write() puts the provider's full name and a space before the message, and keeps level, file,
// line, thread and times. The free log() with a provider does the same, with the given level and
// location. With a null provider, the message is dropped, so only two items arrive.
TEST_CASE("provider writes through its logger with its full name in front", "[provider][write]") {
    auto logger = make_logger("unit", Facility::Tests, 8);
    auto sink = std::make_shared<RecordingSink>();
    logger->add_log(sink);
    auto provider = spy_provider(logger);

    LogItem item;
    item.level = TraceLevel::Warn;
    item.message = "port opened";
    item.file = "serial.cpp";
    item.line = 12;
    item.thread = std::thread::id(77);
    item.times.assign(1, LogTime(std::chrono::nanoseconds(123)));
    provider->write(item);
    // The message keeps its trailing spaces after the prefix is added.
    log(std::static_pointer_cast<Provider>(provider), TraceLevel::Info, {"x.cpp", 3}, "padded  ");
    log(std::shared_ptr<Provider>(), TraceLevel::Error, {}, "lost");

    auto items = sink->items();
    REQUIRE(items.size() == 2);
    CHECK(items[0].message == "serial[2] port opened");
    CHECK(items[0].level == TraceLevel::Warn);
    CHECK(items[0].file == "serial.cpp");
    CHECK(items[0].line == 12);
    CHECK(items[0].thread == std::thread::id(77));
    CHECK(items[0].times == item.times);
    CHECK(items[1].message == "serial[2] padded  ");
    CHECK(items[1].file == "x.cpp");

    logger.reset();
    provider->write(item);  // the logger is gone: dropped without a trace
}

// add_provider(p, true) stores p under its full name and also under the alias topic + "[]". A
// later add with true moves the alias: serial1 replaces serial0 under "serial[]". Each add raises
// the etag by one and reports the full name to on_add_provider.
TEST_CASE("registry keeps full names and topic aliases", "[provider][registry]") {
    auto logger = std::make_shared<SpyLogger>();
    auto serial0 = logger->make_provider("serial", "0", false);
    auto serial1 = logger->make_provider("serial", "1", false);
    const auto start = logger->etag();

    REQUIRE(logger->add_provider(serial0, true));
    CHECK(logger->find_provider("serial[0]") == serial0);
    CHECK(logger->find_provider("serial[]") == serial0);
    CHECK(logger->etag() == start + 1);
    CHECK(logger->added == std::vector<std::string>{"serial[0]"});

    REQUIRE(logger->add_provider(serial1, true));
    CHECK(logger->find_provider("serial[]") == serial1);
    CHECK(logger->providers().size() == 2);

    // serial[0] recorded the alias when it was added. Removing it therefore drops "serial[]" as
    // well, even though the alias now points at serial1. serial[1] itself stays registered.
    SECTION("removing a name also removes the alias recorded with it") {
        CHECK(logger->remove_provider("serial[0]"));
        CHECK_FALSE(logger->find_provider("serial[0]"));
        CHECK_FALSE(logger->find_provider("serial[]"));
        CHECK(logger->find_provider("serial[1]") == serial1);
        CHECK(logger->removed == std::vector<std::string>{"serial[0]"});
        // A name that is already gone returns false.
        CHECK_FALSE(logger->remove_provider("serial[0]"));
    }

    // Removing by the alias removes both the alias and the full name of the provider it points to
    // (serial1), and leaves serial0 in place.
    SECTION("removing an alias also removes the default provider's name") {
        CHECK(logger->remove_provider("serial[]"));
        CHECK_FALSE(logger->find_provider("serial[1]"));
        CHECK(logger->find_provider("serial[0]") == serial0);
    }

    // Pointing the alias at serial[0] counts as one change. It also makes serial[0] the name that
    // recorded the alias.
    SECTION("set_default_provider moves the alias") {
        auto before = logger->etag();
        logger->set_default_provider("serial[0]");
        CHECK(logger->find_provider("serial[]") == serial0);
        CHECK(logger->etag() == before + 1);
        // serial[0] records the alias again, so removing it takes the alias along.
        CHECK(logger->remove_provider("serial[0]"));
        CHECK_FALSE(logger->find_provider("serial[]"));
        CHECK(logger->find_provider("serial[1]") == serial1);
    }

    // An unknown name, or the alias given as a name, is ignored: the etag and both entries stay
    // the same.
    SECTION("set_default_provider of an unknown name or of the alias changes nothing") {
        auto before = logger->etag();
        logger->set_default_provider("serial[9]");
        logger->set_default_provider("serial[]");
        CHECK(logger->etag() == before);
        CHECK(logger->find_provider("serial[]") == serial1);
        CHECK(logger->find_provider("serial[1]") == serial1);
    }

    // providers() lists each provider pointer once, although serial1 sits under both its name and
    // the alias.
    SECTION("a provider listed under its name and alias is listed once") {
        auto listed = logger->providers();
        CHECK(std::count(listed.begin(), listed.end(), serial1) == 1);
    }
}

TEST_CASE("registry edge cases", "[provider][registry]") {
    auto logger = std::make_shared<SpyLogger>();

    // Without an instance, the full name is just the topic, and no alias is made. make_alias
    // returns empty both for such a provider and for null.
    SECTION("no instance: no alias, found by its topic") {
        auto plain = logger->make_provider("serial", "", false);
        CHECK(logger->add_provider(plain, true));
        CHECK(logger->find_provider("serial") == plain);
        CHECK_FALSE(logger->find_provider("serial[]"));
        CHECK(logger->make_alias(plain).empty());
        CHECK(logger->make_alias(nullptr).empty());
    }

    // The name entry keeps the first provider, while the alias goes to the second. Both adds run
    // the hook, and the second still raises the etag by one.
    SECTION("a second provider of one full name keeps the first name entry") {
        auto first = logger->make_provider("io", "1", false);
        auto second = logger->make_provider("io", "1", false);
        CHECK(logger->add_provider(first, false));
        auto before = logger->etag();
        CHECK(logger->add_provider(second, true));
        CHECK(logger->etag() == before + 1);
        CHECK(logger->added.size() == 2);
        CHECK(logger->find_provider("io[1]") == first);
        CHECK(logger->find_provider("io[]") == second);
    }

    SECTION("an empty pointer is refused without hook or change") {
        auto before = logger->etag();
        CHECK_FALSE(logger->add_provider(std::shared_ptr<Provider>(), true));
        CHECK(logger->etag() == before);
        CHECK(logger->added.empty());
    }

    // The registry does not keep a provider alive, so find fails once its last owner lets go.
    // providers() then drops the dead entry without changing the etag and without running the
    // remove hook.
    SECTION("a released provider without self-removal is pruned by providers()") {
        auto gone = logger->make_provider("temp", "1", false);
        auto kept = logger->make_provider("temp", "2", false);
        logger->add_provider(gone, true);
        logger->add_provider(kept, false);
        gone.reset();
        CHECK_FALSE(logger->find_provider("temp[1]"));
        auto before = logger->etag();
        CHECK((logger->providers() == std::vector<std::shared_ptr<Provider>>{kept}));
        CHECK(logger->etag() == before);
        CHECK(logger->removed.empty());
    }

    // A provider made by add_provider(topic, instance, true) removes itself on its last release.
    // That runs on_remove_provider with "fan[3]" and takes its alias away with it.
    SECTION("a provider made by add_provider removes itself when released") {
        auto provider = logger->add_provider("fan", "3", true);
        REQUIRE(provider);
        CHECK(logger->find_provider("fan[]") == provider);
        provider.reset();
        CHECK(logger->removed == std::vector<std::string>{"fan[3]"});
        CHECK_FALSE(logger->find_provider("fan[]"));
    }

    // make_provider needs the logger to be owned by a shared pointer, so a logger built on the
    // stack throws std::bad_weak_ptr.
    SECTION("a logger not owned by a shared pointer cannot make providers") {
        BaseLogger loose("loose", Facility::Tests, 0);
        CHECK_THROWS_AS(loose.make_provider("a", "b", false), const std::bad_weak_ptr&);
    }
}

// After exit_logging there is no process logger, so each free function returns null, false or an
// empty list, and log() drops the item. After init_logging, the same calls go to the given logger.
TEST_CASE("free provider functions go through the process logger", "[provider][registry]") {
    exit_logging();
    CHECK_FALSE(make_provider("a", "1"));
    CHECK_FALSE(add_provider("a", "1", true));
    CHECK_FALSE(add_provider(make_provider(std::weak_ptr<Logger>(), "a", "1", false), true));
    CHECK_FALSE(remove_provider("a[1]"));
    CHECK_FALSE(get_provider("a[1]"));
    CHECK(get_providers().empty());
    log(LogItem());

    auto logger = make_logger("unit", Facility::Tests, 8);
    auto sink = std::make_shared<RecordingSink>();
    init_logging(logger);
    logger->add_log(sink);  // after start-up, which clears the sinks
    auto made = make_provider("a", "1");
    REQUIRE(made);
    CHECK(add_provider(made, true));
    CHECK(get_provider("a[]") == made);
    CHECK(get_providers().size() == 1);
    // Removing the alias also removes "a[1]", as in the registry tests.
    CHECK(remove_provider("a[]"));
    CHECK_FALSE(get_provider("a[1]"));
    {
        // This provider removes itself when it goes out of scope at the closing brace, so "b[2]"
        // is gone right after the block.
        auto owned = add_provider("b", "2", false);
        CHECK(get_provider("b[2]") == owned);
    }
    CHECK_FALSE(get_provider("b[2]"));

    LogItem item;
    item.message = "as is  ";
    // The free log(item) adds no provider prefix, so the message and its trailing spaces arrive
    // unchanged.
    log(item);
    made.reset();  // made without self-removal: nothing to do with the logger
    exit_logging();
    // The sink still holds what it recorded before exit_logging.
    auto items = sink->items();
    REQUIRE(items.size() == 1);
    CHECK(items[0].message == "as is  ");
}

// Readers look up, log through, list and re-point the alias of a provider that the main thread
// keeps making and releasing, so the last reference may fall on any thread. The test passes only
// if every thread reaches join.
TEST_CASE("providers released on other threads never deadlock the registry",
          "[provider][registry][threads]") {
    auto logger = std::make_shared<SpyLogger>();
    auto sink = std::make_shared<RecordingSink>();
    logger->add_log(sink);
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                // Each of these may end up holding the last reference to a provider.
                auto found = logger->find_provider("pump[]");
                if (found) log(found, TraceLevel::Info, {}, "seen");
                (void)logger->providers();
                logger->set_default_provider("pump[1]");
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        // Each provider removes itself once the loop body's reference and any reader's reference
        // are gone.
        auto provider = logger->add_provider("pump", "1", true);
        provider->add_histogram("h", 1, 100, 3)->record(i);
    }
    stop = true;
    for (auto& thread : readers) thread.join();
    // After all threads stop, every pump provider has been released, so none is left registered.
    CHECK_FALSE(logger->find_provider("pump[1]"));
}
