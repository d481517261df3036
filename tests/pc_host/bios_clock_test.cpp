#include "pc/host/bios_clock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace pc::host {
namespace {

constexpr std::int64_t second = 1'000'000'000;

TEST(BiosClock, CountsTicksSinceMidnightAtTheStandardRate) {
    struct Case {
        std::int64_t since_midnight_ns;
        std::uint32_t ticks;
    };
    const Case cases[] = {
        {0, 0},
        {54'925'000, 0},              // just before the first boundary (54.925493... ms)
        {54'925'494, 1},              // just after it
        {second, 18},                 // 18.2 ticks a second
        {3600 * second, 65543},       // an hour: 65543.3 ticks
        {12 * 3600 * second, 786520}, // noon: 786520.02 ticks
        {86'399 * second + 997'000'000, 1'573'039},
        // The day holds 1573040.04 ticks: the count reaches 1573040 about
        // 2 ms before midnight and goes back to 0 there, as on a PC.
        {86'399 * second + 999'999'999, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ticks_at(c.since_midnight_ns), c.ticks) << c.since_midnight_ns;
    }
}

TEST(BiosClock, TheNextBoundaryIsTheFirstNanosecondOfTheNextTick) {
    // Tick 59659 begins on a whole nanosecond, 3276.8 s after midnight (a
    // tick is 65536 / 1193180 s): the boundary is that very nanosecond.
    const std::int64_t whole_boundary = 3'276'800'000'000;
    EXPECT_EQ(next_tick_boundary(whole_boundary - 1), whole_boundary);
    for (const std::int64_t at : {std::int64_t{0}, std::int64_t{54'925'493}, second,
                                  12 * 3600 * second + 17, 86'399 * second, whole_boundary - 1}) {
        const std::int64_t boundary = next_tick_boundary(at);
        EXPECT_GT(boundary, at);
        EXPECT_EQ(ticks_at(boundary), ticks_at(at) + 1) << at;
        EXPECT_EQ(ticks_at(boundary - 1), ticks_at(at)) << at;
    }
}

TEST(BiosClock, TheCountWrapsJustBeforeMidnightAndItsLastBoundaryIsMidnight) {
    const std::int64_t last_tick = 86'399 * second + 997'000'000;
    EXPECT_EQ(ticks_at(last_tick), 1'573'039u);
    const std::int64_t wrap = next_tick_boundary(last_tick);
    EXPECT_LT(wrap, nanoseconds_per_day);
    EXPECT_EQ(ticks_at(wrap), 0u);
    EXPECT_EQ(next_tick_boundary(wrap), nanoseconds_per_day);
}

TEST(BiosClock, ReadsLocalTimeAndWrapsAtLocalMidnight) {
    // 1 January 2024, 23:59:59.99 in UTC+2 is 21:59:59.99 UTC.
    const timespec before_midnight{1'704'146'399, 990'000'000};
    const long utc_plus_two = 2 * 3600;
    const BiosClockReading late = bios_clock_at(before_midnight, utc_plus_two);
    EXPECT_EQ(late.ticks, 1'573'039u);
    const BiosClockReading wrapped = bios_clock_at(late.next_boundary, utc_plus_two);
    EXPECT_EQ(wrapped.ticks, 0u);
    EXPECT_EQ(wrapped.next_boundary.tv_sec, 1'704'146'400);
    EXPECT_EQ(wrapped.next_boundary.tv_nsec, 0);
    EXPECT_EQ(bios_clock_at(wrapped.next_boundary, utc_plus_two).ticks, 0u);
    // Local midnight, not UTC midnight: at 22:00 UTC it is 00:00 in UTC+2.
    EXPECT_EQ(bios_clock_at(timespec{1'704'146'400, 0}, 0).ticks, ticks_at(22 * 3600 * second));
}

// The machine's own reading counts the local time of the zone it runs in
// (TZ), not UTC's. Read on a thread of its own, whose cache of the zone's
// offset is fresh.
TEST(BiosClock, TheMachinesReadingCountsLocalTime) {
    const char* saved = std::getenv("TZ");
    const std::string before = saved != nullptr ? saved : "";
    for (const auto& [zone, offset] : {std::pair{"<+0530>-5:30", 19'800L},
                                       std::pair{"<-03>3", -10'800L}, std::pair{"UTC0", 0L}}) {
        SCOPED_TRACE(zone);
        ::setenv("TZ", zone, 1);
        ::tzset();
        timespec now{};
        BiosClockReading read;
        std::thread([&] {
            clock_gettime(CLOCK_REALTIME, &now);
            read = read_bios_clock();
        }).join();
        const std::uint32_t expected = bios_clock_at(now, offset).ticks;
        // A tick may begin between the two readings; the count wraps at
        // midnight.
        EXPECT_TRUE(read.ticks == expected || read.ticks == expected + 1 || read.ticks == 0)
            << read.ticks << " for " << expected;
    }
    if (saved != nullptr) {
        ::setenv("TZ", before.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

// A zone's change of offset (summer time) is followed from its very second,
// though the offset is looked up only once a minute. The zone is a POSIX
// rule, which needs no time zone database. On a thread of its own, whose
// cache of the offset is fresh.
TEST(BiosClock, FollowsTheZonesChangeOfOffsetFromItsFirstSecond) {
    const char* saved = std::getenv("TZ");
    const std::string before = saved != nullptr ? saved : "";
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    // Summer time began at 01:00 UTC on 31 March 2024 and ended at 01:00
    // UTC on 27 October. The last reading is of a clock set back.
    const time_t spring = 1'711'846'800;
    const time_t autumn = 1'729'990'800;
    std::vector<long> offsets;
    std::thread([&] {
        for (const time_t at : {spring - 1, spring, spring + 30, autumn - 1, autumn, spring}) {
            offsets.push_back(utc_offset_at(at));
        }
    }).join();
    if (saved != nullptr) {
        ::setenv("TZ", before.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
    EXPECT_EQ(offsets, (std::vector<long>{3600, 7200, 7200, 7200, 3600, 7200}));
}

TEST(BiosClock, BoundariesAreAbsoluteSoWaitsDoNotDrift) {
    // Waking a little late on each boundary, reading again and waiting for
    // the next: every tick comes out as counted.
    timespec now{1'704'067'200, 0}; // midnight UTC
    std::uint32_t ticks = 0;
    for (int i = 0; i < 100'000; ++i) {
        const BiosClockReading reading = bios_clock_at(now, 0);
        ASSERT_EQ(reading.ticks, ticks);
        now = reading.next_boundary;
        now.tv_nsec += 1000;
        ++ticks;
    }
}

} // namespace
} // namespace pc::host
