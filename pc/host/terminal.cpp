/*
 * Holds a terminal in raw mode for as long as a Terminal object lives. Opening checks the device,
 * saves the mode it finds and switches to raw; destruction puts the saved mode back. The
 * descriptor is non-blocking, so reading returns at once when there is no input, while writing
 * waits in poll until the terminal takes more, a deadline passes or another descriptor interrupts.
 */
#include "pc/host/terminal.hpp"

#include "pc/host/monotonic_clock.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>

namespace pc::host {

namespace {

std::string system_error(const std::string& what) {
    // Reads errno, so call it before anything else can change it.
    return what + ": " + std::strerror(errno);
}

termios raw_mode_of(termios mode) {
    // With ICRNL off, Enter arrives as a carriage return and stays distinct from a line feed; with
    // IXON off, Ctrl-S and Ctrl-Q arrive as bytes.
    mode.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                           ICRNL | IXON | IXOFF | IXANY);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    mode.c_cflag |= CS8;
    // With a minimum of one byte, a read that finds no input fails with EAGAIN. A minimum of 0
    // could return 0 instead, which read_available takes for a terminal that is gone.
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    return mode;
}

} // namespace

TerminalOpening Terminal::open(const char* path, bool controlling) {
    TerminalOpening opening;
    // O_NOCTTY keeps a device opened by path from becoming the controlling terminal;
    // read_available and write both rely on O_NONBLOCK.
    FileDescriptor fd(::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        opening.error = controlling
                            ? system_error("no terminal to lock (" + std::string(path) + ")")
                            : system_error(path);
        return opening;
    }
    if (!::isatty(fd.get())) {
        opening.error = std::string(path) + " is not a terminal";
        return opening;
    }
    // Checked before the mode is touched, since changing it from a background job would by default
    // stop the process with SIGTTOU.
    if (controlling && ::tcgetpgrp(fd.get()) != ::getpgrp()) {
        opening.error = "not in the foreground of its terminal";
        return opening;
    }
    termios found{};
    if (::tcgetattr(fd.get(), &found) != 0) {
        opening.error = system_error("cannot read the terminal's mode");
        return opening;
    }
    // Built before raw mode is entered: if only part of the mode is taken, the early return
    // destroys the object, and its destructor restores what was found.
    auto terminal = std::make_unique<Terminal>(Key{}, std::move(fd), found);
    if (!terminal->enter_raw_mode()) {
        opening.error = system_error("cannot put the terminal into raw mode");
        return opening;
    }
    opening.terminal = std::move(terminal);
    return opening;
}

TerminalOpening Terminal::open_controlling() {
    return open("/dev/tty", true);
}

TerminalOpening Terminal::open_device(const char* path) {
    return open(path, false);
}

Terminal::Terminal(Key, FileDescriptor fd, const termios& found)
    : m_fd(std::move(fd)), m_found(found) {}

Terminal::~Terminal() {
    restore_mode();
}

TerminalSize terminal_size_from_kernel(unsigned rows, unsigned columns) {
    // Kernels report 0 by 0 for a terminal whose size was never set, as on many serial lines; the
    // default size then stands in, as it does when the ioctl fails.
    if (rows == 0 || columns == 0) {
        return TerminalSize{};
    }
    return TerminalSize{static_cast<int>(std::min<unsigned>(rows, largest_terminal_rows)),
                        static_cast<int>(std::min<unsigned>(columns, largest_terminal_columns))};
}

TerminalSize Terminal::size() const {
    winsize window{};
    if (::ioctl(m_fd.get(), TIOCGWINSZ, &window) != 0) {
        return TerminalSize{};
    }
    return terminal_size_from_kernel(window.ws_row, window.ws_col);
}

// TCSANOW, not TCSADRAIN: a terminal that takes no output must not hold up
// the way out. Output already written was translated when it was written.
// tcsetattr succeeds when any part of the mode was taken, so the mode is
// read back: without all of raw mode, keys would echo or send signals.
bool Terminal::enter_raw_mode() {
    const termios raw = raw_mode_of(m_found);
    termios taken{};
    if (::tcsetattr(m_fd.get(), TCSANOW, &raw) != 0 || ::tcgetattr(m_fd.get(), &taken) != 0) {
        return false;
    }
    // Only these flags and OPOST decide success; break handling, IXANY and the character size are
    // requested but not insisted on.
    constexpr tcflag_t local_flags = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
    constexpr tcflag_t input_flags = IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP;
    return (taken.c_lflag & local_flags) == 0 && (taken.c_iflag & input_flags) == 0 &&
           (taken.c_oflag & OPOST) == 0;
}

bool Terminal::in_foreground() const {
    const pid_t foreground = ::tcgetpgrp(m_fd.get());
    // A failed query counts as foreground. It fails for a device that is not the controlling
    // terminal, whose mode must still be restored.
    return foreground < 0 || foreground == ::getpgrp();
}

// Not from the background: the shell's mode is the shell's.
void Terminal::restore_mode() {
    if (in_foreground()) {
        ::tcsetattr(m_fd.get(), TCSANOW, &m_found);
    }
}

Terminal::ReadResult Terminal::read_available(std::span<std::uint8_t> buffer, std::size_t& length) {
    length = 0;
    for (;;) {
        const ssize_t got = ::read(m_fd.get(), buffer.data(), buffer.size());
        if (got > 0) {
            length = static_cast<std::size_t>(got);
            return ReadResult::bytes;
        }
        // Zero means a hang-up here, so the buffer must not be empty: a read of no bytes would
        // look the same.
        if (got == 0) {
            return ReadResult::gone;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN ? ReadResult::nothing : ReadResult::gone;
    }
}

// Sent bytes are removed from the front of `bytes`, so after a stall or an interruption it holds
// the unsent rest and the caller can go on from there. No patience means waiting without limit,
// and a negative interrupt_fd is not watched.
Terminal::WriteResult Terminal::write(std::string_view& bytes, int interrupt_fd,
                                      std::optional<std::chrono::milliseconds> patience) {
    // The deadline is fixed once for the whole call; partial progress does not extend it.
    const auto give_up_at =
        patience ? std::optional(MonotonicClock::now() + *patience) : std::nullopt;
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(m_fd.get(), bytes.data(), bytes.size());
        if (wrote > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(wrote));
            continue;
        }
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote < 0 && errno != EAGAIN) {
            return WriteResult::gone;
        }
        int timeout_ms = -1;
        if (give_up_at) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *give_up_at - MonotonicClock::now());
            // Less than a millisecond left truncates to 0 and counts as stalled, rather than
            // polling with no timeout in a tight loop.
            if (left.count() <= 0) {
                return WriteResult::stalled;
            }
            timeout_ms = static_cast<int>(left.count());
        }
        pollfd watched[2] = {{m_fd.get(), POLLOUT, 0}, {interrupt_fd, POLLIN, 0}};
        const int ready = ::poll(watched, interrupt_fd >= 0 ? 2 : 1, timeout_ms);
        if (ready < 0 && errno != EINTR) {
            return WriteResult::gone;
        }
        // Tested before the interrupt, so a lost terminal is reported as gone even when both are
        // ready.
        if (ready > 0 && (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return WriteResult::gone;
        }
        // Nothing is read from interrupt_fd here, so it stays readable for the caller to drain. It
        // is looked at only once the terminal has refused bytes.
        if (ready > 0 && interrupt_fd >= 0 && (watched[1].revents & POLLIN) != 0) {
            return WriteResult::interrupted;
        }
    }
    // Also the result for empty input, without a system call.
    return WriteResult::written;
}

} // namespace pc::host
