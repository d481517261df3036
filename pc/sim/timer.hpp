// Channel 0 of the simulated PC's interval timer, and the BIOS tick count
// its interrupt keeps: the platform's own timer handler counts the tick,
// wrapping at midnight, and acknowledges.
#pragma once

#include "pc/pc.hpp"
#include "pc/sim/simulated_pc.hpp"

#include <cstdint>

namespace pc::sim {

class Interrupts;

class Timer {
public:
    // `start_seconds` after midnight at power-on.
    Timer(double start_seconds, Interrupts& interrupts);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // The platform's own timer handler, for the vector table.
    InterruptHandler platform_handler() { return InterruptHandler{&platform_interrupt, this}; }

    std::uint32_t ticks() const { return m_ticks; }
    TimerDivisor divisor() const { return m_divisor; }
    // The schedule starts afresh at `now`.
    void set_divisor(TimerDivisor divisor, Cycles now);
    // The first interrupt of the schedule after `now`. Time moves only to
    // the next event, so that is nearly always the one after the last.
    Cycles next_interrupt(Cycles now) {
        const Cycles period = m_divisor.count;
        if (m_next <= now) {
            m_next = m_next + period > now ? m_next + period
                                           : m_epoch + ((now - m_epoch) / period + 1) * period;
        }
        return m_next;
    }

private:
    static void platform_interrupt(void* self);

    Interrupts& m_interrupts;
    std::uint32_t m_ticks = 0;
    TimerDivisor m_divisor = standard_tick_divisor;
    Cycles m_epoch = 0;
    Cycles m_next = standard_tick_divisor.count;
};

} // namespace pc::sim
