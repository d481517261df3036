// The text screen: the character output, line advance and scrolling, the
// line-fit rule, colours, the cursor, snow avoidance.
#include "tests/support/sim_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace kestra::testing;
using console::CursorShown;

// Runs short bodies of console calls on a simulated PC and compares what the machine holds with
// expected cells, attributes, border, cursor, tones or wait counts. Most checks read the machine
// after run_console has returned; the cursor and snow tests also sample its counters inside the
// body, between two console calls. Tables of cases build a new machine for each case, so no
// colour, cursor or error carries over. Console calls count rows and columns from 1, while the
// machine's hardware cursor and row_text count from 0, so the checks convert between the two.
console::TextView view(const std::string& text) {
    return console::TextView(reinterpret_cast<const std::uint8_t*>(text.data()),
                             static_cast<std::uint16_t>(text.size()));
}

// The alphabet repeats, so a lost or shifted letter shows in a comparison: 28 letters end in
// "zab", since 26 % 26 and 27 % 26 give 'a' and 'b' again.
std::string letters(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(static_cast<char>('a' + i % 26));
    }
    return text;
}

// Row and column count from 1, as move_cursor takes them. The defaulted comparison lets EXPECT_EQ
// compare both members at once.
struct Position {
    int row;
    int column;
    friend bool operator==(Position, Position) = default;
};

// GoogleTest prints a Position through this operator when a comparison fails; without it the
// message would show raw bytes.
std::ostream& operator<<(std::ostream& out, Position p) {
    return out << "(" << p.row << "," << p.column << ")";
}

// The console's cursor as the end leaves the hardware cursor.
Position final_cursor(const SimulatedPc& machine) {
    // The machine counts from 0 and the console from 1, so a hardware cursor at 4,0 is Position
    // 5,1.
    const auto cursor = machine.hardware_cursor();
    return Position{cursor.row + 1, cursor.column + 1};
}

// A text longer than the rest of its row starts at column 1 of the next row. From column 50 there
// are 80 - 50 + 1 = 31 cells left: 31 letters stay, 35 move down and end with the cursor at column
// 36. The rule holds from column 1 too, so 81 letters leave row 1 empty, fill row 2 and put one
// letter on row 3. Filling column 80 moves the cursor on at once, which is why a line end after 80
// letters skips a row.
TEST(LineFit, TextsAtTheRightEdge) {
    struct Case {
        const char* name;
        Position start;
        std::size_t length;
        bool then_new_line;
        // Row on which the first letter is expected, which is the start row only when the text
        // fits there.
        int text_row;
        Position cursor;
    } const cases[] = {
        {"79 from column 1 stays on the row", {1, 1}, 79, false, 1, {1, 80}},
        {"79 then a line end moves one row", {1, 1}, 79, true, 1, {2, 1}},
        {"80 from column 1 wraps by itself", {1, 1}, 80, false, 1, {2, 1}},
        {"80 then a line end leaves a row between", {1, 1}, 80, true, 1, {3, 1}},
        {"35 from column 50 starts the next row", {1, 50}, 35, false, 2, {2, 36}},
        {"31 from column 50 fills the row exactly", {1, 50}, 31, false, 1, {2, 1}},
        {"81 from column 1 starts the next row", {1, 1}, 81, false, 2, {3, 2}},
    };
    for (const auto& c : cases) {
        SimulatedPc machine;
        const std::string text = letters(c.length);
        run_console(machine, [&] {
            console::move_cursor(static_cast<std::int16_t>(c.start.row),
                                 static_cast<std::int16_t>(c.start.column), CursorShown::no);
            console::write_text(view(text));
            if (c.then_new_line) {
                console::new_line();
            }
        });
        const Screen screen = machine.screen();
        // A text that stayed on its row begins at the start column; one that was moved down begins
        // at column 1.
        const int start_column = c.text_row == c.start.row ? c.start.column : 1;
        // Only one row is compared, so the length is capped at 80: of the 81 letters the last is
        // checked through the cursor position alone.
        EXPECT_EQ(screen.row_text(c.text_row - 1)
                      .substr(static_cast<std::size_t>(start_column - 1),
                              std::min<std::size_t>(c.length, 80)),
                  text.substr(0, 80))
            << c.name;
        EXPECT_EQ(final_cursor(machine), c.cursor) << c.name;
    }
}

