#include "foreground.hpp"

#include "event_set.hpp"
#include "ways_out.hpp"

#include <utility>

namespace pc::host {

namespace {

// About a second of tick waits.
constexpr int foreground_check_waits = 18;

} // namespace

Foreground::Foreground(Terminal& terminal, SignalWatch& signals, EventSet& events)
    : m_terminal(terminal), m_signals(signals), m_events(events) {}

void Foreground::note_wait() {
    if (m_in_background || ++m_waits_since_check >= foreground_check_waits) {
        follow();
    }
}

// Checked at every continue, at every wait in the background, and about once
// a second in the foreground: the shell gives a job the terminal with a
// continue, but need not.
void Foreground::follow() {
    m_waits_since_check = 0;
    const bool foreground = m_terminal.in_foreground();
    if (foreground == !m_in_background) {
        if (foreground && std::exchange(m_taken_back_due, false)) {
            take_terminal_back();
        }
        return;
    }
    m_events.watch_terminal_input(foreground);
    m_in_background = !foreground;
    if (foreground) {
        m_taken_back_due = false;
        take_terminal_back();
    }
}

void Foreground::take_signals() {
    const SignalWatch::Arrivals arrivals = m_signals.take();
    if (arrivals.ending_signal != 0) {
        throw EndingSignal{arrivals.ending_signal};
    }
    if (arrivals.resized) {
        // Until the repaint, more resizes change nothing it will do.
        m_repaint_due = true;
        m_signals.watch_resizes(false);
    }
    if (arrivals.continued) {
        // The shell had the terminal while the program was stopped, and
        // may have it still.
        m_taken_back_due = true;
        follow();
    }
}

bool Foreground::begin_repaint() {
    m_repaint_due = false;
    const bool restart = std::exchange(m_restart_due, false);
    if (!m_signals.resizes_watched()) {
        // A resize that came since is taken now, and its repaint waits for
        // the next tick.
        m_signals.watch_resizes(true);
        take_signals();
    }
    return restart;
}

void Foreground::take_terminal_back() {
    if (!m_terminal.enter_raw_mode()) {
        fault("cannot take the terminal back into raw mode");
    }
    m_restart_due = true;
    m_repaint_due = true;
}

} // namespace pc::host
