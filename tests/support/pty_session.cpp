/*
 * Runs programs for tests in two ways: on a pseudo-terminal, as a PtySession, or with pipes and no
 * terminal. A session has no reader thread: output moves to the transcript and the emulated screen
 * only while a call such as wait_until, settle, wait_for_end or a held-up type goes through
 * read_some. Both ways build the child's environment with the same helper and turn its wait status
 * into a ProcessEnd. The last functions read /proc for a process's children and memory figures.
 */
#include "tests/support/pty_session.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kestra::testing {

namespace {

// The child gets a fixed base, not the test's own environment; only sanitizer options and the time
// zone pass through from it.
std::vector<std::string> session_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> environment{"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8",
                                         "PATH=/usr/bin:/bin"};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view entry(*variable);
        for (const std::string_view prefix : {"ASAN_", "UBSAN_", "TSAN_", "LSAN_", "TZ="}) {
            if (entry.starts_with(prefix)) {
                environment.emplace_back(entry);
            }
        }
    }
    // A variable the caller names replaces the one set here.
    for (const std::string& variable : extra) {
        // The name keeps its '=' so that only the whole name matches: "TERM=dumb" gives "TERM=",
        // which removes "TERM=xterm-256color" but would leave "TERMINFO=..." alone. An entry
        // therefore needs its '='. When `extra` names a variable twice, the later one wins.
        const std::string name = variable.substr(0, variable.find('=') + 1);
        std::erase_if(environment,
                      [&](const std::string& entry) { return entry.starts_with(name); });
        environment.push_back(variable);
    }
    return environment;
}

// The pointers lead into `strings`, which must outlive them and stay unchanged until the exec or
// spawn. The closing null is how those calls find the end of the list.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& string : strings) {
        pointers.push_back(string.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// A normal exit leaves `signal` at 0, and a death by signal leaves `exit_code` at -1, so the two
// can be told apart. Linux gives ru_maxrss in kilobytes already.
ProcessEnd end_of(int status, const rusage& usage) {
    ProcessEnd end;
    end.peak_resident_kb = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        end.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    }
    return end;
}

} // namespace

PtySession::PtySession(const SessionOptions& options) : m_screen(options.rows, options.columns) {
    // Copies, because execve takes pointers to writable characters. All of it is built before the
    // fork, so the child has only to call execve. The first argument must be the program's path:
    // execve doesn't search PATH.
    std::vector<std::string> arguments = options.arguments;
    std::vector<std::string> environment = session_environment(options.environment);
    std::vector<char*> argv = pointers_to(arguments);
    std::vector<char*> envp = pointers_to(environment);
    winsize window{};
    window.ws_row = static_cast<unsigned short>(options.rows);
    window.ws_col = static_cast<unsigned short>(options.columns);
    // forkpty gives the child a new session with the slave as its controlling terminal and
    // standard streams, already at the window size asked for. An execve that fails shows up later
    // as exit code 127.
    m_pid = forkpty(&m_master, nullptr, nullptr, &window);
    if (m_pid < 0) {
        throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
    }
    if (m_pid == 0) {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

PtySession::~PtySession() {
    // running() also reaps a program that has ended, so the kill goes only to a process not yet
    // waited for, whose id can't have passed to another.
    if (running()) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    if (m_master >= 0) {
        ::close(m_master);
    }
}

std::string PtySession::device() const {
    char name[128] = {};
    ::ptsname_r(m_master, name, sizeof name);
    return name;
}

// The master doesn't block, so a full input queue gives EAGAIN. Reading output then lets a program
// that is itself stuck writing go on and take its input; plain waiting could leave both sides
// stuck.
void PtySession::type(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(m_master, bytes.data(), bytes.size());
        if (wrote > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(wrote));
        } else if (wrote < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            read_some(1ms);
        }
    }
}

// True only when bytes came in; false can mean a timeout, an interrupted call or a closed
// terminal, not just the program's end.
bool PtySession::read_some(std::chrono::milliseconds timeout) {
    if (m_master < 0) {
        return false;
    }
    pollfd watched{m_master, POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(timeout.count())) <= 0) {
        return false;
    }
    char buffer[4096];
    const ssize_t got = ::read(m_master, buffer, sizeof buffer);
    if (got <= 0) {
        if (got == 0 || errno == EIO) {
            // The program and everything it started has closed the slave.
            std::this_thread::sleep_for(timeout);
        }
        return false;
    }
    // The bytes are stored before any answer is typed: type() may call read_some again, and later
    // output must not get ahead of these.
    m_transcript.append(buffer, static_cast<std::size_t>(got));
    m_screen.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    // The terminal's answers go back to the program, as a terminal's do.
    if (const std::string answers = m_screen.take_answers(); !answers.empty()) {
        type(answers);
    }
    return true;
}

