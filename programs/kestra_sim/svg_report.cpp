/*
 * Turns a finished run into one SVG document, with the captured screens in a grid and the
 * speaker's tones on a time axis below them. write_svg makes a writer for a single call of
 * write(), which fixes the layout, collects the drawing in a string and sends it to the stream
 * last, because the picture's height is known only once the timeline is laid out. Screens go
 * through frame, screen_row and cursor, where look_of turns attribute bytes into colours. The
 * order matters: the timeline reads the width that write() has set and the blink flag that the
 * screen rows leave behind. SVG paints in document order, so borders come before cells, cells
 * before glyphs, and the cursor after them all.
 */
#include "svg_report.hpp"

#include "pc/kit/cp437.hpp"
#include "pc/kit/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace kestra_sim {

using pc::text_rows;
using pc::sim::Cycles;
using pc::sim::HardwareCursor;
using pc::sim::Outcome;
using pc::sim::Screen;
using pc::sim::seconds_from_cycles;
using pc::sim::seconds_text;
using pc::sim::tone_hz;

namespace {

constexpr int screen_rows = text_rows;
constexpr int cell_height_px = 16;
constexpr int glyph_baseline_px = 12;
constexpr int screen_width_px = 640; // 80 cells of 8, or 40 of 16
constexpr int screen_height_px = screen_rows * cell_height_px;
constexpr int border_px = 16;
constexpr int label_px = 24;
// The border surrounds the text area on both sides: 640 + 2 * 16 = 672 pixels. The height adds the
// caption strip above as well, so a change to the border or label size moves the whole grid.
constexpr int frame_width_px = screen_width_px + 2 * border_px;
constexpr int frame_height_px = label_px + screen_height_px + 2 * border_px;
constexpr int margin_px = 20;
constexpr int gap_px = 20;
constexpr int screens_per_line = 2;

constexpr int lane_label_px = 150;
constexpr int lane_px = 20;
constexpr int bar_px = 12;

// Scan lines of a character cell as the cursor shape counts them.
constexpr int colour_cell_lines = 8;
// The cursor's shape is given in these lines while a cell is drawn 16 pixels high, so one line is
// 2 pixels in colour and 16 / 14, about 1.14, in monochrome.
constexpr int monochrome_cell_lines = 14;

constexpr std::uint32_t monochrome_normal = 0xAAAAAA;
constexpr std::uint32_t monochrome_bright = 0xFFFFFF;
constexpr std::uint32_t black = 0x000000;

// Affects the wording of a pitch label and nothing else; a tone above it still gets a lane and
// bars.
constexpr double audible_limit_hz = 20000;

struct CellLook {
    std::uint32_t foreground = 0;
    std::uint32_t background = 0;
    bool underline = false;
    bool blink = false;
};

// Bits 0-3 foreground, 4-6 background, 7 blink.
CellLook look_of(std::uint8_t attribute, Display display) {
    CellLook look;
    // Bit 7 is blink on both displays, which leaves three bits for the background, so bright
    // backgrounds do not occur.
    look.blink = (attribute & 0x80) != 0;
    if (display == Display::colour) {
        // Example: attribute 0x9E blinks, with foreground 14 (FFFF55) on background 1 (0000AA).
        look.foreground = text_palette_rgb[attribute & 0x0F];
        look.background = text_palette_rgb[(attribute >> 4) & 0x07];
        return look;
    }
    const int foreground = attribute & 0x07;
    const int background = (attribute >> 4) & 0x07;
    const bool bright = (attribute & 0x08) != 0;
    // Reverse video, as in 0x70. The bright bit plays no part here, so 0x78 looks the same.
    if (foreground == 0 && background == 7) {
        look.foreground = black;
        look.background = monochrome_normal;
    } else if (foreground == 0) {
        // Black on black hides the character, as in 0x00 or 0x08; the cell still gets its
        // rectangle.
        look.foreground = black;
        look.background = black;
    } else {
        // Foregrounds 1 to 7 differ only in that 1 is underlined: 0x07 is normal, 0x0F bright,
        // 0x01 normal and underlined. The background bits are not looked at, so 0x17 is drawn like
        // 0x07.
        look.foreground = bright ? monochrome_bright : monochrome_normal;
        look.background = black;
        look.underline = foreground == 1;
    }
    return look;
}

std::string colour(std::uint32_t rgb) {
    // Exactly enough for '#', six digits and the terminating zero. The mask below keeps the number
    // to six digits, and the zero padding turns 0x0000AA into "#0000AA".
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", rgb & 0xFFFFFF);
    return text;
}

// A length in pixels with at most one decimal, and none when it is whole.
std::string px(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string out = text;
    // 16 is printed as "16.0" and shortened to "16", while 12.57 becomes "12.6" and stays. A tiny
    // negative such as -0.04 is printed as "-0.0", which ends up as "-0" and is returned as "0".
    if (out.ends_with(".0")) {
        out.resize(out.size() - 2);
    }
    return out == "-0" ? "0" : out;
}

std::string pitch_text(std::uint32_t divisor) {
    char text[48];
    const double hz = tone_hz(divisor);
    std::snprintf(text, sizeof text, "%.1f Hz%s", hz, hz > audible_limit_hz ? " (inaudible)" : "");
    return text;
}

// A cell's glyph as XML text.
void append_glyph(std::string& out, std::uint8_t character) {
    // These characters could be read as markup in element text. Quotes need no escape because
    // glyphs go between tags and not into attribute values.
    switch (character) {
    case '&':
        out += "&amp;";
        return;
    case '<':
        out += "&lt;";
        return;
    case '>':
        out += "&gt;";
        return;
    default:
        // The result is UTF-8, as the XML declaration in write() promises, so one cell may add
        // several bytes to the string.
        out += pc::kit::utf8::encode(pc::kit::cp437_to_unicode[character]).view();
    }
}

bool shows_blank(std::uint8_t character) {
    // Asks what the byte looks like, not what it is: a code that the table maps to a space counts
    // as blank too.
    return pc::kit::cp437_to_unicode[character] == U' ';
}

// Holds references to the picture and the stream, so both must outlive it. It is meant for one
// write(): the blink flag is set while drawing and is not cleared again.
class SvgWriter {
public:
    SvgWriter(const Picture& picture, std::ostream& out) : m_picture(picture), m_out(out) {}

