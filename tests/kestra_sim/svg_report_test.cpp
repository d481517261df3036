// kestra-sim's picture: the SVG read back as XML and held against the text
// report of the same run, and once drawn by a real browser.
#include "kestra_sim_command.hpp"
#include "lock/program.hpp"
#include "pc/kit/utf8.hpp"
#include "run_report.hpp"
#include "svg_report.hpp"
#include "tests/support/temporary_directory.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace {

using namespace pc::sim;
using kestra_sim::Display;
using kestra_sim::Picture;
using kestra_sim::Program;
using kestra_sim::write_svg;
namespace fs = std::filesystem;
using kestra::testing::TemporaryDirectory;

// The adapter's text colours, as the picture must show them.
const std::string palette[16] = {"#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA",
                                 "#AA5500", "#AAAAAA", "#555555", "#5555FF", "#55FF55", "#55FFFF",
                                 "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF"};

// A screen is drawn 640 pixels wide whatever its mode, so a cell is 8 pixels wide with 80 columns
// and 16 with 40. The height of a cell stays at 16, which makes 25 rows 400 pixels high.
constexpr double screen_width_px = 640;
constexpr double cell_height_px = 16;

// Turns UTF-8 into one element per character, so that an index into a row is a screen column.
// Bytes that do not decode become U+FFFD and show up as a difference. The loop counts on decode
// giving a length of at least 1, for invalid input too.
std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    while (!text.empty()) {
        const pc::kit::utf8::Decoded decoded = pc::kit::utf8::decode(text);
        out.push_back(decoded.valid ? decoded.character : U'\uFFFD');
        text.remove_prefix(decoded.length);
    }
    return out;
}

// Reads the file unchanged in binary mode. A file that cannot be opened gives an empty string,
// which the callers then notice as a picture that does not parse or a log with nothing in it.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// -- The text report, as kestra-sim prints it

struct ReportedScreen {
    // The time stays as the text that was printed, because the picture's label must show the very
    // same digits; a number would hide a difference in how they are written.
    std::string seconds;
    int border = 0;
    int cursor_row = 0; // from 1
    int cursor_column = 0;
    bool cursor_shown = false;
    std::vector<std::u32string> rows;
    // Runs parallel to rows, and the inner lists are already expanded to one entry per column.
    std::vector<std::vector<int>> attributes; // a row's attribute per column
};

struct ReportedTone {
    // The times and the pitch are kept as printed, to be matched against a bar's title word for
    // word. The timeline test converts them to numbers where it needs to calculate.
    std::string start;
    std::string end;
    std::string pitch; // "100.0 Hz"
};

struct TextReport {
    std::vector<ReportedScreen> screens;
    std::vector<ReportedTone> tones;
};

// Reads the report line by line and tells the kinds apart by their shape: a screen's heading, a
// row of the screen last opened, or a tone. A line that fits none of them is passed over, so
// headings and other sections need no handling here.
TextReport read_text_report(const std::string& text) {
    TextReport report;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The buffers are 16 bytes to match the %15s in the formats: 15 characters and the closing
        // zero. Change one and the other has to follow.
        char seconds[16];
        char shown[16];
        ReportedScreen screen;
        // All five conversions must succeed for the line to open a new screen. The rows that
        // follow are then added to that screen.
        if (std::sscanf(line.c_str(), "screen at %15s s: border %d, cursor row %d col %d %15s",
                        seconds, &screen.border, &screen.cursor_row, &screen.cursor_column,
                        shown) == 5) {
            screen.seconds = seconds;
            screen.cursor_shown = std::string(shown) == "shown";
            report.screens.push_back(screen);
            continue;
        }
        // A row looks like " 1 |text| 1Fx80": two columns of row number, a blank, a bar, then the
        // text from index 4. A row before any heading has no screen to belong to, hence the last
        // condition.
        if (line.size() > 4 && line[2] == ' ' && line[3] == '|' && !report.screens.empty()) {
            // The search runs from the right because the screen's own text may contain a bar and a
            // blank. Behind the closing bar stand just the attribute runs, which have no bar in
            // them.
            const auto bar = line.rfind("| ");
            auto& current = report.screens.back();
            current.rows.push_back(decode_utf8(line.substr(4, bar - 4)));
            std::vector<int> attributes;
            std::istringstream runs(line.substr(bar + 2));
            std::string run;
            while (runs >> run) {
                // In "1Fx80" the first two characters are the attribute in hex and the count
                // begins after the x, at index 3, so this run adds 0x1F eighty times.
                const int attribute = std::stoi(run.substr(0, 2), nullptr, 16);
                attributes.insert(attributes.end(), std::stoul(run.substr(3)), attribute);
            }
            current.attributes.push_back(attributes);
            continue;
        }
        char start[16];
        char end[16];
        unsigned divisor = 0;
        char pitch[32];
        // The last conversion reads up to the closing bracket, blanks included, so a line ending
        // in "(100.0 Hz)" gives "100.0 Hz". The divisor is read to hold the line to its form and
        // is not kept.
        if (std::sscanf(line.c_str(), " %15s to %15s s divisor %u (%31[^)])", start, end, &divisor,
                        pitch) == 4) {
            report.tones.push_back({start, end, pitch});
        }
    }
    return report;
}

