// A terminal as a person sees it, for tests: bytes in, cells, colours and
// the cursor out, through libvterm.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace kestra_test {

struct EmulatedCell {
    char32_t character = U' ';
    // ANSI colour index 0 to 15, or -1 for the terminal's default.
    int foreground = -1;
    int background = -1;
    bool blink = false;
};

struct EmulatedCursor {
    int row = 0;
    int column = 0;
    bool visible = true;
};

class TerminalEmulator {
public:
    TerminalEmulator(int rows, int columns);
    TerminalEmulator(const TerminalEmulator&) = delete;
    TerminalEmulator& operator=(const TerminalEmulator&) = delete;
    ~TerminalEmulator();

    void feed(std::string_view bytes);
    void resize(int rows, int columns);

    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    EmulatedCell cell(int row, int column) const;
    // The row's characters as UTF-8, blanks included.
    std::string row_text(int row) const;
    // Whether `text` stands anywhere on the screen.
    bool shows(std::string_view text) const;
    EmulatedCursor cursor() const;

private:
    static int on_property(int property, void* value, void* self);

    VTerm* m_vterm = nullptr;
    VTermScreen* m_screen = nullptr;
    int m_rows;
    int m_columns;
    bool m_cursor_visible = true;
};

// The ANSI index a PC colour shows as.
constexpr int ansi_index_of_pc_colour(int colour) {
    constexpr int low[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return colour < 8 ? low[colour] : 8 + low[colour - 8];
}

std::string utf8(char32_t character);

} // namespace kestra_test