    void write() {
        const int screen_count = static_cast<int>(m_picture.screens.size());
        // At least 1 even without screens, which keeps the divisions by it valid and leaves room
        // for the timeline. No screens give 0 lines, three screens give 2 across and (3 + 2 - 1) /
        // 2 = 2 lines.
        const int across = std::clamp(screen_count, 1, screens_per_line);
        const int lines = (screen_count + across - 1) / across;
        // Must be set before timeline() runs, which takes its plot width from it. One frame across
        // gives 40 + 672 = 712 pixels, two give 40 + 1344 + 20 = 1404.
        m_width_px = 2 * margin_px + across * frame_width_px + (across - 1) * gap_px;
        const int timeline_top = margin_px + lines * (frame_height_px + gap_px);

        std::string body;
        for (int i = 0; i < screen_count; ++i) {
            // Fills line by line: with two across, the third screen (i = 2) lands in column 0 of
            // the second line.
            const int x = margin_px + (i % across) * (frame_width_px + gap_px);
            const int y = margin_px + (i / across) * (frame_height_px + gap_px);
            body += frame(i, x, y);
        }
        // Appends the timeline to the body and returns the baseline of its last text; the header
        // needs that figure, so nothing has been sent to the stream yet.
        const int height_px = timeline(timeline_top, body) + margin_px;

        // xml:space and white-space:pre keep runs of blanks inside a glyph run, which would
        // otherwise collapse and shift the characters after them.
        m_out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << m_width_px
              << "\" height=\"" << height_px << "\" viewBox=\"0 0 " << m_width_px << ' '
              << height_px << "\" xml:space=\"preserve\">\n"
              << "<title>kestra-sim: " << screen_count
              << (screen_count == 1 ? " screen" : " screens") << " and the speaker</title>\n"
              << "<style>"
                 ".g{font-family:'Px437 IBM VGA 8x16','Perfect DOS VGA 437','DejaVu Sans Mono',"
                 "'Liberation Mono',Consolas,Menlo,monospace;font-size:16px;white-space:pre}"
                 ".l{font-family:'DejaVu Sans','Liberation Sans',Arial,sans-serif;"
                 "font-size:13px;fill:#222}"
                 ".blink{fill:none;stroke-width:1;stroke-dasharray:2 2}"
                 ".bar{fill:#2060A0}"
                 ".mark{stroke:#888;stroke-dasharray:3 3}"
                 "</style>\n"
              << "<rect width=\"100%\" height=\"100%\" fill=\"#F2F2F2\"/>\n"
              << body << "</svg>\n";
    }

private:
    std::string frame(int index, int x, int y) {
        const Screen& screen = m_picture.screens[static_cast<std::size_t>(index)];
        const bool monochrome = m_picture.display == Display::monochrome;
        // Two nested groups: the outer one places the frame, the inner one skips caption and
        // border, so that screen_row and cursor can count pixels from the top left cell.
        std::string out =
            "<g class=\"frame\" transform=\"translate(" + px(x) + ' ' + px(y) + ")\">\n";
        out += "<text class=\"l\" x=\"0\" y=\"16\">Screen " + std::to_string(index + 1) + " at " +
               seconds_text(screen.time) + " s</text>\n";
        // The monochrome adapter has no border colour.
        const std::uint32_t border = monochrome ? black : text_palette_rgb[screen.border & 0x0F];
        // A filled rectangle behind the whole screen; the cells drawn later cover its middle and
        // leave a rim of 16 pixels.
        out += "<rect class=\"border\" x=\"0\" y=\"" + px(label_px) + "\" width=\"" +
               px(frame_width_px) + "\" height=\"" + px(screen_height_px + 2 * border_px) +
               "\" fill=\"" + colour(border) + "\"/>\n";
        out += "<g class=\"screen\" transform=\"translate(" + px(border_px) + ' ' +
               px(label_px + border_px) + ")\">\n";
        // 80 columns give cells of 8 pixels and 40 columns cells of 16, so both modes fill the
        // same width.
        const double cell_width = static_cast<double>(screen_width_px) / screen.columns;
        for (int row = 0; row < screen_rows; ++row) {
            out += screen_row(screen, row, cell_width);
        }
        out += cursor(screen, cell_width);
        out += "</g>\n</g>\n";
        return out;
    }

