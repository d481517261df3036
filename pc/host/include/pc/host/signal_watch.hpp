// The signals that matter while a terminal is locked: every signal whose
// default is to end the process ends it only after the terminal is back as
// it was found.
//
//   signal                          while locked
//   SIGTERM, SIGHUP, SIGUSR1,       end the program at once, terminal,
//   SIGUSR2, SIGALRM, SIGVTALRM,    cursor, colours and speaker restored;
//   SIGPROF, SIGIO, SIGPWR,         then the process ends by that signal
//   SIGXCPU, SIGXFSZ, SIGSTKFLT,
//   the real-time signals
//   SIGSEGV, SIGBUS, SIGFPE,        a crash: the terminal's mode and the
//   SIGILL, SIGABRT, SIGTRAP,       hand-back bytes are put back from the
//   SIGSYS                          handler itself, then the signal goes on
//                                   to the handler there was before (the
//                                   default: the process ends by it)
//   SIGWINCH                        the screen is drawn again for the new size,
//                                   at most once a clock tick
//   SIGCONT                         the terminal taken back and repainted,
//                                   once the program is in its foreground
//   SIGINT, SIGQUIT                 ignored (the keys arrive as keys anyway)
//   SIGTSTP, SIGTTIN, SIGTTOU       ignored, so job control cannot take the
//                                   terminal back
//   SIGPIPE                         ignored: a terminal that went away is seen
//                                   as a failed write
//   SIGKILL, SIGSTOP                cannot be caught; after a SIGSTOP, the
//                                   SIGCONT above
//   SIGCHLD, SIGURG                 nothing (their default)
//
// The ending signals, SIGWINCH and SIGCONT are blocked and read from a
// descriptor that the waits watch beside the terminal. Made before any
// other thread starts, so that every thread inherits the mask; everything
// is put back as it was.
#pragma once

#include "pc/host/file_descriptor.hpp"

#include <csignal>
#include <span>
#include <string>
#include <string_view>
#include <termios.h>
#include <vector>

namespace pc::host {

enum class SignalUse : std::uint8_t {
    ends_program, // blocked, read from the descriptor, ends the run
    crash,        // a handler restores the terminal, then the signal goes on
    ignored,      // SIG_IGN while locked
    resize,       // SIGWINCH
    continued,    // SIGCONT
    left_alone,   // cannot be caught, or does nothing by default
};

// What the lock does with `signal` (1 to SIGRTMAX).
SignalUse signal_use(int signal);

class SignalWatch {
public:
    // When the signals cannot be watched, error() says why, and the mask
    // and the handlers are as they were.
    SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;
    ~SignalWatch();

    // Empty when every signal is watched.
    const std::string& error() const { return m_error; }

    // Readable while a watched signal is pending.
    int fd() const { return m_fd.get(); }

    struct Arrivals {
        bool resized = false;
        bool continued = false;
        // The first ending signal, or 0.
        int ending_signal = 0;
    };
    // Every watched signal that has arrived since the last call.
    Arrivals take();

    // While resizes are not watched, a SIGWINCH stays pending and makes
    // the descriptor no readier: a storm of them wakes nothing. take()
    // finds it once they are watched again.
    void watch_resizes(bool watched);
    bool resizes_watched() const { return m_resizes_watched; }

private:
    void put_back();

    struct SavedAction {
        int signal;
        struct sigaction action;
    };

    sigset_t m_previous_mask{};
    sigset_t m_watched{};
    bool m_resizes_watched = true;
    std::vector<SavedAction> m_previous_actions;
    FileDescriptor m_fd;
    std::string m_error;
};

// What a crash hands back before the process ends. A crash signal's handler
// may make only async-signal-safe calls, so all it needs is kept ready:
// the terminal, the mode it had, and the bytes that reset what the
// renderer changed. It does nothing while the program is not in the
// terminal's foreground (the shell has the terminal then).
void arm_crash_restore(int terminal_fd, const termios& mode, std::string_view hand_back_bytes);
// New bytes for an armed restore (the terminal has said how it had a mode),
// without a moment in which a crash would hand back nothing.
void change_crash_hand_back(std::string_view hand_back_bytes);
void disarm_crash_restore();

// One more step a crash signal's handler takes after the terminal's, for
// what else the run holds (the Linux console's switching); async-signal-
// safe. Null for none.
using CrashStep = void (*)();
void set_crash_step(CrashStep step);

} // namespace pc::host
