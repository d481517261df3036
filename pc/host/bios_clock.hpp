// The BIOS time-of-day count, read from the real clock: ticks since local
// midnight at 1193180 / 65536 a second, starting again at 0 when midnight
// passes. That is the rate the console converts ticks and seconds with (the
// PC's traditional figure), not the timer's real 1193182 Hz input, so that
// a pause of N seconds lasts N seconds of the wall clock.
//
// The count is worked out afresh from the wall clock at every reading, so it
// never drifts, and how far off the next tick boundary is tells the waits
// when to wake (the boundary is given as an absolute time as well).
#pragma once

#include "pc/pc.hpp"

#include <cstdint>
#include <ctime>

namespace pc::host {

inline constexpr std::int64_t nanoseconds_per_day = 86'400'000'000'000;

// Ticks run at tick_count_hz_numerator / tick_count_hz_denominator a second.
inline constexpr std::uint64_t tick_count_hz_numerator = pc::tick_rate_numerator;
inline constexpr std::uint64_t tick_count_hz_denominator = pc::tick_rate_denominator;

// Ticks counted since midnight, before the wrap: the day is a little longer
// than 1573040 ticks, so the count reaches 1573040 some 2 ms before
// midnight.
constexpr std::uint64_t raw_ticks_at(std::int64_t since_midnight_ns) {
    if (since_midnight_ns < 0 || since_midnight_ns >= nanoseconds_per_day) {
        return 0;
    }
    const auto scaled = static_cast<unsigned __int128>(since_midnight_ns) * tick_count_hz_numerator;
    return static_cast<std::uint64_t>(scaled / (tick_count_hz_denominator * 1'000'000'000));
}

// The tick count at a time of day, given in nanoseconds since midnight. As
// on a PC, it goes back to 0 when it reaches ticks_per_day.
constexpr std::uint32_t ticks_at(std::int64_t since_midnight_ns) {
    return static_cast<std::uint32_t>(raw_ticks_at(since_midnight_ns) % ticks_per_day);
}

// The first nanosecond since midnight at which the count is past the one
// running at `since_midnight_ns`: the next tick boundary. The last count of
// the day ends at midnight.
constexpr std::int64_t next_tick_boundary(std::int64_t since_midnight_ns) {
    const std::uint64_t next_tick = raw_ticks_at(since_midnight_ns) + 1;
    const auto scaled =
        static_cast<unsigned __int128>(tick_count_hz_denominator) * 1'000'000'000 * next_tick;
    const auto boundary =
        static_cast<std::int64_t>((scaled + tick_count_hz_numerator - 1) / tick_count_hz_numerator);
    return boundary < nanoseconds_per_day ? boundary : nanoseconds_per_day;
}

struct BiosClockReading {
    std::uint32_t ticks = 0;
    // When the next tick begins, on CLOCK_REALTIME, and how far off that is.
    timespec next_boundary{};
    std::int64_t nanoseconds_to_boundary = 0;
};

// The count at a moment of CLOCK_REALTIME where local time is
// `utc_offset_seconds` ahead of UTC.
BiosClockReading bios_clock_at(timespec realtime, long utc_offset_seconds);

// The local time zone's offset from UTC at `seconds` (as localtime_r has
// it), in seconds.
long utc_offset_at(time_t seconds);

// The count now, in the local time zone.
BiosClockReading read_bios_clock();

} // namespace pc::host
