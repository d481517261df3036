// What the console's parts share among themselves: the machine, the one
// write path to the screen, the tone player's start and end, the step
// bookkeeping and the string space. Not for the lock program.
#pragma once

#include "console/console.hpp"
#include "pc/pc.hpp"
#include "verify.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace console::detail {

// The machine the program runs on; set by run_program. Inline, since the
// tone player and its waits reach it at every tone step.
extern constinit pc::Machine* g_machine;

inline pc::Machine& machine() {
    KESTRA_VERIFY(g_machine != nullptr);
    return *g_machine;
}

// Holds interrupts off for as long as it lives.
class InterruptsHeldOff {
public:
    InterruptsHeldOff() { machine().disable_interrupts(); }
    ~InterruptsHeldOff() { machine().enable_interrupts(); }
    InterruptsHeldOff(const InterruptsHeldOff&) = delete;
    InterruptsHeldOff& operator=(const InterruptsHeldOff&) = delete;
};

// -- Screen

// How CGASNOWCHK set the retrace wait.
enum class SnowCheck : std::uint8_t { by_adapter, on, off };

struct AdapterFacts {
    bool answers_ega_information = false;
    bool answers_display_combination = false;
    SnowCheck snow_check = SnowCheck::by_adapter;
};

void set_up_screen(const AdapterFacts& adapter);
// The end's screen step: cursor placed and its start shape back, default
// palette on EGA and VGA, the start mode back if it changed.
void restore_screen();

// The character output: every byte written to the screen goes through here.
void put_byte(std::uint8_t byte);
void line_advance();
void set_attribute(std::uint8_t attribute);

// While a line is typed, the hardware cursor shows at the cursor, whatever
// cursor_visible says.
enum class InputCursor : bool { off, on };
void set_input_cursor(InputCursor input_cursor);

// While text is written, a visible hardware cursor is switched off; it comes
// back at the new position when the writing is done.
class OutputBracket {
public:
    OutputBracket();
    ~OutputBracket();
    OutputBracket(const OutputBracket&) = delete;
    OutputBracket& operator=(const OutputBracket&) = delete;

private:
    bool m_cursor_was_shown;
};

// Writes bytes through the character output after the line-fit rule.
void write_fitted(TextView bytes);

// -- Standard number format

inline constexpr std::uint16_t longest_number = 24;

struct FormattedNumber {
    std::array<std::uint8_t, 32> bytes{};
    std::uint16_t length = 0;

    TextView view() const { return TextView(bytes.data(), length); }
};

// The standard number format of a finite value.
FormattedNumber format_number(double value);

// -- Reals, without the hosted maths library

// Neither a NaN nor an infinity. Reads the bits, so it raises no fault.
bool is_finite(double value);

// The nearest whole number, halves to even, of a value below 2^52 in
// magnitude.
double round_half_even(double value);

// -- Tones

void set_up_tones();
// Silences the speaker at once; waiting tones are dropped.
void stop_tone();
// The end's tone step: every queued tone played to its end, then speaker
// off, the platform's timer handler back and channel 0 at its standard rate.
void finish_tones();
// The standard beep of control byte 7.
void queue_beep();

// -- Strings

// The string space's size is set when the console is built.
#ifndef KESTRA_STRING_SPACE_BYTES
#define KESTRA_STRING_SPACE_BYTES 32768
#endif
inline constexpr std::uint32_t string_space_bytes = KESTRA_STRING_SPACE_BYTES;

// The memory the start asks DOS for, also set when the console is built: by
// default code, data and stack beside the string space; a .COM holds all of
// them in its one segment.
#ifndef KESTRA_MEMORY_BYTES
#define KESTRA_MEMORY_BYTES (65536 + KESTRA_STRING_SPACE_BYTES)
#endif
inline constexpr std::uint32_t memory_needed_bytes = KESTRA_MEMORY_BYTES;

// The memory the start needs whatever the string space: code, data, stack.
inline constexpr std::uint32_t memory_beside_string_space_bytes =
    memory_needed_bytes - string_space_bytes;

// The space holds `bytes`, at most string_space_bytes.
void set_up_string_space(std::uint32_t bytes);
// Every byte of the space, for checks that nothing of a released text stays.
std::span<const std::uint8_t> string_space_contents();
// start_program: every text becomes empty, temporaries included.
void empty_every_text();

} // namespace console::detail
