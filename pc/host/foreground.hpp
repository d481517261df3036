// Who has the terminal. The shell takes it from a job by stopping it and
// gives it back with a continue, but need not: a job continued in the
// background keeps its clock and tones and leaves the terminal alone, and
// takes it back (raw mode, the start sequence, a full repaint) once it is in
// the foreground again. The signals that reach the program arrive here: an
// ending signal ends the run, a resize asks for a full repaint.
#pragma once

#include "pc/host/signal_watch.hpp"
#include "pc/host/terminal.hpp"

namespace pc::host {

class EventSet;

class Foreground {
public:
    Foreground(Terminal& terminal, SignalWatch& signals, EventSet& events);
    Foreground(const Foreground&) = delete;
    Foreground& operator=(const Foreground&) = delete;

    // At every wait: in the background at each, so the terminal is taken
    // back as soon as it is given; in the foreground about once a second.
    void note_wait();
    // Asks the terminal whose it is, and takes it back when it is ours.
    void follow();
    // The signals that arrived; an ending signal throws EndingSignal.
    void take_signals();
    // Readable while a signal is pending: a write to the terminal gives up
    // waiting when one arrives.
    int signals_fd() const { return m_signals.fd(); }

    // Another process group has the terminal: nothing is read, drawn or set.
    bool in_background() const { return m_in_background; }

    // A resize or the terminal taken back: what it shows is not known.
    // After a resize, the resizes that follow are not watched until the
    // repaint begins, so a storm of them wakes nothing meanwhile.
    bool repaint_due() const { return m_repaint_due; }
    // The repaint begins; true when the start sequence must come first. A
    // resize that came since is taken, and asks for the next repaint.
    bool begin_repaint();

private:
    void take_terminal_back();

    Terminal& m_terminal;
    SignalWatch& m_signals;
    EventSet& m_events;
    bool m_in_background = false;
    // A continue: the terminal is taken back once in the foreground.
    bool m_taken_back_due = false;
    bool m_repaint_due = false;
    bool m_restart_due = false;
    // Waits since the foreground was last asked about.
    int m_waits_since_check = 0;
};

} // namespace pc::host
