// The lock program's whole state: nine variables that live for the run.
// Numbers are single-precision reals, texts the console's texts; at program
// start every number is 0 and every text empty.
#pragma once

#include "console/console.hpp"

namespace lock {

struct ProgramState {
    // The unlock password: at most 10 characters once the watch loop runs.
    console::Text password;
    // The first typed entry; while locked, the key just taken.
    console::Text first_entry;
    // The second, verifying typed entry.
    console::Text second_entry;
    // Characters of the keys taken while locked, oldest first.
    console::Text key_buffer;
    // Keys taken while locked.
    float key_count = 0;
    // Row of the protection notice: 0 before the first draw, then 1 to 16.
    float notice_row = 0;
    // Background and border colour of the next draw, 1 to 5.
    float backdrop_colour = 0;
    // Clock reading at the end of the last draw.
    float redraw_time = 0;
    // Clock reading of the current pass of the watch loop.
    float now_time = 0;
};

// Where the main sequence goes next. Each stage ends by naming the next;
// only password setup leads back to the restart point.
enum class Stage {
    restart,         // title screen, then the password's source
    password_source, // the command tail, or the typed entry
    typed_entry,     // the two masked prompts
    draw,            // the lock screen, drawn again
    watch,           // counting keys until a redraw or the unlock
    unlock,          // the unlock screen and the end
};

// How setup came by the password, for the too-long test of each draw.
struct PasswordOrigin {
    bool from_command_tail = false;
    // A command-line password was too long: from now on it is typed.
    bool command_tail_refused = false;
};

} // namespace lock
