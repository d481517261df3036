// The arguments kestra's launcher hands to the lock program through a
// socket, so that they never show in the lock program's /proc/PID/cmdline,
// nor can another process open them through /proc/PID/fd.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace kestra {

class HandedArguments {
public:
    enum class Outcome { none, taken, refused };

    // When `variable` (the launcher's) is set: reads the arguments (each ended by a NUL
    // byte) to the socket's end, closes it and removes the variable. A
    // descriptor that is no socket this process made, one whose other end
    // is still open, or contents that are not whole arguments, are refused,
    // the descriptor closed all the same.
    static HandedArguments take(const char* variable);

    HandedArguments(HandedArguments&&) = default;
    HandedArguments& operator=(HandedArguments&&) = delete;
    ~HandedArguments();

    Outcome outcome() const { return m_outcome; }
    // What went wrong, when refused.
    const std::string& refusal() const { return m_refusal; }
    // Each points into this object's own bytes, wiped when it goes.
    std::span<char* const> arguments() const { return m_arguments; }

private:
    HandedArguments() = default;

    Outcome m_outcome = Outcome::none;
    std::string m_refusal;
    std::vector<char> m_bytes;
    std::vector<char*> m_arguments;
};

} // namespace kestra
