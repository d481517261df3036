#include "lock/password_entry.hpp"

#include "console/console.hpp"
#include "lock/screen_texts.hpp"

namespace {

using namespace console;
using namespace lock;

constinit PasswordEntry* g_entry = nullptr;

void show_too_long_screen() {
    clear_screen();
    for (int row = 1; row <= 3; ++row) {
        new_line();
    }
    write_text(too_long_message);
    new_line();
    pause_seconds(too_long_pause_seconds);
}

void entry_sequence() {
    start_program();
    PasswordEntry& entry = *g_entry;
    for (;;) {
        set_colours(text_colour, blue, blue);
        clear_screen();
        // The prompts stand where the lock's own do.
        for (int row = 1; row <= 3; ++row) {
            new_line();
        }
        write_text(case_note);
        for (int row = 1; row <= 4; ++row) {
            new_line();
        }
        const Text first = read_line(first_prompt, Echo::masked);
        const Text second = read_line(second_prompt, Echo::masked);
        if (!(first == second)) {
            new_line();
            write_text(mismatch_message);
            new_line();
            play_tone(mismatch_tone_hz, mismatch_tone_ticks);
            pause_seconds(mismatch_pause_seconds);
        } else if (first.empty()) {
            entry.verdict = EntryVerdict::empty;
            break;
        } else if (first.length() > longest_password) {
            show_too_long_screen();
        } else {
            entry.verdict = EntryVerdict::accepted;
            entry.length = first.length();
            for (std::uint16_t i = 0; i < first.length(); ++i) {
                entry.bytes[i] = first[i];
            }
            break;
        }
    }
    end_program();
}

} // namespace

void run_password_entry(pc::Machine& machine, PasswordEntry& entry) {
    g_entry = &entry;
    console::run_program(machine, &entry_sequence);
}
