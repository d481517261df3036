// The simulated PC's video side: the video BIOS's state (mode, page,
// cursor, border), the two display segments and the retrace status, with
// what the program did to them (palette loads, mode sets, retrace waits,
// cursor calls). The displayed page is looked at again each second of
// virtual time until the next notice of a store: a store made without one
// faults, as a terminal would not show it.
#pragma once

#include "pc/kit/text_adapter.hpp"
#include "pc/pc.hpp"
#include "pc/sim/simulated_pc.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace pc::sim {

class Video {
public:
    explicit Video(const Config& config);
    Video(const Video&) = delete;
    Video& operator=(const Video&) = delete;

    // -- The video BIOS and display memory
    VideoState video_state() const;
    CursorState read_cursor(std::uint8_t page) const { return m_cursor.read(page); }
    void set_cursor_shape(CursorShape shape);
    void set_cursor_position(std::uint8_t page, CursorPosition position);
    void set_border(std::uint8_t colour) { m_border = colour & 0x0F; }
    EgaInformation ega_information() const;
    DisplayCombination display_combination() const;
    void set_palette_registers(const PaletteRegisters& registers);
    void set_video_mode(std::uint8_t mode);
    std::span<std::uint8_t> display_memory(DisplaySegment segment);
    void display_memory_written() { m_display_noticed = true; }
    bool in_horizontal_retrace();

    // At a wait: once a second of virtual time rather than at every wait
    // (the alarm's hour has two million waits).
    void check_display_notices(Cycles now) {
        if (now >= m_next_display_check) {
            check_display_notices_now(now);
        }
    }

    // -- Observation
    Screen screen(Cycles now) const;
    HardwareCursor hardware_cursor() const;
    std::uint8_t border() const { return m_border; }
    std::span<const std::uint8_t> segment(DisplaySegment which) const;
    const std::vector<PaletteRegisters>& palette_loads() const { return m_palette_loads; }
    const std::vector<std::uint8_t>& mode_sets() const { return m_mode_sets; }
    std::uint64_t retrace_waits() const { return m_retrace_waits; }
    std::uint64_t cursor_calls() const { return m_cursor_calls; }

private:
    kit::TextPage displayed_page() const { return kit::text_page(m_mode, m_page); }
    std::span<std::uint8_t> writable_segment(DisplaySegment which);
    void check_display_notices_now(Cycles now);

    Adapter m_adapter;
    std::uint8_t m_mode;
    std::uint8_t m_page;
    kit::CursorRecord m_cursor;
    std::uint8_t m_border = 0;
    std::vector<std::uint8_t> m_colour_memory;
    std::vector<std::uint8_t> m_monochrome_memory;
    // The displayed page as it stood after the last notice of a store and a
    // second with none, looked at again each second until the next notice.
    // Empty until taken.
    std::vector<std::uint8_t> m_display_seen;
    bool m_display_noticed = true;
    Cycles m_next_display_check = 0;
    kit::AlternatingRetrace m_retrace;
    std::uint64_t m_retrace_waits = 0;
    std::uint64_t m_cursor_calls = 0;
    std::vector<PaletteRegisters> m_palette_loads;
    std::vector<std::uint8_t> m_mode_sets;
};

} // namespace pc::sim
