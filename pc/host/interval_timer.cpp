#include "pc/host/interval_timer.hpp"

#include "pc/pc.hpp"

namespace pc::host {

IntervalTimer::IntervalTimer(Callback callback)
    : m_callback(std::move(callback)), m_thread([this] { run(); }) {}

IntervalTimer::~IntervalTimer() {
    shut_down();
}

std::uint64_t IntervalTimer::start(std::uint32_t period_cycles, MonotonicTime epoch) {
    std::lock_guard lock(m_mutex);
    m_running = true;
    m_period_cycles = period_cycles;
    m_epoch = epoch;
    m_next_index = 1;
    ++m_schedule;
    m_changed.notify_one();
    return m_schedule;
}

void IntervalTimer::stop() {
    std::lock_guard lock(m_mutex);
    m_running = false;
    ++m_schedule;
    m_changed.notify_one();
}

void IntervalTimer::shut_down() {
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        m_changed.notify_one();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::uint64_t IntervalTimer::missed_calls() const {
    std::lock_guard lock(m_mutex);
    return m_missed;
}

MonotonicTime IntervalTimer::due(std::uint64_t index) const {
    const auto cycles = static_cast<unsigned __int128>(index) * m_period_cycles;
    const auto nanoseconds = static_cast<std::int64_t>(cycles * 1'000'000'000 / timer_input_hz);
    return m_epoch + std::chrono::nanoseconds(nanoseconds);
}

void IntervalTimer::run() {
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        if (!m_running) {
            m_changed.wait(lock);
            continue;
        }
        const MonotonicTime when = due(m_next_index);
        const MonotonicTime now = std::chrono::steady_clock::now();
        if (now < when) {
            m_changed.wait_until(lock, when);
            continue;
        }
        if (now - when > longest_catch_up) {
            // Asleep far too long (the machine was suspended, say): the
            // calls missed meanwhile are given up, the schedule goes on.
            const auto period = due(m_next_index + 1) - when;
            const auto behind = static_cast<std::uint64_t>((now - when) / period);
            m_missed += behind;
            m_next_index += behind;
            continue;
        }
        const std::uint64_t schedule = m_schedule;
        ++m_next_index;
        lock.unlock();
        m_callback(when, schedule);
        lock.lock();
    }
}

} // namespace pc::host
