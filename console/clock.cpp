// The BIOS clock: ticks since midnight at the timer's standard rate. The
// count starts again at 0 when midnight passes. Seconds and ticks convert
// at the BIOS's rate, 1193180 / 65536 (18.20648193359375) ticks a second.
#include "internal.hpp"

namespace console {

namespace {

constexpr double seconds_per_tick =
    static_cast<double>(pc::tick_rate_denominator) / pc::tick_rate_numerator;
constexpr double ticks_per_second =
    static_cast<double>(pc::tick_rate_numerator) / pc::tick_rate_denominator;
constexpr double longest_pause_seconds = 86400;

} // namespace

double seconds_since_midnight() {
    return static_cast<double>(detail::machine().tick_count()) * seconds_per_tick;
}

// Each tick boundary is seen as a change in the low 16 bits of the count.
// The first comes less than a tick after the call, so a pause of N ticks
// lasts between N - 1 and N. The keyboard is not read meanwhile.
void pause_seconds(double seconds) {
    if (!(seconds >= 0 && seconds <= longest_pause_seconds)) {
        report_error(ErrorNumber::out_of_range);
    }
    auto& machine = detail::machine();
    const auto boundaries =
        static_cast<std::uint32_t>(detail::round_half_even(seconds * ticks_per_second));
    for (std::uint32_t i = 0; i < boundaries; ++i) {
        const std::uint16_t before = static_cast<std::uint16_t>(machine.tick_count());
        while (static_cast<std::uint16_t>(machine.tick_count()) == before) {
            machine.wait_for_interrupt();
        }
    }
}

} // namespace console
