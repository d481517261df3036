#include "pc/host/signal_watch.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#if __has_include(<linux/kd.h>)
#include <linux/kd.h>
#endif

namespace pc::host {

namespace {

struct SignalRule {
    int signal;
    SignalUse use;
};

// Every standard signal; the real-time ones all end the program.
constexpr SignalRule standard_signals[] = {
    {SIGHUP, SignalUse::ends_program},  {SIGINT, SignalUse::ignored},
    {SIGQUIT, SignalUse::ignored},      {SIGILL, SignalUse::crash},
    {SIGTRAP, SignalUse::crash},        {SIGABRT, SignalUse::crash},
    {SIGBUS, SignalUse::crash},         {SIGFPE, SignalUse::crash},
    {SIGKILL, SignalUse::left_alone},   {SIGUSR1, SignalUse::ends_program},
    {SIGSEGV, SignalUse::crash},        {SIGUSR2, SignalUse::ends_program},
    {SIGPIPE, SignalUse::ignored},      {SIGALRM, SignalUse::ends_program},
    {SIGTERM, SignalUse::ends_program}, {SIGSTKFLT, SignalUse::ends_program},
    {SIGCHLD, SignalUse::left_alone},   {SIGCONT, SignalUse::continued},
    {SIGSTOP, SignalUse::left_alone},   {SIGTSTP, SignalUse::ignored},
    {SIGTTIN, SignalUse::ignored},      {SIGTTOU, SignalUse::ignored},
    {SIGURG, SignalUse::left_alone},    {SIGXCPU, SignalUse::ends_program},
    {SIGXFSZ, SignalUse::ends_program}, {SIGVTALRM, SignalUse::ends_program},
    {SIGPROF, SignalUse::ends_program}, {SIGWINCH, SignalUse::resize},
    {SIGIO, SignalUse::ends_program},   {SIGPWR, SignalUse::ends_program},
    {SIGSYS, SignalUse::crash},
};
static_assert(std::size(standard_signals) == 31, "the 31 standard signals of Linux");

// -- The crash restore, kept ready for a handler

constexpr std::size_t longest_hand_back = 64;

struct HandBackBytes {
    char bytes[longest_hand_back]{};
    std::size_t count = 0;
};

// The bytes change while armed, as the terminal answers about its modes:
// a new set is written beside the one a handler may be reading, then made
// the current one.
struct CrashRestore {
    std::atomic<int> terminal_fd{-1};
    termios mode{};
    HandBackBytes slots[2]{};
    std::atomic<int> current_slot{0};
};
constinit CrashRestore crash_restore;

void store_hand_back_bytes(std::string_view bytes) {
    const int next = 1 - crash_restore.current_slot.load();
    HandBackBytes& slot = crash_restore.slots[next];
    slot.count = std::min(bytes.size(), longest_hand_back);
    std::memcpy(slot.bytes, bytes.data(), slot.count);
    crash_restore.current_slot.store(next);
}

// The handlers there were before, for the signal to go on to.
struct sigaction previous_crash_actions[32];

// A crash by stack overflow needs a stack of its own for its handler.
alignas(16) constinit char crash_stack[64 * 1024];

// An alternate stack already set up, by a sanitizer for instance, is kept. The setting belongs to
// the calling thread alone.
void ensure_crash_stack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
        return;
    }
    stack_t own{};
    own.ss_sp = crash_stack;
    own.ss_size = sizeof crash_stack;
    ::sigaltstack(&own, nullptr);
}

constinit std::atomic<CrashStep> crash_step{nullptr};

void restore_after_crash() {
    const int fd = crash_restore.terminal_fd.exchange(-1);
    if (fd < 0) {
        return;
    }
    // A terminal that is not the process's own (a console of its own) has
    // no foreground to ask about.
    const pid_t foreground = ::tcgetpgrp(fd);
    if (foreground >= 0 && foreground != ::getpgrp()) {
        return;
    }
#ifdef KIOCSOUND
    // The Linux console's speaker keeps sounding after the process is
    // gone; anywhere else this is refused and harmless.
    ::ioctl(fd, KIOCSOUND, 0UL);
#endif
    const HandBackBytes& hand_back = crash_restore.slots[crash_restore.current_slot.load()];
    [[maybe_unused]] const ssize_t wrote = ::write(fd, hand_back.bytes, hand_back.count);
    ::tcsetattr(fd, TCSANOW, &crash_restore.mode);
}

void on_crash(int signal) {
    const int saved_errno = errno;
    restore_after_crash();
    // Taken out before it runs, so a crash inside the step does not start it again.
    if (const CrashStep step = crash_step.exchange(nullptr)) {
        step();
    }
    // On to the handler there was before (a sanitizer's, say), or to the
    // default. The signal is held until this handler returns; a fault that
    // is real comes again when the instruction runs again.
    struct sigaction next = previous_crash_actions[signal];
    // If it stayed ignored, the raised signal would vanish and the program could run on after a
    // crash; the default ends it.
    if (next.sa_handler == SIG_IGN) {
        next.sa_handler = SIG_DFL;
    }
    ::sigaction(signal, &next, nullptr);
    ::raise(signal);
    errno = saved_errno;
}

