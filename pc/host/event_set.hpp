// What the program's thread waits on: one epoll set, made once for the whole
// run, over the terminal, the signals and an eventfd that any thread writes
// to end the wait. A wait then costs the kernel no polling of each file, the
// terminal's least of all.
#pragma once

#include "pc/host/file_descriptor.hpp"

#include <atomic>
#include <chrono>

namespace pc::host {

class EventSet {
public:
    // Throws HostFault, saying which, when a descriptor cannot be made.
    EventSet(int terminal_fd, int signals_fd);

    struct Ready {
        bool terminal = false;
        bool signals = false;
        bool wake = false;
        bool any() const { return terminal || signals || wake; }
    };

    // Blocks until a file is ready, a signal interrupts, or the time-out
    // passes (never sooner).
    Ready wait(std::chrono::nanoseconds timeout);

    // In the background the terminal is watched only for a hang-up, which
    // epoll reports whatever it is asked for: a read would take the shell's
    // keys.
    void watch_terminal_input(bool watched);

    // Ends the program thread's wait, from any thread.
    void wake();
    // Takes the wakes seen, on the program's thread.
    void take_wakes();
    // A wake could not be signalled: the program's thread may sleep through
    // what it waits for.
    bool wake_failed() const { return m_wake_failed.load(); }

private:
    enum class Source : std::uint32_t { terminal_input, signals, wake };

    int m_terminal_fd;
    FileDescriptor m_wake; // eventfd
    FileDescriptor m_epoll;
    std::atomic<bool> m_wake_failed{false};
};

} // namespace pc::host
