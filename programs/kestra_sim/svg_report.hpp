// A run of the simulated PC as one picture: each captured screen as the
// display shows it, and below them the speaker's timeline.
//
// The picture is plain SVG, written by hand so that it stays small and
// readable: per screen row, one rectangle for each run of cells with the
// same attribute byte and one text element with that run's glyphs (leading
// and trailing blanks left out). Colours are the adapter's own, not a
// terminal's theme:
//
//   colour  0 000000   4 AA0000    8 555555   12 FF5555
//           1 0000AA   5 AA00AA    9 5555FF   13 FF55FF
//           2 00AA00   6 AA5500   10 55FF55   14 FFFF55
//           3 00AAAA   7 AAAAAA   11 55FFFF   15 FFFFFF
//
// A monochrome screen (mode 7) shows each attribute the way the monochrome
// adapter does: normal, bright, underlined, reverse or invisible.
//
// Glyphs are the code page 437 characters in a monospace font the picture
// names with fallbacks; each run is stretched to exactly its cells, so any
// fallback keeps the grid.
#pragma once

#include "pc/sim/simulated_pc.hpp"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <span>

namespace kestra_sim {

// The 16 colours of the text palette as 0xRRGGBB.
inline constexpr std::array<std::uint32_t, 16> text_palette_rgb{
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

enum class Display { colour, monochrome };

struct Picture {
    std::span<const pc::sim::Screen> screens; // in the order they are drawn
    std::span<const pc::sim::ToneStretch> tones;
    pc::sim::RunResult result;
    Display display = Display::colour;
};

void write_svg(const Picture& picture, std::ostream& out);

} // namespace kestra_sim