std::string system_error(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

SignalUse signal_use(int signal) {
    for (const SignalRule& rule : standard_signals) {
        if (rule.signal == signal) {
            return rule.use;
        }
    }
    // With glibc SIGRTMIN is 34, as 32 and 33 are kept for its threads; those two match neither
    // the table nor this range and are left alone.
    if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
        return SignalUse::ends_program;
    }
    return SignalUse::left_alone;
}

SignalWatch::SignalWatch() {
    sigset_t watched;
    sigemptyset(&watched);
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        const SignalUse use = signal_use(signal);
        if (use == SignalUse::ends_program || use == SignalUse::resize ||
            use == SignalUse::continued) {
            sigaddset(&watched, signal);
        }
    }
    m_watched = watched;
    if (pthread_sigmask(SIG_BLOCK, &watched, &m_previous_mask) != 0) {
        m_error = "cannot block the signals that end the program";
        return;
    }
    m_fd = FileDescriptor(::signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!m_fd) {
        m_error = system_error("cannot watch the signals that end the program");
        pthread_sigmask(SIG_SETMASK, &m_previous_mask, nullptr);
        return;
    }

    ensure_crash_stack();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction crash {};
    crash.sa_handler = &on_crash;
    sigfillset(&crash.sa_mask);
    crash.sa_flags = SA_ONSTACK;
    for (const SignalRule& rule : standard_signals) {
        const struct sigaction* action = rule.use == SignalUse::ignored ? &ignore
                                         : rule.use == SignalUse::crash ? &crash
                                                                        : nullptr;
        if (action == nullptr) {
            continue;
        }
        SavedAction saved{rule.signal, {}};
        if (::sigaction(rule.signal, action, &saved.action) != 0) {
            m_error = system_error("cannot set how signals are handled");
            put_back();
            return;
        }
        if (rule.use == SignalUse::crash) {
            previous_crash_actions[rule.signal] = saved.action;
        }
        m_previous_actions.push_back(saved);
    }
}

SignalWatch::~SignalWatch() {
    put_back();
}

// Can run twice, after a failed step in the constructor and again from the destructor: by then the
// list is empty and the mask is merely set again.
void SignalWatch::put_back() {
    for (auto saved = m_previous_actions.rbegin(); saved != m_previous_actions.rend(); ++saved) {
        ::sigaction(saved->signal, &saved->action, nullptr);
    }
    m_previous_actions.clear();
    m_fd.reset();
    pthread_sigmask(SIG_SETMASK, &m_previous_mask, nullptr);
}

void SignalWatch::watch_resizes(bool watched) {
    if (watched == m_resizes_watched || !m_fd) {
        return;
    }
    sigset_t mask = m_watched;
    if (!watched) {
        sigdelset(&mask, SIGWINCH);
    }
    // Only the descriptor's mask changes: the signal stays blocked, so it
    // waits, pending, to be read.
    if (::signalfd(m_fd.get(), &mask, 0) == m_fd.get()) {
        m_resizes_watched = watched;
    }
}

SignalWatch::Arrivals SignalWatch::take() {
    Arrivals arrivals;
    signalfd_siginfo info{};
    // The descriptor is non-blocking, so the loop ends when nothing is pending; without a
    // descriptor nothing is read. Several resizes end as one flag.
    while (m_fd && ::read(m_fd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        const int signal = static_cast<int>(info.ssi_signo);
        switch (signal_use(signal)) {
        case SignalUse::resize:
            arrivals.resized = true;
            break;
        case SignalUse::continued:
            arrivals.continued = true;
            break;
        case SignalUse::ends_program:
            if (arrivals.ending_signal == 0) {
                arrivals.ending_signal = signal;
            }
            break;
        case SignalUse::crash:
        case SignalUse::ignored:
        case SignalUse::left_alone:
            break;
        }
    }
    return arrivals;
}

void arm_crash_restore(int terminal_fd, const termios& mode, std::string_view hand_back_bytes) {
    crash_restore.terminal_fd.store(-1);
    crash_restore.mode = mode;
    store_hand_back_bytes(hand_back_bytes);
    crash_restore.terminal_fd.store(terminal_fd);
}

void change_crash_hand_back(std::string_view hand_back_bytes) {
    store_hand_back_bytes(hand_back_bytes);
}

void disarm_crash_restore() {
    crash_restore.terminal_fd.store(-1);
}

// The step is called from a signal handler, so it must keep to async-signal-safe calls. It runs
// once; a null step clears it.
void set_crash_step(CrashStep step) {
    crash_step.store(step);
}

} // namespace pc::host