// -- The picture, read back as XML

struct Point {
    double x = 0;
    double y = 0;
};

// Reads an element's offset from its transform. If the attribute is absent or has another form,
// the failure is recorded with the text that was found, and the test goes on with whatever was
// read, 0 for the rest.
Point translation(const pugi::xml_node& node) {
    Point point;
    EXPECT_EQ(
        std::sscanf(node.attribute("transform").value(), "translate(%lf %lf)", &point.x, &point.y),
        2)
        << node.attribute("transform").value();
    return point;
}

// One screen as it was found in the picture, its elements sorted by their role. The nodes are
// handles into the parsed document and own nothing, so the document has to outlive this object.
struct DrawnScreen {
    std::string label;
    std::string border;
    Point origin; // the screen's top left corner inside the border, in the picture
    std::vector<pugi::xml_node> cells;
    std::vector<pugi::xml_node> glyph_runs;
    std::vector<pugi::xml_node> cursor_bars;
    std::vector<pugi::xml_node> blink_marks;
    std::vector<pugi::xml_node> underlines;
};

std::vector<DrawnScreen> drawn_screens(const pugi::xml_document& picture) {
    std::vector<DrawnScreen> screens;
    // The frames come in document order, which the tests match by index against the screens of the
    // text report.
    for (const auto& found : picture.select_nodes("/svg/g[@class='frame']")) {
        const pugi::xml_node frame = found.node();
        DrawnScreen drawn;
        drawn.label = frame.child("text").child_value();
        drawn.border =
            frame.find_child_by_attribute("rect", "class", "border").attribute("fill").value();
        const pugi::xml_node screen = frame.find_child_by_attribute("g", "class", "screen");
        const Point outer = translation(frame);
        const Point inner = translation(screen);
        // The screen group lies inside the frame group, and nested translations add up. The
        // browser test needs this sum to find a cell's pixel in the whole image.
        drawn.origin = {outer.x + inner.x, outer.y + inner.y};
        for (const pugi::xml_node& element : screen.children()) {
            const std::string name = element.name();
            const std::string kind = element.attribute("class").value();
            // A rectangle without a class is a run of cell backgrounds; the other elements are
            // told apart by their class.
            if (name == "rect" && kind.empty()) {
                drawn.cells.push_back(element);
            } else if (name == "text" && kind == "g") {
                drawn.glyph_runs.push_back(element);
            } else if (name == "rect" && kind == "cursor") {
                drawn.cursor_bars.push_back(element);
            } else if (name == "rect" && kind == "blink") {
                drawn.blink_marks.push_back(element);
            } else if (name == "rect" && kind == "underline") {
                drawn.underlines.push_back(element);
            } else {
                // An element of an unknown kind fails the test instead of being skipped, so a new
                // kind of mark on the screens cannot go unchecked.
                ADD_FAILURE() << "unexpected element on a screen: <" << name << " class=" << kind
                              << ">";
            }
        }
        screens.push_back(std::move(drawn));
    }
    return screens;
}

// A missing or unreadable attribute has to fail a comparison, not pass as 0. NaN does that, since
// it equals nothing and is near nothing.
double number(const pugi::xml_node& node, const char* attribute) {
    return node.attribute(attribute).as_double(std::nan(""));
}

// Rounds to the nearest cell, so a coordinate written with few decimals still lands on its own:
// 24.04 pixels at 8 per cell is 3.005 and gives 3.
int cell_index(double px, double cell_px) {
    return static_cast<int>(std::lround(px / cell_px));
}