    std::string screen_row(const Screen& screen, int row, double cell_width) {
        // Backgrounds and everything drawn over them are collected apart and joined at the end of
        // the row.
        std::string cells;
        std::string marks;
        const Display display = m_picture.display;
        const std::string top = px(row * cell_height_px);
        int column = 0;
        while (column < screen.columns) {
            const std::uint8_t attribute = screen.at(row, column).attribute;
            // The run is the half-open range from column to end. Starting one past column means
            // each pass takes at least one cell, so the loop comes to an end.
            int end = column + 1;
            while (end < screen.columns && screen.at(row, end).attribute == attribute) {
                ++end;
            }
            const CellLook look = look_of(attribute, display);
            const std::string left = px(column * cell_width);
            const std::string width = px((end - column) * cell_width);
            cells += "<rect x=\"" + left + "\" y=\"" + top + "\" width=\"" + width +
                     "\" height=\"" + px(cell_height_px) + "\" fill=\"" + colour(look.background) +
                     "\"/>\n";
            // Trims blanks at both ends of the run but keeps those between glyphs. With cells of 8
            // pixels, a run "  ab  c " at column 0 has first 2 and last 7: the text starts at x 16
            // and is 40 pixels long.
            int first = column;
            while (first < end && shows_blank(screen.at(row, first).character)) {
                ++first;
            }
            int last = end;
            while (last > first && shows_blank(screen.at(row, last - 1).character)) {
                --last;
            }
            // In a run of blanks first has reached end, so there is no text, though background,
            // underline and blink outline are still drawn.
            if (first < last) {
                std::string glyphs;
                for (int c = first; c < last; ++c) {
                    append_glyph(glyphs, screen.at(row, c).character);
                }
                // textLength counts cells, not bytes of the encoded glyphs, and makes the viewer
                // fit the text to the grid whatever font it finds.
                marks += "<text class=\"g\" x=\"" + px(first * cell_width) + "\" y=\"" +
                         px(row * cell_height_px + glyph_baseline_px) + "\" fill=\"" +
                         colour(look.foreground) + "\" textLength=\"" +
                         px((last - first) * cell_width) + "\" lengthAdjust=\"spacingAndGlyphs\">" +
                         glyphs + "</text>\n";
            }
            // Spans the whole run, trimmed blanks included, 14 pixels down in the 16-pixel cell.
            if (look.underline) {
                marks += "<rect class=\"underline\" x=\"" + left + "\" y=\"" +
                         px(row * cell_height_px + cell_height_px - 2) + "\" width=\"" + width +
                         "\" height=\"1\" fill=\"" + colour(look.foreground) + "\"/>\n";
            }
            if (look.blink) {
                // Remembered for the timeline, which adds a sentence explaining the outlines.
                m_any_blink = true;
                // A one-pixel stroke is centred on its path, so the half-pixel inset and the size
                // less one keep the outline within the run: 24 pixels of cells get a rectangle 23
                // wide at x + 0.5.
                marks += "<rect class=\"blink\" x=\"" + px(column * cell_width + 0.5) + "\" y=\"" +
                         px(row * cell_height_px + 0.5) + "\" width=\"" +
                         px((end - column) * cell_width - 1) + "\" height=\"" +
                         px(cell_height_px - 1) + "\" stroke=\"" + colour(look.foreground) +
                         "\"/>\n";
            }
            column = end;
        }
        // Backgrounds first, so no later rectangle covers a glyph that
        // reaches past its cell.
        return cells + marks;
    }

