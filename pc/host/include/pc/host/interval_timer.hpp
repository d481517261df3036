// Timer channel 0 as a thread: a callback at epoch + n periods, n = 1, 2, 3
// and so on, where a period is a whole number of timer input cycles
// (1193182 a second). The times are worked out from the epoch each time, so
// they never drift however late the thread wakes; a thread that wakes late
// makes the calls it missed at once, each with its own scheduled time,
// unless it has fallen so far behind that it starts afresh from now.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace pc::host {

using MonotonicTime = std::chrono::steady_clock::time_point;

class IntervalTimer {
public:
    // `scheduled` is when the call was due; `schedule` names the schedule
    // it belongs to, as start() returned it.
    using Callback = std::function<void(MonotonicTime scheduled, std::uint64_t schedule)>;

    // A late thread that is further behind than this gives up the calls it
    // missed.
    static constexpr std::chrono::milliseconds longest_catch_up{200};

    explicit IntervalTimer(Callback callback);
    IntervalTimer(const IntervalTimer&) = delete;
    IntervalTimer& operator=(const IntervalTimer&) = delete;
    ~IntervalTimer();

    // Ends any schedule and begins a new one; returns its name. May be
    // called from the callback.
    std::uint64_t start(std::uint32_t period_cycles, MonotonicTime epoch);
    // No further calls. May be called from the callback.
    void stop();
    // Ends the thread; no call is made after this returns.
    void shut_down();

    // Calls given up by a thread that fell too far behind.
    std::uint64_t missed_calls() const;

private:
    void run();
    MonotonicTime due(std::uint64_t index) const;

    Callback m_callback;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_quit = false;
    bool m_running = false;
    std::uint64_t m_schedule = 0;
    std::uint32_t m_period_cycles = 0;
    MonotonicTime m_epoch{};
    std::uint64_t m_next_index = 1;
    std::uint64_t m_missed = 0;
    std::thread m_thread;
};

} // namespace pc::host
