// The program's wait, as a halted PC waits for its next interrupt. A
// keyboard check that finds no key and wait_for_interrupt both come here:
// the timer interrupts that fell due run, a frame is drawn, and the thread
// blocks until the next tick boundary, a key, a resize, a signal, the timer
// thread's wake, or an ESC's deadline; never a busy loop. What woke it is
// then taken: signals first, then the terminal's keys, each through the
// keyboard vector.
#pragma once

#include "event_set.hpp"

namespace pc::host {

class Foreground;
class Interrupts;
class Keyboard;
class Screen;

class Wait {
public:
    Wait(EventSet& events, Interrupts& interrupts, Foreground& foreground, Screen& screen,
         Keyboard& keyboard);
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;

    void until_next_event();

private:
    void take_events(const EventSet::Ready& ready);
    void take_signals();

    EventSet& m_events;
    Interrupts& m_interrupts;
    Foreground& m_foreground;
    Screen& m_screen;
    Keyboard& m_keyboard;
};

} // namespace pc::host
