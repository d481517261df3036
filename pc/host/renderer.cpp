#include "renderer.hpp"

#include "painter.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace pc::host {

ScreenPlacement place_screen(int screen_columns, TerminalSize size) {
    return ScreenPlacement{std::max(0, (size.rows - screen_rows) / 2),
                           std::max(0, (size.columns - screen_columns) / 2)};
}

// Back on the normal screen, with the cursor where the shell left it.
constexpr std::string_view leave_alternate_screen = "\x1b[?1049l\r";

std::string Renderer::crash_hand_back(std::string_view modes_after) {
    return "\x1b[0m" + std::string(modes_after) + "\x1b[?1049l\r";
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
