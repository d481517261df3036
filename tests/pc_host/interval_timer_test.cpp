// Timer channel 0's schedule: calls taken in order at their own times, the
// stand-in thread asleep while they are taken and at work when they are
// not, and a schedule far behind giving its calls up.
#include "pc/host/interval_timer.hpp"

#include "pc/pc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pc::host {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t tone_step_cycles = 2048;

std::chrono::nanoseconds steps(std::uint64_t count) {
    return std::chrono::nanoseconds(count * tone_step_cycles * 1'000'000'000 / timer_input_hz);
}

// What the stand-in did: when it ran, and what it found due.
struct StandIn {
    std::mutex lock;
    std::vector<MonotonicTime> runs;
    std::vector<IntervalTimer::Call> taken;
};

TEST(IntervalTimer, GivesEachCallAtItsOwnTimeInOrder) {
    IntervalTimer timer([] {});
    const MonotonicTime epoch = std::chrono::steady_clock::now() - steps(10) - steps(1) / 2;
    const std::uint64_t schedule = timer.start(tone_step_cycles, epoch);
    EXPECT_TRUE(timer.running());
    const MonotonicTime now = epoch + steps(10) + steps(1) / 2;
    std::vector<MonotonicTime> due;
    while (const auto call = timer.take_due(now)) {
        EXPECT_EQ(call->schedule, schedule);
        due.push_back(call->scheduled);
    }
    ASSERT_EQ(due.size(), 10u);
    for (std::size_t i = 0; i < due.size(); ++i) {
        EXPECT_EQ(due[i], epoch + steps(i + 1)) << "call " << i + 1;
    }
    EXPECT_EQ(timer.missed_calls(), 0u) << "every call was taken in time";
    // The next is not due before its time, and comes at it.
    EXPECT_FALSE(timer.take_due(epoch + steps(11) - 1ns));
    EXPECT_EQ(timer.take_due(epoch + steps(11))->scheduled, epoch + steps(11));

    timer.stop();
    EXPECT_FALSE(timer.running());
    EXPECT_FALSE(timer.take_due(epoch + steps(100)));
    EXPECT_NE(timer.start(tone_step_cycles, epoch), schedule);
}

TEST(IntervalTimer, GivesUpCallsTooFarBehind) {
    IntervalTimer timer([] {});
    const MonotonicTime epoch = std::chrono::steady_clock::now() - 1s;
    timer.start(tone_step_cycles, epoch);
    const MonotonicTime now = epoch + 1s;
    std::size_t taken = 0;
    MonotonicTime first{};
    while (const auto call = timer.take_due(now)) {
        if (taken++ == 0) {
            first = call->scheduled;
        }
    }
    EXPECT_LE(now - first, IntervalTimer::longest_catch_up);
    EXPECT_GT(timer.missed_calls(), 0u);
    EXPECT_NEAR(static_cast<double>(taken + timer.missed_calls()),
                static_cast<double>(1s / steps(1)), 2.0);
}

// Nobody takes the calls: the stand-in runs, once the oldest has waited its
// delay, and not before.
TEST(IntervalTimer, StandsInOnceTheOldestCallHasWaited) {
    StandIn stand_in;
    IntervalTimer* self = nullptr;
    IntervalTimer timer([&] {
        std::lock_guard guard(stand_in.lock);
        stand_in.runs.push_back(std::chrono::steady_clock::now());
        while (const auto call = self->take_due(std::chrono::steady_clock::now())) {
            stand_in.taken.push_back(*call);
        }
        self->rearm_stand_in();
    });
    self = &timer;
    const MonotonicTime epoch = std::chrono::steady_clock::now();
    timer.start(tone_step_cycles, epoch);
    std::this_thread::sleep_for(400ms);
    timer.stop();
    std::lock_guard guard(stand_in.lock);
    ASSERT_FALSE(stand_in.runs.empty());
    ASSERT_FALSE(stand_in.taken.empty());
    EXPECT_GE(stand_in.runs.front() - (epoch + steps(1)), IntervalTimer::stand_in_delay);
    EXPECT_EQ(stand_in.taken.front().scheduled, epoch + steps(1));
    // It took them all, in order, each stamped with its own time.
    for (std::size_t i = 0; i < stand_in.taken.size(); ++i) {
        EXPECT_EQ(stand_in.taken[i].scheduled, epoch + steps(i + 1)) << "call " << i + 1;
    }
}

// With a descriptor for one of its two files and not the other, the timer
// is not made: it says so rather than run with half of what it waits on.
TEST(IntervalTimer, WithoutItsSecondDescriptorIsNotMade) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers need descriptors of their own to check memory";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto make = [] {
        ::alarm(10); // a timer made without its quit signal never ends
        const int lowest_free = ::dup(0);
        ::close(lowest_free);
        const rlimit limit{static_cast<rlim_t>(lowest_free) + 1,
                           static_cast<rlim_t>(lowest_free) + 1};
        ::setrlimit(RLIMIT_NOFILE, &limit);
        try {
            const IntervalTimer timer([] {});
            std::fprintf(stderr, "made");
        } catch (const std::exception& refusal) {
            std::fprintf(stderr, "%s", refusal.what());
        }
        ::_exit(0);
    };
    EXPECT_EXIT(make(), ::testing::ExitedWithCode(0), "^cannot make the interval timer: ");
}

