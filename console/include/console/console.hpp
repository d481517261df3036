// The console services: everything the lock program may call.
//
// Operations are synchronous and return no errors: a failing operation ends
// the program through report_error(), which shows the error number and the
// program location of the failing step, then ends in order. Screen
// positions count from 1 at the top left; rows 1 to 24 form the text window,
// the only rows that scroll.
#pragma once

#include "console/text.hpp"

#include <cstdint>

namespace pc {
class Machine;
}

namespace console {

enum class CursorShown : bool { no, yes };
enum class Echo : bool { plain, masked };

// Names the step of the lock program that is running, for the error report.
struct ProgramLocation {
    std::uint16_t value = 0;
};

// The number an error report shows: one of these, or any other 16-bit
// number given as ErrorNumber{n}.
enum class ErrorNumber : std::uint16_t {
    none = 0,
    out_of_range = 5,
    overflow = 6,
    division_by_zero = 11,
    no_room_for_text = 14,
    text_too_long = 15,
};

// -- Steps

// The lock program enters the step at `location`. A numeric fault raised by
// the step just done is reported first, under that step's location.
void at(ProgramLocation location);

// A real stored as a 16-bit whole number, rounded to the nearest (halves to
// even). A value out of range, or not a number, is a numeric fault (error 6)
// of the running step.
std::int16_t whole_number(double value);

// -- Text screen and output

// Every cell of rows 1 to 25 becomes a blank in the current attribute; the
// cursor goes to row 1, column 1.
void clear_screen();
// Foreground 0 to 31 (16 to 31 blink), background 0 to 15, border 0 to 15,
// validated and applied in that order. Error 5 for a value out of range.
void set_colours(std::int16_t foreground, std::int16_t background, std::int16_t border);
// Row 1 to 25, column 1 to the screen's width. Error 5 otherwise.
void move_cursor(std::int16_t row, std::int16_t column, CursorShown shown);
// Writes the text at the cursor, first moving to the next row when the text
// would not fit on this one.
void write_text(TextView text);
// A line advance.
void new_line();
// Writes the value in the standard number format: sign position, digits,
// one blank. Error 6 for a value that is not a number or is infinite.
void write_number(double value);

// -- Line input and command tail

// Writes the prompt, lets the user type and correct one line (echoed as
// typed, or as asterisks), and gives its first field when Enter is pressed.
Text read_line(TextView prompt, Echo echo);
// The text after the program name on the command line, less its leading
// blanks.
Text command_tail();

// -- Keyboard, clock, pauses and tones

// The oldest waiting keystroke, at once: empty when none waits; one
// character; or a NUL and the scan code for character code 0.
Text poll_key();
// The BIOS clock: seconds since midnight, to a clock tick.
double seconds_since_midnight();
// Waits 0 to 86400 seconds, to a clock tick. Error 5 outside that range.
void pause_seconds(double seconds);
// Queues a tone of at least 37 Hz lasting 0 to 67108864 clock ticks, and
// returns without waiting for it (unless 32 tones already wait). A duration
// of 0 silences the speaker at once. Error 5 otherwise.
void play_tone(std::int16_t frequency_hz, double duration_ticks);

// -- Start, error report and end

// The start sequence, for the program's entry point: refuses to run on DOS
// before version 2 or without the memory it needs, sets up the console on
// the machine, then runs the main sequence, whose first step is
// start_program(). Never returns: the program ends through the machine.
using MainSequence = void (*)();
[[noreturn]] void run_program(pc::Machine& machine, MainSequence main_sequence);

// The memory the start asks DOS for, as this console was built: the string
// space for the texts and, beside it, the program's code, data and stack.
// Given less, the texts have what is left beside those; below that the
// start refuses.
struct MemoryNeeded {
    std::uint32_t asked_bytes = 0;
    std::uint32_t string_space_bytes = 0;
    std::uint32_t beside_string_space_bytes = 0;
};
MemoryNeeded memory_needed();

// The lock program's first step: every text becomes empty and a tone still
// sounding stops.
void start_program();
// Shows the error report and ends the program. Its line: the word, the
// number as write_number writes it, and for a number below 256 the
// location words and the step's location, written the same way.
inline constexpr TextView error_report_word = "Error"_text;
inline constexpr TextView error_location_words = " at pgm-ctr:"_text;
[[noreturn]] void report_error(ErrorNumber error);
// Lets every queued tone finish, puts the machine back as it was found and
// returns to DOS with exit code 0.
[[noreturn]] void end_program();

} // namespace console
