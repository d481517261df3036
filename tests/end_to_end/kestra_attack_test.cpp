// kestra attacked from outside, end to end on a pseudo-terminal: signals
// of every kind, a stop and continue under a job-control shell, forged
// window sizes, host calls that fail. Whatever happens, the terminal ends
// as the shell had it.
#include "tests/support/program_texts.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/set_password.hpp"
#include "tests/support/temporary_directory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestra::testing {
namespace {

constexpr const char* kestra = KESTRA_BINARY;

// kestra run from a plain /bin/sh, which reports the terminal's mode before
// and after and how kestra ended, then writes a line one character longer
// than the terminal is wide: with autowrap on, its last character opens the
// next row. `prefix` runs in the subshell that becomes kestra.
SessionOptions run_from_shell(const std::string& prefix = {},
                              std::vector<std::string> environment = {}) {
    const std::string script = "echo \"BEFORE=$(stty -g)\"; (" + prefix + " exec '" + kestra +
                               "' secret); echo \"EXIT=$?\"; echo \"AFTER=$(stty -g)\"; "
                               "printf 'W%079dX\\n'; echo DONE; sleep 30";
    return SessionOptions{{"/bin/sh", "-c", script}, 25, 80, std::move(environment)};
}

bool has_marker(PtySession& session, const std::string& name) {
    return !marker(session.transcript(), name).empty();
}

// Once the shell has written everything after kestra: the mode is the one
// before kestra, and what the shell writes shows in the terminal's own
// colours, wrapped at the last column, with the cursor shown.
void expect_terminal_handed_back(PtySession& session) {
    ASSERT_TRUE(session.wait_until(
        [&] { return session.transcript().find("DONE\r\n") != std::string::npos; }, 10s));
    const auto& transcript = session.transcript();
    EXPECT_FALSE(marker(transcript, "BEFORE").empty());
    EXPECT_EQ(marker(transcript, "AFTER"), marker(transcript, "BEFORE"));
    const auto& screen = session.screen();
    int filled_row = -1;
    for (int row = 0; row + 1 < screen.rows(); ++row) {
        if (screen.row_text(row) == "W" + std::string(79, '0')) {
            filled_row = row;
        }
    }
    ASSERT_GE(filled_row, 0) << "the long line did not fill a row";
    EXPECT_EQ(screen.row_text(filled_row + 1).substr(0, 1), "X") << "autowrap is off";
    EXPECT_EQ(screen.cell(filled_row, 0).foreground, -1);
    EXPECT_EQ(screen.cell(filled_row, 0).background, -1);
    EXPECT_TRUE(screen.cursor().visible);
}

// The sanitizers would report a crash signal themselves and end with their
// own exit code: here the signal is to end the process, as it does without
// them.
std::vector<std::string> sanitizers_leave_crash_signals() {
    const std::string options = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
                                "handle_abort=0:handle_sigtrap=0";
    std::vector<std::string> environment;
    for (const char* variable : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* given = std::getenv(variable);
        environment.push_back(std::string(variable) + "=" +
                              (given != nullptr ? std::string(given) + ":" : std::string()) +
                              options);
    }
    return environment;
}

struct EndingSignal {
    const char* name;
    int signal;
};

void PrintTo(const EndingSignal& ending, std::ostream* out) {
    *out << ending.name;
}

class KestraEndingSignal : public ::testing::TestWithParam<EndingSignal> {};

// kestra started from the shell (`prefix` run first), sent `ending_signal`
// from outside once its title is up: it ends by the signal, and the
// terminal is back as it was.
void expect_ending_by_signal(const std::string& prefix, int ending_signal) {
    PtySession session(run_from_shell(prefix, sanitizers_leave_crash_signals()));
    ASSERT_TRUE(session.wait_for_text(title));
    const std::vector<pid_t> children = children_of(session.pid());
    ASSERT_EQ(children.size(), 1u);
    ::kill(children[0], ending_signal);
    ASSERT_TRUE(session.wait_until([&] { return has_marker(session, "EXIT"); }, 10s));
    EXPECT_EQ(marker(session.transcript(), "EXIT"), std::to_string(128 + ending_signal));
    expect_terminal_handed_back(session);
}

// Every signal whose default is to end the process, sent from outside while
// the terminal is raw, autowrap off and the screen in colour.
TEST_P(KestraEndingSignal, EndsByItWithTheTerminalBackAsItWas) {
    expect_ending_by_signal({}, GetParam().signal);
}

// Started with its standard input closed, kestra's terminal is descriptor
// 0: a crash puts it back all the same.
TEST(KestraUnderAttack, ACrashPutsTheTerminalBackWhenItIsDescriptorZero) {
    expect_ending_by_signal("exec 0<&-;", SIGSEGV);
}

std::vector<EndingSignal> ending_signals() {
    return {
        {"TERM", SIGTERM},   {"HUP", SIGHUP},          {"USR1", SIGUSR1},   {"USR2", SIGUSR2},
        {"ALRM", SIGALRM},   {"VTALRM", SIGVTALRM},    {"PROF", SIGPROF},   {"IO", SIGIO},
        {"PWR", SIGPWR},     {"XCPU", SIGXCPU},        {"XFSZ", SIGXFSZ},   {"STKFLT", SIGSTKFLT},
        {"RTMIN", SIGRTMIN}, {"RTMIN5", SIGRTMIN + 5}, {"RTMAX", SIGRTMAX}, {"SEGV", SIGSEGV},
        {"BUS", SIGBUS},     {"FPE", SIGFPE},          {"ILL", SIGILL},     {"ABRT", SIGABRT},
        {"TRAP", SIGTRAP},   {"SYS", SIGSYS}};
}

INSTANTIATE_TEST_SUITE_P(EverySignalThatEnds, KestraEndingSignal,
                         ::testing::ValuesIn(ending_signals()),
                         [](const ::testing::TestParamInfo<EndingSignal>& signal_info) {
                             return std::string(signal_info.param.name);
                         });

// A crash puts back what every other way out does: a mode the terminal
// never said it had is left alone (this terminal does not know xterm's
// alternate scroll, 1007), and one it reported comes back as it was (the
// answer typed first here, as a terminal's would come).
TEST(KestraUnderAttack, ACrashPutsBackOnlyTheModesTheTerminalReported) {
    struct Case {
        const char* name;
        const char* answer_first;
        bool alternate_scroll_put_back;
    } const cases[] = {
        {"not known to the terminal", "", false},
        {"reported reset", "\x1b[?1007;2$y", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtySession session(run_from_shell({}, sanitizers_leave_crash_signals()));
        session.type(c.answer_first);
        ASSERT_TRUE(session.wait_for_text(title));
        // Taken once the lock turns alternate scroll on, where the
        // terminal has it.
        EXPECT_EQ(session.wait_until(
                      [&] { return session.transcript().find("\x1b[?1007h") != std::string::npos; },
                      c.alternate_scroll_put_back ? 10s : 500ms),
                  c.alternate_scroll_put_back);
        const std::vector<pid_t> children = children_of(session.pid());
        ASSERT_EQ(children.size(), 1u);
        const std::size_t crashed_at = session.transcript().size();
        ::kill(children[0], SIGSEGV);
        ASSERT_TRUE(session.wait_until([&] { return has_marker(session, "EXIT"); }, 10s));
        EXPECT_EQ(marker(session.transcript(), "EXIT"), std::to_string(128 + SIGSEGV));
        const std::string handed_back = session.transcript().substr(crashed_at);
        EXPECT_EQ(handed_back.find("\x1b[?1007l") != std::string::npos,
                  c.alternate_scroll_put_back);
        expect_terminal_handed_back(session);
    }
}

// Each limit leaves one of the host's descriptors unmade: the signal watch,
// the wake, the tick timer.
class KestraWithoutDescriptors : public ::testing::TestWithParam<int> {};

TEST_P(KestraWithoutDescriptors, EndsWithAClearMessageAndTheTerminalBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers need descriptors of their own to report";
#endif
    // Descriptors the test run passed on would take the low numbers.
    PtySession session(run_from_shell("exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n " +
                                      std::to_string(GetParam()) + ";"));
    ASSERT_TRUE(session.wait_until([&] { return has_marker(session, "EXIT"); }, 10s))
        << session.transcript();
    EXPECT_EQ(marker(session.transcript(), "EXIT"), "70");
    EXPECT_NE(session.transcript().find("kestra: cannot "), std::string::npos)
        << session.transcript();
    expect_terminal_handed_back(session);
}

INSTANTIATE_TEST_SUITE_P(DescriptorLimits, KestraWithoutDescriptors, ::testing::Values(4, 5, 6),
                         [](const ::testing::TestParamInfo<int>& limit_info) {
                             return "at_most_" + std::to_string(limit_info.param) + "_open_files";
                         });

// The terminal's mode as any process on it may read it.
std::string mode_of(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
    termios mode{};
    const bool read = fd >= 0 && ::tcgetattr(fd, &mode) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!read) {
        return "unreadable";
    }
    return std::to_string(mode.c_iflag) + ":" + std::to_string(mode.c_oflag) + ":" +
           std::to_string(mode.c_cflag) + ":" + std::to_string(mode.c_lflag);
}

// An interactive bash, a job-control shell, with nothing of the user's.
SessionOptions interactive_bash() {
    return SessionOptions{{"/bin/bash", "--norc", "--noprofile", "-i"},
                          25,
                          80,
                          {"PS1=$ ", "INPUTRC=/dev/null", "HISTFILE=/dev/null"}};
}

// Has the interactive shell print `NAME=` and what `expression` gives, and
// returns that once it is there. The shell echoes the command as typed,
// which holds `NAME""=`: only the answer holds `NAME=`.
std::string ask_shell(PtySession& session, const std::string& name, const std::string& expression) {
    session.type("echo \"" + name + "\"\"=" + expression + "\"\r");
    if (!session.wait_until([&] { return has_marker(session, name); }, 10s)) {
        ADD_FAILURE() << "the shell did not answer " << name;
        return {};
    }
    return marker(session.transcript(), name);
}

// Starts kestra from the shell on `session` and, once it has locked, stops
// it from outside, so that the shell takes the terminal back; `stopped` is
// kestra's process.
void start_then_stop_kestra(PtySession& session, pid_t& stopped) {
    session.type(std::string("'") + kestra + "' secret\r");
    ASSERT_TRUE(session.wait_for_text(notice, past_title));
    const std::vector<pid_t> children = children_of(session.pid());
    ASSERT_EQ(children.size(), 1u);
    stopped = children[0];
    ::kill(stopped, SIGSTOP);
    ASSERT_TRUE(session.wait_for_text("Stopped"));
}

// Stopped from outside, a job-control shell takes the terminal back;
// continued, kestra runs on in the background without touching it, until
// `fg` gives it back.
TEST(KestraUnderAttack, LeavesTheTerminalToTheShellWhenContinuedInTheBackground) {
    PtySession session(interactive_bash());
    const std::string before = ask_shell(session, "BEFORE", "$(stty -g)");
    ASSERT_FALSE(before.empty());
    pid_t stopped = -1;
    ASSERT_NO_FATAL_FAILURE(start_then_stop_kestra(session, stopped));
    session.settle(300ms);
    const std::string shells_mode = mode_of(session.device());
    const std::size_t continued_at = session.transcript().size();
    ::kill(stopped, SIGCONT);
    session.settle(1500ms);
    // Not a byte drawn since, and the shell's mode still in force.
    EXPECT_EQ(session.transcript().find('\x1b', continued_at), std::string::npos);
    EXPECT_EQ(mode_of(session.device()), shells_mode);
    EXPECT_EQ(ask_shell(session, "MIDDLE", "$(stty -g)"), before);

    // In the foreground again: repainted at once, and raw (Ctrl-C is a key).
    const std::size_t foreground_at = session.transcript().size();
    session.type("fg\r");
    ASSERT_TRUE(session.wait_until(
        [&] { return session.transcript().find(notice, foreground_at) != std::string::npos; }, 5s));
    session.type("\x03");
    ASSERT_TRUE(session.wait_for_text("Keys pressed while you were gone :  1 ", 5s));
    session.type("secret");
    ASSERT_TRUE(session.wait_for_text(unlocked, 10s));
    // Keys typed before kestra has ended would be its own.
    ASSERT_TRUE(session.wait_until([&] { return children_of(session.pid()).empty(); }, 10s));
    EXPECT_EQ(ask_shell(session, "AFTER", "$(stty -g)"), before);
}

// The alarm sounding through the terminal's bell goes on while kestra runs
// in the background, but rings nothing there: the bells of that time are
// not kept for `fg` either, which rings only the tones that start after it.
TEST(KestraUnderAttack, RingsNoBellInTheBackgroundNorKeepsOneForFg) {
    SessionOptions shell = interactive_bash();
    shell.environment.push_back("KESTRA_SPEAKER=bell");
    PtySession session(shell);
    session.type(std::string("'") + kestra + "' a\r");
    ASSERT_TRUE(session.wait_for_text(notice, past_title));
    const std::vector<pid_t> children = children_of(session.pid());
    ASSERT_EQ(children.size(), 1u);
    session.type("xxxx");
    ASSERT_TRUE(session.wait_until(
        [&] { return session.transcript().find('\a') != std::string::npos; }, 5s))
        << "no alarm";
    ::kill(children[0], SIGSTOP);
    ASSERT_TRUE(session.wait_for_text("Stopped"));
    ::kill(children[0], SIGCONT);
    const std::size_t continued_at = session.transcript().size();
    // Some four alarm tones start meanwhile.
    session.settle(2500ms);
    const auto bells_between = [&](std::size_t from, std::size_t to) {
        const std::string& transcript = session.transcript();
        return std::count(transcript.begin() + static_cast<std::ptrdiff_t>(from),
                          transcript.begin() + static_cast<std::ptrdiff_t>(to), '\a');
    };
    EXPECT_EQ(bells_between(continued_at, session.transcript().size()), 0);
    const std::size_t foreground_at = session.transcript().size();
    session.type("fg\r");
    ASSERT_TRUE(session.wait_until(
        [&] { return session.transcript().find(notice, foreground_at) != std::string::npos; }, 5s));
    const std::size_t repainted_at = session.transcript().find(notice, foreground_at);
    // Up to the repaint, at most the one tone that may start at the fg.
    EXPECT_LE(bells_between(foreground_at, repainted_at), 1);
    session.type("a");
    ASSERT_TRUE(session.wait_for_text(unlocked, 10s));
}

// Started in the background (`&` in a job-control shell), kestra locks
// nothing: it says why, touches neither the mode nor the screen, and ends.
TEST(KestraUnderAttack, StartedInTheBackgroundSaysSoAndLeavesTheTerminal) {
    PtySession session(interactive_bash());
    const std::string before = ask_shell(session, "BEFORE", "$(stty -g)");
    ASSERT_FALSE(before.empty());
    const std::size_t started_at = session.transcript().size();
    session.type(std::string("'") + kestra + "' secret & wait $!\r");
    EXPECT_EQ(ask_shell(session, "EXIT", "$?"), "1");
    const std::string since = session.transcript().substr(started_at);
    EXPECT_NE(since.find("kestra: not in the foreground of its terminal\r\n"), std::string::npos)
        << since;
    // Nothing of a lock screen: no alternate screen, no title.
    EXPECT_EQ(since.find("\x1b[?1049h"), std::string::npos) << since;
    EXPECT_EQ(since.find(title), std::string::npos) << since;
    EXPECT_EQ(ask_shell(session, "AFTER", "$(stty -g)"), before);
}

// Ended while in the background, kestra leaves the terminal as the shell
// has it: no mode set, nothing written.
TEST(KestraUnderAttack, EndsInTheBackgroundWithoutTouchingTheTerminal) {
    PtySession session(interactive_bash());
    pid_t stopped = -1;
    ASSERT_NO_FATAL_FAILURE(start_then_stop_kestra(session, stopped));
    ::kill(stopped, SIGCONT);
    session.settle(500ms);
    const std::string shells_mode = mode_of(session.device());
    const std::size_t ended_at = session.transcript().size();
    ::kill(stopped, SIGTERM);
    ASSERT_TRUE(session.wait_until([&] { return children_of(session.pid()).empty(); }, 5s));
    session.settle(300ms);
    EXPECT_EQ(mode_of(session.device()), shells_mode);
    EXPECT_EQ(session.transcript().find('\x1b', ended_at), std::string::npos);
}

// The kernel reports whatever size it was last told; nothing it says may
// make the picture of the terminal huge or empty.
TEST(KestraUnderAttack, KeepsRunningThroughForgedWindowSizes) {
    PtySession session(SessionOptions{{kestra, "secret"}, 25, 80, {}});
    ASSERT_TRUE(session.wait_for_text(notice, past_title));
    const int slave = ::open(session.device().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    for (const auto& [rows, columns] : std::vector<std::pair<int, int>>{
             {65535, 65535}, {0, 0}, {1, 65535}, {65535, 1}, {0, 80}}) {
        winsize window{};
        window.ws_row = static_cast<unsigned short>(rows);
        window.ws_col = static_cast<unsigned short>(columns);
        ASSERT_EQ(::ioctl(slave, TIOCSWINSZ, &window), 0);
        session.settle(300ms);
        ASSERT_TRUE(session.running()) << rows << " x " << columns;
    }
    ::close(slave);
    EXPECT_LT(status_kb(session.pid(), "VmRSS:"), 256 * 1024);
    session.resize(25, 80);
    ASSERT_TRUE(session.wait_until(
        [&] { return session.screen().row_text(0).substr(0, notice.size()) == notice; }, 5s));
    session.type("x");
    EXPECT_TRUE(session.wait_for_text("Keys pressed while you were gone :  1 "));
}

// The process's CPU time so far, user and system, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int index = 3; fields >> field && index <= 15; ++index) {
        if (index == 14 || index == 15) {
            ticks += std::stol(field);
        }
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A storm of resizes (TIOCSWINSZ, and the SIGWINCH it sends, in a loop)
// repaints at most once a clock tick, however many arrive: what the lock
// writes is bounded by the ticks the storm lasted, each a repaint at most.
TEST(KestraUnderAttack, RepaintsAtMostOnceAClockTickThroughAResizeStorm) {
    PtySession session(SessionOptions{{kestra, "secret"}, 25, 80, {}});
    ASSERT_TRUE(session.wait_for_text(notice, past_title));
    const int slave = ::open(session.device().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    const auto set_size = [&](int rows, int columns) {
        winsize window{};
        window.ws_row = static_cast<unsigned short>(rows);
        window.ws_col = static_cast<unsigned short>(columns);
        return ::ioctl(slave, TIOCSWINSZ, &window) == 0;
    };
    // One repaint at the larger of the storm's two sizes.
    session.settle(200ms);
    std::size_t before = session.transcript().size();
    ASSERT_TRUE(set_size(40, 132));
    session.settle(300ms);
    const std::size_t repaint = session.transcript().size() - before;
    ASSERT_NE(session.transcript().find(notice, before), std::string::npos) << "no repaint";

    // A second of resizes, what the lock wrote read all along.
    const double cpu_before = cpu_seconds(session.pid());
    before = session.transcript().size();
    const auto started = std::chrono::steady_clock::now();
    int resizes = 0;
    while (std::chrono::steady_clock::now() - started < 1s) {
        for (int i = 0; i < 50; ++i, ++resizes) {
            ASSERT_TRUE(resizes % 2 == 0 ? set_size(25, 80) : set_size(40, 132));
        }
        session.settle(1ms);
    }
    const std::chrono::duration<double> lasted = std::chrono::steady_clock::now() - started;
    session.settle(300ms);
    const double cpu = cpu_seconds(session.pid()) - cpu_before;
    const std::size_t written = session.transcript().size() - before;
    ::close(slave);
    // The tick boundaries the storm and the settling after it crossed, the
    // first repaint's tick, and the lock screen's own redraw.
    const double ticks = (lasted.count() + 0.3) * 18.2065 + 3;
    EXPECT_LE(static_cast<double>(written), ticks * static_cast<double>(repaint))
        << resizes << " resizes in " << lasted.count() << " s: " << written << " bytes, " << repaint
        << " a repaint, " << cpu << " s of CPU";
    ASSERT_TRUE(session.running());
    session.type("x");
    EXPECT_TRUE(session.wait_for_text("Keys pressed while you were gone :  1 "));
}

// The password and the typed keys are never paged out to swap.
TEST(KestraUnderAttack, LocksItsMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers make mlockall do nothing";
#endif
    PtySession session(SessionOptions{{kestra}, 25, 80, {}});
    ASSERT_TRUE(session.wait_for_text("Enter password     : ", past_title));
    EXPECT_GT(status_kb(session.pid(), "VmLck:"), 0);
}

// Where each of `needles` lies in the writable memory of a process held by
// ptrace: its heap, its stack, its data and every other private map.
std::vector<std::string> places_holding(pid_t pid, const std::vector<std::string>& needles) {
    std::vector<std::string> places;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const std::string mem_path = "/proc/" + std::to_string(pid) + "/mem";
    const int mem = ::open(mem_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) {
        return {"cannot open " + mem_path + ": " + std::strerror(errno)};
    }
    for (std::string line; std::getline(maps, line);) {
        unsigned long start = 0;
        unsigned long end = 0;
        char permissions[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, permissions) != 3 ||
            permissions[1] != 'w') {
            continue;
        }
        std::string bytes(end - start, '\0');
        const ssize_t got = ::pread(mem, bytes.data(), bytes.size(), static_cast<off_t>(start));
        if (got <= 0) {
            continue;
        }
        bytes.resize(static_cast<std::size_t>(got));
        for (const std::string& needle : needles) {
            for (auto at = bytes.find(needle); at != std::string::npos;
                 at = bytes.find(needle, at + 1)) {
                places.push_back(needle + " in " + line + " +" + std::to_string(at));
            }
        }
    }
    ::close(mem);
    return places;
}

constexpr int trace_options = PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL;

// Follows a process this one traces with trace_options, running, to its
// end, passing its signals on, and says where `needles` lie in its memory
// at the last moment it still has any; `meanwhile` runs while it goes on.
std::vector<std::string> places_holding_at_exit(pid_t pid, const std::vector<std::string>& needles,
                                                const std::function<void()>& meanwhile) {
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until;) {
        int status = 0;
        const pid_t stopped = ::waitpid(pid, &status, WNOHANG | __WALL);
        if (stopped == 0) {
            meanwhile();
            continue;
        }
        if (stopped != pid || !WIFSTOPPED(status)) {
            return {"ended without the stop at its end: " + std::to_string(status)};
        }
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            std::vector<std::string> places = places_holding(pid, needles);
            ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
            return places;
        }
        // The stops of an exec and of the start are the tracer's own; any
        // other signal goes on.
        const int signal =
            WSTOPSIG(status) == SIGTRAP || WSTOPSIG(status) == SIGSTOP ? 0 : WSTOPSIG(status);
        ::ptrace(PTRACE_CONT, pid, nullptr, signal);
    }
    ::kill(pid, SIGKILL);
    return {"never reached its end"};
}

