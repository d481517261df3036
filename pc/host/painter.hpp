// How the renderer writes a frame: the look of a cell, packed, and the
// painter that turns the cells wanted into the fewest sequences while it
// keeps the renderer's picture of the terminal in step with them. Only
// renderer.cpp includes this.
#pragma once

#include "pc/kit/cp437.hpp"
#include "pc/kit/utf8.hpp"
#include "renderer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace pc::host {

namespace {

// A cell as the terminal shows it, packed: glyph byte, foreground,
// background, blink. A blank looks the same whatever its foreground and
// blink, so blanks keep only their background.
using Look = std::uint32_t;
constexpr Look unknown_look = 0xFFFFFFFF;
constexpr std::uint8_t blank_glyph = ' ';

constexpr Look make_look(std::uint8_t glyph, int foreground, int background, bool blink) {
    if (glyph == 0x00 || glyph == blank_glyph) {
        return blank_glyph | static_cast<Look>(background) << 16;
    }
    return glyph | static_cast<Look>(foreground) << 8 | static_cast<Look>(background) << 16 |
           static_cast<Look>(blink) << 24;
}

constexpr std::uint8_t glyph_of(Look look) {
    return look & 0xFF;
}
constexpr int foreground_of(Look look) {
    return (look >> 8) & 0x0F;
}
constexpr int background_of(Look look) {
    return (look >> 16) & 0x0F;
}
constexpr int blink_of(Look look) {
    return (look >> 24) & 1;
}
constexpr bool is_blank(Look look) {
    return glyph_of(look) == blank_glyph;
}

constexpr Look blank_on(int background) {
    return make_look(blank_glyph, 0, background, false);
}

static_assert(make_look(0, 7, 1, true) == make_look(' ', 15, 1, false));

constexpr std::array<int, 8> ansi_colour_of_pc_colour{0, 4, 2, 6, 1, 5, 3, 7};

// Every code page 437 glyph lies in the Basic Multilingual Plane.
constexpr std::array<kit::utf8::Encoded, 256> utf8_glyphs = [] {
    std::array<kit::utf8::Encoded, 256> glyphs{};
    for (std::size_t byte = 0; byte < glyphs.size(); ++byte) {
        glyphs[byte] = kit::utf8::encode(kit::cp437_to_unicode[byte]);
    }
    return glyphs;
}();
static_assert(utf8_glyphs[0x01].length == 3);
static_assert(utf8_glyphs['A'].length == 1 && utf8_glyphs['A'].bytes[0] == 'A');

// Runs of blanks at least this long are erased (ECH) rather than written.
constexpr int shortest_erased_run = 5;
// Unchanged cells up to this many between two changes are written again
// when that is shorter than moving the cursor over them.
constexpr int longest_rewritten_gap = 3;

void append_number(std::string& out, int number) {
    char digits[12];
    int length = 0;
    do {
        digits[length++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    while (length != 0) {
        out += digits[--length];
    }
}

} // namespace

// Writes sequences into `out` and keeps `picture` in step with what they
// do to the terminal.
class Renderer::Painter {
public:
    Painter(Picture& picture, std::string& out) : m_picture(picture), m_out(out) {}

    // CUP - Cursor Position; CUF - Cursor Forward; CR when that is enough.
    void move_to(int row, int column) {
        auto& p = m_picture;
        if (p.cursor_row == row && p.cursor_column == column) {
            return;
        }
        if (p.cursor_row == row && p.cursor_column != Renderer::unknown) {
            if (column == 0) {
                m_out += '\r';
            } else if (column > p.cursor_column) {
                m_out += "\x1b[";
                if (column - p.cursor_column != 1) {
                    append_number(m_out, column - p.cursor_column);
                }
                m_out += 'C';
            } else {
                position(row, column);
            }
        } else {
            position(row, column);
        }
        p.cursor_row = row;
        p.cursor_column = column;
    }

    // SGR - Select Graphic Rendition, only for what differs. A blank
    // needs only its background.
    void use_pen_for(Look look) {
        auto& pen = m_picture.pen;
        std::string parameters;
        auto add = [&parameters](int code) {
            if (!parameters.empty()) {
                parameters += ';';
            }
            append_number(parameters, code);
        };
        if (pen.foreground == Renderer::unknown || pen.background == Renderer::unknown ||
            pen.blink == Renderer::unknown) {
            add(0);
            pen = Pen{default_colour, default_colour, 0};
        }
        const bool blank = is_blank(look);
        const int foreground = foreground_of(look);
        const int background = background_of(look);
        const int blink = blink_of(look);
        if (!blank && pen.foreground != foreground) {
            add(foreground < 8 ? 30 + ansi_colour_of_pc_colour[foreground]
                               : 90 + ansi_colour_of_pc_colour[foreground - 8]);
            pen.foreground = foreground;
        }
        if (pen.background != background) {
            add(background < 8 ? 40 + ansi_colour_of_pc_colour[background]
                               : 100 + ansi_colour_of_pc_colour[background - 8]);
            pen.background = background;
        }
        if (!blank && pen.blink != blink) {
            add(blink != 0 ? 5 : 25);
            pen.blink = blink;
        }
        if (!parameters.empty()) {
            m_out += "\x1b[";
            m_out += parameters;
            m_out += 'm';
        }
    }

    bool pen_fits(Look look) const {
        const auto& pen = m_picture.pen;
        if (pen.background != background_of(look)) {
            return false;
        }
        return is_blank(look) ||
               (pen.foreground == foreground_of(look) && pen.blink == blink_of(look));
    }

    // The cell at the cursor; the cursor moves on one cell.
    void put(Look look) {
        auto& p = m_picture;
        use_pen_for(look);
        const auto& glyph = utf8_glyphs[glyph_of(look)];
        m_out.append(glyph.bytes.data(), glyph.length);
        p.looks[static_cast<std::size_t>(p.cursor_row * p.size.columns + p.cursor_column)] = look;
        if (++p.cursor_column >= p.size.columns) {
            // Without autowrap terminals differ on where the cursor is now.
            p.cursor_row = Renderer::unknown;
            p.cursor_column = Renderer::unknown;
        }
    }

    // ECH - Erase Character: `count` cells from the cursor, which stays.
    void erase_characters(int count, Look blank) {
        auto& p = m_picture;
        use_pen_for(blank);
        m_out += "\x1b[";
        if (count != 1) {
            append_number(m_out, count);
        }
        m_out += 'X';
        const auto start =
            static_cast<std::size_t>(p.cursor_row * p.size.columns + p.cursor_column);
        std::fill_n(p.looks.begin() + static_cast<std::ptrdiff_t>(start), count, blank);
    }

    // EL - Erase in Line, from the cursor to the end of the row.
    void erase_to_end_of_row(Look blank) {
        auto& p = m_picture;
        use_pen_for(blank);
        m_out += "\x1b[K";
        const auto start =
            static_cast<std::size_t>(p.cursor_row * p.size.columns + p.cursor_column);
        const auto end = static_cast<std::size_t>((p.cursor_row + 1) * p.size.columns);
        std::fill(p.looks.begin() + static_cast<std::ptrdiff_t>(start),
                  p.looks.begin() + static_cast<std::ptrdiff_t>(end), blank);
    }

    // ED - Erase in Display, all of it.
    void clear(Look blank) {
        use_pen_for(blank);
        m_out += "\x1b[2J";
        std::fill(m_picture.looks.begin(), m_picture.looks.end(), blank);
    }

    void paint_changes(const std::vector<Look>& wanted) {
        const int columns = m_picture.size.columns;
        for (int row = 0; row < m_picture.size.rows; ++row) {
            paint_row(wanted, row, columns);
        }
    }

    // DECTCEM - show or hide the cursor.
    void show_cursor(bool shown, int row, int column) {
        auto& p = m_picture;
        if (shown) {
            move_to(row, column);
            if (p.cursor_shown != 1) {
                m_out += "\x1b[?25h";
                p.cursor_shown = 1;
            }
        } else if (p.cursor_shown != 0) {
            m_out += "\x1b[?25l";
            p.cursor_shown = 0;
        }
    }

private:
    void position(int row, int column) {
        m_out += "\x1b[";
        if (row != 0 || column != 0) {
            append_number(m_out, row + 1);
        }
        if (column != 0) {
            m_out += ';';
            append_number(m_out, column + 1);
        }
        m_out += 'H';
    }

    void paint_row(const std::vector<Look>& wanted, int row, int columns) {
        const auto& shown = m_picture.looks;
        const std::size_t base = static_cast<std::size_t>(row) * static_cast<std::size_t>(columns);
        auto differs = [&](int column) {
            return wanted[base + static_cast<std::size_t>(column)] !=
                   shown[base + static_cast<std::size_t>(column)];
        };
        int column = 0;
        while (column < columns) {
            const Look look = wanted[base + static_cast<std::size_t>(column)];
            if (!differs(column)) {
                if (worth_rewriting_gap(wanted, base, row, column, columns)) {
                    put(look);
                }
                ++column;
                continue;
            }
            if (is_blank(look)) {
                int run_end = column;
                int changed = 0;
                int last_changed = column;
                while (run_end < columns &&
                       wanted[base + static_cast<std::size_t>(run_end)] == look) {
                    if (differs(run_end)) {
                        ++changed;
                        last_changed = run_end;
                    }
                    ++run_end;
                }
                if (run_end == columns && changed >= 3) {
                    move_to(row, column);
                    erase_to_end_of_row(look);
                    break;
                }
                const int count = last_changed - column + 1;
                if (count >= shortest_erased_run) {
                    move_to(row, column);
                    erase_characters(count, look);
                    column += count;
                    continue;
                }
            }
            move_to(row, column);
            put(look);
            ++column;
        }
    }

    // With the cursor on an unchanged cell, and another change a few cells
    // on, writing the cells between costs less than moving over them.
    bool worth_rewriting_gap(const std::vector<Look>& wanted, std::size_t base, int row, int column,
                             int columns) const {
        const auto& p = m_picture;
        if (p.cursor_row != row || p.cursor_column != column) {
            return false;
        }
        for (int next = column; next < columns && next < column + longest_rewritten_gap; ++next) {
            const Look look = wanted[base + static_cast<std::size_t>(next)];
            if (look != p.looks[base + static_cast<std::size_t>(next)]) {
                return true;
            }
            if (!pen_fits(look) || utf8_glyphs[glyph_of(look)].length != 1) {
                return false;
            }
        }
        return false;
    }

    Picture& m_picture;
    std::string& m_out;
};

} // namespace pc::host
