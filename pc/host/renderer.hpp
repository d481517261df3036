// The PC screen as a terminal shows it: the displayed page of display
// memory, drawn with plain ANSI and VT sequences that every current
// terminal speaks, whatever TERM says.
//
// The renderer keeps its own picture of what the terminal shows, cell by
// cell, with the pen and the cursor, and writes only the bytes that bring
// the terminal from that picture to the new frame: unchanged cells are
// skipped, runs of blanks are erased rather than written (the terminal
// fills erased cells with the pen's background), and a frame that changes
// most of the terminal starts from a cleared one when that is shorter.
//
// The 80 x 25 screen is centred in a larger terminal, with the border
// colour all around it, and clipped in a smaller one.
//
//   attribute bit  7      6..4        3..0
//                  blink  background  foreground
//
//   PC colour      0      1     2      3     4    5        6      7
//                  black  blue  green  cyan  red  magenta  brown  white
//   ANSI colour    0      4     2      6     1    5        3      7
//   (colours 8 to 15 are the bright ones, in the same order)
#pragma once

#include "pc/host/terminal_size.hpp"
#include "pc/pc.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pc::host {

inline constexpr int screen_rows = pc::text_rows;

// One frame: what the PC's adapter would show.
struct ScreenImage {
    // 40 or 80.
    int columns = 80;
    // 25 rows of `columns` cells: character, then attribute.
    std::span<const std::uint8_t> cells;
    // Border (overscan) colour, 0 to 15.
    std::uint8_t border = 0;
    CursorPosition cursor;
    bool cursor_visible = false;
};

// Where the screen's top left cell stands on a terminal of `size`.
struct ScreenPlacement {
    int top = 0;
    int left = 0;
};
ScreenPlacement place_screen(int screen_columns, TerminalSize size);

class Renderer {
public:
    // The frames assume the terminal on its alternate screen, so that what
    // it held before cannot be scrolled back to while locked, and without
    // autowrap, so that writing the last column of a row never moves or
    // scrolls anything (`TerminalModes` sets both).

    // For a way out that can draw nothing more (a crash): pen reset, the
    // modes as the way out puts them back (`modes_after`), the normal
    // screen.
    static std::string crash_hand_back(std::string_view modes_after);

    // Bytes that make the terminal show `image`; empty when it already does.
    std::string frame(const ScreenImage& image, TerminalSize size);
    // Whether the last frame repainted the whole terminal from a cleared
    // one (the first frame, after invalidate(), or one that changed most
    // of it), which does not rely on what the terminal showed before.
    bool repainted_all() const { return m_repainted_all; }

    // What the terminal shows is unknown (it was resized, or someone else
    // wrote to it): the next frame draws everything.
    void invalidate();

    // The terminal handed back for the shell: the normal screen again, with
    // its history, and below it the last screen written once more as lines
    // of text from the left margin; then the pen reset, `modes_after`, and
    // the cursor at column 1 of the line after the screen.
    std::string finish(const ScreenImage& image, TerminalSize size, std::string_view modes_after);

private:
    // The terminal as the renderer believes it is.
    struct Pen {
        // 0 to 15; default_colour after a reset; unknown before anything.
        int foreground = unknown;
        int background = unknown;
        int blink = unknown;
    };
    static constexpr int unknown = -1;
    static constexpr int default_colour = 16;

    struct Picture {
        TerminalSize size{0, 0};
        // Per terminal cell; unknown_look where nothing is known.
        std::vector<std::uint32_t> looks;
        Pen pen;
        int cursor_row = unknown;
        int cursor_column = unknown;
        int cursor_shown = unknown;
    };

    // Writes the bytes that bring a picture to the cells wanted.
    class Painter;

    std::string changed_frame(const ScreenImage& image, TerminalSize size);
    void build_wanted(const ScreenImage& image, TerminalSize size);
    bool same_as_last(const ScreenImage& image, TerminalSize size) const;
    void remember(const ScreenImage& image);

    Picture m_shown;
    std::vector<std::uint32_t> m_wanted;
    // The last frame's input, so that an unchanged frame costs a compare.
    std::vector<std::uint8_t> m_last_cells;
    ScreenImage m_last_image;
    bool m_last_valid = false;
    bool m_repainted_all = false;
};

} // namespace pc::host
