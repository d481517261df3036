#include "password_entry.hpp"

#include "console/console.hpp"

namespace {

using namespace console;

constexpr TextView case_note = "Please note : Passwords are case sensitive."_text;
constexpr TextView first_prompt = "Enter password     : "_text;
constexpr TextView second_prompt = "Re-enter to verify : "_text;
constexpr TextView mismatch_message = "The passwords don't match...please re-enter!"_text;
constexpr TextView too_long_message =
    "Password too long!!  A maximum of 10 characters is allowed!"_text;

// entry_sequence takes no arguments, so it finds the result through this pointer, which must be
// set before run_program.
constinit PasswordEntry* g_entry = nullptr;

void show_too_long_screen() {
    clear_screen();
    for (int row = 1; row <= 3; ++row) {
        new_line();
    }
    write_text(too_long_message);
    new_line();
    pause_seconds(4);
}

void entry_sequence() {
    start_program();
    PasswordEntry& entry = *g_entry;
    for (;;) {
        set_colours(15, 1, 1);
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
            play_tone(100, 5);
            pause_seconds(2);
        } else if (first.empty()) {
            entry.verdict = EntryVerdict::empty;
            break;
        } else if (first.length() > entry.bytes.size()) {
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