std::string listed(const std::vector<std::string>& places) {
    std::string text;
    for (const std::string& place : places) {
        text += place + "\n";
    }
    return text;
}

// A password as long as the lock takes, so that a block given back to the
// allocator would still show it whole past the allocator's own words.
constexpr std::string_view secret_password = "k3stra-Pw9";

// Once the owner has typed the password and kestra is on its way out, no
// copy of the password is left in its memory: not the one on its command
// line, nor the keys that set it or opened it, nor a command line too long
// to be one. The loader binds every library call at the start
// (LD_BIND_NOW): binding one at its first call saves the vector registers
// on the stack, and what they held last is no copy kestra made.
TEST(KestraUnderAttack, LeavesNoCopyOfThePasswordInItsMemoryWhenUnlocked) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory is too large to read through";
#endif
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to read the memory of a process that is not dumpable";
    }
    const std::string password(secret_password);
    // Sought past its first words, which an allocator given the block
    // back writes over with its own.
    const std::string too_long = "a command line far too long to be the lock's password";
    // A stored password: the keys are watched for it, each window of them
    // hashed.
    const TemporaryDirectory home("kestra-memory-");
    const std::string config_home = (home.path() / "config").string();
    ASSERT_TRUE(set_password_at_prompts(kestra, config_home, password));
    const struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool typed_twice;
        std::vector<std::string> needles;
    } cases[] = {
        {"given on the command line", {password}, false, {password}},
        {"typed twice after a command line too long",
         {too_long},
         true,
         {password, too_long.substr(too_long.size() / 2)}},
        {"stored", {"--stored"}, false, {password}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> command{kestra};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        PtySession session(
            SessionOptions{command, 25, 80, {"LD_BIND_NOW=1", "XDG_CONFIG_HOME=" + config_home}});
        if (c.typed_twice) {
            for (const char* prompt : {"Enter password     : ", "Re-enter to verify : "}) {
                ASSERT_TRUE(session.wait_for_text(prompt, past_title));
                session.type(password + "\r");
            }
        }
        ASSERT_TRUE(session.wait_for_text(notice, past_title));
        if (::ptrace(PTRACE_SEIZE, session.pid(), nullptr, trace_options) != 0) {
            GTEST_SKIP() << "ptrace cannot hold kestra here: " << std::strerror(errno);
        }
        session.type(password);
        const std::vector<std::string> places =
            places_holding_at_exit(session.pid(), c.needles, [&] { session.settle(10ms); });
        const auto end = session.wait_for_end(10s);
        ASSERT_TRUE(end.has_value());
        EXPECT_EQ(end->exit_code, 0);
        EXPECT_TRUE(places.empty()) << listed(places);
    }
}

