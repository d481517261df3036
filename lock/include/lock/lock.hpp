// The lock program, for the program's entry point: the main sequence that
// the start sequence hands over to.
#pragma once

#include <cstdint>

namespace lock {

// The longest password the lock takes, in characters.
inline constexpr std::uint16_t longest_password = 10;

// Title screen, password setup, lock screen and key watch, until the owner
// types the password. Never returns: the program ends from the unlock.
[[noreturn]] void main_sequence();

} // namespace lock
