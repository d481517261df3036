#include "wait.hpp"

#include "bios_clock.hpp"
#include "foreground.hpp"
#include "interrupts.hpp"
#include "keyboard.hpp"
#include "screen.hpp"
#include "ways_out.hpp"

#include <algorithm>
#include <chrono>

namespace pc::host {

namespace {

// A wait for the next tick counts on the monotonic clock, which may run up
// to 500 ppm apart from the wall clock the ticks follow (27 us over a
// tick): it ends a little after the boundary, never before it.
constexpr std::chrono::microseconds tick_wake_margin{50};

} // namespace

Wait::Wait(EventSet& events, Interrupts& interrupts, Foreground& foreground, Screen& screen,
           Keyboard& keyboard)
    : m_events(events), m_interrupts(interrupts), m_foreground(foreground), m_screen(screen),
      m_keyboard(keyboard) {}

// An idle lock wakes 18.2 times a second, each time with its code gone cold:
// a wake costs by the lines and pages of code it touches far more than by
// its instructions. So what such a wake runs is marked hot, which the
// linker lays out together, and the rest of a wake is kept out of line.
[[gnu::hot]] void Wait::until_next_event() {
    // An interrupt that fell due while the program ran, and changed what it
    // may be waiting for, ends the wait at once: it would have woken a
    // halted PC at the next step.
    const bool changed = m_interrupts.run_due_now();
    m_interrupts.check_fault();
    // The shell takes the terminal from a job by stopping it, and a
    // continue asks at once.
    m_foreground.note_wait();
    if (m_foreground.in_background()) {
        // Nothing is drawn, nor rung, for a terminal the shell has.
        m_screen.drop_queued_bytes();
    } else {
        m_screen.present();
    }

    // Until the next tick boundary, one system call a wake: the boundary is
    // worked out afresh from the wall clock each time, so a clock that was
    // set moves the next wake with it.
    std::chrono::nanoseconds left{0};
    if (!changed) {
        left =
            std::chrono::nanoseconds(read_bios_clock().nanoseconds_to_boundary) + tick_wake_margin;
        if (const auto deadline = m_keyboard.deadline()) {
            left = std::min(left, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      *deadline - MonotonicClock::now()));
        }
    }
    const EventSet::Ready ready = m_events.wait(std::max(left, std::chrono::nanoseconds{0}));
    // A wake at the tick with nothing to read needs no more than this.
    if (ready.any() || m_keyboard.deadline()) {
        take_events(ready);
    }
    m_interrupts.run_due_now();
    m_interrupts.check_fault();
}

void Wait::take_events(const EventSet::Ready& ready) {
    if (ready.terminal && m_foreground.in_background()) {
        // Watched then only for a hang-up.
        throw TerminalGone{};
    }
    if (ready.signals) {
        take_signals();
    }
    if (ready.wake) {
        m_events.take_wakes();
    }
    if ((ready.terminal && !m_foreground.in_background()) || m_keyboard.deadline()) {
        const MonotonicTime now = MonotonicClock::now();
        if (ready.terminal) {
            m_keyboard.take_input(now);
        }
        m_keyboard.expire(now);
    }
}

// A repaint a signal asks for (a resize, the terminal taken back) comes
// with the next wait's frame, at most one a tick.
void Wait::take_signals() {
    m_foreground.take_signals();
}

} // namespace pc::host
