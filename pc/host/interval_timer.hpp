// Timer channel 0: calls due at epoch + n periods, n = 1, 2, 3 and so on,
// where a period is a whole number of timer input cycles (1193182 a
// second). The times are worked out from the epoch each time, so they
// never drift.
//
// Whoever runs the calls takes them one by one, in order, with take_due():
// the host's program thread runs those that fell due each time it wakes,
// as a PC's processor runs its interrupts between instructions. The
// timer's own thread only stands in: it sleeps until the oldest call not
// yet taken has waited `stand_in_delay`, and then calls `run_due`. While
// the program's thread keeps up, the stand-in never wakes. A call more than
// `longest_catch_up` late (the machine was suspended, say) is given up.
#pragma once

#include "pc/host/file_descriptor.hpp"
#include "pc/host/monotonic_clock.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace pc::host {

class IntervalTimer {
public:
    // Takes and runs the calls due, then calls rearm_stand_in().
    using RunDue = std::function<void()>;

    struct Call {
        MonotonicTime scheduled; // when the call was due
        std::uint64_t schedule;  // the schedule it belongs to, as start() named it
    };

    static constexpr std::chrono::milliseconds longest_catch_up{200};
    // More than one tick (the program's thread wakes at least that often
    // while it waits), less than a speaker's allowance for late changes.
    static constexpr std::chrono::milliseconds stand_in_delay{75};

    explicit IntervalTimer(RunDue run_due);
    IntervalTimer(const IntervalTimer&) = delete;
    IntervalTimer& operator=(const IntervalTimer&) = delete;
    ~IntervalTimer();

    // Ends any schedule and begins a new one; returns its name. May be
    // called while a call runs.
    std::uint64_t start(std::uint32_t period_cycles, MonotonicTime epoch);
    // No further calls. May be called while a call runs.
    void stop();
    // Ends the stand-in thread; it makes no call after this returns.
    void shut_down();

    // The oldest call due by `now`, taken; nothing when none is. Callers
    // keep their runs apart themselves, so that calls run in order.
    std::optional<Call> take_due(MonotonicTime now);
    // Puts the stand-in to sleep until the oldest call not yet taken has
    // waited stand_in_delay. A system call only when that moment moved.
    void rearm_stand_in();

    // Whether a schedule runs; without waiting for the timer's mutex, so
    // that a wait of an idle machine costs nothing here.
    bool running() const { return m_running_seen.load(std::memory_order_acquire); }
    // Calls given up because they were too far behind.
    std::uint64_t missed_calls() const;

private:
    void run();
    MonotonicTime due(std::uint64_t index) const;
    void arm(std::optional<MonotonicTime> deadline);

    RunDue m_run_due;
    FileDescriptor m_stand_in; // timerfd on the monotonic clock
    FileDescriptor m_quit;     // eventfd
    mutable std::mutex m_mutex;
    bool m_running = false;
    std::atomic<bool> m_running_seen = false; // m_running, for running()
    std::uint64_t m_schedule = 0;
    std::uint32_t m_period_cycles = 0;
    MonotonicTime m_epoch{};
    std::uint64_t m_next_index = 1;
    std::uint64_t m_missed = 0;
    std::optional<MonotonicTime> m_armed;
    std::thread m_thread;
};

} // namespace pc::host