// A text of no length must neither move the cursor nor set off the line-fit rule.
TEST(LineFit, EmptyTextChangesNothing) {
    SimulatedPc machine;
    run_console(machine, [] {
        console::move_cursor(5, 7, CursorShown::no);
        console::write_text(console::TextView());
    });
    EXPECT_EQ(final_cursor(machine), (Position{5, 7}));
}

// The parameter is the row on which the line end is written.
class Scrolling : public ::testing::TestWithParam<int> {};

TEST_P(Scrolling, LineEndOnRow24Or25ScrollsTheTextWindowOnly) {
    const int from_row = GetParam();
    SimulatedPc machine;
    run_console(machine, [from_row] {
        for (int r = 1; r <= 25; ++r) {
            console::move_cursor(static_cast<std::int16_t>(r), 1, CursorShown::no);
            // The temporary string lives until the end of the full expression, so the bytes behind
            // the view last through the call. The texts are far shorter than a row, so even the
            // one on row 25 does not wrap or scroll.
            console::write_text(view("row " + std::to_string(r)));
        }
        // Set only after the rows are written, so the new attribute, 4 * 16 + 14 = 0x4E, can
        // appear only on cells the scroll itself blanks. Row 25 must keep 0x07.
        console::set_colours(14, 4, 0);
        console::move_cursor(static_cast<std::int16_t>(from_row), 1, CursorShown::no);
        console::new_line();
    });
    const Screen screen = machine.screen();
    // Rows 1 to 24 move up by one: row 1 now shows "row 2" and row 23 shows "row 24", while the
    // old row 1 is gone.
    for (int r = 1; r <= 23; ++r) {
        EXPECT_EQ(row(screen, r), "row " + std::to_string(r + 1));
    }
    EXPECT_EQ(row(screen, 24), "");
    EXPECT_TRUE(row_attribute_is(screen, 24, 0x4E));
    EXPECT_EQ(row(screen, 25), "row 25");
    EXPECT_EQ(attribute(screen, 25, 1), 0x07);
    // Both start rows end here: a line end from row 25 goes back up to row 24 instead of staying
    // below the window.
    EXPECT_EQ(final_cursor(machine), (Position{24, 1}));
}

INSTANTIATE_TEST_SUITE_P(FromRow, Scrolling, ::testing::Values(24, 25),
                         [](const ::testing::TestParamInfo<int>& row_info) {
                             // Test names may hold only letters, digits and underscores, hence
                             // "row_24" and no blank.
                             return "row_" + std::to_string(row_info.param);
                         });

// The clear paints all 25 rows with 1 * 16 + 15 = 0x1F and sends the cursor home. The "x"
// therefore lands at 1,1 and not at 10,10, and the cursor ends at 1,2.
TEST(Colours, ClearOnBlueGivesBlueRowsAndBorderAndBrightWhiteText) {
    SimulatedPc machine(adapter_config(pc::sim::Adapter::cga));
    run_console(machine, [] {
        console::move_cursor(10, 10, CursorShown::no);
        console::set_colours(15, 1, 1);
        console::clear_screen();
        console::write_text("x"_text);
    });
    const Screen screen = machine.screen();
    for (int r = 1; r <= 25; ++r) {
        EXPECT_TRUE(row_attribute_is(screen, r, 0x1F)) << "row " << r;
    }
    EXPECT_EQ(row(screen, 1), "x");
    EXPECT_EQ(screen.border, 1);
    EXPECT_EQ(final_cursor(machine), (Position{1, 2}));
}

// The low four bits of the foreground are the colour and 16 adds blink, bit 7 of the attribute.
// The background gives only its low three bits, in bits 4 to 6. So 20 on 1 is 0x80 + 0x10 + 0x04 =
// 0x94, and background 9 gives the same 0x1F as background 1.
TEST(Colours, AttributeFromForegroundAndBackground) {
    struct Case {
        std::int16_t foreground;
        std::int16_t background;
        std::uint8_t attribute;
    } const cases[] = {
        {15, 1, 0x1F}, {20, 1, 0x94}, {15, 9, 0x1F}, {31, 15, 0xFF}, {16, 0, 0x80}, {7, 0, 0x07},
    };
    for (const auto& c : cases) {
        SimulatedPc machine;
        run_console(machine, [&] {
            console::set_colours(c.foreground, c.background, 0);
            console::write_text("x"_text);
        });
        EXPECT_EQ(attribute(machine.screen(), 1, 1), c.attribute)
            << "foreground " << c.foreground << " background " << c.background;
    }
}