    // The hardware cursor: a bar over the scan lines of its shape, in the
    // foreground colour of the cell it stands on. A start line after the
    // end line wraps around the cell, as on the colour adapter.
    std::string cursor(const Screen& screen, double cell_width) {
        const HardwareCursor& cursor = screen.cursor;
        // Row and column count from 0 here. The check also has to come before the cell under the
        // cursor is read below.
        if (!cursor.visible || cursor.row < 0 || cursor.row >= screen_rows || cursor.column < 0 ||
            cursor.column >= screen.columns) {
            return {};
        }
        const bool monochrome = m_picture.display == Display::monochrome;
        const int lines = monochrome ? monochrome_cell_lines : colour_cell_lines;
        const double line_px = static_cast<double>(cell_height_px) / lines;
        // Only the low five bits of each byte count as a line number; the higher bits are ignored.
        const int start = cursor.shape.start_line & 0x1F;
        const int end = cursor.shape.end_line & 0x1F;
        const CellLook look =
            look_of(screen.at(cursor.row, cursor.column).attribute, m_picture.display);
        std::string out;
        auto bar = [&](int from_line, int to_line) {
            // An end past the cell is cut to its last line, so 6 to 13 in colour is drawn as 6 to
            // 7. A start past the cell draws nothing.
            to_line = std::min(to_line, lines - 1);
            if (from_line > to_line) {
                return;
            }
            out += "<rect class=\"cursor\" x=\"" + px(cursor.column * cell_width) + "\" y=\"" +
                   px(cursor.row * cell_height_px + from_line * line_px) + "\" width=\"" +
                   px(cell_width) + "\" height=\"" + px((to_line - from_line + 1) * line_px) +
                   "\" fill=\"" + colour(look.foreground) + "\"/>\n";
        };
        if (start <= end) {
            bar(start, end);
        } else {
            bar(0, end);
            bar(start, lines - 1);
        }
        return out;
    }

