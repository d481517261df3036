// A shell in miniature for the foreground tests: it starts the program it
// is given in a process group of its own, in the terminal's foreground, and
// then moves the foreground without stopping anyone, as a shell or a
// multiplexer may: SIGUSR1 takes the terminal for this process's own group,
// SIGUSR2 gives it back to the program's. It ends as the program ends.
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

volatile pid_t program_group = 0;

void take_foreground(int) {
    ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
}

void give_foreground(int) {
    ::tcsetpgrp(STDIN_FILENO, program_group);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 64;
    }
    // Moving the foreground from the background stops no one here.
    std::signal(SIGTTOU, SIG_IGN);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
        ::execv(argv[1], argv + 1);
        ::_exit(127);
    }
    ::setpgid(child, child);
    program_group = child;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = &take_foreground;
    ::sigaction(SIGUSR1, &action, nullptr);
    action.sa_handler = &give_foreground;
    ::sigaction(SIGUSR2, &action, nullptr);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
