/*
 * Empties the scrollback of one GNU screen window by running the `screen` program twice: the first
 * run asks how many lines the window keeps, the second sets that number to 0 and then back. The
 * window comes from STY and WINDOW, whose values are checked before they are passed on as
 * arguments. Both runs share one helper, which forks, reads the child's output through a pipe
 * until it ends or time runs out, and reaps the child.
 */
#include "pc/host/screen_window.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pc::host {

namespace {

constexpr std::chrono::milliseconds patience{1000};
// Put back when the window's own number cannot be read from the answer.
constexpr unsigned screen_default_scrollback = 100;

bool well_formed_session(std::string_view name) {
    if (name.empty() || name.size() > 100) {
        return false;
    }
    for (const char c : name) {
        // Blanks, control characters and bytes outside ASCII fail here, whether `char` is signed
        // or not.
        if (c <= ' ' || c > '~' || c == '/') {
            return false;
        }
    }
    return true;
}

// One to four digits: "0" and "0007" pass, "-1" and "12345" do not.
bool well_formed_window(std::string_view number) {
    if (number.empty() || number.size() > 4) {
        return false;
    }
    for (const char c : number) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

struct Run {
    bool succeeded = false;
    std::string output;
};

// Runs `program` with `arguments`, its input and errors on /dev/null, its
// output read back, for at most `patience`.
Run run_screen(std::string_view program, const std::vector<std::string>& arguments) {
    Run run;
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        return run;
    }
    const std::string path(program);
    // Built before the fork, since allocating is not async-signal-safe. The pointers borrow from
    // `path` and `arguments`, which outlive the exec.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls until the exec. The child has none of
        // what the lock holds: no signal blocked or ignored, no capability
        // raised for it, no descriptor but its three.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction by_default {};
        by_default.sa_handler = SIG_DFL;
        // An exec resets handlers but leaves ignored signals ignored, so each is set back here.
        // SIGKILL and SIGSTOP refuse, which does not matter.
        for (int signal = 1; signal < NSIG; ++signal) {
            ::sigaction(signal, &by_default, nullptr);
        }
        ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
        if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(pipe_ends[1], 1) < 0 ||
            ::dup2(null_fd, 2) < 0) {
            ::_exit(127);
        }
        ::close_range(3, ~0U, 0);
        ::execve(path.c_str(), argv.data(), environ);
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    if (null_fd >= 0) {
        ::close(null_fd);
    }
    if (child < 0) {
        ::close(pipe_ends[0]);
        return run;
    }

    // One deadline for the whole run, so that neither interrupted calls nor output in small pieces
    // extend it.
    const auto give_up_at = std::chrono::steady_clock::now() + patience;
    bool ended = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            give_up_at - std::chrono::steady_clock::now());
        // Also keeps a negative timeout from `poll`, which would wait without end.
        if (left.count() <= 0) {
            break;
        }
        pollfd readable{pipe_ends[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        char buffer[512];
        const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ended = true;
            break;
        }
        // Output past the limit is still read, then dropped, so that the child does not block on a
        // full pipe. The last append may take the text to 4607 bytes.
        if (run.output.size() < 4096) {
            run.output.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(pipe_ends[0]);
    if (!ended) {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A failed exec exits with 127 and a killed child has not exited normally, so both count as
    // failure.
    run.succeeded = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

} // namespace

std::optional<ScreenWindow> screen_window(const char* session, const char* window) {
    if (session == nullptr || window == nullptr || !well_formed_session(session) ||
        !well_formed_window(window)) {
        return std::nullopt;
    }
    return ScreenWindow{session, window};
}

std::optional<ScreenWindow> screen_window_from_environment() {
    return screen_window(std::getenv("STY"), std::getenv("WINDOW"));
}

// In "(1,24)/(80,24)+100 +flow" the search finds ")/(" at 5 and ")+" at 13, and the digits from 15
// give 100.
std::optional<unsigned> scrollback_lines_of_info(std::string_view info) {
    // The cursor, the size, then "+" and the scrollback's lines.
    const std::size_t size = info.find(")/(");
    if (size == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t plus = info.find(")+", size + 3);
    if (plus == std::string_view::npos) {
        return std::nullopt;
    }
    unsigned lines = 0;
    std::size_t at = plus + 2;
    const std::size_t first_digit = at;
    // Nine digits at most, so that the sum fits a 32-bit `unsigned`.
    while (at < info.size() && info[at] >= '0' && info[at] <= '9' && at - first_digit < 9) {
        lines = lines * 10 + static_cast<unsigned>(info[at] - '0');
        ++at;
    }
    if (at == first_digit) {
        return std::nullopt;
    }
    return lines;
}

// The number must be read before the second run sets it to 0. Only that second run decides the
// result.
bool erase_screen_scrollback(const ScreenWindow& window, std::string_view program) {
    const Run info = run_screen(program, {"-S", window.session, "-p", window.window, "-Q", "info"});
    const unsigned lines =
        scrollback_lines_of_info(info.output).value_or(screen_default_scrollback);
    return run_screen(program, {"-S", window.session, "-p", window.window, "-X", "eval",
                                "scrollback 0", "scrollback " + std::to_string(lines)})
        .succeeded;
}

} // namespace pc::host
