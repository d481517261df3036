/*
 * Keeps a periodic schedule, its calls numbered from an epoch, and hands out those due one at a
 * time through take_due; whoever asks runs them. A thread of its own sleeps on a timerfd set
 * stand_in_delay past the next call, and runs the callback only if rearm_stand_in has not moved
 * that deadline on. The schedule and the armed deadline are shared under m_mutex, which is not
 * held during the callback, since that comes back into take_due.
 */
#include "interval_timer.hpp"

#include "pc/pc.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <sys/timerfd.h>

namespace pc::host {

namespace {

timespec monotonic_timespec(MonotonicTime time) {
    // Zero would disarm the timer.
    return timespec_from(
        std::max(std::chrono::nanoseconds{time.time_since_epoch()}, std::chrono::nanoseconds{1}));
}

} // namespace

IntervalTimer::IntervalTimer(RunDue run_due)
    : m_run_due(std::move(run_due)),
      m_stand_in(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
      m_quit(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (!m_stand_in || !m_quit) {
        throw std::runtime_error(std::string("cannot make the interval timer: ") +
                                 std::strerror(errno));
    }
    m_thread = std::thread([this] { run(); });
}

IntervalTimer::~IntervalTimer() {
    shut_down();
}

std::uint64_t IntervalTimer::start(std::uint32_t period_cycles, MonotonicTime epoch) {
    std::lock_guard lock(m_mutex);
    m_running = true;
    m_running_seen.store(true, std::memory_order_release);
    m_period_cycles = period_cycles;
    m_epoch = epoch;
    // The first call falls one period after the epoch, not at it.
    m_next_index = 1;
    // A call taken before this carries the old number, so Interrupts::timer_interrupt can tell it
    // is stale and drop it.
    ++m_schedule;
    arm(due(m_next_index) + stand_in_delay);
    return m_schedule;
}

void IntervalTimer::stop() {
    std::lock_guard lock(m_mutex);
    m_running = false;
    m_running_seen.store(false, std::memory_order_release);
    ++m_schedule;
    arm(std::nullopt);
}

void IntervalTimer::shut_down() {
    // Once joined, a further call does nothing, so the destructor may follow an explicit
    // shut_down. The caller must hold no lock the callback needs, or the join never returns.
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_quit.get(), &one, sizeof one);
        m_thread.join();
    }
}

std::optional<IntervalTimer::Call> IntervalTimer::take_due(MonotonicTime now) {
    std::lock_guard lock(m_mutex);
    while (m_running) {
        const MonotonicTime when = due(m_next_index);
        if (now < when) {
            return std::nullopt;
        }
        if (now - when <= longest_catch_up) {
            ++m_next_index;
            return Call{when, m_schedule};
        }
        // Asleep far too long: the calls missed meanwhile are given up,
        // the schedule goes on.
        const auto period = due(m_next_index + 1) - when;
        // With a 10 ms period and 1005 ms of lag, the index moves on by 100 and the next pass sees
        // 5 ms.
        const auto behind = static_cast<std::uint64_t>((now - when) / period);
        m_missed += behind;
        m_next_index += behind;
    }
    return std::nullopt;
}

void IntervalTimer::rearm_stand_in() {
    std::lock_guard lock(m_mutex);
    arm(m_running ? std::optional(due(m_next_index) + stand_in_delay) : std::nullopt);
}

std::uint64_t IntervalTimer::missed_calls() const {
    std::lock_guard lock(m_mutex);
    return m_missed;
}

MonotonicTime IntervalTimer::due(std::uint64_t index) const {
    // Counting from the epoch keeps rounding from adding up; 64 bits would overflow once the
    // cycles passed about 18 billion.
    const auto cycles = static_cast<unsigned __int128>(index) * m_period_cycles;
    const auto nanoseconds = static_cast<std::int64_t>(cycles * 1'000'000'000 / timer_input_hz);
    return m_epoch + std::chrono::nanoseconds(nanoseconds);
}

// Called with m_mutex held.
void IntervalTimer::arm(std::optional<MonotonicTime> deadline) {
    if (deadline == m_armed) {
        return;
    }
    // Left at zero, the setting disarms the timer.
    itimerspec setting{};
    if (deadline) {
        setting.it_value = monotonic_timespec(*deadline);
    }
    ::timerfd_settime(m_stand_in.get(), TFD_TIMER_ABSTIME, &setting, nullptr);
    m_armed = deadline;
}

void IntervalTimer::run() {
    for (;;) {
        pollfd watched[2] = {{m_stand_in.get(), POLLIN, 0}, {m_quit.get(), POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Nothing to wait on: the program's thread runs every step.
            return;
        }
        if (watched[1].revents != 0) {
            return;
        }
        if ((watched[0].revents & POLLIN) != 0) {
            std::uint64_t expirations = 0;
            if (::read(m_stand_in.get(), &expirations, sizeof expirations) > 0) {
                // Fired, unless armed again meanwhile.
                std::lock_guard lock(m_mutex);
                // A deadline still ahead was armed after the poll and must stay. A spent one is
                // cleared, or arm() would take the same deadline for already set.
                if (m_armed && *m_armed <= MonotonicClock::now()) {
                    m_armed.reset();
                }
            }
            m_run_due();
        }
    }
}

} // namespace pc::host
