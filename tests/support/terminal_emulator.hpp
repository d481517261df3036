// A terminal as a person sees it, for tests: bytes in, cells, colours and
// the cursor out, through libvterm. Like xterm it has an alternate screen,
// and keeps the lines that scroll off the top of its normal screen, which
// are what scrolling back shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace kestra::testing {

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

    // What a program writes. ED 3 erases the scrollback, as xterm's does.
    void feed(std::string_view bytes);
    void resize(int rows, int columns);
    // What the terminal answered to what it was fed (DECRQM, DA), for the
    // program, as a terminal sends it back.
    std::string take_answers();
    // The state DECRQM gives for DEC private mode `mode`: 0 not known, 1
    // set, 2 reset; -1 for no answer. Asked of the terminal here and now.
    int dec_mode_state(int mode);

    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    EmulatedCell cell(int row, int column) const;
    // The row's characters as UTF-8, blanks included.
    std::string row_text(int row) const;
    // Whether `text` stands anywhere on the screen.
    bool shows(std::string_view text) const;
    // The first row where `text` stands, or -1.
    int row_showing(std::string_view text) const;
    EmulatedCursor cursor() const;
    bool on_alternate_screen() const { return m_alternate_screen; }
    // The lines scrolled off the normal screen, oldest first, as UTF-8 with
    // trailing blanks left off.
    const std::vector<std::string>& scrollback() const { return m_scrollback; }
    // Every line the terminal holds, the scrollback's first, trailing
    // blanks left off.
    std::vector<std::string> every_line() const;

private:
    static int on_property(int property, void* value, void* self);
    static int on_scrolled_off(int columns, const void* cells, void* self);

    VTerm* m_vterm = nullptr;
    VTermScreen* m_screen = nullptr;
    int m_rows;
    int m_columns;
    bool m_cursor_visible = true;
    bool m_alternate_screen = false;
    std::vector<std::string> m_scrollback;
    std::string m_held_answers;
};

// The ANSI index a PC colour shows as.
constexpr int ansi_index_of_pc_colour(int colour) {
    constexpr int low[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return colour < 8 ? low[colour] : 8 + low[colour - 8];
}

std::string utf8(char32_t character);

} // namespace kestra::testing
