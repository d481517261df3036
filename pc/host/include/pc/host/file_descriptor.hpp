// A file descriptor owned by one object and closed with it.
#pragma once

#include <unistd.h>
#include <utility>

namespace pc::host {

// Ownership moves with the number: a move leaves -1, the empty value, in its source, so that each
// descriptor is closed by its last holder alone.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        // Moving onto itself would otherwise close the descriptor.
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return m_fd; }
    // Descriptor 0 counts as held.
    explicit operator bool() const { return m_fd >= 0; }
    void reset() {
        if (m_fd >= 0) {
            ::close(m_fd);
            // A second reset or the destructor then closes nothing, even if the number is reused.
            m_fd = -1;
        }
    }

private:
    int m_fd = -1;
};

} // namespace pc::host
