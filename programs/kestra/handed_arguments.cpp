#include "handed_arguments.hpp"

#include "pc/kit/wipe.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestra {

namespace {

std::string not_the_launchers(int fd, const char* why) {
    return "descriptor " + std::to_string(fd) + " " + why;
}

std::string failed_on(int fd) {
    return "descriptor " + std::to_string(fd) + ": " + std::strerror(errno);
}

// Only a socket of the pair the launcher made in this very process, before
// it started this program, with its other end closed, is read: a terminal,
// a pipe or a file some caller left open under that number, or a socket
// another process made, is refused.
bool read_whole(int fd, std::vector<char>& bytes, std::string& refusal) {
    struct stat status {};
    int domain = 0;
    int type = 0;
    ucred peer{};
    socklen_t length = sizeof domain;
    if (::fstat(fd, &status) != 0) {
        refusal = failed_on(fd);
        return false;
    }
    if (!S_ISSOCK(status.st_mode) ||
        ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX ||
        (length = sizeof type, ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length)) != 0 ||
        type != SOCK_STREAM) {
        refusal = not_the_launchers(fd, "is not the launcher's socket");
        return false;
    }
    length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid != ::getpid()) {
        refusal = not_the_launchers(fd, "is a socket another process made");
        return false;
    }
    // All of it waits already: sized once, so that no copy is left behind
    // in memory given back by a growing buffer.
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting < 0) {
        refusal = failed_on(fd);
        return false;
    }
    bytes.resize(static_cast<std::size_t>(waiting));
    std::size_t done = 0;
    for (;;) {
        // One byte more than is waiting: the end must follow.
        char after = 0;
        char* const into = done < bytes.size() ? bytes.data() + done : &after;
        const std::size_t room = done < bytes.size() ? bytes.size() - done : 1;
        const ssize_t got = ::recv(fd, into, room, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && errno == EAGAIN) {
            refusal = not_the_launchers(fd, "still has its other end open");
            return false;
        }
        if (got < 0) {
            refusal = failed_on(fd);
            return false;
        }
        if (got == 0) {
            break;
        }
        if (into == &after) {
            pc::kit::wipe(&after, 1);
            refusal = not_the_launchers(fd, "is still being written");
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    if (done != bytes.size()) {
        refusal = not_the_launchers(fd, "ended early");
        return false;
    }
    if (!bytes.empty() && bytes.back() != '\0') {
        refusal = "the last argument is not ended";
        return false;
    }
    return true;
}

} // namespace

HandedArguments HandedArguments::take(const char* variable) {
    HandedArguments handed;
    const char* value = std::getenv(variable);
    if (value == nullptr) {
        return handed;
    }
    const std::string_view digits(value);
    int fd = -1;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    ::unsetenv(variable);
    handed.m_outcome = Outcome::refused;
    if (parsed.ec != std::errc{} || parsed.ptr != digits.data() + digits.size() || fd < 0) {
        handed.m_refusal = "no descriptor";
        return handed;
    }
    if (read_whole(fd, handed.m_bytes, handed.m_refusal)) {
        handed.m_outcome = Outcome::taken;
        for (std::size_t start = 0; start < handed.m_bytes.size();) {
            handed.m_arguments.push_back(handed.m_bytes.data() + start);
            start += std::strlen(handed.m_bytes.data() + start) + 1;
        }
    }
    ::close(fd);
    return handed;
}

HandedArguments::~HandedArguments() {
    pc::kit::wipe(m_bytes.data(), m_bytes.size());
}

} // namespace kestra