// Each call builds the whole attribute anew. If the blink of the first call stayed, the cell would
// hold 0xAF and not 0x2F.
TEST(Colours, BlinkIsClearedByALaterPlainForeground) {
    SimulatedPc machine;
    run_console(machine, [] {
        console::set_colours(20, 2, 0);
        console::set_colours(15, 2, 0);
        console::write_text("x"_text);
    });
    EXPECT_EQ(attribute(machine.screen(), 1, 1), 0x2F);
}

// Foreground runs from 0 to 31, background and border from 0 to 15. One bad value refuses the
// border as well: 32,1,3 has a good border of 3, yet the border stays as it was.
TEST(Colours, AValueOutOfRangeIsError5AndTheBorderFollowsOnlyGoodValues) {
    struct Case {
        std::int16_t foreground, background, border;
        bool border_set;
    } const cases[] = {
        {32, 1, 3, false},  {-1, 1, 3, false},  {15, 16, 3, false}, {15, -1, 3, false},
        {15, 1, 16, false}, {15, 1, -5, false}, {31, 15, 15, true},
    };
    for (const auto& c : cases) {
        SimulatedPc machine(adapter_config(pc::sim::Adapter::cga));
        const RunResult result = run_console(machine, [&] {
            // A border of 2 differs from every border in the table, so a refused call is told from
            // an accepted one.
            console::set_colours(7, 0, 2);
            console::at(console::ProgramLocation{24});
            console::set_colours(c.foreground, c.background, c.border);
        });
        // The error is reported on the screen and does not change the exit code of the run.
        EXPECT_EQ(result.exit_code, 0);
        const Screen screen = machine.screen();
        EXPECT_EQ(screen.border, c.border_set ? 15 : 2)
            << c.foreground << "," << c.background << "," << c.border;
        // row_starting_with gives 0 when no row matches. The blank after 24 closes the number, so
        // a longer one such as 240 would not match.
        EXPECT_EQ(row_starting_with(screen, "Error 5  at pgm-ctr: 24 ") != 0, !c.border_set)
            << c.foreground << "," << c.background << "," << c.border;
    }
}

// The column limit follows the mode: column 41 is refused in mode 1, which has 40 columns, while
// modes 3 and 7 accept column 80. Row 25 is accepted although a line end does not scroll it.
TEST(MoveCursor, RowsOneTo25AndColumnsOneToTheWidth) {
    struct Case {
        std::uint8_t mode;
        std::int16_t row, column;
        bool accepted;
    } const cases[] = {
        {3, 25, 1, true}, {3, 1, 80, true},  {3, 26, 1, false}, {3, 0, 1, false},
        {3, 1, 0, false}, {3, 1, 81, false}, {3, -1, 1, false}, {3, 1, -1, false},
        {1, 1, 40, true}, {1, 1, 41, false}, {7, 25, 80, true},
    };
    for (const auto& c : cases) {
        Config config;
        config.mode = c.mode;
        SimulatedPc machine(config);
        run_console(machine, [&] {
            // A known position away from the top, so that the row of the report shows where the
            // cursor stood when the second move was refused.
            console::move_cursor(3, 3, CursorShown::no);
            console::at(console::ProgramLocation{7});
            console::move_cursor(c.row, c.column, CursorShown::yes);
        });
        const Screen screen = machine.screen();
        const bool reported = row_starting_with(screen, "Error 5  at pgm-ctr: 7 ") != 0;
        EXPECT_EQ(reported, !c.accepted)
            << "mode " << int{c.mode} << " " << c.row << "," << c.column;
        if (c.accepted) {
            EXPECT_EQ(final_cursor(machine), (Position{c.row, c.column}));
        } else {
            // The cursor did not move: the report stands on the row below row 3.
            EXPECT_EQ(row_starting_with(screen, "Error 5"), 4);
        }
    }
}

