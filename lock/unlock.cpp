// The unlock: the unlock message on a blue screen for 2 seconds, then the
// program's end.
#include "lock/screen_texts.hpp"
#include "program_locations.hpp"
#include "stages.hpp"

namespace lock {

using namespace console;

void unlock(ProgramState&) {
    at(location::unlock_colours);
    set_colours(text_colour, blue, blue);
    clear_screen();
    new_line();
    write_text(unlock_message);
    new_line();
    at(location::unlock_pause);
    pause_seconds(unlock_pause_seconds);
    at(location::end);
    end_program();
}

} // namespace lock
