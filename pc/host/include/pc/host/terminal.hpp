// The terminal the program locks: opened, put into raw mode, read and
// written without blocking, and put back as it was found.
//
// Raw mode: no signals from keys, no flow control, no echo and no
// translation, so Ctrl-C, Ctrl-Z and Ctrl-\ arrive as the bytes 3, 26 and
// 28, and every byte the renderer writes reaches the screen unchanged.
#pragma once

#include "pc/host/file_descriptor.hpp"
#include "pc/host/terminal_size.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <termios.h>

namespace pc::host {

class Terminal;

// The window size as the kernel reports it, made safe to draw on: a size it
// does not know (0) is 80 x 25, and no side is taken larger than any real
// terminal is, so that a forged size cannot make the picture of the
// terminal huge.
inline constexpr int largest_terminal_rows = 500;
inline constexpr int largest_terminal_columns = 1000;
TerminalSize terminal_size_from_kernel(unsigned rows, unsigned columns);

// A terminal, or why there is none.
struct TerminalOpening {
    std::unique_ptr<Terminal> terminal;
    std::string error;
};

class Terminal {
public:
    // The process's controlling terminal, which must have this process in
    // its foreground.
    static TerminalOpening open_controlling();
    // A terminal device by its path (tests: a pseudo-terminal's slave).
    static TerminalOpening open_device(const char* path);

    // Only the two above make a terminal.
    class Key {
        friend class Terminal;
        explicit Key() = default;
    };
    Terminal(Key, FileDescriptor fd, const termios& found);

    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    // Puts the mode back, as every way out must.
    ~Terminal();

    int fd() const { return m_fd.get(); }
    // The window size; 80 x 25 when the terminal does not know it.
    TerminalSize size() const;

    // The mode found at opening.
    const termios& found_mode() const { return m_found; }
    // Whether the shell has given the terminal to this process's group. A
    // terminal that is not the process's own (a test's device) counts as
    // in the foreground.
    bool in_foreground() const;

    // Raw mode again, after a stop and continue may have let the shell
    // change it. False when the terminal would not take it.
    [[nodiscard]] bool enter_raw_mode();
    // The mode found at opening; again and again if need be.
    void restore_mode();

    enum class ReadResult : std::uint8_t { bytes, nothing, gone };
    // What the terminal has sent, up to the buffer's size, without waiting.
    ReadResult read_available(std::span<std::uint8_t> buffer, std::size_t& length);

    enum class WriteResult : std::uint8_t { written, interrupted, gone, stalled };
    // Writes `bytes`, dropping from the front what went out. While the
    // terminal takes no more, waits for it, but returns `interrupted` as
    // soon as `interrupt_fd` is readable, and `stalled` once `patience`
    // (when given) has run out.
    WriteResult write(std::string_view& bytes, int interrupt_fd,
                      std::optional<std::chrono::milliseconds> patience = std::nullopt);

private:
    static TerminalOpening open(const char* path, bool controlling);

    FileDescriptor m_fd;
    termios m_found;
};

} // namespace pc::host
