#include "video.hpp"

#include <algorithm>

namespace pc::sim {

Video::Video(const Config& config)
    : m_adapter(config.adapter), m_mode(config.mode), m_page(config.page),
      m_cursor(config.cursor_shape), m_colour_memory(display_segment_bytes),
      m_monochrome_memory(display_segment_bytes) {
    kit::blank_text_memory(m_colour_memory);
    kit::blank_text_memory(m_monochrome_memory);
    m_cursor.set_position(m_page, config.cursor_position);
}

VideoState Video::video_state() const {
    return VideoState{m_mode, displayed_page().columns, m_page};
}

void Video::set_cursor_shape(CursorShape shape) {
    ++m_cursor_calls;
    m_cursor.set_shape(shape);
}

void Video::set_cursor_position(std::uint8_t page, CursorPosition position) {
    ++m_cursor_calls;
    m_cursor.set_position(page, position);
}

EgaInformation Video::ega_information() const {
    if (m_adapter != Adapter::ega && m_adapter != Adapter::vga) {
        return {};
    }
    return EgaInformation{true, m_mode == 7, 3};
}

DisplayCombination Video::display_combination() const {
    if (m_adapter != Adapter::vga) {
        return {};
    }
    return DisplayCombination{true, static_cast<std::uint8_t>(m_mode == 7 ? 7 : 8)};
}

void Video::set_palette_registers(const PaletteRegisters& registers) {
    m_palette_loads.push_back(registers);
    if (m_adapter == Adapter::ega || m_adapter == Adapter::vga) {
        m_border = registers[16] & 0x0F;
    }
}

void Video::set_video_mode(std::uint8_t mode) {
    m_mode_sets.push_back(mode);
    m_mode = mode;
    m_page = 0;
    m_cursor.home_all();
    kit::blank_text_memory(writable_segment(displayed_page().segment));
    m_display_noticed = true;
}

std::span<std::uint8_t> Video::display_memory(DisplaySegment segment) {
    m_display_noticed = true;
    return writable_segment(segment);
}

// The status alternates on every read, so a wait for the start of a retrace
// (out of retrace, then in) sees exactly one read in retrace.
bool Video::in_horizontal_retrace() {
    const bool in_retrace = m_retrace.read();
    if (in_retrace) {
        ++m_retrace_waits;
    }
    return in_retrace;
}

Screen Video::screen(Cycles now) const {
    Screen screen;
    screen.time = now;
    const kit::TextPage page = displayed_page();
    screen.columns = page.columns;
    const std::uint8_t* memory = segment(page.segment).data() + page.start;
    screen.cells.resize(page.bytes / 2);
    for (std::size_t i = 0; i < screen.cells.size(); ++i) {
        screen.cells[i] = Cell{memory[2 * i], memory[2 * i + 1]};
    }
    screen.border = m_border;
    screen.cursor = hardware_cursor();
    return screen;
}

HardwareCursor Video::hardware_cursor() const {
    HardwareCursor cursor;
    cursor.row = m_cursor.position(m_page).row;
    cursor.column = m_cursor.position(m_page).column;
    cursor.shape = m_cursor.shape();
    cursor.visible = m_cursor.visible();
    return cursor;
}

std::span<const std::uint8_t> Video::segment(DisplaySegment which) const {
    return which == DisplaySegment::colour ? std::span<const std::uint8_t>(m_colour_memory)
                                           : std::span<const std::uint8_t>(m_monochrome_memory);
}

std::span<std::uint8_t> Video::writable_segment(DisplaySegment which) {
    return which == DisplaySegment::colour ? std::span<std::uint8_t>(m_colour_memory)
                                           : std::span<std::uint8_t>(m_monochrome_memory);
}

void Video::check_display_notices_now(Cycles now) {
    m_next_display_check = now + cycles_per_second;
    if (m_display_noticed) {
        // Looked at after the first quiet second: a screen that changes
        // every second (the alarm's) costs no copy.
        m_display_noticed = false;
        m_display_seen.clear();
        return;
    }
    const kit::TextPage page = displayed_page();
    const auto shown = segment(page.segment).subspan(page.start, page.bytes);
    if (m_display_seen.empty()) {
        m_display_seen.assign(shown.begin(), shown.end());
    } else if (!std::ranges::equal(shown, m_display_seen)) {
        throw MachineFault("display memory was stored into with no notice to the machine");
    }
}

} // namespace pc::sim
