/*
 * Waits on an epoll set whose three entries each carry a Source number, which wait() turns back
 * into the flags of Ready. wake() adds to an eventfd counter, and take_wakes() must then empty it:
 * the set is level-triggered, so a counter left above zero would end the next wait at once.
 * Failures in the constructor throw HostFault and later ones go to fault(), except in wake(),
 * which only leaves a flag.
 */
#include "event_set.hpp"

#include "pc/host/monotonic_clock.hpp"
#include "ways_out.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace pc::host {

namespace {

// Checked as it is made, so that a failure is reported for the first
// descriptor that could not be made, not for one made after it.
FileDescriptor own_descriptor(int fd, const char* what) {
    // Saved before the code below can change errno; it is used only when `fd` turns out to be
    // invalid.
    const int error = errno;
    FileDescriptor descriptor(fd);
    if (!descriptor) {
        throw HostFault(std::string(what) + ": " + std::strerror(error));
    }
    return descriptor;
}

} // namespace

EventSet::EventSet(int terminal_fd, int signals_fd)
    : m_terminal_fd(terminal_fd), m_wake(own_descriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC),
                                                        "cannot make the machine's wake signal")),
      m_epoll(own_descriptor(::epoll_create1(EPOLL_CLOEXEC), "cannot make the machine's wait")) {
    const std::pair<int, Source> sources[] = {{terminal_fd, Source::terminal_input},
                                              {signals_fd, Source::signals},
                                              {m_wake.get(), Source::wake}};
    for (const auto& [fd, source] : sources) {
        epoll_event watch{};
        watch.events = EPOLLIN;
        watch.data.u32 = static_cast<std::uint32_t>(source);
        if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, fd, &watch) != 0) {
            throw HostFault(std::string("cannot watch the terminal: ") + std::strerror(errno));
        }
    }
}

[[gnu::hot]] EventSet::Ready EventSet::wait(std::chrono::nanoseconds timeout) {
    const timespec span = timespec_from(timeout);
    std::array<epoll_event, 3> ready{};
    int count =
        ::epoll_pwait2(m_epoll.get(), ready.data(), static_cast<int>(ready.size()), &span, nullptr);
    if (count < 0 && errno == ENOSYS) {
        // A kernel before 5.11: to the next millisecond, never sooner.
        const auto milliseconds = (timeout.count() + 999'999) / 1'000'000;
        // Rounded up: 1,200,000 ns gives 2,199,999 / 1,000,000 = 2 ms, where plain division would
        // give 1 and end the wait early.
        count = ::epoll_wait(m_epoll.get(), ready.data(), static_cast<int>(ready.size()),
                             static_cast<int>(milliseconds));
    }
    if (count < 0 && errno != EINTR) {
        fault("cannot wait for the terminal");
    }
    Ready seen;
    // After an interrupted wait `count` is -1, so the loop is skipped and Ready comes back with
    // nothing set.
    for (int i = 0; i < count; ++i) {
        switch (static_cast<Source>(ready[i].data.u32)) {
        case Source::terminal_input:
            seen.terminal = true;
            break;
        case Source::signals:
            seen.signals = true;
            break;
        case Source::wake:
            seen.wake = true;
            break;
        }
    }
    return seen;
}

void EventSet::watch_terminal_input(bool watched) {
    epoll_event watch{};
    watch.events = watched ? static_cast<std::uint32_t>(EPOLLIN) : 0U;
    // EPOLL_CTL_MOD replaces the whole entry, its data included, so the source has to be given
    // again.
    watch.data.u32 = static_cast<std::uint32_t>(Source::terminal_input);
    if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_MOD, m_terminal_fd, &watch) != 0) {
        fault("cannot watch the terminal");
    }
}

// A full counter (EAGAIN) already wakes the program.
void EventSet::wake() {
    const std::uint64_t one = 1;
    if (::write(m_wake.get(), &one, sizeof one) < 0 && errno != EAGAIN) {
        // Only noted here, because this may be another thread; the program's thread finds it
        // through wake_failed().
        m_wake_failed.store(true);
    }
}

void EventSet::take_wakes() {
    // One read takes the whole counter and resets it to 0, so three wakes are taken together as
    // the value 3. With none pending the read gives EAGAIN, which is no fault.
    std::uint64_t wakes = 0;
    if (::read(m_wake.get(), &wakes, sizeof wakes) < 0 && errno != EAGAIN) {
        fault("cannot read the timer thread's signal");
    }
}

} // namespace pc::host