bool PtySession::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto give_up_at = std::chrono::steady_clock::now() + timeout;
    // `done` is asked before the first read, so a condition that already holds returns at once.
    // Waits are cut into 50 ms slices so that a condition that changes without output, such as the
    // program's end, is still noticed.
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            give_up_at - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        read_some(std::min(left, std::chrono::milliseconds(50)));
    }
    return true;
}

// Looks at the screen as it stands between reads, not at the transcript, so text overwritten
// within one read is missed.
bool PtySession::wait_for_text(std::string_view text, std::chrono::milliseconds timeout) {
    return wait_until([&] { return m_screen.shows(text); }, timeout);
}

void PtySession::settle(std::chrono::milliseconds how_long) {
    // The condition never holds, so reading goes on for the whole time.
    wait_until([] { return false; }, how_long);
}

void PtySession::resize(int rows, int columns) {
    winsize window{};
    window.ws_row = static_cast<unsigned short>(rows);
    window.ws_col = static_cast<unsigned short>(columns);
    // The emulator changes size along with the kernel's window, before any further output is read,
    // so the redraw that SIGWINCH brings is laid out at the new size.
    m_screen.resize(rows, columns);
    ::ioctl(m_master, TIOCSWINSZ, &window);
}

void PtySession::hang_up() {
    if (m_master >= 0) {
        ::close(m_master);
        // Keeps the destructor from closing the descriptor again and makes read_some return at
        // once. The screen and transcript stay readable.
        m_master = -1;
    }
}

bool PtySession::running() {
    // A child can be reaped only once, so its end is kept here and later calls answer from it.
    if (m_end) {
        return false;
    }
    int status = 0;
    rusage usage{};
    if (::wait4(m_pid, &status, WNOHANG, &usage) == m_pid) {
        m_end = end_of(status, usage);
        return false;
    }
    return true;
}

std::optional<ProcessEnd> PtySession::wait_for_end(std::chrono::milliseconds timeout) {
    // Output is read while waiting, since a program blocked on a full terminal would never end. On
    // a timeout the result is empty.
    wait_until([this] { return !running(); }, timeout);
    // What it wrote last is read too.
    while (read_some(0ms)) {
    }
    return m_end;
}

DetachedRun run_without_terminal(const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& extra_environment) {
    std::vector<std::string> strings = arguments;
    std::vector<std::string> environment = session_environment(extra_environment);
    std::vector<char*> argv = pointers_to(strings);
    std::vector<char*> envp = pointers_to(environment);
    int output[2];
    int errors[2];
    // Close-on-exec leaves the child just the copies made on 1 and 2. The parent closes its own
    // write ends after the spawn; otherwise end of file would never come.
    if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A new session has no controlling terminal.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(output[1]);
    ::close(errors[1]);
    DetachedRun run;
    if (spawned != 0) {
        throw std::runtime_error("posix_spawn");
    }
    // Both at once: a program that fills one pipe while the other is read
    // would wait for ever.
    pollfd ends[2]{{output[0], POLLIN, 0}, {errors[0], POLLIN, 0}};
    std::string* into[2]{&run.standard_output, &run.standard_error};
    int open_ends = 2;
    // Runs until both pipes reach their end, which also waits for any process that inherited them.
    // There is no timeout.
    while (open_ends > 0) {
        if (::poll(ends, 2, -1) < 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not only POLLIN: a closed pipe may report just POLLHUP, and the
            // read then returns 0. poll skips an entry whose descriptor is -1.
            if (ends[i].fd < 0 || ends[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::read(ends[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(ends[i].fd);
                ends[i].fd = -1;
                --open_ends;
            }
        }
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.end = end_of(status, usage);
    return run;
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return children;
    }
    while (dirent* entry = ::readdir(proc)) {
        // Names that aren't numbers, such as "self", give 0 and are skipped.
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) {
            continue;
        }
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...: comm may hold blanks, so count from
        // its closing parenthesis.
        const auto close = line.rfind(')');
        // A process that went away since the listing leaves the line empty.
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        int ppid = 0;
        // For "42 (a) b) S 7 ..." the last parenthesis is the one after b, so the scan reads state
        // S and parent 7.
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
            children.push_back(pid);
        }
    }
    ::closedir(proc);
    return children;
}

long status_kb(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field)) {
            // stol skips the blanks and stops at the unit: "VmHWM:     5120 kB" gives 5120.
            // `field` needs its colon, or the number wouldn't come next.
            return std::stol(line.substr(field.size()));
        }
    }
    return -1;
}

} // namespace kestra::testing
