// A program started as a process of its own with no terminal: in a new
// session, standard input, output and error on /dev/null. kestra started
// so takes its arguments, then refuses for want of a terminal, which is
// what the tests and benchmarks that watch its start from outside need.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestra::testing {

// The new process's id, or -1 with `error` set to posix_spawn's.
inline pid_t spawn_detached(const char* program, const std::string& argument, int& error) {
    std::vector<std::string> strings{program, argument};
    std::vector<char*> argv{strings[0].data(), strings[1].data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    error = posix_spawn(&pid, program, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error == 0 ? pid : -1;
}

} // namespace kestra::testing
