// The watch loop: one clock reading, the redraw test, the alarm and at most
// one key a pass, as fast as the machine allows. The owner unlocks by
// typing the password at any moment; every key, Backspace and Enter
// included, is stored as it comes and edits nothing.
#include "lock/screen_texts.hpp"
#include "program_locations.hpp"
#include "stages.hpp"

namespace lock {

using namespace console;

namespace {

// The age of the last draw. The clock starts again at 0 at midnight, so a
// negative difference counts from the day before: the lock screen keeps
// moving through midnight.
float draw_age(const ProgramState& state) {
    float age = state.now_time - state.redraw_time;
    if (age < 0) {
        age = age + seconds_per_day;
    }
    return age;
}

bool alarm_holds(const ProgramState& state) {
    return alarm_factor * static_cast<float>(length(state.password)) < state.key_count;
}

void sound_alarm(const ProgramState& state) {
    at(location::alarm_low_tone);
    play_tone(alarm_tones_hz[0], alarm_tone_ticks);
    at(location::alarm_middle_tone);
    play_tone(alarm_tones_hz[1], alarm_tone_ticks);
    at(location::alarm_high_tone);
    play_tone(alarm_tones_hz[2], alarm_tone_ticks);
    at(location::warning_position);
    move_cursor(whole(state.notice_row + 3), 1, CursorShown::yes);
    write_text(warning_line);
    new_line();
}

} // namespace

Stage watch_keys(ProgramState& state) {
    for (;;) {
        at(location::read_clock);
        state.now_time = static_cast<float>(seconds_since_midnight());
        at(location::redraw_test);
        if (draw_age(state) > redraw_after_seconds) {
            return Stage::draw;
        }
        at(location::alarm_test);
        if (alarm_holds(state)) {
            sound_alarm(state);
        }
        at(location::take_key);
        state.first_entry = poll_key();
        if (state.first_entry.empty()) {
            continue;
        }
        at(location::count_key);
        state.key_count = state.key_count + 1;
        show_key_count(state, location::key_line_position, location::key_line_number);
        at(location::append_key);
        state.key_buffer = concatenate(state.key_buffer, state.first_entry);
        at(location::limit_buffer);
        if (length(state.key_buffer) > longest_key_buffer) {
            state.key_buffer = Text();
        }
        at(location::search_buffer);
        if (find(state.key_buffer, state.password) != 0) {
            return Stage::unlock;
        }
    }
}

} // namespace lock
