// A program run on a pseudo-terminal, for end-to-end tests and benchmarks:
// keys go in through the master side, and what the program writes is read
// back through a terminal emulator, so the screen is checked as a terminal
// shows it. TERM and the locale are set explicitly; nothing depends on the
// test itself having a terminal.
#pragma once

#include "tests/support/terminal_emulator.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestra::testing {

using namespace std::chrono_literals;

struct SessionOptions {
    std::vector<std::string> arguments;
    int rows = 25;
    int columns = 80;
    // Added to TERM=xterm-256color, LANG and LC_ALL=C.UTF-8, PATH, and the
    // sanitizers' options; a variable named here replaces one of those.
    std::vector<std::string> environment;
};

// How a process ended: its exit code, or the signal that ended it.
struct ProcessEnd {
    int exit_code = -1;
    int signal = 0;
    long peak_resident_kb = 0;
};

class PtySession {
public:
    explicit PtySession(const SessionOptions& options);
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;
    // A program still running is killed.
    ~PtySession();

    pid_t pid() const { return m_pid; }
    // The slave side's device, as the program sees its terminal.
    std::string device() const;
    const TerminalEmulator& screen() const { return m_screen; }
    // For asking the terminal itself, as dec_mode_state() does.
    TerminalEmulator& screen() { return m_screen; }
    // Every byte the program wrote, in order.
    const std::string& transcript() const { return m_transcript; }

    void type(std::string_view bytes);

    // Reads the program's output until `done` holds or `timeout` passes.
    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    bool wait_for_text(std::string_view text, std::chrono::milliseconds timeout = 10s);
    // Reads the program's output for a while.
    void settle(std::chrono::milliseconds how_long);

    // A new window size, as a terminal window's resize sends it.
    void resize(int rows, int columns);
    // The terminal goes away: the master side is closed.
    void hang_up();

    // The end of the program, once it has ended within `timeout`.
    std::optional<ProcessEnd> wait_for_end(std::chrono::milliseconds timeout);
    bool running();

private:
    // One read of what the program wrote, waiting at most `timeout`.
    bool read_some(std::chrono::milliseconds timeout);

    int m_master = -1;
    pid_t m_pid = -1;
    std::optional<ProcessEnd> m_end;
    TerminalEmulator m_screen;
    std::string m_transcript;
};

// A program run with no controlling terminal at all, its output captured.
struct DetachedRun {
    ProcessEnd end;
    std::string standard_output;
    std::string standard_error;
};
// `environment` as SessionOptions::environment.
DetachedRun run_without_terminal(const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment = {});

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent);

// A figure in kilobytes from /proc/PID/status, by its field ("VmHWM:"); -1
// when there is none.
long status_kb(pid_t pid, std::string_view field);

} // namespace kestra::testing