// The checks stand inside the body because the cursor's state and the call count matter between
// the console calls, not only at the end.
TEST(Cursor, HiddenUntilShownThenFollowsTheOutput) {
    SimulatedPc machine;
    run_console(machine, [&] {
        EXPECT_FALSE(machine.hardware_cursor().visible);
        // Counted from here, so cursor calls made while the console starts do not matter.
        const auto calls_before = machine.cursor_calls();
        console::write_text("no cursor calls while the cursor is off"_text);
        console::new_line();
        EXPECT_EQ(machine.cursor_calls(), calls_before);

        console::move_cursor(5, 1, CursorShown::yes);
        EXPECT_TRUE(machine.hardware_cursor().visible);
        EXPECT_EQ(machine.hardware_cursor().row, 4);
        const auto calls_shown = machine.cursor_calls();
        console::write_text("hello"_text);
        // Switched off for the writing, back on at the new position.
        EXPECT_EQ(machine.cursor_calls(), calls_shown + 3);
        EXPECT_TRUE(machine.hardware_cursor().visible);
        // Five letters from column 1 leave the console at column 6, which the hardware counts as
        // 5.
        EXPECT_EQ(machine.hardware_cursor().column, 5);

        // Hiding takes effect with the move itself, without waiting for more output.
        console::move_cursor(9, 9, CursorShown::no);
        EXPECT_FALSE(machine.hardware_cursor().visible);
    });
}

// Tab stops lie at columns 1, 9, 17 and so on; from column 79 the next would be 81, so the cursor
// goes to the next row. A carriage return alone also starts a new row. Left and right cross the
// row's edges, but left stops at 1,1; up and down stop at rows 1 and 25 and do not scroll.
TEST(ControlBytes, TabLineEndsHomeClearAndMoves) {
    struct Case {
        const char* name;
        Position start;
        std::string bytes;
        Position cursor;
    } const cases[] = {
        {"tab from column 1", {2, 1}, "\t", {2, 9}},
        {"tab from column 8", {2, 8}, "\t", {2, 9}},
        {"tab from column 9", {2, 9}, "\t", {2, 17}},
        {"tab near the edge wraps", {2, 79}, "\t", {3, 1}},
        {"line feed", {2, 5}, "\n", {3, 1}},
        {"carriage return", {2, 5}, "\r", {3, 1}},
        {"home", {7, 5}, "\x0b", {1, 1}},
        {"right", {2, 5}, "\x1c", {2, 6}},
        {"right at the edge", {2, 80}, "\x1c", {3, 1}},
        {"left", {2, 5}, "\x1d", {2, 4}},
        {"left from column 1", {2, 1}, "\x1d", {1, 80}},
        {"left from the top left", {1, 1}, "\x1d", {1, 1}},
        {"up", {2, 5}, "\x1e", {1, 5}},
        {"up at the top", {1, 5}, "\x1e", {1, 5}},
        {"down", {2, 5}, "\x1f", {3, 5}},
        {"down at the bottom", {25, 5}, "\x1f", {25, 5}},
    };
    for (const auto& c : cases) {
        SimulatedPc machine;
        run_console(machine, [&] {
            console::move_cursor(static_cast<std::int16_t>(c.start.row),
                                 static_cast<std::int16_t>(c.start.column), CursorShown::no);
            console::write_text(view(c.bytes));
        });
        EXPECT_EQ(final_cursor(machine), c.cursor) << c.name;
    }
}

// The form feed clears in the colours set just before it, 1 * 16 + 7 = 0x17, and homes the cursor.
// The bell follows, so a cursor still at 1,1 shows that it took up no cell.
TEST(ControlBytes, FormFeedClearsAndBellBeepsWithoutWriting) {
    SimulatedPc machine;
    run_console(machine, [] {
        console::write_text("some text"_text);
        console::set_colours(7, 1, 0);
        console::write_text("\x0c"_text);
        console::write_text("\x07"_text);
    });
    const Screen screen = machine.screen();
    EXPECT_EQ(row(screen, 1), "");
    EXPECT_TRUE(row_attribute_is(screen, 1, 0x17));
    EXPECT_EQ(final_cursor(machine), (Position{1, 1}));
    const auto tones = machine.tones();
    // Stops the test here when no tone was recorded, since back() on an empty list is undefined.
    ASSERT_FALSE(tones.empty());
    EXPECT_EQ(tones.back().divisor, 1492u);
    EXPECT_EQ(tones.back().end - tones.back().start, 144u * 2048u);
}

