// Line input and the command tail.
//
// read_line() edits one line of up to 255 characters at the keyboard:
//
//   keystroke                     codes            effect
//   character                     32 to 126        appended and echoed (or "*")
//   Backspace, Ctrl-H             8                erase the last character
//   Left arrow                    0, scan 75       erase the last character
//   Esc, Ctrl-[                   27               erase until the line is empty
//   Enter, Ctrl-M                 13               the line is complete
//   anything else                                  ignored, nothing shown
//
// The value is the line's first field: leading blanks passed over, then
// either a quoted field or everything up to the first comma. A quoted field
// is the characters between its opening double quote and the next one, the
// quotes themselves left out; without a closing quote it runs to the end of
// the line. So the same keystrokes always give the same value, and that
// value is a run of characters typed on the line.
//
// A line with more after its first field (a comma outside quotes, anything
// after the closing quote) is refused: taking the field alone would make a
// password of part of what the owner typed, perhaps one key of it. A line
// says why, and the prompt comes again on the row below it.
#include "internal.hpp"

namespace console {

namespace {

constexpr std::uint16_t longest_line = 255;
constexpr std::uint8_t backspace = 8;
constexpr std::uint8_t enter = 13;
constexpr std::uint8_t escape = 27;
constexpr std::uint8_t left_arrow_scan = 75;
constexpr std::uint8_t cursor_left_code = 29;
constexpr std::uint8_t blank = ' ';
constexpr std::uint8_t comma = ',';
constexpr std::uint8_t double_quote = '"';

constexpr TextView refused_line =
    "Commas only inside quotes, nothing after the closing quote...please re-enter!"_text;

struct Line {
    std::uint8_t characters[longest_line] = {};
    std::uint16_t length = 0;
};

constinit Line g_line{};

pc::Keystroke next_keystroke() {
    auto& machine = detail::machine();
    while (!machine.keystroke_waiting()) {
    }
    return machine.take_keystroke();
}

void echo(std::uint8_t character, Echo form) {
    detail::OutputBracket bracket;
    detail::put_byte(form == Echo::masked ? '*' : character);
}

// Back one cell, a blank over the echo, back one cell again.
void erase_last() {
    if (g_line.length == 0) {
        return;
    }
    --g_line.length;
    detail::OutputBracket bracket;
    detail::put_byte(cursor_left_code);
    detail::put_byte(blank);
    detail::put_byte(cursor_left_code);
}

struct Field {
    TextView value;
    // Something of the line follows the field.
    bool more_after = false;
};

Field first_field() {
    std::uint16_t start = 0;
    while (start < g_line.length && g_line.characters[start] == blank) {
        ++start;
    }
    std::uint16_t end = start;
    if (start < g_line.length && g_line.characters[start] == double_quote) {
        ++start;
        end = start;
        while (end < g_line.length && g_line.characters[end] != double_quote) {
            ++end;
        }
    } else {
        while (end < g_line.length && g_line.characters[end] != comma) {
            ++end;
        }
    }
    // Past the closing quote, or at the comma.
    const std::uint16_t rest = end < g_line.length && g_line.characters[end] == double_quote
                                   ? static_cast<std::uint16_t>(end + 1)
                                   : end;
    return Field{TextView(g_line.characters + start, static_cast<std::uint16_t>(end - start)),
                 rest < g_line.length};
}

void forget_line() {
    // The line may hold a password: nothing of it outlives the call.
    __builtin_memset(g_line.characters, 0, sizeof g_line.characters);
    g_line.length = 0;
}

// Prompt, editing, Enter: the line as typed, and the line end written.
void edit_line(TextView prompt, Echo echo_form) {
    {
        detail::OutputBracket bracket;
        for (const std::uint8_t byte : prompt) {
            detail::put_byte(byte);
        }
    }
    detail::set_input_cursor(detail::InputCursor::on);
    g_line.length = 0;

    for (;;) {
        const pc::Keystroke key = next_keystroke();
        if (key.character >= 32 && key.character <= 126) {
            if (g_line.length < longest_line) {
                g_line.characters[g_line.length++] = key.character;
                echo(key.character, echo_form);
            }
        } else if (key.character == backspace ||
                   (key.character == 0 && key.scan == left_arrow_scan)) {
            erase_last();
        } else if (key.character == escape) {
            while (g_line.length > 0) {
                erase_last();
            }
        } else if (key.character == enter) {
            break;
        }
    }

    detail::set_input_cursor(detail::InputCursor::off);
    new_line();
}

} // namespace

Text read_line(TextView prompt, Echo echo_form) {
    for (;;) {
        edit_line(prompt, echo_form);
        const Field field = first_field();
        if (!field.more_after) {
            Text value(field.value);
            forget_line();
            return value;
        }
        forget_line();
        write_text(refused_line);
        new_line();
    }
}

Text command_tail() {
    const auto tail = detail::machine().command_tail();
    std::size_t start = 0;
    while (start < tail.size() && tail[start] == blank) {
        ++start;
    }
    const std::size_t length = tail.size() - start;
    return Text(TextView(tail.data() + start, static_cast<std::uint16_t>(
                                                  length < longest_line ? length : longest_line)));
}

} // namespace console
