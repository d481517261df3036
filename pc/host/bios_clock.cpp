#include "bios_clock.hpp"

namespace pc::host {

namespace {

constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;
constexpr std::int64_t seconds_per_day = 86'400;

timespec add_nanoseconds(timespec time, std::int64_t nanoseconds) {
    std::int64_t total = time.tv_nsec + nanoseconds;
    time.tv_sec += static_cast<time_t>(total / nanoseconds_per_second);
    total %= nanoseconds_per_second;
    if (total < 0) {
        total += nanoseconds_per_second;
        --time.tv_sec;
    }
    time.tv_nsec = static_cast<long>(total);
    return time;
}

} // namespace

[[gnu::hot]] BiosClockReading bios_clock_at(timespec realtime, long utc_offset_seconds) {
    std::int64_t second_of_day =
        (static_cast<std::int64_t>(realtime.tv_sec) + utc_offset_seconds) % seconds_per_day;
    if (second_of_day < 0) {
        second_of_day += seconds_per_day;
    }
    const std::int64_t since_midnight_ns =
        second_of_day * nanoseconds_per_second + realtime.tv_nsec;
    BiosClockReading reading;
    reading.ticks = ticks_at(since_midnight_ns);
    reading.nanoseconds_to_boundary = next_tick_boundary(since_midnight_ns) - since_midnight_ns;
    reading.next_boundary = add_nanoseconds(realtime, reading.nanoseconds_to_boundary);
    return reading;
}

// Converting to local time costs more than the rest of a reading together,
// and the program reads the clock at every tick, so the offset is looked up
// again only when the clock enters another minute: a zone changes its
// offset only on a whole minute, so the count follows that change at once.
long utc_offset_at(time_t seconds) {
    struct Known {
        time_t minute = -1;
        long offset = 0;
    };
    thread_local Known known;
    const time_t minute = seconds / 60;
    if (minute != known.minute) {
        tm local{};
        localtime_r(&seconds, &local);
        known = Known{minute, local.tm_gmtoff};
    }
    return known.offset;
}

[[gnu::hot]] BiosClockReading read_bios_clock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return bios_clock_at(now, utc_offset_at(now.tv_sec));
}

} // namespace pc::host
