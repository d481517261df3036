// Password setup: the command tail taken unchanged, or two masked entries
// that must be equal. The length limit is tested by each lock-screen draw.
#include "lock/screen_texts.hpp"
#include "program_locations.hpp"
#include "stages.hpp"

namespace lock {

using namespace console;

Stage choose_password_source(ProgramState& state, PasswordOrigin& origin) {
    if (origin.command_tail_refused) {
        return Stage::typed_entry;
    }
    at(location::read_command_tail);
    if (command_tail().empty()) {
        return Stage::typed_entry;
    }
    at(location::take_command_tail);
    state.password = command_tail();
    origin.from_command_tail = true;
    return Stage::draw;
}

Stage typed_entry(ProgramState& state, PasswordOrigin& origin) {
    new_line();
    write_text(case_note);
    new_line();
    new_line();
    new_line();
    new_line();
    at(location::first_prompt);
    state.first_entry = read_line(first_prompt, Echo::masked);
    at(location::second_prompt);
    state.second_entry = read_line(second_prompt, Echo::masked);
    at(location::accept_entries);
    if (state.first_entry == state.second_entry) {
        state.password = state.first_entry;
        state.first_entry = Text();
        state.key_buffer = Text();
        origin.from_command_tail = false;
        return Stage::draw;
    }
    new_line();
    write_text(mismatch_message);
    new_line();
    at(location::mismatch_tone);
    play_tone(mismatch_tone_hz, mismatch_tone_ticks);
    at(location::mismatch_pause);
    pause_seconds(mismatch_pause_seconds);
    return Stage::restart;
}

} // namespace lock
