#include "screen.hpp"

#include "bios_clock.hpp"
#include "foreground.hpp"
#include "ways_out.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

namespace pc::host {

namespace {

// The widest text mode's row, in cells.
constexpr std::size_t widest_row = 80;

// How the way out waits for a terminal that takes no output.
constexpr std::chrono::milliseconds hand_back_patience{500};

} // namespace

Screen::Screen(Terminal& terminal, Foreground& foreground)
    : m_terminal(terminal), m_foreground(foreground), m_size(terminal.size()),
      m_colour_memory(display_segment_bytes), m_monochrome_memory(display_segment_bytes) {
    kit::blank_text_memory(m_colour_memory);
    kit::blank_text_memory(m_monochrome_memory);
}

// -- Video BIOS

VideoState Screen::video_state() const {
    return VideoState{m_mode, kit::text_page(m_mode, m_page).columns, m_page};
}

void Screen::set_cursor_shape(CursorShape shape) {
    m_cursor.set_shape(shape);
    note_change();
}

void Screen::set_cursor_position(std::uint8_t page, CursorPosition position) {
    m_cursor.set_position(page, position);
    note_change();
}

void Screen::set_border(std::uint8_t colour) {
    m_border = colour & 0x0F;
    note_change();
}

// Answered as a VGA with 256 KB: no retrace waits are needed.
EgaInformation Screen::ega_information() const {
    return EgaInformation{true, m_mode == 7, 3};
}

DisplayCombination Screen::display_combination() const {
    return DisplayCombination{true, static_cast<std::uint8_t>(m_mode == 7 ? 7 : 8)};
}

void Screen::set_palette_registers(const PaletteRegisters& registers) {
    // The terminal keeps its own palette; only the border register shows.
    m_border = registers[16] & 0x0F;
    note_change();
}

void Screen::set_video_mode(std::uint8_t mode) {
    m_mode = mode;
    m_page = 0;
    m_cursor.home_all();
    kit::blank_text_memory(kit::text_page(mode, 0).segment == DisplaySegment::monochrome
                               ? m_monochrome_memory
                               : m_colour_memory);
    note_change();
}

std::span<std::uint8_t> Screen::display_memory(DisplaySegment segment) {
    note_change();
    return segment == DisplaySegment::colour ? std::span<std::uint8_t>(m_colour_memory)
                                             : std::span<std::uint8_t>(m_monochrome_memory);
}

// After a store, and after every video BIOS call that changes what the
// screen shows: the next wait draws a frame.
void Screen::note_change() {
    m_changed.store(true, std::memory_order_release);
}

void Screen::set_standing_lines(const std::vector<std::string>& lines) {
    const std::size_t rows =
        std::min<std::size_t>(lines.size(), text_rows - standing_lines_row + 1);
    m_standing.assign(rows * widest_row, 0);
    for (std::size_t row = 0; row < rows; ++row) {
        const std::string& line = lines[row];
        for (std::size_t column = 0; column < line.size() && column < widest_row; ++column) {
            const auto character = static_cast<std::uint8_t>(line[column]);
            m_standing[row * widest_row + column] =
                character >= 32 && character <= 126 ? character : '?';
        }
    }
    note_change();
}

[[gnu::hot]] ScreenImage Screen::image() {
    ScreenImage image = displayed_image();
    if (m_standing.empty()) {
        return image;
    }
    m_composed.assign(image.cells.begin(), image.cells.end());
    const auto columns = static_cast<std::size_t>(image.columns);
    for (std::size_t row = 0; row * widest_row < m_standing.size(); ++row) {
        const std::uint8_t* characters = m_standing.data() + row * widest_row;
        std::uint8_t* cells = m_composed.data() + (standing_lines_row - 1 + row) * columns * 2;
        for (std::size_t column = 0; column < columns; ++column) {
            if (characters[column] != 0) {
                cells[column * 2] = characters[column];
            }
        }
    }
    image.cells = m_composed;
    return image;
}

[[gnu::hot]] ScreenImage Screen::displayed_image() const {
    ScreenImage image;
    const kit::TextPage displayed = kit::text_page(m_mode, m_page);
    image.columns = displayed.columns;
    const auto& memory =
        displayed.segment == DisplaySegment::monochrome ? m_monochrome_memory : m_colour_memory;
    const bool on_page = displayed.start + displayed.bytes <= memory.size();
    const kit::TextPage page = on_page ? displayed : kit::text_page(m_mode, 0);
    image.cells = std::span<const std::uint8_t>(memory.data() + page.start, page.bytes);
    image.border = m_border;
    image.cursor = m_cursor.position(on_page ? m_page : 0);
    image.cursor_visible = m_cursor.visible();
    return image;
}

std::string Screen::cursor_row_text() const {
    const ScreenImage shown = displayed_image();
    const std::size_t row_bytes = 2 * static_cast<std::size_t>(shown.columns);
    const std::size_t start = shown.cursor.row * row_bytes;
    std::string text;
    for (std::size_t offset = start; offset + 1 < start + row_bytes && offset < shown.cells.size();
         offset += 2) {
        const std::uint8_t character = shown.cells[offset];
        text += (character >= 32 && character <= 126) ? static_cast<char>(character) : ' ';
    }
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// -- Frames

void Screen::start(NormalScreen normal_screen, bool ask_attributes) {
    // The modes are asked before anything changes them; the answers come
    // among the keys, whenever the terminal sends them.
    std::string start(TerminalModes::question());
    if (normal_screen == NormalScreen::erased) {
        // ED 2, then ED 3 for the scrollback (after ED 2, which some
        // terminals make scroll the screen into it).
        start += "\x1b[0m\x1b[H\x1b[2J\x1b[3J";
    }
    start += m_modes.enter();
    if (ask_attributes) {
        start += "\x1b[c";
    }
    write_out(std::move(start));
}

// An idle wake, with nothing changed and nothing to ring, ends at the
// first test.
[[gnu::hot]] void Screen::present() {
    if (!m_foreground.repaint_due() && !m_changed.load(std::memory_order_acquire) &&
        !m_bytes_queued.load(std::memory_order_acquire)) {
        return;
    }
    std::string out;
    bool draw = false;
    bool modes_written = false;
    if (!m_foreground.repaint_due()) {
        draw = m_changed.exchange(false, std::memory_order_acq_rel);
    } else if (const std::uint32_t tick = read_bios_clock().ticks; tick != m_last_repaint_tick) {
        // At most one repaint a tick, however many resizes arrive: one put
        // off comes at the next tick boundary, where the wait wakes anyway,
        // and nothing is drawn meanwhile, since what the terminal shows is
        // not known.
        m_last_repaint_tick = tick;
        m_changed.store(false, std::memory_order_release);
        draw = true;
        // Size and picture first: beginning the repaint takes the signals
        // that came meanwhile, and one of them may end the run.
        m_size = m_terminal.size();
        m_renderer.invalidate();
        const bool restart = m_foreground.begin_repaint();
        if (restart) {
            out += m_modes.enter();
            modes_written = true;
        }
    }
    if (m_bytes_queued.load(std::memory_order_acquire)) {
        out += take_queued_bytes();
    }
    if (draw) {
        std::string frame = m_renderer.frame(image(), m_size);
        // A frame that repaints everything (the lock screen's every ten
        // seconds) first puts the terminal back on the alternate screen and
        // in the lock's modes, whatever took it off meanwhile: a reset, a
        // `tput rmcup` from another process.
        if (m_renderer.repainted_all() && !modes_written) {
            out += m_modes.enter_again();
        }
        out += frame;
    }
    if (!out.empty()) {
        write_out(std::move(out));
    }
}

void Screen::finish() {
    if (m_foreground.repaint_due()) {
        m_size = m_terminal.size();
    }
    if (m_output_broken_off || m_foreground.repaint_due()) {
        m_renderer.invalidate();
    }
    std::string out = take_queued_bytes();
    out += m_renderer.finish(image(), m_size, m_modes.hand_back());
    std::string_view rest = out;
    m_terminal.write(rest, -1, hand_back_patience);
}

void Screen::write_out(std::string bytes) {
    std::string_view rest = bytes;
    m_output_broken_off = true;
    for (;;) {
        switch (m_terminal.write(rest, m_foreground.signals_fd())) {
        case Terminal::WriteResult::written:
            m_output_broken_off = false;
            return;
        case Terminal::WriteResult::interrupted:
            m_foreground.take_signals();
            if (m_foreground.in_background()) {
                // The rest is drawn again once the terminal is back.
                return;
            }
            break;
        case Terminal::WriteResult::gone:
        case Terminal::WriteResult::stalled:
            throw TerminalGone{};
        }
    }
}

void Screen::queue_terminal_bytes(const std::string& bytes) {
    std::lock_guard lock(m_queue_lock);
    m_queued_bytes += bytes;
    m_bytes_queued.store(true, std::memory_order_release);
}

std::string Screen::take_queued_bytes() {
    std::string bytes;
    std::lock_guard lock(m_queue_lock);
    bytes.swap(m_queued_bytes);
    m_bytes_queued.store(false, std::memory_order_relaxed);
    return bytes;
}

} // namespace pc::host
