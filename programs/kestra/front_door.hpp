// The way in and out of the Linux machine: the password on the command
// line taken and wiped at once, and a program run on the terminal the process was started
// from, with every way out turned into an outcome the caller decides on.
#pragma once

#include "pc/host/host_pc.hpp"
#include "pc/pc.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kestra {

using pc::longest_command_tail;

struct CommandTail {
    // In the character set the keyboard types (code page 437), at most
    // longest_command_tail bytes.
    std::vector<std::uint8_t> bytes;
    // The characters no key types, each once, in the order found: a UTF-8
    // character code page 437 lacks, or the bytes of a malformed one.
    std::vector<std::string> untypeable;
};

// `arguments` joined by single blanks and converted as the keyboard
// decoder converts typed characters, so that typing the same characters
// gives the same bytes. The arguments' own memory is wiped, so that ps and
// /proc/PID/cmdline show nothing of them.
CommandTail take_command_tail(std::span<char* const> arguments);

// The speaker a run would sound through here, on the controlling terminal
// when there is one; `choice` is KESTRA_SPEAKER's value, or empty.
const char* speaker_here(const std::string& choice);

// Runs `program` on the process's controlling terminal. The ending is
// HostEnding::no_terminal, with the reason, when there is none to lock.
pc::host::HostOutcome run_on_controlling_terminal(pc::host::HostOptions options,
                                                  const std::function<void(pc::Machine&)>& program);

// Runs `program` on the terminal device at `path` (a console the process
// holds, see console_switch_lock.hpp). The ending is HostEnding::no_terminal,
// with the reason, when it cannot be opened.
pc::host::HostOutcome run_on_terminal(const std::string& path, pc::host::HostOptions options,
                                      const std::function<void(pc::Machine&)>& program);

} // namespace kestra
