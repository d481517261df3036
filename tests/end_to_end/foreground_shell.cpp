// A shell in miniature for the foreground tests: it starts the program it
// is given in a process group of its own, in the terminal's foreground, and
// then moves the foreground without stopping anyone, as a shell or a
// multiplexer may: SIGUSR1 takes the terminal for this process's own group,
// SIGUSR2 gives it back to the program's. It ends as the program ends.
//
// The signals are taken with sigwaitinfo rather than by handlers, so that
// the sanitizers' builds see no work in a handler.
#include <csignal>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        return 64;
    }
    // Moving the foreground from the background stops no one here.
    std::signal(SIGTTOU, SIG_IGN);
    sigset_t taken;
    sigemptyset(&taken);
    sigaddset(&taken, SIGUSR1);
    sigaddset(&taken, SIGUSR2);
    sigaddset(&taken, SIGCHLD);
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &taken, &before);
    const pid_t child = ::fork();
    if (child == 0) {
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::setpgid(0, 0);
        ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
        ::execv(argv[1], argv + 1);
        ::_exit(127);
    }
    ::setpgid(child, child);
    for (;;) {
        const int signal = ::sigwaitinfo(&taken, nullptr);
        if (signal == SIGUSR1) {
            ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
        } else if (signal == SIGUSR2) {
            ::tcsetpgrp(STDIN_FILENO, child);
        } else if (signal == SIGCHLD) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
    }
}
