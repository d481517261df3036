// Fixtures for the speaker's tests: a private ALSA configuration
// (tests/support/alsa_configuration.hpp, which kestra's end to end shares),
// a terminal that records what the speaker asks it to write, a capture of
// standard output and standard error, and a pseudo-terminal.
#pragma once

#include "pc/host/speaker/speaker.hpp"
#include "tests/support/alsa_configuration.hpp"
#include "tests/support/temporary_directory.hpp"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace kestra::testing {

// Sets an environment variable (or unsets it, for nullptr) while it lives.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string m_name;
    bool m_was_set = false;
    std::string m_previous;
};

class RecordingTerminal final : public pc::host::TerminalSound {
public:
    void queue_terminal_bytes(std::string bytes) override;
    std::vector<std::string> queued() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_queued;
};

// Standard output and standard error go to a file while it lives.
class OutputCapture {
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;
    // Ends the capture and gives what was written.
    std::string finish();

private:
    TemporaryDirectory m_directory;
    int m_saved_out = -1;
    int m_saved_err = -1;
    bool m_finished = false;
};

// A pseudo-terminal: a terminal, but no Linux console.
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    int terminal_fd() const { return m_terminal; }

private:
    int m_controller = -1;
    int m_terminal = -1;
};

std::string read_file(const std::filesystem::path& path);

} // namespace kestra::testing