// Every screen position is one cell of one run, with the characters and the
// colours the text report gives it.
void expect_same_screen(const ReportedScreen& reported, const DrawnScreen& drawn) {
    ASSERT_EQ(reported.rows.size(), 25u);
    const int columns = static_cast<int>(reported.rows[0].size());
    // The number of columns comes from the report's first row, so the same checks serve the
    // 80-column and the 40-column screens.
    const double cell_px = screen_width_px / columns;
    // Counts how many background runs cover a cell. The final comparison with a row of ones
    // catches a gap, which leaves 0, and an overlap, which gives 2.
    std::vector<std::vector<int>> covered(25, std::vector<int>(columns, 0));
    std::vector<std::vector<std::string>> background(25, std::vector<std::string>(columns));
    std::vector<std::vector<std::string>> foreground(25, std::vector<std::string>(columns));
    std::vector<std::u32string> glyphs(25, std::u32string(columns, U' '));
    for (const auto& cell : drawn.cells) {
        EXPECT_EQ(number(cell, "height"), cell_height_px);
        const int row = cell_index(number(cell, "y"), cell_height_px);
        const int first = cell_index(number(cell, "x"), cell_px);
        const int count = cell_index(number(cell, "width"), cell_px);
        // This check guards the indexing in the loop below. ASSERT leaves this helper alone, not
        // the test that called it, so the next screen is still compared.
        ASSERT_TRUE(row >= 0 && row < 25 && first >= 0 && first + count <= columns)
            << "a cell run outside the screen: row " << row << ", columns " << first << " + "
            << count;
        for (int column = first; column < first + count; ++column) {
            ++covered[row][column];
            background[row][column] = cell.attribute("fill").value();
        }
    }
    for (const auto& run : drawn.glyph_runs) {
        // The y of SVG text is its baseline, which lies inside the cell and not on its top edge,
        // so it is cut down and not rounded: a baseline at 60 is 3.75 cells and belongs to row 3,
        // where rounding would give row 4.
        const int row = static_cast<int>(number(run, "y") / cell_height_px);
        const int first = cell_index(number(run, "x"), cell_px);
        const std::u32string characters = decode_utf8(run.child_value());
        // textLength makes a viewer stretch or squeeze the run to exactly its cells, whatever font
        // it has. Without the right length the glyphs would drift away from their backgrounds.
        EXPECT_EQ(number(run, "textLength"), static_cast<double>(characters.size()) * cell_px);
        ASSERT_TRUE(row >= 0 && row < 25 && first >= 0 &&
                    first + static_cast<int>(characters.size()) <= columns);
        for (std::size_t k = 0; k < characters.size(); ++k) {
            glyphs[row][first + k] = characters[k];
            // A blank shows no ink, so its colour is left empty here and in the expected row
            // alike. The picture is then free to draw a blank in any run or leave it out.
            if (characters[k] != U' ') {
                foreground[row][first + k] = run.attribute("fill").value();
            }
        }
    }
    for (int row = 0; row < 25; ++row) {
        std::vector<std::string> expected_background(columns);
        std::vector<std::string> expected_foreground(columns);
        for (int column = 0; column < columns; ++column) {
            const int attribute = reported.attributes[row][column];
            // Bits 4 to 6 of the attribute are the background and bits 0 to 3 the foreground. Bit
            // 7 means blinking and is masked off: 0x9E gives background 1, blue, and foreground
            // 14, yellow.
            expected_background[column] = palette[(attribute >> 4) & 7];
            if (reported.rows[row][column] != U' ') {
                expected_foreground[column] = palette[attribute & 15];
            }
        }
        EXPECT_EQ(glyphs[row], reported.rows[row]) << "row " << row + 1;
        EXPECT_EQ(covered[row], std::vector<int>(columns, 1)) << "row " << row + 1;
        EXPECT_EQ(background[row], expected_background) << "row " << row + 1;
        EXPECT_EQ(foreground[row], expected_foreground) << "row " << row + 1;
    }
    EXPECT_EQ(drawn.border, palette[reported.border]);
    EXPECT_NE(drawn.label.find("at " + reported.seconds + " s"), std::string::npos) << drawn.label;
    if (reported.cursor_shown) {
        ASSERT_FALSE(drawn.cursor_bars.empty());
    } else {
        EXPECT_TRUE(drawn.cursor_bars.empty());
    }
    for (const auto& bar : drawn.cursor_bars) {
        // The report counts the cursor's position from 1 and the picture's pixels start at 0,
        // hence the "- 1". The row is cut down and not rounded, because a bar usually begins well
        // below the top of its cell.
        EXPECT_EQ(number(bar, "x"), (reported.cursor_column - 1) * cell_px);
        EXPECT_EQ(static_cast<int>(number(bar, "y") / cell_height_px), reported.cursor_row - 1);
        // The cursor takes the foreground colour of the cell it stands on.
        EXPECT_EQ(
            std::string(bar.attribute("fill").value()),
            palette[reported.attributes[reported.cursor_row - 1][reported.cursor_column - 1] & 15]);
    }
}

struct Drawn {
    std::string report; // the text report printed with it
    std::string svg;
};

// Runs the command with --svg into a fresh directory and returns the picture together with the
// text report of the same run, so that one can be held against the other. An empty program stands
// for run_kestra.
Drawn kestra_sim_picture(std::vector<std::string> arguments, const Program& program = {}) {
    TemporaryDirectory directory;
    const fs::path file = directory.path() / "run.svg";
    arguments.push_back("--svg");
    arguments.push_back(file.string());
    std::ostringstream out;
    std::ostringstream err;
    const Program kestra = [](pc::Machine& machine) { run_kestra(machine); };
    const int code = kestra_sim::run_command(arguments, program ? program : kestra, out, err);
    EXPECT_EQ(code, 0) << err.str();
    // The file is read while the temporary directory object is still alive, since it is destroyed
    // only when the function returns.
    return Drawn{out.str(), read_file(file)};
}

// Being well-formed XML is the first thing asked of a picture. A failure names the byte where the
// parser stopped, and the test goes on with what was parsed up to there.
pugi::xml_document parse_svg(const std::string& svg) {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_string(svg.c_str());
    EXPECT_TRUE(parsed) << parsed.description() << " at byte " << parsed.offset;
    return document;
}

