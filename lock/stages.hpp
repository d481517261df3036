// The stages of the main sequence. Each is entered by the main sequence and
// names the stage that follows it.
#pragma once

#include "program_state.hpp"

namespace lock {

// The restart point: colours, the title screen for 3 seconds, then a
// cleared screen with the cursor on row 3 for the password setup.
Stage restart_point(ProgramState& state);
// The command tail as the password, unless it was refused before.
Stage choose_password_source(ProgramState& state, PasswordOrigin& origin);
// Two masked entries that must be equal.
Stage typed_entry(ProgramState& state, PasswordOrigin& origin);
// One lock-screen draw, with the too-long test.
Stage draw_lock_screen(ProgramState& state, PasswordOrigin& origin);
// Passes of the watch loop until a redraw is due or the password is typed.
Stage watch_keys(ProgramState& state);
// The unlock screen, 2 seconds, and the end.
[[noreturn]] void unlock(ProgramState& state);

// The key-count line one row below the notice, from the draw and from the
// watch loop, each with the locations of its two steps.
void show_key_count(const ProgramState& state, console::ProgramLocation position,
                    console::ProgramLocation number);

// Rows and colours are whole numbers handed over as 16-bit integers.
inline std::int16_t whole(float value) {
    return console::whole_number(value);
}

} // namespace lock