// Each character stored costs one wait, so "AB" gives 2 or 0. The mode decides first: modes 1 and
// 7 do not wait even with the variable set to yes. In modes 2 and 3 the CGA waits unless told F or
// false, and the others only when told Y or true. N is neither, so it leaves each adapter's own
// choice: the CGA still waits and the VGA does not.
TEST(Snow, RetraceWaitsOnlyOnAPlainColourAdapterInEightyColumnColourModes) {
    using pc::sim::Adapter;
    struct Case {
        const char* name;
        Adapter adapter;
        std::uint8_t mode;
        // A null pointer leaves the variable out of the environment, which is a different case
        // from a variable set to nothing.
        const char* snow_check;
        bool waits;
    } const cases[] = {
        {"CGA mode 3", Adapter::cga, 3, nullptr, true},
        {"CGA mode 2", Adapter::cga, 2, nullptr, true},
        {"CGA mode 1", Adapter::cga, 1, nullptr, false},
        {"EGA mode 3", Adapter::ega, 3, nullptr, false},
        {"VGA mode 3", Adapter::vga, 3, nullptr, false},
        {"CGA, CGASNOWCHK=F", Adapter::cga, 3, "F", false},
        {"CGA, CGASNOWCHK=false", Adapter::cga, 3, "false", false},
        {"VGA, CGASNOWCHK=Y", Adapter::vga, 3, "Y", true},
        {"VGA, CGASNOWCHK=true", Adapter::vga, 3, "true", true},
        {"VGA, CGASNOWCHK=yes, mode 1", Adapter::vga, 1, "yes", false},
        {"EGA, CGASNOWCHK=Y, mode 7", Adapter::ega, 7, "Y", false},
        {"CGA, CGASNOWCHK=N", Adapter::cga, 3, "N", true},
        {"VGA, CGASNOWCHK=N", Adapter::vga, 3, "N", false},
        {"VGA, CGASNOWCHK empty", Adapter::vga, 3, "", false},
    };
    for (const auto& c : cases) {
        Config config;
        config.adapter = c.adapter;
        config.mode = c.mode;
        if (c.snow_check != nullptr) {
            config.environment.push_back({"CGASNOWCHK", c.snow_check});
        }
        SimulatedPc machine(config);
        std::uint64_t waits = 0;
        run_console(machine, [&] {
            // The difference is taken around the one call, so waits made by the start and the end
            // of the console are not counted.
            const auto before = machine.retrace_waits();
            console::write_text("AB"_text);
            waits = machine.retrace_waits() - before;
        });
        EXPECT_EQ(waits, c.waits ? 2u : 0u) << c.name;
    }
}

// At 40 columns only 31 cells are left from column 10, so 35 letters move to row 2; an 80-column
// row would have held them.
TEST(Screen, FortyColumnModesAndTheDisplayedPage) {
    Config forty;
    forty.mode = 1;
    SimulatedPc narrow(forty);
    run_console(narrow, [] {
        console::move_cursor(1, 10, CursorShown::no);
        console::write_text(view(letters(35)));
    });
    EXPECT_EQ(row(narrow.screen(), 2), letters(35));

    Config paged;
    paged.page = 2;
    SimulatedPc machine(paged);
    run_console(machine, [] { console::write_text("on page 2"_text); });
    EXPECT_EQ(row(machine.screen(), 1), "on page 2");
    const auto colour = machine.segment(pc::DisplaySegment::colour);
    // Page 2 begins 2 * 4096 = 8192 bytes into the colour segment. The blank at offset 0 shows
    // that page 0 was not written instead.
    EXPECT_EQ(colour[2 * 4096], 'o');
    EXPECT_EQ(colour[0], ' ');
}

// A number carries a leading blank where a minus would stand and one blank after it, and negative
// zero loses its sign. So "count:", " 42 " and " 0 " make the 13 characters compared.
TEST(WriteNumber, StandardFormAfterTheLineFitRule) {
    SimulatedPc machine;
    run_console(machine, [] {
        console::write_text("count:"_text);
        console::write_number(42);
        console::write_number(-0.0);
        console::move_cursor(3, 78, CursorShown::no);
        // With its blanks the number takes 6 cells and only 3 are left from column 78, so it moves
        // to row 4 whole instead of being split.
        console::write_number(1234);
    });
    const Screen screen = machine.screen();
    EXPECT_EQ(screen.row_text(0).substr(0, 13), "count: 42  0 ");
    EXPECT_EQ(row(screen, 4), " 1234");
}

// The value is refused before anything is written: row 1 stays empty and the report stands on the
// row below the cursor's.
TEST(WriteNumber, NotANumberOrInfinityIsError6AndWritesNothing) {
    for (const double value :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()}) {
        SimulatedPc machine;
        run_console(machine, [value] {
            console::at(console::ProgramLocation{3});
            console::write_number(value);
        });
        const Screen screen = machine.screen();
        EXPECT_EQ(row(screen, 1), "");
        EXPECT_EQ(row(screen, 2), "Error 6  at pgm-ctr: 3") << value;
    }
}

} // namespace