TEST(Picture, EveryScreenMatchesTheTextReportOfTheSameRun) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    } const cases[] = {
        {"title, lock screen, count and warning, unlock",
         {"--tail", "secret", "--keys", "5:abcdefghijklmnopqrs", "--keys", "20:secret", "--screen",
          "1", "--screen", "4", "--screen", "18", "--screen", "40", "--screen", "end"}},
        {"a typed password on the 40-column screen",
         {"--mode", "1", "--keys", "4:pw<Enter>pw<Enter>", "--screen", "4.25", "--screen", "10",
          "--until", "12"}},
        {"a cursor at the end of the row, and a notice on green",
         {"--tail", "x", "--keys", "5:abcd", "--screen", "14", "--screen", "15", "--until", "16"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Drawn drawn = kestra_sim_picture(c.arguments);
        const TextReport report = read_text_report(drawn.report);
        const pugi::xml_document picture = parse_svg(drawn.svg);
        const std::vector<DrawnScreen> screens = drawn_screens(picture);
        ASSERT_EQ(screens.size(), report.screens.size());
        // Two empty lists would match and the loop would check nothing, so at least one screen is
        // required.
        ASSERT_FALSE(screens.empty());
        for (std::size_t i = 0; i < screens.size(); ++i) {
            SCOPED_TRACE("screen " + std::to_string(i + 1));
            expect_same_screen(report.screens[i], screens[i]);
        }
    }
}

TEST(Picture, TheTimelineShowsEveryToneItsPitchAndTheGaps) {
    // Two typed entries that differ, twice: two mismatch tones with the
    // title screen between them.
    const Drawn drawn = kestra_sim_picture(
        {"--keys", "4:a<Enter>b<Enter>", "--keys", "12:a<Enter>b<Enter>", "--until", "20"});
    const TextReport report = read_text_report(drawn.report);
    const pugi::xml_document picture = parse_svg(drawn.svg);
    std::vector<pugi::xml_node> bars;
    for (const auto& found : picture.select_nodes("//rect[@class='bar']")) {
        bars.push_back(found.node());
    }
    // One bar for each tone, in the same order. The loops below use one index for both lists and
    // depend on it.
    ASSERT_EQ(bars.size(), report.tones.size());
    ASSERT_GE(bars.size(), 2u);
    int gaps = 0;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const ReportedTone& tone = report.tones[i];
        // The title inside a bar is what a viewer shows as a tooltip. It has to begin with the
        // times and the pitch exactly as the text report prints them.
        const std::string title = bars[i].child_value("title");
        EXPECT_TRUE(title.starts_with(tone.start + " to " + tone.end + " s, " + tone.pitch))
            << title;
        if (i == 0) {
            continue;
        }
        const double silence = std::stod(tone.start) - std::stod(report.tones[i - 1].end);
        // The empty space between the right edge of the bar before and the left edge of this one.
        const double drawn_gap =
            number(bars[i], "x") - number(bars[i - 1], "x") - number(bars[i - 1], "width");
        // A silence of a tenth of a second or more must be visible as at least one pixel. Tones
        // closer than that must stay under a pixel apart, so the picture does not suggest a pause
        // that was not there.
        if (silence >= 0.1) {
            ++gaps;
            EXPECT_GE(drawn_gap, 1.0) << "the silence before the tone at " << tone.start;
        } else {
            EXPECT_LT(drawn_gap, 1.0) << "no silence before the tone at " << tone.start;
        }
    }
    // Makes sure that the run really had a pause in it; otherwise the first branch above might
    // never have been tried.
    EXPECT_GE(gaps, 1);
    // Each pitch is a lane of its own, labelled with it; a higher pitch lies higher.
    std::map<std::string, double> lane_of_pitch;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        // The first bar of a pitch sets its lane. A later emplace with the same pitch changes
        // nothing and gives back the first entry, so the comparison holds all the bars of one
        // pitch to one height.
        const auto [lane, fresh] =
            lane_of_pitch.emplace(report.tones[i].pitch, number(bars[i], "y"));
        EXPECT_EQ(lane->second, number(bars[i], "y")) << report.tones[i].pitch;
    }
    for (const auto& [pitch, y] : lane_of_pitch) {
        const auto label = picture.select_node(
            ("//g[@class='timeline']/text[starts-with(., '" + pitch + "')]").c_str());
        ASSERT_TRUE(label) << "no lane label " << pitch;
        // The label's y is a baseline and the bar's y is a top edge, so the label is expected
        // about 12 pixels lower, with 4 either way for a change of font size or bar height.
        EXPECT_NEAR(number(label.node(), "y"), y + 12, 4) << pitch;
        for (const auto& [other, other_y] : lane_of_pitch) {
            // std::stod reads the number at the front of "100.0 Hz" and stops at the blank. In SVG
            // y grows downwards, so the higher pitch has the smaller y.
            if (std::stod(other) > std::stod(pitch)) {
                EXPECT_LT(other_y, y) << other << " above " << pitch;
            }
        }
    }
}

// A program that writes one row of chosen cells and ends.
Program cells_then_exit(std::vector<std::pair<std::uint8_t, std::uint8_t>> cells,
                        pc::DisplaySegment segment) {
    // The cells are captured by value because the returned program runs after this function has
    // returned and its parameters are gone.
    return [cells, segment](pc::Machine& machine) {
        auto memory = machine.display_memory(segment);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // Cells are written from the top left corner, character first and attribute second.
            // The list has to stay within one row of 80 to be the single row the tests expect.
            memory[2 * i] = cells[i].first;
            memory[2 * i + 1] = cells[i].second;
        }
        machine.exit_program(0);
    };
}

