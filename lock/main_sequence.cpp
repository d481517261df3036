// The main sequence: a loop over named stages. Only password setup leads
// back to the restart point; once the watch loop has begun, the only ways
// on are a redraw and the unlock.
#include "lock/lock.hpp"
#include "lock/screen_texts.hpp"
#include "program_locations.hpp"
#include "stages.hpp"

namespace lock {

using namespace console;

void main_sequence() {
    at(location::start);
    ProgramState state;
    start_program();
    PasswordOrigin origin;

    Stage stage = Stage::restart;
    for (;;) {
        switch (stage) {
        case Stage::restart:
            stage = restart_point(state);
            break;
        case Stage::password_source:
            stage = choose_password_source(state, origin);
            break;
        case Stage::typed_entry:
            stage = typed_entry(state, origin);
            break;
        case Stage::draw:
            stage = draw_lock_screen(state, origin);
            break;
        case Stage::watch:
            stage = watch_keys(state);
            break;
        case Stage::unlock:
            unlock(state);
        }
    }
}

Stage restart_point(ProgramState& state) {
    at(location::title_colours);
    set_colours(text_colour, blue, blue);
    state.backdrop_colour = 1;
    clear_screen();
    new_line();
    new_line();
    write_text(title_line);
    new_line();
    at(location::title_pause);
    pause_seconds(title_pause_seconds);
    clear_screen();
    state.notice_row = 0;
    new_line();
    new_line();
    state.key_count = 0;
    return Stage::password_source;
}

} // namespace lock
