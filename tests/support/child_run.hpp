// A step of a test run in a child process: what it wrote to standard output
// and error together, and how it ended.
#pragma once

#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <initializer_list>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kestra::testing {

struct ChildEnd {
    std::string said;
    int status = -1;
    bool exited_with(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// `start` runs in the child, which ends with 127 if it returns.
inline ChildEnd run_child(const std::function<void()>& start) {
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        return {"no pipe", -1};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], 1);
        ::dup2(output[1], 2);
        start();
        ::_exit(127);
    }
    ::close(output[1]);
    ChildEnd end;
    char buffer[512];
    for (ssize_t got; (got = ::read(output[0], buffer, sizeof buffer)) > 0;) {
        end.said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(output[0]);
    ::waitpid(child, &end.status, 0);
    return end;
}

// In a child that runs as root: from here on it runs as nobody, with no
// supplementary groups. False when that cannot be done here.
inline bool become_nobody() {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
           ::setresuid(65534, 65534, 65534) == 0;
}

// In the child: starts `program` with `arguments` after its name, in this
// process's environment. Returns only when it cannot be started.
inline void exec_program(const std::string& program, std::initializer_list<const char*> arguments) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const char* argument : arguments) {
        argv.push_back(const_cast<char*>(argument));
    }
    argv.push_back(nullptr);
    ::execve(argv[0], argv.data(), environ);
}

} // namespace kestra::testing
