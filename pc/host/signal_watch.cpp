#include "pc/host/signal_watch.hpp"

#include <cerrno>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace pc::host {

namespace {

sigset_t watched_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGWINCH);
    sigaddset(&set, SIGCONT);
    return set;
}

} // namespace

SignalWatch::SignalWatch() {
    const sigset_t watched = watched_signals();
    pthread_sigmask(SIG_BLOCK, &watched, &m_previous_mask);
    m_fd = FileDescriptor(::signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC));
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (std::size_t i = 0; i < ignored_signals.size(); ++i) {
        sigaction(ignored_signals[i], &ignore, &m_previous_actions[i]);
    }
}

SignalWatch::~SignalWatch() {
    for (std::size_t i = 0; i < ignored_signals.size(); ++i) {
        sigaction(ignored_signals[i], &m_previous_actions[i], nullptr);
    }
    m_fd.reset();
    pthread_sigmask(SIG_SETMASK, &m_previous_mask, nullptr);
}

SignalWatch::Arrivals SignalWatch::take() {
    Arrivals arrivals;
    signalfd_siginfo info{};
    while (m_fd && ::read(m_fd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        switch (info.ssi_signo) {
        case SIGWINCH:
            arrivals.resized = true;
            break;
        case SIGCONT:
            arrivals.continued = true;
            break;
        case SIGTERM:
        case SIGHUP:
            if (arrivals.ending_signal == 0) {
                arrivals.ending_signal = static_cast<int>(info.ssi_signo);
            }
            break;
        default:
            break;
        }
    }
    return arrivals;
}

} // namespace pc::host
