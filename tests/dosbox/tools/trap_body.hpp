// What TRAP.COM does before the processor traps, and what the simulated PC
// does before the same trap is raised: a screen, a tone still sounding, and
// the step the error report names.
#pragma once

#include "console/console.hpp"

namespace trap_test {

inline constexpr std::uint16_t trap_location = 7;

inline void before_the_trap() {
    using console::operator""_text;
    console::set_colours(15, 1, 1);
    console::clear_screen();
    console::write_text("A tone sounds, then the processor traps"_text);
    console::new_line();
    console::play_tone(440, 10);
    console::at(console::ProgramLocation{trap_location});
}

} // namespace trap_test
