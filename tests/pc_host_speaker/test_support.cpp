/*
 * Swaps process-wide state for the length of a test and puts it back: an environment variable, or
 * the descriptors behind standard output and standard error. It also opens a pseudo-terminal pair
 * and keeps a locked list of the bytes a speaker queued.
 */
#include "test_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace kestra::testing {

ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : m_name(name) {
    // The value is copied because a later setenv may invalidate the pointer getenv gave, and the
    // flag tells an unset variable from an empty one.
    if (const char* previous = std::getenv(name)) {
        m_was_set = true;
        m_previous = previous;
    }
    if (value == nullptr) {
        unsetenv(name);
    } else {
        setenv(name, value, 1);
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    if (m_was_set) {
        setenv(m_name.c_str(), m_previous.c_str(), 1);
    } else {
        unsetenv(m_name.c_str());
    }
}

void RecordingTerminal::queue_terminal_bytes(std::string bytes) {
    std::lock_guard lock(m_mutex);
    m_queued.push_back(std::move(bytes));
}

std::vector<std::string> RecordingTerminal::queued() const {
    std::lock_guard lock(m_mutex);
    return m_queued;
}

OutputCapture::OutputCapture() {
    // Text buffered before the capture must leave now, or it would end up in the file.
    std::fflush(stdout);
    std::fflush(stderr);
    const int file = open((m_directory.path() / "output").c_str(), O_WRONLY | O_CREAT, 0600);
    m_saved_out = dup(STDOUT_FILENO);
    m_saved_err = dup(STDERR_FILENO);
    dup2(file, STDOUT_FILENO);
    dup2(file, STDERR_FILENO);
    close(file);
}

OutputCapture::~OutputCapture() {
    finish();
}

std::string OutputCapture::finish() {
    // Restoring happens once, so the destructor may follow an explicit call; a second call just
    // reads the file again. The flush comes before dup2 while the descriptors still lead to the
    // file.
    if (!m_finished) {
        m_finished = true;
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(m_saved_out, STDOUT_FILENO);
        dup2(m_saved_err, STDERR_FILENO);
        close(m_saved_out);
        close(m_saved_err);
    }
    return read_file(m_directory.path() / "output");
}

PseudoTerminal::PseudoTerminal() {
    if (openpty(&m_controller, &m_terminal, nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
}

PseudoTerminal::~PseudoTerminal() {
    close(m_terminal);
    close(m_controller);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace kestra::testing
