// The renderer's bytes fed to a terminal emulator: what it shows must be the
// PC screen, cell for cell, whatever came before.
#include "pc/host/renderer.hpp"
#include "pc/host/terminal_modes.hpp"

#include "pc/kit/cp437.hpp"
#include "tests/support/terminal_emulator.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace pc::host {
namespace {

using kestra::testing::ansi_index_of_pc_colour;
using kestra::testing::TerminalEmulator;

struct Screen {
    std::vector<std::uint8_t> cells = std::vector<std::uint8_t>(25 * 80 * 2);
    std::uint8_t border = 0;
    CursorPosition cursor{};
    bool cursor_visible = false;

    Screen() { fill(' ', 0x07); }
    void fill(std::uint8_t character, std::uint8_t attribute) {
        for (std::size_t i = 0; i < cells.size(); i += 2) {
            cells[i] = character;
            cells[i + 1] = attribute;
        }
    }
    void write(int row, int column, std::string_view text, std::uint8_t attribute) {
        for (const char character : text) {
            const auto at = static_cast<std::size_t>((row * 80 + column++) * 2);
            cells[at] = static_cast<std::uint8_t>(character);
            cells[at + 1] = attribute;
        }
    }
    ScreenImage image() const { return ScreenImage{80, cells, border, cursor, cursor_visible}; }
};

// Every terminal cell as the PC screen wants it: the screen's cells where it
// stands, the border's colour around it.
void expect_shows(const TerminalEmulator& terminal, const Screen& screen, const char* when) {
    const TerminalSize size{terminal.rows(), terminal.columns()};
    const ScreenPlacement placement = place_screen(80, size);
    for (int row = 0; row < size.rows; ++row) {
        for (int column = 0; column < size.columns; ++column) {
            const int screen_row = row - placement.top;
            const int screen_column = column - placement.left;
            const auto shown = terminal.cell(row, column);
            const bool on_screen =
                screen_row >= 0 && screen_row < 25 && screen_column >= 0 && screen_column < 80;
            if (!on_screen) {
                ASSERT_EQ(shown.character, U' ') << when << " border at " << row << "," << column;
                ASSERT_EQ(shown.background, ansi_index_of_pc_colour(screen.border))
                    << when << " border at " << row << "," << column;
                continue;
            }
            const auto at = static_cast<std::size_t>((screen_row * 80 + screen_column) * 2);
            const std::uint8_t character = screen.cells[at];
            const std::uint8_t attribute = screen.cells[at + 1];
            const char32_t glyph = kit::cp437_to_unicode[character];
            ASSERT_EQ(shown.character, glyph) << when << " at " << row << "," << column;
            ASSERT_EQ(shown.background, ansi_index_of_pc_colour((attribute >> 4) & 7))
                << when << " at " << row << "," << column;
            if (glyph != U' ') {
                ASSERT_EQ(shown.foreground, ansi_index_of_pc_colour(attribute & 0x0F))
                    << when << " at " << row << "," << column;
                ASSERT_EQ(shown.blink, (attribute & 0x80) != 0)
                    << when << " at " << row << "," << column;
            }
        }
    }
    const auto cursor = terminal.cursor();
    const int cursor_row = placement.top + screen.cursor.row;
    const int cursor_column = placement.left + screen.cursor.column;
    const bool cursor_fits = cursor_row < size.rows && cursor_column < size.columns;
    ASSERT_EQ(cursor.visible, screen.cursor_visible && cursor_fits) << when;
    if (cursor.visible) {
        ASSERT_EQ(cursor.row, cursor_row) << when;
        ASSERT_EQ(cursor.column, cursor_column) << when;
    }
}

std::string draw(Renderer& renderer, TerminalEmulator& terminal, const Screen& screen) {
    std::string bytes = renderer.frame(screen.image(), {terminal.rows(), terminal.columns()});
    terminal.feed(bytes);
    return bytes;
}

TEST(Renderer, DrawsEveryGlyphAndAttributeAsTheAdapterWould) {
    Screen screen;
    for (int i = 0; i < 2000; ++i) {
        screen.cells[static_cast<std::size_t>(2 * i)] = static_cast<std::uint8_t>(i);
        screen.cells[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::uint8_t>(i * 7 / 3);
    }
    screen.cursor = {12, 40};
    screen.cursor_visible = true;
    TerminalEmulator terminal(25, 80);
    Renderer renderer;
    terminal.feed(TerminalModes{}.enter());
    draw(renderer, terminal, screen);
    expect_shows(terminal, screen, "first frame");
}

TEST(Renderer, CentresTheScreenInTheBorderAndClipsItInASmallTerminal) {
    struct Case {
        int rows, columns;
        int top, left;
    };
    const Case cases[] = {
        {25, 80, 0, 0},
        {31, 100, 3, 10},
        {26, 81, 0, 0},
        {50, 200, 12, 60},
        {20, 60, 0, 0},
        // A pane squeezed to one row or one column still shows its corner.
        {1, 80, 0, 0},
        {1, 1, 0, 0},
        {3, 1, 0, 0},
    };
    for (const auto& c : cases) {
        const ScreenPlacement placement = place_screen(80, {c.rows, c.columns});
        EXPECT_EQ(placement.top, c.top) << c.rows << "x" << c.columns;
        EXPECT_EQ(placement.left, c.left) << c.rows << "x" << c.columns;

        Screen screen;
        screen.fill(' ', 0x1F);
        screen.write(0, 0, "This computer is being protected", 0x1F);
        screen.write(24, 70, "bottom row", 0x4E);
        screen.border = 1;
        screen.cursor = {3, 0};
        screen.cursor_visible = true;
        TerminalEmulator terminal(c.rows, c.columns);
        Renderer renderer;
        terminal.feed(TerminalModes{}.enter());
        draw(renderer, terminal, screen);
        expect_shows(terminal, screen, "centred");
    }
}

TEST(Renderer, WritesNothingForAnUnchangedFrameAndLittleForASmallChange) {
    Screen screen;
    screen.fill(' ', 0x1F);
    TerminalEmulator terminal(25, 80);
    Renderer renderer;
    // A screen of one colour on a black border: the terminal is cleared in
    // the screen's colour rather than the border's, and nothing is left to
    // write cell by cell.
    const std::string first = draw(renderer, terminal, screen);
    EXPECT_LE(first.size(), 32u);
    expect_shows(terminal, screen, "one colour");
    EXPECT_EQ(draw(renderer, terminal, screen), "");
    screen.write(10, 20, "7", 0x1F);
    EXPECT_LE(draw(renderer, terminal, screen).size(), 16u);
    expect_shows(terminal, screen, "one cell changed");
    // A cursor already shown is only moved.
    screen.cursor = {3, 4};
    screen.cursor_visible = true;
    draw(renderer, terminal, screen);
    screen.cursor = {5, 6};
    EXPECT_EQ(draw(renderer, terminal, screen), "\x1b[6;7H");
    expect_shows(terminal, screen, "the cursor moved");
    // Cells written while it is shown: hidden first, so that it does not run
    // along them, and shown again where it stands.
    screen.write(12, 30, "8", 0x1F);
    const std::string around_cursor = draw(renderer, terminal, screen);
    EXPECT_TRUE(around_cursor.starts_with("\x1b[?25l")) << around_cursor.substr(1);
    EXPECT_TRUE(around_cursor.ends_with("\x1b[6;7H\x1b[?25h")) << around_cursor.substr(1);
    expect_shows(terminal, screen, "a cell changed under a shown cursor");
}

// A run of cells blanked in the middle of a row (erased in one go), then
// written again as they were: the renderer's record of the terminal took
// the erase, so the cells are written again.
TEST(Renderer, WritesAgainCellsItErasedInTheMiddleOfARow) {
    Screen screen;
    TerminalEmulator terminal(25, 80);
    Renderer renderer;
    const std::string text(60, 'K');
    screen.write(7, 10, text, 0x1E);
    draw(renderer, terminal, screen);
    screen.write(7, 20, std::string(30, ' '), 0x1E);
    draw(renderer, terminal, screen);
    expect_shows(terminal, screen, "a run blanked");
    screen.write(7, 10, text, 0x1E);
    draw(renderer, terminal, screen);
    expect_shows(terminal, screen, "the run written again");
}

// Frames that change a little or a lot, with resizes and invalidations
// between them: the terminal always ends up showing the frame.
TEST(Renderer, KeepsTheTerminalInStepThroughAnySequenceOfFrames) {
    std::mt19937 random(1981);
    Screen screen;
    TerminalEmulator terminal(25, 80);
    Renderer renderer;
    terminal.feed(TerminalModes{}.enter());
    const TerminalSize sizes[] = {{25, 80}, {30, 100}, {24, 79}, {40, 132}, {10, 30}};
    for (int frame = 0; frame < 300; ++frame) {
        switch (random() % 10) {
        case 0: {
            // A whole new screen in one colour, as a clear does.
            screen.fill(' ', static_cast<std::uint8_t>(random() & 0x7F));
            screen.border = static_cast<std::uint8_t>(random() % 16);
            break;
        }
        case 1: {
            const auto size = sizes[random() % std::size(sizes)];
            terminal.resize(size.rows, size.columns);
            renderer.invalidate();
            break;
        }
        case 2: {
            // Someone else wrote to the terminal, and showed or hid its
            // cursor.
            terminal.feed("\x1b[0m\x1b[5;5Hgarbage\x1b[2J");
            terminal.feed(random() % 2 == 0 ? "\x1b[?25h" : "\x1b[?25l");
            renderer.invalidate();
            break;
        }
        default: {
            const int changes = static_cast<int>(random() % 40);
            for (int i = 0; i < changes; ++i) {
                const auto at = static_cast<std::size_t>(random() % 2000) * 2;
                const int kind = static_cast<int>(random() % 3);
                screen.cells[at] = kind == 0 ? ' ' : static_cast<std::uint8_t>(random());
                screen.cells[at + 1] = static_cast<std::uint8_t>(random());
            }
            break;
        }
        }
        screen.cursor = {static_cast<std::uint8_t>(random() % 25),
                         static_cast<std::uint8_t>(random() % 80)};
        screen.cursor_visible = random() % 2 == 0;
        draw(renderer, terminal, screen);
        expect_shows(terminal, screen, ("frame " + std::to_string(frame)).c_str());
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

// Two changes with one unchanged cell between them: the cell is written
// again when the pen is already right for it, which is shorter than moving
// over it; a cell that needs another pen is moved over, which is shorter
// than two pen changes.
TEST(Renderer, RewritesAGapOnlyWhenThePenFitsIt) {
    struct Case {
        const char* name;
        int row;
        std::uint8_t gap_attribute;
        std::string_view bytes;
    } const cases[] = {
        // The first frame drew blanks only: the foreground is set with the
        // first letter. After a blank on blue the cursor is still on its
        // row.
        {"top row, same background", 0, 0x07, "\x1b[H\x1b[37mA A"},
        {"top row, another background", 0, 0x17, "\r\x1b[37;40mA\x1b[CA"},
        {"a lower row, same background", 5, 0x07, "\x1b[6H\x1b[37mA A"},
        {"a lower row, another background", 5, 0x17, "\r\x1b[37;40mA\x1b[CA"},
    };
    for (const auto& c : cases) {
        Screen screen;
        screen.write(c.row, 1, " ", c.gap_attribute);
        TerminalEmulator terminal(25, 80);
        Renderer renderer;
        draw(renderer, terminal, screen);
        screen.write(c.row, 0, "A", 0x07);
        screen.write(c.row, 2, "A", 0x07);
        EXPECT_EQ(draw(renderer, terminal, screen), c.bytes) << c.name;
        expect_shows(terminal, screen, c.name);
    }
}

std::string history_line(int number) {
    return "history " + std::to_string(number);
}

// While locked, scrolling back must show nothing the terminal held before:
// the lock runs on the alternate screen. At the end the history is all
// there, the last screen below it, and the shell goes on at the left margin
// of the line after the screen, in the terminal's own colours.
TEST(Renderer, LocksOnTheAlternateScreenAndHandsBackTheHistoryWithTheLastScreenBelowIt) {
    const struct {
        int rows;
        int columns;
        int history_lines;
    } cases[] = {{30, 100, 40}, {25, 80, 3}, {20, 60, 50}, {40, 120, 0}};
    for (const auto& test : cases) {
        const std::string when = std::to_string(test.rows) + "x" + std::to_string(test.columns);
        TerminalEmulator terminal(test.rows, test.columns);
        for (int line = 1; line <= test.history_lines; ++line) {
            terminal.feed(history_line(line) + "\r\n");
        }
        const std::vector<std::string> history = terminal.every_line();

        Screen screen;
        screen.fill(' ', 0x1F);
        screen.write(1, 0, "Password correct - ending program...", 0x1F);
        screen.border = 1;
        screen.cursor = {2, 0};
        Renderer renderer;
        terminal.feed(TerminalModes{}.enter());
        draw(renderer, terminal, screen);
        EXPECT_TRUE(terminal.on_alternate_screen()) << when;
        EXPECT_EQ(terminal.scrollback().size(),
                  history.size() - static_cast<std::size_t>(test.rows))
            << when;
        for (int row = 0; row < test.rows; ++row) {
            ASSERT_EQ(terminal.row_text(row).find("history"), std::string::npos) << when;
        }

        terminal.feed(renderer.finish(screen.image(), {test.rows, test.columns},
                                      TerminalModes{}.hand_back()));
        EXPECT_FALSE(terminal.on_alternate_screen()) << when;
        terminal.feed("$ ");
        const std::vector<std::string> lines = terminal.every_line();
        // The history as it was, up to where the shell's cursor stood...
        const auto kept = static_cast<std::size_t>(test.history_lines);
        ASSERT_GE(lines.size(), kept + 26) << when;
        for (std::size_t line = 0; line < kept; ++line) {
            ASSERT_EQ(lines[line], history[line]) << when;
        }
        // ...then the screen's 25 rows, clipped to the terminal's width...
        const auto width = static_cast<std::size_t>(std::min(80, test.columns));
        EXPECT_EQ(lines[kept], "") << when;
        EXPECT_EQ(lines[kept + 1],
                  std::string("Password correct - ending program...").substr(0, width))
            << when;
        for (std::size_t line = kept + 2; line < kept + 25; ++line) {
            ASSERT_EQ(lines[line], "") << when << " line " << line;
        }
        // ...then the shell, at column 1 of the line after them.
        EXPECT_EQ(lines[kept + 25], "$") << when;
        const auto cursor = terminal.cursor();
        EXPECT_TRUE(cursor.visible) << when;
        EXPECT_EQ(cursor.column, 2) << when;
        const int prompt_row = terminal.row_showing("$ ");
        ASSERT_GE(prompt_row, 1) << when;
        EXPECT_EQ(terminal.cell(prompt_row, 0).foreground, -1) << when;
        EXPECT_EQ(terminal.cell(prompt_row, 0).background, -1) << when;
        // The screen keeps its colours; a wider terminal's line beyond it
        // has the terminal's own.
        const int unlocked_row = prompt_row - 24;
        if (unlocked_row >= 0) {
            EXPECT_EQ(terminal.cell(unlocked_row, 0).background, ansi_index_of_pc_colour(1))
                << when;
            EXPECT_EQ(terminal.cell(unlocked_row, 0).foreground, ansi_index_of_pc_colour(15))
                << when;
        }
        EXPECT_EQ(terminal.cell(prompt_row - 1, static_cast<int>(width) - 1).background,
                  ansi_index_of_pc_colour(1))
            << when;
        if (test.columns > 80) {
            EXPECT_EQ(terminal.cell(unlocked_row, 80).background, -1) << when;
            EXPECT_EQ(terminal.cell(prompt_row - 1, test.columns - 1).background, -1) << when;
        }
    }
}

// A pane squeezed to one row still gets the last screen clipped to its
// width, not to a screen's.
TEST(Renderer, HandsTheLastScreenBackClippedInAOneRowPane) {
    Screen screen;
    screen.fill(' ', 0x1F);
    screen.write(1, 0, "Password correct - ending program...", 0x1F);
    Renderer renderer;
    const std::string out = renderer.finish(screen.image(), {1, 30}, TerminalModes{}.hand_back());
    // Its first 30 characters, and then the line ends.
    EXPECT_NE(out.find("Password correct - ending prog\x1b[0m"), std::string::npos) << out;
    EXPECT_EQ(out.find("ending progr"), std::string::npos) << out;
}

// A size the kernel reports with no rows or no columns says nothing of the
// terminal: the last screen comes back whole, as for a terminal of a
// screen's size.
TEST(Renderer, HandsTheLastScreenBackWholeWhenTheSizeIsUnknown) {
    Screen screen;
    screen.fill(' ', 0x1F);
    screen.write(1, 0, "Password correct - ending program...", 0x1F);
    for (const TerminalSize size :
         {TerminalSize{0, 0}, TerminalSize{25, 0}, TerminalSize{0, 80}, TerminalSize{-1, -1}}) {
        Renderer renderer;
        const std::string out = renderer.finish(screen.image(), size, TerminalModes{}.hand_back());
        EXPECT_NE(out.find("Password correct - ending program..."), std::string::npos)
            << size.rows << "x" << size.columns << ": " << out;
    }
}

} // namespace
} // namespace pc::host