// A command line refused for any reason leaves no copy of the password that
// came with it, in whatever the lock program moved it to.
TEST(KestraUnderAttack, LeavesNoCopyOfARefusedCommandLinesPassword) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory is too large to read through";
#endif
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to read the memory of a process that is not dumpable";
    }
    const std::string password(secret_password);
    const std::string lock_program =
        (std::filesystem::path(kestra).parent_path() / "../libexec/kestra/kestra-lock").string();
    const std::vector<std::vector<std::string>> cases{
        {"--frobnicate", password},
        {"--stored", password},
        {"--set-password", "--stored", password},
        {"--set-password", "--all-consoles", password},
        {"--check", password},
        {"--release-consoles", password},
        {"--detach", password},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.front());
        const pid_t child = ::fork();
        if (child == 0) {
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
            std::vector<char*> argv{const_cast<char*>(lock_program.c_str())};
            for (const std::string& argument : arguments) {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            ::raise(SIGSTOP);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSTOPPED(status)) << status;
        ::ptrace(PTRACE_SETOPTIONS, child, nullptr, trace_options);
        ::ptrace(PTRACE_CONT, child, nullptr, 0);
        const std::vector<std::string> places =
            places_holding_at_exit(child, {password}, [] { std::this_thread::sleep_for(1ms); });
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_NE(WEXITSTATUS(status), 0);
        EXPECT_TRUE(places.empty()) << listed(places);
    }
}

} // namespace
} // namespace kestra::testing
