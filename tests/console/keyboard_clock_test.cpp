// Keyboard polling, the clock and pauses, in virtual time.
#include "tests/console/text_test_support.hpp"
#include "tests/support/sim_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kestra::testing;

// One clock tick in machine cycles. The pause test ties this to real time: 55 ticks come to about
// 3.02 seconds.
constexpr Cycles tick = 65536;

TEST(PollKey, EmptyWhenNoKeyWaits) {
    SimulatedPc machine;
    bool empty = false;
    run_console(machine, [&] { empty = console::poll_key().empty(); });
    EXPECT_TRUE(empty);
}

// A key with a character gives that one byte; a key without one gives a zero byte and then its
// scan code, so F1 gives 00 3B. The key E0:48 counts as a character, so its scan code is dropped.
TEST(PollKey, OneCharacterOrANulAndTheScanCode) {
    struct Case {
        const char* keys;
        // Held as a std::string so that the expected value can contain zero bytes; a plain literal
        // would be cut off at the first one.
        std::string text;
    } const cases[] = {
        {"a", "a"},
        {"<F1>", std::string("\0\x3b", 2)},
        {"<Up>", std::string("\0\x48", 2)},
        {"<Ctrl-C>", "\x03"},
        {"<NUL>", std::string("\0\0", 2)},
        {"<Enter>", "\r"},
        {"<E0:48>", "\xe0"},
    };
    for (const auto& c : cases) {
        Config config;
        type_keys(config, 0, c.keys);
        SimulatedPc machine(config);
        std::string taken;
        run_console(machine, [&] {
            // poll_key does not wait, so the pause gives the key time to arrive before the single
            // call.
            console::pause_seconds(0.5);
            taken = bytes_of(console::poll_key());
        });
        EXPECT_EQ(taken, c.text) << c.keys;
    }
}

TEST(PollKey, KeysTypedDuringAPauseComeOutOnePerCallOldestFirst) {
    Config config;
    type_keys(config, 0.5, "xy<F10>");
    SimulatedPc machine(config);
    std::vector<std::string> taken;
    run_console(machine, [&] {
        console::pause_seconds(2);
        // One call more than there are keys: the fourth must find nothing left and return an empty
        // text.
        for (int i = 0; i < 4; ++i) {
            taken.push_back(bytes_of(console::poll_key()));
        }
    });
    EXPECT_EQ(taken, (std::vector<std::string>{"x", "y", std::string("\0\x44", 2), ""}));
}

TEST(Pause, WaitsTheRoundedNumberOfTickBoundaries) {
    struct Case {
        double seconds;
        std::uint32_t boundaries;
    } const cases[] = {{2, 36}, {3, 55}, {4, 73}, {0, 0}, {0.03, 1}, {0.0274, 0}, {2.5, 46}};
    for (const auto& c : cases) {
        // Indexed by with_tones: 0 holds the quiet run and 1 the run with tones.
        Cycles lasted[2] = {};
        for (const bool with_tones : {false, true}) {
            SimulatedPc machine;
            std::uint32_t ticks_before = 0;
            std::uint32_t ticks_after = 0;
            run_console(machine, [&] {
                if (with_tones) {
                    for (int i = 0; i < 10; ++i) {
                        console::play_tone(static_cast<std::int16_t>(100 + 50 * i), 10);
                    }
                }
                // Both readings start after the tones have been requested, so only the pause
                // itself is measured.
                ticks_before = machine.ticks();
                const Cycles started = machine.now();
                console::pause_seconds(c.seconds);
                lasted[with_tones] = machine.now() - started;
                ticks_after = machine.ticks();
            });
            EXPECT_EQ(ticks_after - ticks_before, c.boundaries) << c.seconds;
        }
        // Between N - 1 and N ticks, and as long with tones as without.
        EXPECT_LE(lasted[0], c.boundaries * tick) << c.seconds;
        // A pause starts partway through a tick, so its first boundary comes early. The tick is
        // added on the left because subtracting it on the right would go below zero for 0
        // boundaries.
        EXPECT_GE(lasted[0] + tick, c.boundaries * tick) << c.seconds;
        EXPECT_EQ(lasted[1], lasted[0]) << c.seconds;
    }
    EXPECT_NEAR(in_seconds(55 * tick), 3.02, 0.005);
}

TEST(Pause, OutOfRangeIsError5AndWaitsNothing) {
    // One value just past each end of the accepted range, 0 to 86400 seconds, and one far below
    // it.
    for (const double seconds : {-0.001, 86400.001, -86400.0}) {
        SimulatedPc machine;
        const RunResult result = run_console(machine, [seconds] {
            // Sets the location that the error message reports after "pgm-ctr".
            console::at(console::ProgramLocation{5});
            console::pause_seconds(seconds);
        });
        EXPECT_EQ(row(machine.screen(), 2), "Error 5  at pgm-ctr: 5") << seconds;
        // The run ends within the first tick, so the error is raised before any waiting.
        EXPECT_LT(result.end_time, tick) << seconds;
    }
}

TEST(Pause, TheLongestPauseIsADay) {
    SimulatedPc machine;
    const RunResult result = run_console(
        machine, [] { console::pause_seconds(86400); }, 90000);
    EXPECT_EQ(result.outcome, Outcome::exited);
    // 86400 seconds round to exactly ticks_per_day boundaries, and the same bounds of N - 1 and N
    // ticks apply as for short pauses.
    EXPECT_LE(result.end_time, Cycles{pc::ticks_per_day} * tick);
    EXPECT_GT(result.end_time, Cycles{pc::ticks_per_day - 1} * tick);
}

TEST(Clock, SecondsSinceMidnightFromTheTickCountAndAcrossMidnight) {
    Config config;
    // One second before midnight, so that the 2-second pause crosses it.
    config.start_seconds = 86399;
    SimulatedPc machine(config);
    double before = 0;
    double after = 0;
    std::uint32_t ticks_before = 0;
    run_console(machine, [&] {
        ticks_before = machine.ticks();
        before = console::seconds_since_midnight();
        console::pause_seconds(2);
        after = console::seconds_since_midnight();
    });
    // The factor is the length of a tick in seconds. The comparison is exact, so the clock has to
    // be this very product of the tick count, with no rounding.
    EXPECT_EQ(before, ticks_before * 0.05492549321979919);
    EXPECT_NEAR(before, 86399, 0.06);
    EXPECT_LT(after, before);
    // The pause is 36 ticks, about 1.98 seconds, so the clock wraps to just under 1 second. The
    // tolerance is a little over one tick.
    EXPECT_NEAR(after, 0.95, 0.06);
}

TEST(Clock, KeepsPaceWhileTonesPlay) {
    SimulatedPc quiet;
    SimulatedPc loud;
    double quiet_reading = 0;
    double loud_reading = 0;
    run_console(quiet, [&] {
        console::pause_seconds(10);
        quiet_reading = console::seconds_since_midnight();
    });
    run_console(loud, [&] {
        for (int i = 0; i < 20; ++i) {
            console::play_tone(300, 10);
        }
        console::pause_seconds(10);
        loud_reading = console::seconds_since_midnight();
    });
    // Readings move in whole ticks, so a tick lost to the tones, or spent waiting for them to
    // finish, would show up here.
    EXPECT_EQ(loud_reading, quiet_reading);
}

} // namespace