TEST(Picture, MarkupCharactersControlGlyphsAndBlinkingCells) {
    const Drawn drawn =
        kestra_sim_picture({"--screen", "end"}, cells_then_exit({{'<', 0x1F},
                                                                 {'&', 0x1F},
                                                                 {'>', 0x9E},
                                                                 {0x01, 0x9E},
                                                                 {0xDB, 0x9E},
                                                                 {'"', 0x4E},
                                                                 {0x00, 0x4E},
                                                                 {0xFF, 0x4E}},
                                                                pc::DisplaySegment::colour));
    const TextReport report = read_text_report(drawn.report);
    const pugi::xml_document picture = parse_svg(drawn.svg);
    const std::vector<DrawnScreen> screens = drawn_screens(picture);
    ASSERT_EQ(screens.size(), 1u);
    expect_same_screen(report.screens[0], screens[0]);
    // The characters that are special in XML come back as themselves after parsing. Byte 0x00
    // reads as a blank and 0xFF as a no-break space.
    EXPECT_EQ(report.screens[0].rows[0].substr(0, 8), U"<&>\u263a\u2588\" \u00a0");
    // Three neighbouring cells, columns 2 to 4, have attribute 0x9E with its blink bit set. They
    // share one mark that starts at 16 pixels and is 24 wide; the tolerance of 1 leaves room for
    // the thickness of its line.
    ASSERT_EQ(screens[0].blink_marks.size(), 1u);
    const auto& mark = screens[0].blink_marks[0];
    EXPECT_NEAR(number(mark, "x"), 2 * 8, 1);
    EXPECT_NEAR(number(mark, "width"), 3 * 8, 1);
    // 0x9E has 14 in its low four bits, so the mark is drawn in the cells' own foreground colour.
    EXPECT_EQ(std::string(mark.attribute("stroke").value()), palette[14]);
}

TEST(Picture, AMonochromeScreenShowsAttributesAsTheMonochromeAdapterDoes) {
    // An attribute and how the monochrome adapter shows it. The same number can look quite
    // different on the colour adapter: 0x1F is white on blue there and bright on black here.
    struct Case {
        std::uint8_t attribute;
        const char* foreground;
        const char* background;
        bool underline;
    } const cases[] = {
        {0x07, "#AAAAAA", "#000000", false}, // normal
        {0x0F, "#FFFFFF", "#000000", false}, // bright
        {0x01, "#AAAAAA", "#000000", true},  // underlined
        {0x09, "#FFFFFF", "#000000", true},  // bright and underlined
        {0x1F, "#FFFFFF", "#000000", false}, // the lock program's colours
        {0x70, "#000000", "#AAAAAA", false}, // reverse
        {0x00, "#000000", "#000000", false}, // invisible
    };
    std::vector<std::pair<std::uint8_t, std::uint8_t>> cells;
    for (const auto& c : cases) {
        // The same letter in all the cells, so what differs between them comes from the attribute
        // alone.
        cells.push_back({'M', c.attribute});
    }
    const Drawn drawn = kestra_sim_picture({"--adapter", "mda", "--mode", "7", "--screen", "end"},
                                           cells_then_exit(cells, pc::DisplaySegment::monochrome));
    const pugi::xml_document picture = parse_svg(drawn.svg);
    const std::vector<DrawnScreen> screens = drawn_screens(picture);
    ASSERT_EQ(screens.size(), 1u);
    const DrawnScreen& screen = screens[0];
    EXPECT_EQ(screen.border, "#000000");
    // At least, not exactly: the rest of the screen adds runs of its own after the seven cells
    // under test.
    ASSERT_GE(screen.cells.size(), std::size(cases));
    ASSERT_GE(screen.glyph_runs.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE("attribute " + std::to_string(c.attribute));
        // Run i is expected to start at column i, so runs must be cut wherever the attribute
        // changes. The first five cases share a black background and still need a rectangle each.
        EXPECT_EQ(number(screen.cells[i], "x"), 8.0 * static_cast<double>(i));
        EXPECT_EQ(std::string(screen.cells[i].attribute("fill").value()), c.background);
        EXPECT_EQ(std::string(screen.glyph_runs[i].attribute("fill").value()), c.foreground);
        bool underlined = false;
        for (const auto& line : screen.underlines) {
            // An underline is matched to its cell by its left edge, so one line drawn across two
            // neighbouring cells would leave the second case without its own.
            underlined = underlined || number(line, "x") == 8.0 * static_cast<double>(i);
        }
        EXPECT_EQ(underlined, c.underline);
    }
}

TEST(Picture, AHandfulOfScreensTakesAFewTensOfKilobytes) {
    const Drawn drawn = kestra_sim_picture({"--tail", "secret", "--keys", "5:abcdefghijklmnopqrs",
                                            "--keys", "20:secret", "--screen", "1", "--screen", "4",
                                            "--screen", "18", "--screen", "40"});
    // The lower bound rules out a picture that is small because it is nearly empty. The upper one,
    // 49152 bytes, notices when runs are no longer merged and each cell gets elements of its own.
    EXPECT_GT(drawn.svg.size(), 4000u);
    EXPECT_LT(drawn.svg.size(), 48u * 1024) << "the picture of four screens has grown";
}

