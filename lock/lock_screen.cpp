// The lock screen: the protection notice one row lower on every draw (rows
// 1 to 16, then 1 again), on the next backdrop colour (1 to 5, then 1), and
// the key count below it once keys were pressed.
//
//   row          content
//   r            the protection notice
//   r + 1        "Keys pressed while you were gone : " and the count
//   r + 2        empty
//   r + 3        the warning, while the alarm holds (written by the watch)
#include "program_locations.hpp"
#include "screen_texts.hpp"
#include "stages.hpp"

namespace lock {

using namespace console;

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
