// kestra's way in on a Linux terminal: the password on the command line
// taken and wiped at once, the process made non-dumpable, the terminal the
// program was started from locked, and every way out turned into the
// process's end.
#pragma once

#include "pc/pc.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace pc::host {

// The longest command tail the program segment prefix holds.
inline constexpr std::size_t longest_command_tail = 126;

// The arguments after the program name, joined by single blanks, in the
// character set the keyboard types (code page 437), at most
// longest_command_tail bytes. The arguments' own memory is wiped, so that
// ps and /proc/PID/cmdline show only the program name.
std::vector<std::uint8_t> take_command_tail(int argc, char** argv);

// Runs `program` on the terminal. Gives main's exit code: the program's
// own, 1 when there is no terminal to lock or it went away, 70 for a fault
// of the machine. A run ended by SIGTERM or SIGHUP ends the process by that
// signal once the terminal is back as it was.
int front_door(int argc, char** argv, const std::function<void(Machine&)>& program);

} // namespace pc::host
