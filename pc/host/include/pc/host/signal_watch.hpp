// The signals that matter while a terminal is locked.
//
//   signal                     while locked
//   SIGTERM, SIGHUP            end the program at once, terminal restored
//   SIGWINCH                   the screen is drawn again for the new size
//   SIGCONT                    raw mode again and a full repaint (the shell
//                              may have changed both while stopped)
//   SIGINT, SIGQUIT            ignored (the keys arrive as keys anyway)
//   SIGTSTP, SIGTTIN, SIGTTOU  ignored, so job control cannot take the
//                              terminal back
//   SIGPIPE                    ignored: a terminal that went away is seen
//                              as a failed write
//
// The first four are blocked and read from a descriptor that the waits
// watch beside the terminal. Made before any other thread starts, so that
// every thread inherits the mask; everything is put back as it was.
#pragma once

#include "pc/host/file_descriptor.hpp"

#include <array>
#include <csignal>

namespace pc::host {

class SignalWatch {
public:
    SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;
    ~SignalWatch();

    // Readable while a watched signal is pending.
    int fd() const { return m_fd.get(); }

    struct Arrivals {
        bool resized = false;
        bool continued = false;
        // SIGTERM or SIGHUP, or 0.
        int ending_signal = 0;
    };
    // Every watched signal that has arrived since the last call.
    Arrivals take();

private:
    static constexpr std::array<int, 6> ignored_signals{SIGINT,  SIGQUIT, SIGTSTP,
                                                        SIGTTIN, SIGTTOU, SIGPIPE};

    sigset_t m_previous_mask{};
    std::array<struct sigaction, ignored_signals.size()> m_previous_actions{};
    FileDescriptor m_fd;
};

} // namespace pc::host
