// A step of a test that mounts what it needs (a read-only file system, an
// empty /proc) where nobody else sees it: in a child process with a mount
// namespace of its own, and for a user who is not root a user namespace
// that maps them to root in it.
#pragma once

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestra::testing {

struct NamespaceRun {
    // False when the kernel grants no namespace here; `why_not` says why.
    bool granted = true;
    // What the step gave; nothing when it did not end well (`why_not`).
    std::optional<std::string> output;
    std::string why_not;
};

namespace detail {

inline bool write_file(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

inline bool enter_own_mount_namespace() {
    if (::unshare(CLONE_NEWNS) != 0) {
        const std::string uid = std::to_string(::getuid());
        const std::string gid = std::to_string(::getgid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
            !write_file("/proc/self/setgroups", "deny") ||
            !write_file("/proc/self/uid_map", "0 " + uid + " 1") ||
            !write_file("/proc/self/gid_map", "0 " + gid + " 1")) {
            return false;
        }
    }
    // Nothing mounted from here on goes back out to the test's namespace.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

} // namespace detail

// Runs `step` in the child; its result comes back through a pipe.
inline NamespaceRun in_own_mount_namespace(const std::function<std::string()>& step) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return {true, std::nullopt, std::string("pipe: ") + std::strerror(errno)};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        if (!detail::enter_own_mount_namespace()) {
            const std::string why = std::string("no mount namespace: ") + std::strerror(errno);
            [[maybe_unused]] const ssize_t wrote = ::write(ends[1], why.data(), why.size());
            ::_exit(77);
        }
        const std::string output = step();
        [[maybe_unused]] const ssize_t wrote = ::write(ends[1], output.data(), output.size());
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string said;
    char buffer[512];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
        if (got > 0) {
            said.append(buffer, static_cast<std::size_t>(got));
        } else if (errno != EINTR) {
            break;
        }
    }
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
        return {false, std::nullopt, said};
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {true, std::nullopt,
                "the step in the namespace ended with status " + std::to_string(status)};
    }
    return {true, said, ""};
}

} // namespace kestra::testing