TEST(Picture, AFileThatCannotBeWrittenIsOneLineAndExitCode1) {
    TemporaryDirectory directory;
    std::ostringstream out;
    std::ostringstream err;
    // The directory "missing" is not created, so opening the file fails for any user, root
    // included, which a file without write permission would not ensure.
    const std::string file = (directory.path() / "missing" / "run.svg").string();
    const int code = kestra_sim::run_command(
        {"--svg", file}, [](pc::Machine& machine) { run_kestra(machine); }, out, err);
    const std::string message = err.str();
    EXPECT_EQ(code, 1);
    // When the picture cannot be written the text report is held back too, so a script does not
    // take half a result for a whole one. Exit code 1 sets this apart from a mistake on the
    // command line.
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(message.starts_with("kestra-sim: cannot write " + file)) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
}

// -- The picture's geometry, from a run made by hand

std::string svg_of(const Picture& picture) {
    // Draws a picture straight from its parts, without a command line or a simulated run, so the
    // tests below can choose cursor shapes and time spans freely.
    std::ostringstream out;
    write_svg(picture, out);
    return out.str();
}

// The cursor's bars cover the scan lines of its shape and no others: a
// shape of one line is one line high, a start after the end wraps round
// the cell, and an end past the cell's last line stops there.
TEST(PictureGeometry, TheCursorCoversTheScanLinesOfItsShape) {
    struct Bar {
        double top; // scan lines from the cell's top
        double lines;
    };
    struct Case {
        const char* name;
        Display display;
        std::uint8_t start_line;
        std::uint8_t end_line;
        std::vector<Bar> bars;
    } const cases[] = {
        {"the underline cursor", Display::colour, 6, 7, {{6, 2}}},
        {"one scan line", Display::colour, 3, 3, {{3, 1}}},
        {"the top line alone", Display::colour, 0, 0, {{0, 1}}},
        {"the bottom line alone", Display::colour, 7, 7, {{7, 1}}},
        {"a full block", Display::colour, 0, 7, {{0, 8}}},
        {"wrapped round the cell", Display::colour, 6, 1, {{0, 2}, {6, 2}}},
        {"past the last line", Display::colour, 5, 12, {{5, 3}}},
        {"one line of a monochrome cell", Display::monochrome, 12, 12, {{12, 1}}},
        {"the monochrome underline cursor", Display::monochrome, 11, 12, {{11, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen;
        screen.cells.assign(static_cast<std::size_t>(25 * screen.columns), Cell{' ', 0x1E});
        // Row 3 and column 10 count from 0 here, unlike the cursor in the reports, so the cell's
        // corner is at 80 pixels across and 48 down.
        screen.cursor = HardwareCursor{3, 10, true, {c.start_line, c.end_line}};
        const std::vector<Screen> screens{screen};
        RunResult result;
        result.outcome = Outcome::exited;
        result.end_time = cycles_from_seconds(1);
        result.exit_code = 0;
        const pugi::xml_document picture = parse_svg(svg_of({screens, {}, result, c.display}));
        const std::vector<DrawnScreen> drawn = drawn_screens(picture);
        ASSERT_EQ(drawn.size(), 1u);
        const auto& bars = drawn[0].cursor_bars;
        ASSERT_EQ(bars.size(), c.bars.size());
        // A drawn cell is 16 pixels high whichever display it shows: a scan line is 2 pixels with
        // eight lines to the cell and about 1.14 with the monochrome fourteen.
        const double line_px = cell_height_px / (c.display == Display::monochrome ? 14.0 : 8.0);
        const double cell_top = 3 * cell_height_px;
        for (std::size_t i = 0; i < bars.size(); ++i) {
            SCOPED_TRACE("bar " + std::to_string(i + 1));
            EXPECT_NEAR(number(bars[i], "x"), 10 * 8.0, 0.06);
            EXPECT_NEAR(number(bars[i], "width"), 8.0, 0.06);
            // For the monochrome underline cursor this is 48 + 11 * 16 / 14, about 60.57. The
            // tolerance of 0.06 admits coordinates rounded to one decimal, which are off by at
            // most 0.05.
            EXPECT_NEAR(number(bars[i], "y"), cell_top + c.bars[i].top * line_px, 0.06);
            EXPECT_NEAR(number(bars[i], "height"), c.bars[i].lines * line_px, 0.06);
        }
    }
}

// The time axis: a labelled tick at every step from 0 s to the run's end,
// the end's own tick included when the span is a whole number of steps.
TEST(PictureGeometry, TheTimeAxisHasATickAtEveryStepToTheEnd) {
    // A run's length, the step its axis must choose and the text of its last tick. A step below
    // one second gives labels with one decimal, as "6.0" for a step of 0.5; whole steps give none.
    struct Case {
        double span_seconds;
        double step;
        const char* last_label;
    } const cases[] = {
        {1, 0.1, "1.0"},
        {6, 0.5, "6.0"},
        {10, 1, "10"},
        {12, 1, "12"},
        {60, 5, "60"},
        {10.5, 1, "10"},
        {100, 10, "100"},
        {7200, 600, "7200"},
        // Each round step near the longest span it serves.
        {2.3, 0.2, "2.2"},
        {23, 2, "22"},
        {170, 15, "165"},
        {340, 30, "330"},
        {680, 60, "660"},
        {1380, 120, "1320"},
        {3450, 300, "3300"},
        {10350, 900, "9900"},
        {18000, 1800, "18000"},
        {36000, 3600, "36000"},
        {86400, 7200, "86400"},
        // Past a day, steps of whole hours.
        {172800, 14400, "172800"},
        {100000, 10800, "97200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.span_seconds) + " s");
        RunResult result;
        result.outcome = Outcome::stopped;
        result.end_time = cycles_from_seconds(c.span_seconds);
        // No screens and no tones: the time axis has to be drawn from the length of the run alone.
        const pugi::xml_document picture = parse_svg(svg_of({{}, {}, result, Display::colour}));
        const pugi::xml_node timeline = picture.select_node("//g[@class='timeline']").node();
        ASSERT_TRUE(timeline);
        // The axis is the one level line; the ticks are the upright ones.
        pugi::xml_node axis;
        std::vector<double> ticks;
        for (const pugi::xml_node& line : timeline.children("line")) {
            if (number(line, "y1") == number(line, "y2")) {
                axis = line;
            } else if (number(line, "x1") == number(line, "x2")) {
                ticks.push_back(number(line, "x1"));
            }
        }
        ASSERT_TRUE(axis);
        const double left = number(axis, "x1");
        const double right = number(axis, "x2");
        // The ticks from 0 up to the last whole step: 2.3 s in steps of 0.2 is 11.5, so 11 steps
        // and 12 ticks, the last at 2.2. The small addition saves the final tick where a division
        // that should come out whole lands just below it.
        const auto expected_ticks =
            static_cast<std::size_t>(std::floor(c.span_seconds / c.step + 1e-6)) + 1;
        ASSERT_EQ(ticks.size(), expected_ticks);
        for (std::size_t k = 0; k < ticks.size(); ++k) {
            // Ticks are placed in proportion to the span, not to the last tick: with 10.5 s the
            // tick for 10 stands at 10/10.5 of the axis, and the rest of the line lies beyond it.
            EXPECT_NEAR(ticks[k],
                        left + static_cast<double>(k) * c.step / c.span_seconds * (right - left),
                        0.06)
                << "tick " << k;
        }
        std::vector<std::string> labels;
        for (const pugi::xml_node& text : timeline.children("text")) {
            // The labels of the ticks are centred under them, and that is how they are told from
            // other text in the timeline, such as the pitch beside a lane.
            if (std::string(text.attribute("text-anchor").value()) == "middle") {
                labels.push_back(text.child_value());
            }
        }
        ASSERT_EQ(labels.size(), ticks.size());
        // Accepts "0" as well as "0.0", since the number of decimals depends on the step.
        EXPECT_TRUE(labels.front().starts_with("0")) << labels.front();
        EXPECT_EQ(labels.back(), c.last_label);
    }
}

// -- Drawn by a browser

std::string find_program(const std::string& name) {
    // Looks a program up along PATH as a shell does and returns the first match, or an empty
    // string when there is none. An unset PATH falls back to the two usual directories, and an
    // empty entry in it means the current directory.
    const char* path = std::getenv("PATH");
    std::istringstream directories(path ? path : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        const fs::path candidate = fs::path(directory) / name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return {};
}

// Quotes a path for the shell that std::system starts. Nothing is special inside single quotes
// except the quote itself, which is written by closing, adding an escaped quote and opening again:
// it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

struct Image {
    int width = 0;
    int height = 0;
    // Three bytes per pixel, row after row from the top, with no padding between rows.
    std::vector<std::uint8_t> rgb;

    // Gives a pixel as 0xRRGGBB, to compare with a colour written the same way. Fractions are cut
    // off, and the point has to lie inside the image: with a width of 640, the pixel at 10, 2
    // begins at byte 3 * (2 * 640 + 10) = 3870.
    std::uint32_t at(double x, double y) const {
        const auto i = 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                            static_cast<std::size_t>(x));
        return (std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
    }
};

Image read_png(const fs::path& file) {
    png_image image{};
    // libpng's simplified reader wants the structure zeroed and its version set before the first
    // call.
    image.version = PNG_IMAGE_VERSION;
    Image out;
    if (!png_image_begin_read_from_file(&image, file.c_str())) {
        ADD_FAILURE() << "unreadable PNG: " << image.message;
        return out;
    }
    // The format is chosen between the two calls: the size on the line for resize is worked out
    // from it, and the second call converts whatever the file holds to plain RGB.
    image.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
        ADD_FAILURE() << "unreadable PNG: " << image.message;
        // An empty image has width 0, so the caller's check of the size stops the test before a
        // pixel is read.
        return Image{};
    }
    return out;
}

// Walks back over one newline more than the lines wanted, because the text's closing newline is
// the first one found. For "a\nb\nc\n" and 2 it passes the newlines at 5, 3 and 1 and returns
// "b\nc\n". A text with fewer lines is returned whole.
std::string last_lines(const std::string& text, int count) {
    auto position = text.size();
    for (int i = 0; i <= count && position != std::string::npos && position > 0; ++i) {
        position = text.rfind('\n', position - 1);
    }
    return position == std::string::npos ? text : text.substr(position + 1);
}

TEST(PictureInABrowser, ShowsTheBackdropTheNoticeAndTheBorderInTheirColours) {
    const std::string chromium = find_program("chromium");
    if (chromium.empty()) {
        // A browser that is not installed is a failure, because the setup script provides it. One
        // that is installed but cannot run in this place leads to a skip further down.
        FAIL() << "Chromium is not installed: scripts/setup.sh test installs it";
    }
    // The first lock screen (blue) and the second (green, notice on row 2).
    const Drawn drawn = kestra_sim_picture({"--tail", "pw", "--screen", "4", "--screen", "14"});
    const TextReport report = read_text_report(drawn.report);
    ASSERT_EQ(report.screens.size(), 2u);
    // These checks make sure that the run shows what the pixels are measured against: a blue cell
    // in the middle, a notice that starts in the corner, a green border. If the program's timing
    // changes, the test stops here and not at a puzzling colour.
    ASSERT_EQ(report.screens[0].attributes[12][40], 0x1F);
    ASSERT_EQ(report.screens[0].rows[0][0], U'T');
    ASSERT_EQ(report.screens[1].border, 2);
    const pugi::xml_document picture = parse_svg(drawn.svg);
    const std::vector<DrawnScreen> screens = drawn_screens(picture);
    ASSERT_EQ(screens.size(), 2u);
    const int width = picture.child("svg").attribute("width").as_int();
    const int height = picture.child("svg").attribute("height").as_int();

    TemporaryDirectory directory;
    const fs::path svg = directory.path() / "run.svg";
    const fs::path png = directory.path() / "run.png";
    const fs::path log = directory.path() / "chromium.log";
    // The stream is a temporary, so the file is closed and complete at the end of this statement,
    // before the browser opens it.
    std::ofstream(svg, std::ios::binary) << drawn.svg;
    // The time limit keeps a hanging browser from holding up the tests. A scale factor of 1 makes
    // one pixel of the picture one pixel of the image, which the coordinates below rely on.
    std::string command = "timeout 60 " + quoted(chromium) +
                          " --headless --disable-gpu --no-first-run"
                          " --disable-background-networking --disable-component-update"
                          " --disable-sync --hide-scrollbars --force-device-scale-factor=1";
    if (geteuid() == 0) {
        command += " --no-sandbox"; // Chromium refuses to run its sandbox as root
    }
    // A profile inside the temporary directory keeps the run apart from a browser the user has
    // open. The window is as large as the picture, so nothing is cut off.
    command += " --user-data-dir=" + quoted((directory.path() / "profile").string()) +
               " --window-size=" + std::to_string(width) + "," + std::to_string(height) +
               " --screenshot=" + quoted(png.string()) + " " + quoted("file://" + svg.string()) +
               " > " + quoted(log.string()) + " 2>&1 < /dev/null";
    const int status = std::system(command.c_str());
    // The image itself decides whether the browser worked; the status is just reported. The end of
    // the log goes into the message to show why it did not.
    if (!fs::exists(png)) {
        GTEST_SKIP() << "Chromium cannot run here (status " << status
                     << "), so the picture was not drawn by a browser:\n"
                     << last_lines(read_file(log), 5);
    }
    const Image image = read_png(png);
    ASSERT_GE(image.width, width);
    ASSERT_GE(image.height, height);

    const Point first = screens[0].origin;
    const Point second = screens[1].origin;
    // A blank cell in the middle of the first screen: the backdrop.
    EXPECT_EQ(image.at(first.x + 40 * 8 + 4, first.y + 12 * 16 + 8), 0x0000AAu);
    // The box of the notice's first glyph holds bright white ink; the blank
    // cell below it none.
    auto brightest = [&](Point origin, int row, int column) {
        int best = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 8; ++x) {
                const std::uint32_t pixel =
                    image.at(origin.x + column * 8 + x, origin.y + row * 16 + y);
                // The smallest of the three channels measures how white a pixel is: the blue and
                // green backdrops have a channel at 0 and count as 0, while bright white ink comes
                // near 255. The largest such value in the cell's box is kept.
                best = std::max(best, static_cast<int>(std::min(
                                          {pixel >> 16, (pixel >> 8) & 0xFF, pixel & 0xFF})));
            }
        }
        return best;
    };
    // Slightly below full white, since smoothed edges of thin strokes may not reach 0xFF. Rows and
    // columns count from 0 here, so the second screen's row 1 is the notice on its second row.
    EXPECT_GE(brightest(first, 0, 0), 0xF0);
    EXPECT_GE(brightest(second, 1, 0), 0xF0);
    EXPECT_EQ(brightest(first, 1, 0), 0);
    // The border around each screen, outside its cells.
    EXPECT_EQ(image.at(first.x - 8, first.y + 200), 0x0000AAu);
    // Taken 8 pixels outside the cells, first on the left and then above, so both sides of the
    // border are seen. The last check, inside the cells, finds the backdrop in the same green.
    EXPECT_EQ(image.at(second.x - 8, second.y + 200), 0x00AA00u);
    EXPECT_EQ(image.at(second.x + 320, second.y - 8), 0x00AA00u);
    EXPECT_EQ(image.at(second.x + 4, second.y + 12 * 16 + 8), 0x00AA00u);
}

} // namespace
