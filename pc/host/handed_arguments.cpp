/*
 * Takes the program's arguments from a memory file whose descriptor number comes in an environment
 * variable. The variable is read once and removed, the file is checked and read whole, and its
 * bytes are split into NUL-ended strings. Those strings point into the object's own buffer, which
 * the destructor wipes, so they must not be used after it.
 */
#include "pc/host/handed_arguments.hpp"

#include "pc/kit/wipe.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace pc::host {

namespace {

bool read_whole(int fd, std::vector<char>& bytes, std::string& refusal) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        refusal = std::strerror(errno);
        return false;
    }
    // Only a file in memory answers for seals: a terminal, a pipe or a
    // disk file some caller left open under that number is not read.
    if (!S_ISREG(status.st_mode) || ::fcntl(fd, F_GET_SEALS) < 0) {
        refusal = "descriptor " + std::to_string(fd) + " is not a memory file";
        return false;
    }
    bytes.resize(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Reading at an explicit offset starts at the file's first byte, wherever its writer left
        // the position.
        const ssize_t got =
            ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            refusal = got < 0 ? std::strerror(errno) : "the file ended early";
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    if (!bytes.empty() && bytes.back() != '\0') {
        refusal = "the last argument is not ended";
        return false;
    }
    return true;
}

} // namespace

HandedArguments HandedArguments::take() {
    HandedArguments handed;
    const char* value = std::getenv(handed_arguments_variable);
    if (value == nullptr) {
        return handed;
    }
    const std::string_view digits(value);
    int fd = -1;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    ::unsetenv(handed_arguments_variable);
    // Refused until the whole file has been read, so each early way out needs only its reason.
    handed.m_outcome = Outcome::refused;
    if (parsed.ec != std::errc{} || parsed.ptr != digits.data() + digits.size() || fd < 0) {
        handed.m_refusal = "no descriptor";
        return handed;
    }
    if (read_whole(fd, handed.m_bytes, handed.m_refusal)) {
        handed.m_outcome = Outcome::taken;
        // The bytes a, b, NUL, c, NUL give arguments at 0 and 3, and the loop stops at 5. The
        // closing NUL that read_whole insists on keeps strlen inside the buffer; an empty file
        // gives no arguments.
        for (std::size_t start = 0; start < handed.m_bytes.size();) {
            handed.m_arguments.push_back(handed.m_bytes.data() + start);
            start += std::strlen(handed.m_bytes.data() + start) + 1;
        }
    }
    // The only descriptor of the launcher's file: closing it frees it.
    ::close(fd);
    return handed;
}

HandedArguments::~HandedArguments() {
    kit::wipe(m_bytes.data(), m_bytes.size());
}

} // namespace pc::host
