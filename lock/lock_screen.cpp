// The lock screen: the protection notice one row lower on every draw (rows
// 1 to 16, then 1 again), on the next backdrop colour (1 to 5, then 1), and
// the key count below it once keys were pressed.
//
//   row          content
//   r            the protection notice
//   r + 1        "Keys pressed while you were gone : " and the count
//   r + 2        empty
//   r + 3        the warning, while the alarm holds (written by the watch)
//
// A password of more than 10 characters shows the too-long screen instead.
#include "lock/screen_texts.hpp"
#include "program_locations.hpp"
#include "stages.hpp"

namespace lock {

using namespace console;

namespace {

// The too-long test, run by every draw once the screen is cleared and the
// row advanced: for a password of more than 10 characters, shows the
// too-long screen for 4 seconds and gives true. A password from the
// command line that is too long is not taken again: the
// owner types one instead, so the title and this screen never follow each
// other without end.
bool show_too_long_screen_if_needed(const ProgramState& state, PasswordOrigin& origin) {
    if (length(state.password) <= longest_password) {
        return false;
    }
    clear_screen();
    new_line();
    new_line();
    new_line();
    write_text(too_long_message);
    new_line();
    at(location::too_long_pause);
    pause_seconds(too_long_pause_seconds);
    if (origin.from_command_tail) {
        origin.command_tail_refused = true;
    }
    return true;
}

} // namespace

Stage draw_lock_screen(ProgramState& state, PasswordOrigin& origin) {
    at(location::draw_colours);
    set_colours(text_colour, whole(state.backdrop_colour), whole(state.backdrop_colour));
    clear_screen();
    at(location::advance_notice_row);
    state.notice_row = state.notice_row + 1;
    if (state.notice_row > last_notice_row) {
        state.notice_row = 1;
    }
    if (show_too_long_screen_if_needed(state, origin)) {
        return Stage::restart;
    }
    new_line();
    new_line();
    new_line();
    at(location::notice_position);
    move_cursor(whole(state.notice_row), 1, CursorShown::yes);
    write_text(protection_notice);
    new_line();
    new_line();
    new_line();
    if (state.key_count > 0) {
        show_key_count(state, location::count_position, location::count_number);
    }
    at(location::advance_backdrop);
    state.backdrop_colour = state.backdrop_colour + 1;
    if (state.backdrop_colour > last_backdrop_colour) {
        state.backdrop_colour = 1;
    }
    at(location::take_redraw_time);
    state.redraw_time = static_cast<float>(seconds_since_midnight());
    return Stage::watch;
}

void show_key_count(const ProgramState& state, ProgramLocation position, ProgramLocation number) {
    at(position);
    move_cursor(whole(state.notice_row + 1), 1, CursorShown::yes);
    write_text(keys_pressed_label);
    at(number);
    write_number(state.key_count);
    new_line();
}

} // namespace lock
