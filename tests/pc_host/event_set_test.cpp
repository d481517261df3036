// The machine's one wait, on a kernel with epoll_pwait2 and on one without
// it (before 5.11), which a seccomp filter stands in for: the call then
// answers ENOSYS, as an old kernel does, and the wait falls back to
// epoll_wait with the same answers.
#include "pc/host/event_set.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <string>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pc::host {
namespace {

using namespace std::chrono_literals;

#if defined(__x86_64__)
constexpr std::uint32_t native_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t native_arch = AUDIT_ARCH_AARCH64;
#endif

// From here on, in this process, epoll_pwait2 answers `pwait2_error`, and
// epoll_wait `wait_error` when it is not 0.
bool filter_waits(std::uint32_t pwait2_error, std::uint32_t wait_error = 0) {
    const std::uint32_t wait_answer =
        wait_error != 0 ? SECCOMP_RET_ERRNO | wait_error : SECCOMP_RET_ALLOW;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, native_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_epoll_pwait2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | pwait2_error),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_epoll_wait, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, wait_answer),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// What is wrong with the wait's answers, or nothing.
std::string wrong_answers() {
    int terminal[2];
    int signals[2];
    if (::pipe(terminal) != 0 || ::pipe(signals) != 0) {
        return "no pipes";
    }
    std::string wrong;
    try {
        EventSet events(terminal[0], signals[0]);

        const auto before = std::chrono::steady_clock::now();
        const EventSet::Ready idle = events.wait(30ms);
        const auto waited = std::chrono::steady_clock::now() - before;
        if (idle.any()) {
            wrong += "an idle wait saw something; ";
        }
        if (waited < 30ms) {
            wrong += "an idle wait ended before its time-out; ";
        }

        if (::write(terminal[1], "k", 1) != 1) {
            return "cannot write the pipe";
        }
        const EventSet::Ready key = events.wait(10s);
        if (!key.terminal || key.signals || key.wake) {
            wrong += "a key was not seen as the terminal's alone; ";
        }
        char taken;
        [[maybe_unused]] const ssize_t got = ::read(terminal[0], &taken, 1);

        if (::write(signals[1], "s", 1) != 1) {
            return "cannot write the pipe";
        }
        if (!events.wait(10s).signals) {
            wrong += "a signal was not seen; ";
        }
        [[maybe_unused]] const ssize_t got_signal = ::read(signals[0], &taken, 1);

        events.wake();
        if (!events.wait(10s).wake) {
            wrong += "a wake was not seen; ";
        }
        events.take_wakes();
    } catch (const std::exception& fault) {
        wrong += std::string("the wait failed: ") + fault.what();
    }
    return wrong;
}

TEST(EventSet, WaitsTheSameWithEpollPwait2AndWithoutIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [](bool old_kernel) {
        if (old_kernel) {
            if (!filter_waits(ENOSYS)) {
                std::fprintf(stderr, "cannot filter epoll_pwait2 out\n");
                ::_exit(2);
            }
            epoll_event ready;
            const timespec none{};
            if (::syscall(SYS_epoll_pwait2, -1, &ready, 1, &none, nullptr, 0) != -1 ||
                errno != ENOSYS) {
                std::fprintf(stderr, "the filter leaves epoll_pwait2 in place\n");
                ::_exit(3);
            }
        }
        const std::string wrong = wrong_answers();
        std::fprintf(stderr, "%s", wrong.c_str());
        ::_exit(wrong.empty() ? 0 : 1);
    };
    EXPECT_EXIT(run(false), ::testing::ExitedWithCode(0), "^$") << "with epoll_pwait2";
    EXPECT_EXIT(run(true), ::testing::ExitedWithCode(0), "^$") << "on a kernel without it";
}

// A wait the kernel refuses (here EIO, from both calls) is the machine's
// fault, said as such, never a wait that returns at once for ever.
TEST(EventSet, AWaitTheKernelRefusesIsAFault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        int terminal[2];
        int signals[2];
        if (::pipe(terminal) != 0 || ::pipe(signals) != 0) {
            ::_exit(2);
        }
        EventSet events(terminal[0], signals[0]);
        if (!filter_waits(EIO, EIO)) {
            ::_exit(3);
        }
        try {
            events.wait(10ms);
            std::fprintf(stderr, "the wait returned");
        } catch (const std::exception& fault) {
            std::fprintf(stderr, "%s", fault.what());
        }
        ::_exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "^cannot wait for the terminal");
}

} // namespace
} // namespace pc::host
