// The crash restore: the bytes that hand the terminal back are written once
// at the first crash signal, and never again in the same run, whatever
// standard input or the armed descriptor has become by then; and a watch
// that cannot be set up leaves the handlers as they were.
#include "pc/host/signal_watch.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace pc::host {
namespace {

// A handler there before the watch, which lets the process live on after
// each crash signal, so that a second one can come.
void survive(int) {}

void keep_alive_after(int signal) {
    struct sigaction action {};
    action.sa_handler = &survive;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

// How often the hand-back reached the armed descriptor, in a process of
// its own: the handlers and the restore are the whole process's. Negative
// when the test could not be set up, or the hand-back reached anything else.
int restores_written(const std::vector<int>& signals, bool disarmed_first) {
    for (const int signal : signals) {
        keep_alive_after(signal);
    }
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK) != 0) {
        return -1;
    }
    // Standard input, by the time of a later crash, is something the
    // restore must not reach either.
    int input[2];
    if (::pipe2(input, O_NONBLOCK) != 0 || ::dup2(input[1], 0) != 0) {
        return -1;
    }
    ::close(input[1]);
    const SignalWatch watch;
    if (!watch.error().empty()) {
        return -2;
    }
    const std::string hand_back = "\x1b[?1049l";
    arm_crash_restore(ends[1], termios{}, hand_back);
    if (disarmed_first) {
        disarm_crash_restore();
    }
    for (const int signal : signals) {
        ::raise(signal);
    }
    ::close(ends[1]);
    std::string written;
    char buffer[256];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
        written.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(0);
    if (::read(input[0], buffer, sizeof buffer) > 0) {
        return -4;
    }
    int count = 0;
    for (auto at = written.find(hand_back); at != std::string::npos;
         at = written.find(hand_back, at + 1)) {
        ++count;
    }
    return written.size() == static_cast<std::size_t>(count) * hand_back.size() ? count : -3;
}

TEST(CrashRestore, HandsTheTerminalBackAtTheFirstCrashSignalAlone) {
    struct Case {
        const char* name;
        std::vector<int> signals;
        bool disarmed_first;
        int restores;
    } const cases[] = {
        {"one crash", {SIGTRAP}, false, 1},
        {"two crashes of different kinds", {SIGTRAP, SIGILL}, false, 1},
        {"the other way round", {SIGILL, SIGTRAP}, false, 1},
        {"three crashes", {SIGTRAP, SIGILL, SIGSYS}, false, 1},
        {"a crash after the terminal was handed back", {SIGTRAP, SIGILL}, true, 0},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The exit code is 10 and the count (below 10 when the test itself failed).
        EXPECT_EXIT(::_exit(10 + restores_written(c.signals, c.disarmed_first)),
                    ::testing::ExitedWithCode(10 + c.restores), "");
    }
}

// Once the watch is gone, the signals it watched are no longer blocked:
// the mask is as the watch found it.
TEST(SignalWatch, PutsTheSignalMaskBackWhenItGoes) {
    sigset_t before;
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
    sigset_t while_watched;
    {
        const SignalWatch watch;
        ASSERT_EQ(watch.error(), "");
        ::pthread_sigmask(SIG_SETMASK, nullptr, &while_watched);
    }
    sigset_t after;
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
    EXPECT_EQ(sigismember(&while_watched, SIGTERM), 1);
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << signal;
    }
}

// A handler the kernel refuses (a seccomp filter refuses the last one the
// watch sets, SIGSYS's) leaves the watch with its error and every handler it
// had already set put back at once, as it found them. The exit code is 0
// when all is as it was, else the first signal found changed.
int handlers_after_a_refused_one() {
    const int watched[] = {SIGINT, SIGQUIT, SIGTRAP, SIGSEGV, SIGPIPE, SIGTSTP};
    for (const int signal : watched) {
        keep_alive_after(signal);
    }
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigaction, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SIGSYS, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        return 100;
    }
    // As they were while the watch still stands, not only once it is gone.
    const SignalWatch watch;
    if (watch.error().empty()) {
        return 101;
    }
    for (const int signal : watched) {
        struct sigaction now {};
        ::sigaction(signal, nullptr, &now);
        if (now.sa_handler != &survive) {
            return signal;
        }
    }
    return 0;
}

TEST(SignalWatch, PutsBackEveryHandlerItSetWhenOneIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(::_exit(handlers_after_a_refused_one()), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace pc::host
