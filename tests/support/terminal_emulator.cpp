/*
 * Runs a libvterm terminal in memory and turns its state into plain values. While libvterm parses
 * the bytes it is given, it calls back into the object, which records cursor visibility, the
 * alternate screen and lines leaving the top. Cells and the cursor position are read from libvterm
 * at each query, and text searches build on those reads. Replies gather in libvterm's output
 * buffer until taken.
 */
#include "tests/support/terminal_emulator.hpp"

#include <vterm.h>

#include <cstdlib>
#include <utility>

namespace kestra::testing {

namespace {

int colour_index(const VTermColor& colour, bool foreground) {
    // A default colour also carries a type, so this test comes first, or a default could pass for
    // an indexed colour. An RGB colour falls through to -2.
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
        return -1;
    }
    if (VTERM_COLOR_IS_INDEXED(&colour)) {
        return colour.indexed.idx;
    }
    return -2;
}

} // namespace

// Each byte after the first holds six bits. U+2588 takes the three-byte branch: 0x2588 >> 12 is 2,
// giving E2, and the remaining bits 0x16 and 0x08 give 96 and 88.
std::string utf8(char32_t character) {
    std::string out;
    if (character < 0x80) {
        out += static_cast<char>(character);
    } else if (character < 0x800) {
        out += static_cast<char>(0xC0 | (character >> 6));
        out += static_cast<char>(0x80 | (character & 0x3F));
    } else if (character < 0x10000) {
        out += static_cast<char>(0xE0 | (character >> 12));
        out += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (character & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (character >> 18));
        out += static_cast<char>(0x80 | ((character >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (character & 0x3F));
    }
    return out;
}

TerminalEmulator::TerminalEmulator(int rows, int columns) : m_rows(rows), m_columns(columns) {
    m_vterm = vterm_new(rows, columns);
    vterm_set_utf8(m_vterm, 1);
    m_screen = vterm_obtain_screen(m_vterm);
    // libvterm keeps a pointer to this table, so it must outlive the constructor. One table serves
    // every emulator, as the object arrives through `self`.
    static const VTermScreenCallbacks callbacks = [] {
        VTermScreenCallbacks c{};
        c.settermprop = [](VTermProp property, VTermValue* value, void* self) {
            return on_property(property, value, self);
        };
        c.sb_pushline = [](int width, const VTermScreenCell* cells, void* self) {
            return on_scrolled_off(width, cells, self);
        };
        return c;
    }();
    vterm_screen_set_callbacks(m_screen, &callbacks, this);
    vterm_screen_enable_altscreen(m_screen, 1);
    // The reset reports the terminal's initial properties, so the callbacks have to be in place
    // before it.
    vterm_screen_reset(m_screen, 1);
}

TerminalEmulator::~TerminalEmulator() {
    vterm_free(m_vterm);
}

int TerminalEmulator::on_property(int property, void* value, void* self) {
    auto& emulator = *static_cast<TerminalEmulator*>(self);
    if (property == VTERM_PROP_CURSORVISIBLE) {
        emulator.m_cursor_visible = static_cast<VTermValue*>(value)->boolean != 0;
    } else if (property == VTERM_PROP_ALTSCREEN) {
        emulator.m_alternate_screen = static_cast<VTermValue*>(value)->boolean != 0;
    }
    return 1;
}

int TerminalEmulator::on_scrolled_off(int columns, const void* cells, void* self) {
    const auto* cell = static_cast<const VTermScreenCell*>(cells);
    std::string line;
    for (int column = 0; column < columns; ++column) {
        line +=
            utf8(cell[column].chars[0] == 0 ? U' ' : static_cast<char32_t>(cell[column].chars[0]));
    }
    // On a blank line find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole line is
    // erased and an empty one is stored.
    line.erase(line.find_last_not_of(' ') + 1);
    static_cast<TerminalEmulator*>(self)->m_scrollback.push_back(std::move(line));
    return 1;
}

void TerminalEmulator::feed(std::string_view bytes) {
    // libvterm leaves ED 3 to its user, who keeps the scrollback.
    constexpr std::string_view erase_scrollback = "\x1b[3J";
    for (auto at = bytes.find(erase_scrollback); at != std::string_view::npos;
         at = bytes.find(erase_scrollback)) {
        const std::size_t through = at + erase_scrollback.size();
        // Writing comes before clearing: lines pushed off by the bytes ahead of the sequence are
        // stored during the write and then dropped, while lines pushed off by later bytes stay.
        vterm_input_write(m_vterm, bytes.data(), through);
        m_scrollback.clear();
        bytes.remove_prefix(through);
    }
    vterm_input_write(m_vterm, bytes.data(), bytes.size());
}

std::string TerminalEmulator::take_answers() {
    // Held answers are older than what libvterm still buffers, so they go first.
    std::string answers = std::exchange(m_held_answers, {});
    char buffer[256];
    while (const std::size_t got = vterm_output_read(m_vterm, buffer, sizeof buffer)) {
        answers.append(buffer, got);
    }
    return answers;
}

int TerminalEmulator::dec_mode_state(int mode) {
    // Empties the output buffer, so that the next take holds the reply to this question alone.
    const std::string earlier = take_answers();
    const std::string question = "\x1b[?" + std::to_string(mode) + "$p";
    vterm_input_write(m_vterm, question.data(), question.size());
    const std::string answer = take_answers();
    // Kept for the program, whose answers they were.
    m_held_answers += earlier;
    const std::string prefix = "\x1b[?" + std::to_string(mode) + ";";
    // For mode 25 a reply of ESC [?25;1$y passes both tests, and atoi reads from after the
    // semicolon and stops at the $, giving 1.
    if (!answer.starts_with(prefix) || !answer.ends_with("$y")) {
        return -1;
    }
    return std::atoi(answer.c_str() + prefix.size());
}

void TerminalEmulator::resize(int rows, int columns) {
    m_rows = rows;
    m_columns = columns;
    // The row and column loops run to m_rows and m_columns, which must therefore match libvterm's
    // size.
    vterm_set_size(m_vterm, rows, columns);
}

EmulatedCell TerminalEmulator::cell(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(m_screen, VTermPos{row, column}, &cell);
    EmulatedCell result;
    result.character = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
    result.foreground = colour_index(cell.fg, true);
    result.background = colour_index(cell.bg, false);
    result.blink = cell.attrs.blink != 0;
    return result;
}

std::string TerminalEmulator::row_text(int row) const {
    std::string text;
    for (int column = 0; column < m_columns; ++column) {
        // A character may take several bytes, so an offset into the text equals the column only
        // after ASCII.
        text += utf8(cell(row, column).character);
    }
    return text;
}

std::vector<std::string> TerminalEmulator::every_line() const {
    std::vector<std::string> lines = m_scrollback;
    for (int row = 0; row < m_rows; ++row) {
        std::string text = row_text(row);
        text.erase(text.find_last_not_of(' ') + 1);
        lines.push_back(std::move(text));
    }
    return lines;
}

bool TerminalEmulator::shows(std::string_view text) const {
    return row_showing(text) >= 0;
}

// Rows are searched one by one, so text that wraps onto the next row is not found.
int TerminalEmulator::row_showing(std::string_view text) const {
    for (int row = 0; row < m_rows; ++row) {
        if (row_text(row).find(text) != std::string::npos) {
            return row;
        }
    }
    return -1;
}

EmulatedCursor TerminalEmulator::cursor() const {
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(m_vterm), &position);
    return EmulatedCursor{position.row, position.col, m_cursor_visible};
}

} // namespace kestra::testing
