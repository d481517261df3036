// How the program leaves HostPc::run(), thrown through the console and the
// lock program, which hold nothing but RAII state; run() turns each into a
// HostOutcome.
#pragma once

#include <cstdint>
#include <stdexcept>

namespace pc::host {

struct ProgramExit {
    std::uint8_t exit_code;
};

struct EndingSignal {
    int signal;
};

struct TerminalGone {};

// An impossible state, or an error of the host.
class HostFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fault(const char* what) {
    throw HostFault(what);
}

} // namespace pc::host
