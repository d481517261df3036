#include "timer.hpp"

#include "interrupts.hpp"

#include <cmath>

namespace pc::sim {

Timer::Timer(double start_seconds, Interrupts& interrupts) : m_interrupts(interrupts) {
    const double day_fraction = start_seconds / 86400.0;
    m_ticks = static_cast<std::uint32_t>(std::floor(day_fraction * ticks_per_day)) % ticks_per_day;
}

void Timer::set_divisor(TimerDivisor divisor, Cycles now) {
    m_divisor = divisor;
    m_epoch = now;
    m_next = now + divisor.count;
}

void Timer::platform_interrupt(void* self) {
    auto& timer = *static_cast<Timer*>(self);
    if (++timer.m_ticks >= ticks_per_day) {
        timer.m_ticks = 0;
    }
    timer.m_interrupts.end_of_interrupt();
}

} // namespace pc::sim