    // The speaker's timeline: one lane per pitch, highest on top, each tone a
    // bar from its start to its end; silence is the space between bars.
    // Returns the bottom of what it drew.
    int timeline(int top, std::string& out) {
        const auto tones = m_picture.tones;
        // At least one cycle, so that x_of does not divide by zero for a run that ended at once.
        // The loops below extend it to the latest tone or screen, which keeps them inside the
        // plot.
        Cycles last = std::max<Cycles>(m_picture.result.end_time, 1);
        for (const auto& tone : tones) {
            last = std::max(last, tone.end);
        }
        for (const auto& screen : m_picture.screens) {
            last = std::max(last, screen.time);
        }
        const double span_seconds = seconds_from_cycles(last);
        const double plot_left = margin_px + lane_label_px;
        const double plot_width = m_width_px - margin_px - plot_left;
        // Time 0 falls on the left edge and the whole span on the right. With one screen across
        // the plot runs from 170 to 692.
        auto x_of = [&](double seconds) { return plot_left + seconds / span_seconds * plot_width; };

        std::vector<std::uint32_t> divisors;
        for (const auto& tone : tones) {
            divisors.push_back(tone.divisor);
        }
        // The timer divides its clock by the divisor, so ascending divisors are descending
        // pitches. The sort is also needed by unique, which drops only neighbouring duplicates,
        // and by the lower_bound below.
        std::sort(divisors.begin(), divisors.end());
        divisors.erase(std::unique(divisors.begin(), divisors.end()), divisors.end());

        out += "<g class=\"timeline\">\n";
        out += "<text class=\"l\" x=\"" + px(margin_px) + "\" y=\"" + px(top + 14) +
               "\">Speaker</text>\n";
        const int lanes_top = top + 24;
        // One lane is kept even without tones, as the place for the "no tones" text.
        const int lane_count = std::max<int>(static_cast<int>(divisors.size()), 1);
        const int axis_y = lanes_top + lane_count * lane_px + 4;
        if (divisors.empty()) {
            out += "<text class=\"l\" x=\"" + px(plot_left) + "\" y=\"" + px(lanes_top + 14) +
                   "\">no tones</text>\n";
        }
        for (std::size_t lane = 0; lane < divisors.size(); ++lane) {
            out += "<text class=\"l\" x=\"" + px(margin_px) + "\" y=\"" +
                   px(lanes_top + static_cast<int>(lane) * lane_px + 14) + "\">" +
                   pitch_text(divisors[lane]) + "</text>\n";
        }
        for (const auto& tone : tones) {
            // Each tone's divisor is in the list, so the search finds its exact lane.
            const auto lane =
                std::lower_bound(divisors.begin(), divisors.end(), tone.divisor) - divisors.begin();
            const double from = x_of(seconds_from_cycles(tone.start));
            // At least one pixel wide, so that a very short tone still shows.
            const double width = std::max(x_of(seconds_from_cycles(tone.end)) - from, 1.0);
            out += "<rect class=\"bar\" x=\"" + px(from) + "\" y=\"" +
                   px(lanes_top + static_cast<int>(lane) * lane_px + (lane_px - bar_px) / 2) +
                   "\" width=\"" + px(width) + "\" height=\"" + px(bar_px) + "\"><title>" +
                   seconds_text(tone.start) + " to " + seconds_text(tone.end) + " s, " +
                   pitch_text(tone.divisor) + "</title></rect>\n";
        }
        // The numbers repeat those in the frames' captions and tie each mark to its screen.
        for (std::size_t i = 0; i < m_picture.screens.size(); ++i) {
            const std::string x = px(x_of(seconds_from_cycles(m_picture.screens[i].time)));
            out += "<line class=\"mark\" x1=\"" + x + "\" y1=\"" + px(lanes_top - 2) + "\" x2=\"" +
                   x + "\" y2=\"" + px(axis_y) + "\"/>\n";
            out += "<text class=\"l\" x=\"" + x + "\" y=\"" + px(lanes_top - 4) +
                   "\" text-anchor=\"middle\">" + std::to_string(i + 1) + "</text>\n";
        }
        out += "<line x1=\"" + px(plot_left) + "\" y1=\"" + px(axis_y) + "\" x2=\"" +
               px(plot_left + plot_width) + "\" y2=\"" + px(axis_y) + "\" stroke=\"#222\"/>\n";
        const double step = tick_step(span_seconds);
        // Each tick is computed from k instead of by adding steps, so rounding errors do not pile
        // up; the small allowance keeps a tick that falls on the very end. A span of 30 s has step
        // 5 and ticks from 0 to 30.
        for (int k = 0; k * step <= span_seconds + 1e-9; ++k) {
            const double seconds = k * step;
            const std::string x = px(x_of(seconds));
            char label[32];
            // Steps below one second need a decimal, as in 0.5; the others are whole.
            std::snprintf(label, sizeof label, step < 1 ? "%.1f" : "%.0f", seconds);
            out += "<line x1=\"" + x + "\" y1=\"" + px(axis_y) + "\" x2=\"" + x + "\" y2=\"" +
                   px(axis_y + 4) + "\" stroke=\"#222\"/>\n";
            out += "<text class=\"l\" x=\"" + x + "\" y=\"" + px(axis_y + 18) +
                   "\" text-anchor=\"middle\">" + label + (k == 0 ? " s" : "") + "</text>\n";
        }
        // Leaves room for the tick labels, whose baseline is 18 pixels below the axis.
        int bottom = axis_y + 40;
        std::string ending;
        if (m_picture.result.outcome == Outcome::exited) {
            ending = "The program ends at " + seconds_text(m_picture.result.end_time) +
                     " s with exit code " + std::to_string(m_picture.result.exit_code) + ".";
        } else {
            ending = "Still running at " + seconds_text(m_picture.result.end_time) + " s.";
        }
        if (m_any_blink) {
            ending += " Dashed outlines mark blinking cells.";
        }
        out += "<text class=\"l\" x=\"" + px(margin_px) + "\" y=\"" + px(bottom) + "\">" + ending +
               "</text>\n</g>\n";
        return bottom;
    }

    // Seconds between labelled ticks: a round step giving at most a dozen.
    static double tick_step(double span_seconds) {
        constexpr double steps[] = {0.1, 0.2, 0.5, 1,   2,   5,    10,   15,  30,
                                    60,  120, 300, 600, 900, 1800, 3600, 7200};
        for (const double step : steps) {
            // The steps ascend, so the first that fits is the finest. The default limit of 86400 s
            // just fits the last one: 86400 / 7200 = 12.
            if (span_seconds / step <= 12) {
                return step;
            }
        }
        // Longer spans take whole hours, rounded up: 100000 s is 2.3 hours per twelfth, so the
        // step is 3 hours, or 10800 s.
        return 3600 * std::ceil(span_seconds / 12 / 3600);
    }

    const Picture& m_picture;
    std::ostream& m_out;
    int m_width_px = 0;
    bool m_any_blink = false;
};

} // namespace

void write_svg(const Picture& picture, std::ostream& out) {
    SvgWriter(picture, out).write();
}

} // namespace kestra_sim
