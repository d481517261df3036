// The clock every part of the host keeps time by: monotonic, never set, so
// that a change of the wall clock moves no tone and no Escape wait. A
// library of its own (pc_host_clock), which the speaker and the rest of
// the host link alike.
#pragma once

#include <chrono>
#include <ctime>

namespace pc::host {

using MonotonicClock = std::chrono::steady_clock;
using MonotonicTime = MonotonicClock::time_point;

// For the system calls that take a time as seconds and nanoseconds.
constexpr timespec timespec_from(std::chrono::nanoseconds span) {
    return timespec{static_cast<time_t>(span.count() / 1'000'000'000),
                    static_cast<long>(span.count() % 1'000'000'000)};
}

} // namespace pc::host