// A stopped schedule has nothing for the stand-in: it never runs again,
// however soon after the start the stop came.
TEST(IntervalTimer, TheStandInNeverRunsOnceStopped) {
    for (const auto running : {0ms, 5ms}) {
        SCOPED_TRACE(std::to_string(running.count()) + " ms running");
        StandIn stand_in;
        IntervalTimer timer([&] {
            std::lock_guard guard(stand_in.lock);
            stand_in.runs.push_back(std::chrono::steady_clock::now());
        });
        timer.start(tone_step_cycles, std::chrono::steady_clock::now());
        std::this_thread::sleep_for(running);
        timer.stop();
        std::this_thread::sleep_for(steps(1) + IntervalTimer::stand_in_delay + 100ms);
        std::lock_guard guard(stand_in.lock);
        EXPECT_TRUE(stand_in.runs.empty()) << stand_in.runs.size() << " runs after the stop";
    }
}

// Calls taken as they fall due keep the stand-in asleep: when the taker
// stops, the stand-in waits for the oldest call left, not the first.
TEST(IntervalTimer, StaysAsleepWhileTheCallsAreTaken) {
    StandIn stand_in;
    IntervalTimer* self = nullptr;
    IntervalTimer timer([&] {
        std::lock_guard guard(stand_in.lock);
        stand_in.runs.push_back(std::chrono::steady_clock::now());
        self->rearm_stand_in();
    });
    self = &timer;
    const MonotonicTime epoch = std::chrono::steady_clock::now();
    timer.start(tone_step_cycles, epoch);
    MonotonicTime last_taken = epoch;
    const auto taking_until = epoch + 300ms;
    while (std::chrono::steady_clock::now() < taking_until) {
        std::this_thread::sleep_for(5ms);
        {
            std::lock_guard guard(stand_in.lock);
            while (const auto call = timer.take_due(std::chrono::steady_clock::now())) {
                last_taken = call->scheduled;
            }
        }
        timer.rearm_stand_in();
    }
    std::this_thread::sleep_for(IntervalTimer::stand_in_delay + 150ms);
    timer.stop();
    std::lock_guard guard(stand_in.lock);
    ASSERT_FALSE(stand_in.runs.empty());
    // Every run of the stand-in came once a call it found had waited its
    // delay; the first after the taker stopped, for the oldest call left.
    const MonotonicTime oldest_left = last_taken + steps(1);
    const auto after_stop = std::find_if(stand_in.runs.begin(), stand_in.runs.end(),
                                         [&](MonotonicTime run) { return run > oldest_left; });
    ASSERT_NE(after_stop, stand_in.runs.end());
    EXPECT_GE(*after_stop - oldest_left, IntervalTimer::stand_in_delay);
}

} // namespace
} // namespace pc::host
