// What every machine's text adapter keeps the same way: the geometry of a
// text mode's pages, display memory as a mode set leaves it, the BIOS's
// cursor record, and the retrace status of a screen that shows no snow.
// The simulated PC, the host and the DOS PC build on it.
//
// Builds freestanding, like pc.hpp.
#pragma once

#include "pc/pc.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pc::kit {

inline constexpr std::size_t text_page_count = 8;

// The displayed page of a text mode: modes 0 and 1 have 40 columns and
// 2048-byte pages, the others 80 columns and 4096-byte pages; mode 7 lies
// in the monochrome segment, the others in the colour segment.
struct TextPage {
    std::uint8_t columns = 80;
    DisplaySegment segment = DisplaySegment::colour;
    // Byte offset of the page from the start of its segment.
    std::size_t start = 0;
    // The 25 rows' cells, two bytes each.
    std::size_t bytes = 4000;
};

constexpr TextPage text_page(std::uint8_t mode, std::uint8_t page) {
    TextPage geometry;
    geometry.columns = (mode == 0 || mode == 1) ? 40 : 80;
    geometry.segment = mode == 7 ? DisplaySegment::monochrome : DisplaySegment::colour;
    geometry.start = std::size_t{page} * (geometry.columns == 40 ? 2048 : 4096);
    geometry.bytes = std::size_t{text_rows} * geometry.columns * 2;
    return geometry;
}

// Display memory as a mode set leaves it: blanks in attribute 07h.
constexpr void blank_text_memory(std::span<std::uint8_t> memory) {
    for (std::size_t i = 0; i + 1 < memory.size(); i += 2) {
        memory[i] = ' ';
        memory[i + 1] = 0x07;
    }
}

// The video BIOS's cursor record: a position for each page, one shape.
class CursorRecord {
public:
    constexpr explicit CursorRecord(CursorShape shape = {}) : m_shape(shape) {}

    constexpr CursorState read(std::uint8_t page) const {
        return CursorState{m_positions[page % text_page_count], m_shape};
    }
    constexpr CursorPosition position(std::uint8_t page) const {
        return m_positions[page % text_page_count];
    }
    constexpr CursorShape shape() const { return m_shape; }
    constexpr bool visible() const { return (m_shape.start_line & cursor_hidden_bit) == 0; }

    constexpr void set_position(std::uint8_t page, CursorPosition position) {
        m_positions[page % text_page_count] = position;
    }
    constexpr void set_shape(CursorShape shape) { m_shape = shape; }
    // A mode set puts every page's cursor at the top left.
    constexpr void home_all() { m_positions = {}; }

private:
    std::array<CursorPosition, text_page_count> m_positions{};
    CursorShape m_shape;
};

// Port 3DAh's retrace bit for a machine whose screen shows no snow: it
// alternates on every read, so a wait for the start of a retrace (out of
// one, then in) ends after two reads.
class AlternatingRetrace {
public:
    constexpr bool read() {
        m_in_retrace = !m_in_retrace;
        return !m_in_retrace;
    }

private:
    bool m_in_retrace = false;
};

} // namespace pc::kit
