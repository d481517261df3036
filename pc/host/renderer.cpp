#include "pc/host/renderer.hpp"

#include "pc/kit/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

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
constexpr std::array<utf8::Encoded, 256> utf8_glyphs = [] {
    std::array<utf8::Encoded, 256> glyphs{};
    for (std::size_t byte = 0; byte < glyphs.size(); ++byte) {
        glyphs[byte] = utf8::encode(cp437_to_unicode[byte]);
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

// Writes sequences into `out` and keeps `picture` in step with what they
// do to the terminal.
} // namespace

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

ScreenPlacement place_screen(int screen_columns, TerminalSize size) {
    return ScreenPlacement{std::max(0, (size.rows - screen_rows) / 2),
                           std::max(0, (size.columns - screen_columns) / 2)};
}

// Back on the normal screen, with the cursor where the shell left it.
constexpr std::string_view leave_alternate_screen = "\x1b[?1049l\r";

std::string_view Renderer::crash_hand_back() {
    // SGR 0, autowrap (DECAWM) and the cursor (DECTCEM) as a shell expects
    // them, xterm's alternate scroll off, then the normal screen.
    return "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1007l\x1b[?1049l\r";
}

void Renderer::invalidate() {
    std::fill(m_shown.looks.begin(), m_shown.looks.end(), unknown_look);
    m_shown.pen = Pen{};
    m_shown.cursor_row = unknown;
    m_shown.cursor_column = unknown;
    m_shown.cursor_shown = unknown;
    m_last_valid = false;
}

void Renderer::build_wanted(const ScreenImage& image, TerminalSize size) {
    const std::size_t cell_count = static_cast<std::size_t>(size.rows * size.columns);
    m_wanted.assign(cell_count, blank_on(image.border & 0x0F));
    const ScreenPlacement placement = place_screen(image.columns, size);
    const int rows = std::min(screen_rows, size.rows - placement.top);
    const int columns = std::min(image.columns, size.columns - placement.left);
    for (int row = 0; row < rows; ++row) {
        const std::uint8_t* cell =
            image.cells.data() + static_cast<std::size_t>(row * image.columns) * 2;
        Look* target = m_wanted.data() + (placement.top + row) * size.columns + placement.left;
        for (int column = 0; column < columns; ++column, cell += 2) {
            const std::uint8_t attribute = cell[1];
            target[column] = make_look(cell[0], attribute & 0x0F, (attribute >> 4) & 0x07,
                                       (attribute & 0x80) != 0);
        }
    }
}

[[gnu::hot]] bool Renderer::same_as_last(const ScreenImage& image, TerminalSize size) const {
    return m_last_valid && size == m_shown.size && image.columns == m_last_image.columns &&
           image.border == m_last_image.border && image.cursor == m_last_image.cursor &&
           image.cursor_visible == m_last_image.cursor_visible &&
           std::equal(image.cells.begin(), image.cells.end(), m_last_cells.begin(),
                      m_last_cells.end());
}

void Renderer::remember(const ScreenImage& image) {
    m_last_cells.assign(image.cells.begin(), image.cells.end());
    m_last_image = image;
    m_last_image.cells = {};
    m_last_valid = true;
}

// Asked after each notice of a change: an unchanged screen costs one
// compare.
[[gnu::hot]] std::string Renderer::frame(const ScreenImage& image, TerminalSize size) {
    if (size.rows <= 0 || size.columns <= 0) {
        size = TerminalSize{};
    }
    if (image.cells.size() < static_cast<std::size_t>(screen_rows * image.columns * 2)) {
        std::abort();
    }
    m_repainted_all = false;
    if (same_as_last(image, size)) {
        return {};
    }
    return changed_frame(image, size);
}

std::string Renderer::changed_frame(const ScreenImage& image, TerminalSize size) {
    if (m_shown.size != size) {
        m_shown = Picture{};
        m_shown.size = size;
        m_shown.looks.assign(static_cast<std::size_t>(size.rows * size.columns), unknown_look);
        m_last_valid = false;
    }
    build_wanted(image, size);

    const bool all_known =
        std::find(m_shown.looks.begin(), m_shown.looks.end(), unknown_look) == m_shown.looks.end();
    std::size_t changed = 0;
    for (std::size_t i = 0; i < m_wanted.size(); ++i) {
        changed += m_wanted[i] != m_shown.looks[i];
    }
    const bool mostly_changed = changed * 4 > m_wanted.size();

    std::string cells;
    m_repainted_all = !all_known || mostly_changed;
    if (!m_repainted_all) {
        Painter(m_shown, cells).paint_changes(m_wanted);
    } else {
        // Start from a cleared terminal, in the border colour or in the
        // background most blanks want, when that is shorter.
        std::array<int, 16> blanks_by_background{};
        for (const Look look : m_wanted) {
            if (is_blank(look)) {
                ++blanks_by_background[static_cast<std::size_t>(background_of(look))];
            }
        }
        const int most_wanted = static_cast<int>(
            std::max_element(blanks_by_background.begin(), blanks_by_background.end()) -
            blanks_by_background.begin());
        std::array<Look, 2> clear_colours{blank_on(image.border & 0x0F), blank_on(most_wanted)};

        // Everything is drawn afresh on a cleared terminal, the pen, the
        // cursor and its place set anew: whatever changed the terminal
        // meanwhile (a reset, another program's output) is gone.
        m_shown.pen = Pen{};
        m_shown.cursor_row = unknown;
        m_shown.cursor_column = unknown;
        m_shown.cursor_shown = unknown;
        bool have_best = false;
        Picture best_picture;
        for (std::size_t i = 0; i < clear_colours.size(); ++i) {
            if (i == 1 && clear_colours[1] == clear_colours[0]) {
                break;
            }
            Picture picture = m_shown;
            std::string out;
            Painter painter(picture, out);
            painter.clear(clear_colours[i]);
            painter.paint_changes(m_wanted);
            if (!have_best || out.size() < cells.size()) {
                cells = std::move(out);
                best_picture = std::move(picture);
                have_best = true;
            }
        }
        m_shown = std::move(best_picture);
    }

    std::string out;
    Painter painter(m_shown, out);
    if (!cells.empty() && m_shown.cursor_shown != 0) {
        // The cursor would run along the cells being written.
        painter.show_cursor(false, 0, 0);
    }
    out += cells;
    const ScreenPlacement placement = place_screen(image.columns, size);
    const int cursor_row = placement.top + image.cursor.row;
    const int cursor_column = placement.left + image.cursor.column;
    const bool cursor_on_terminal = image.cursor.row < screen_rows &&
                                    image.cursor.column < image.columns && cursor_row < size.rows &&
                                    cursor_column < size.columns;
    painter.show_cursor(image.cursor_visible && cursor_on_terminal, cursor_row, cursor_column);
    remember(image);
    return out;
}

std::string Renderer::finish(const ScreenImage& image, TerminalSize size,
                             std::string_view modes_after) {
    if (size.rows <= 0 || size.columns <= 0) {
        size = TerminalSize{};
    }
    std::string out(leave_alternate_screen);
    // The last screen again, a line of text a row, at the left margin: the
    // terminal scrolls as it would for any program's output, so the lines
    // before stay in its scrollback and the shell goes on below.
    const int columns = std::min(image.columns, size.columns);
    Picture row_picture;
    row_picture.size = TerminalSize{1, columns};
    for (int row = 0; row < screen_rows; ++row) {
        std::vector<Look> wanted(static_cast<std::size_t>(columns));
        const std::uint8_t* cell =
            image.cells.data() + static_cast<std::size_t>(row * image.columns) * 2;
        for (int column = 0; column < columns; ++column, cell += 2) {
            const std::uint8_t attribute = cell[1];
            wanted[static_cast<std::size_t>(column)] = make_look(
                cell[0], attribute & 0x0F, (attribute >> 4) & 0x07, (attribute & 0x80) != 0);
        }
        row_picture.looks.assign(wanted.size(), unknown_look);
        row_picture.pen = Pen{};
        row_picture.cursor_row = 0;
        row_picture.cursor_column = 0;
        Painter(row_picture, out).paint_changes(wanted);
        out += "\x1b[0m";
        if (columns < size.columns) {
            // The rest of a wider terminal's line in its own colours, from
            // the screen's right edge (an erase above may have run past it).
            out += "\r\x1b[";
            append_number(out, columns);
            out += "C\x1b[K";
        }
        out += "\r\n";
    }
    out += modes_after;
    m_shown = Picture{};
    m_last_valid = false;
    return out;
}

} // namespace pc::host
