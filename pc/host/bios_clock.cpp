#include "pc/host/bios_clock.hpp"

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

BiosClockReading bios_clock_at(timespec realtime, long utc_offset_seconds) {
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

BiosClockReading read_bios_clock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    return bios_clock_at(now, local.tm_gmtoff);
}

} // namespace pc::host
