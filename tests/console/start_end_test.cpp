// The start sequence and its refusals, numeric faults, the error report and
// the orderly end.
#include "tests/support/sim_fixture.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace kestra::testing;
using console::CursorShown;
using console::ProgramLocation;
using pc::sim::Adapter;

// The vectors that must have the platform's own handlers again once a run is over, even one that
// was refused.
constexpr pc::Vector all_vectors[] = {pc::Vector::divide_error, pc::Vector::overflow,
                                      pc::Vector::timer, pc::Vector::keyboard,
                                      pc::Vector::critical_error};

// Use this only after run_console has returned; while the lock program runs, the console's own
// handlers are installed.
void expect_platform_handlers_back(const SimulatedPc& machine) {
    for (const auto vector : all_vectors) {
        EXPECT_TRUE(machine.platform_handler_installed(vector)) << int(vector);
    }
}

// The DOS version is tested before the memory, so a machine that fails both gets the DOS message.
// A refusal still exits with code 0 and never runs the lock program.
TEST(Refusals, InTheirOrderStraightIntoColourDisplayMemory) {
    struct Case {
        const char* name;
        pc::DosVersion dos;
        bool memory_short;
        const char* message;
    } const cases[] = {
        {"DOS 1.10", {1, 10}, false, "Requires DOS #2.XX/3.XX"},
        {"DOS 1.10 and short of memory", {1, 10}, true, "Requires DOS #2.XX/3.XX"},
        {"short of memory", {5, 0}, true, "Program too big to fit in memory"},
    };
    for (const auto& c : cases) {
        Config config;
        config.dos = c.dos;
        config.memory_short = c.memory_short;
        // An unusual position, so the check further down can tell an untouched cursor from one
        // that was homed or moved by the message.
        config.cursor_position = {10, 20};
        SimulatedPc machine(config);
        bool lock_program_ran = false;
        const RunResult result = run_console(machine, [&] { lock_program_ran = true; });
        EXPECT_EQ(result.outcome, Outcome::exited) << c.name;
        EXPECT_EQ(result.exit_code, 0) << c.name;
        EXPECT_FALSE(lock_program_ran) << c.name;

        const Screen screen = machine.screen();
        const std::string message = c.message;
        // Padding the message to 80 characters compares the whole row, so leftovers behind it
        // would be found.
        EXPECT_EQ(screen.row_text(0), message + std::string(80 - message.size(), ' ')) << c.name;
        // Only the cells under the message turn 0x1F; the rest of the row keeps the attribute
        // 0x07.
        for (int column = 1; column <= 80; ++column) {
            EXPECT_EQ(attribute(screen, 1, column),
                      column <= static_cast<int>(message.size()) ? 0x1F : 0x07)
                << c.name << " column " << column;
        }
        for (int r = 2; r <= 25; ++r) {
            EXPECT_TRUE(row_attribute_is(screen, r, 0x07)) << c.name;
            EXPECT_EQ(row(screen, r), "") << c.name;
        }
        EXPECT_EQ(machine.hardware_cursor().row, 10) << c.name;
        EXPECT_EQ(machine.hardware_cursor().column, 20) << c.name;
        // An accepted start loads the palette on this machine, so an empty list shows that the
        // refusal came before the screen was taken over.
        EXPECT_TRUE(machine.palette_loads().empty()) << c.name;
        EXPECT_TRUE(machine.mode_sets().empty()) << c.name;
        expect_platform_handlers_back(machine);
    }
}

// The message goes into the colour segment whatever the display is, so the monochrome screen stays
// blank. Cells there are a character byte followed by its attribute: the R of Requires, then 0x1F.
TEST(Refusals, OnAMonochromeDisplayNothingIsSeen) {
    Config config;
    config.adapter = Adapter::mda;
    config.mode = 7;
    config.dos = {1, 0};
    SimulatedPc machine(config);
    run_console(machine, [] {});
    EXPECT_EQ(row(machine.screen(), 1), "");
    const auto colour = machine.segment(pc::DisplaySegment::colour);
    EXPECT_EQ(colour[0], 'R');
    EXPECT_EQ(colour[1], 0x1F);
}

// The start neither clears the screen nor homes the cursor: output goes on where the cursor was.
// Position 12, 30 counts from 0, so the text begins at row 13, column 31. The handlers and the
// hidden cursor are checked inside the body, as the end undoes both.
TEST(Start, TakesOverTheScreenAsItFindsItWithTheCursorOff) {
    Config config;
    config.cursor_position = {12, 30};
    SimulatedPc machine(config);
    run_console(machine, [&] {
        EXPECT_FALSE(machine.hardware_cursor().visible);
        EXPECT_EQ(machine.palette_loads().size(), 1u);
        console::write_text("here"_text);
        for (const auto vector : {pc::Vector::divide_error, pc::Vector::overflow,
                                  pc::Vector::keyboard, pc::Vector::critical_error}) {
            EXPECT_FALSE(machine.platform_handler_installed(vector));
        }
    });
    EXPECT_EQ(row(machine.screen(), 13), std::string(30, ' ') + "here");
    EXPECT_EQ(attribute(machine.screen(), 13, 31), 0x07);
}

// The palettes a BIOS loads at a mode set: the 16 attribute registers, then
// the overscan (border) register.
constexpr pc::PaletteRegisters colour_bios_palette{0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
                                                   0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B,
                                                   0x3C, 0x3D, 0x3E, 0x3F, 0x00};
constexpr pc::PaletteRegisters monochrome_bios_palette{0x00, 0x08, 0x08, 0x08, 0x08, 0x08,
                                                       0x08, 0x08, 0x10, 0x18, 0x18, 0x18,
                                                       0x18, 0x18, 0x18, 0x18, 0x00};

// On EGA and VGA the palette is loaded once at the start and once at the end, and the second load
// brings the border back to 0. MDA and CGA get no palette load, so there the border keeps the 4
// that the program set. The drawn text stays on the screen on every adapter.
TEST(End, PutsTheMachineBackOnEveryAdapter) {
    struct Case {
        const char* name;
        Adapter adapter;
        std::uint8_t mode;
        std::size_t palette_loads;
        std::uint8_t border_after;
        // Null belongs with zero expected loads. The loop over the loads dereferences it, so a new
        // case that expects loads must name a palette.
        const pc::PaletteRegisters* palette;
    } const cases[] = {
        {"MDA", Adapter::mda, 7, 0, 4, nullptr},
        {"CGA", Adapter::cga, 3, 0, 4, nullptr},
        {"EGA", Adapter::ega, 3, 2, 0, &colour_bios_palette},
        {"VGA", Adapter::vga, 3, 2, 0, &colour_bios_palette},
        {"VGA in 40 columns", Adapter::vga, 1, 2, 0, &colour_bios_palette},
        {"VGA in mode 7", Adapter::vga, 7, 2, 0, &monochrome_bios_palette},
    };
    for (const auto& c : cases) {
        Config config;
        config.adapter = c.adapter;
        config.mode = c.mode;
        config.cursor_shape = {6, 7};
        SimulatedPc machine(config);
        const RunResult result = run_console(machine, [] {
            // Everything the end has to deal with is changed first: colours, border, screen
            // contents and cursor. Background 4 with foreground 15 gives the 0x4F checked below.
            console::set_colours(15, 4, 4);
            console::clear_screen();
            console::move_cursor(3, 5, CursorShown::yes);
            console::write_text("left as drawn"_text);
        });
        EXPECT_EQ(result.exit_code, 0) << c.name;
        const Screen screen = machine.screen();
        EXPECT_EQ(row(screen, 3), "    left as drawn") << c.name;
        EXPECT_EQ(attribute(screen, 3, 5), 0x4F) << c.name;
        EXPECT_EQ(screen.border, c.border_after) << c.name;
        EXPECT_EQ(machine.palette_loads().size(), c.palette_loads) << c.name;
        // The same whole palette at the start and at the end, black border
        // included.
        for (const auto& palette : machine.palette_loads()) {
            EXPECT_EQ(palette, *c.palette) << c.name;
        }
        // Setting a mode would normally clear the screen, so the end must do its work without one.
        EXPECT_TRUE(machine.mode_sets().empty()) << c.name;
        EXPECT_EQ(machine.hardware_cursor().row, 2) << c.name;
        // The 13 characters begin in column 5, which leaves the cursor in column 18, or 17 counted
        // from 0.
        EXPECT_EQ(machine.hardware_cursor().column, 17) << c.name;
        EXPECT_EQ(machine.hardware_cursor().shape, (pc::CursorShape{6, 7})) << c.name;
        EXPECT_EQ(machine.speaker_gate(), pc::SpeakerGate::off) << c.name;
        EXPECT_EQ(machine.timer_divisor(pc::TimerChannel::system_tick), pc::standard_tick_divisor);
        expect_platform_handlers_back(machine);
    }
}

// The bit 0x20 in the start line hides the cursor. The program shows the cursor during the run,
// and still the end must write back the shape found at the start, hidden bit and all, not the
// corrected one used in between.
TEST(End, RestoresAHiddenStartShapeAsItWas) {
    Config config;
    config.cursor_shape = {0x26, 0x07};
    SimulatedPc machine(config);
    run_console(machine, [] { console::move_cursor(2, 2, CursorShown::yes); });
    EXPECT_EQ(machine.hardware_cursor().shape, (pc::CursorShape{0x26, 0x07}));
    EXPECT_FALSE(machine.hardware_cursor().visible);
}

// Shapes that would be invisible are replaced while the cursor is shown: 0x2D loses its hiding bit
// 0x20 and becomes 0x0D, with the end line kept. An ordinary shape passes unchanged, so the
// correction must not touch more than the cases that need it.
TEST(Cursor, StartShapesThatWouldShowNoCursorAreCorrected) {
    struct Case {
        const char* name;
        Adapter adapter;
        std::uint8_t mode;
        pc::CursorShape at_start;
        pc::CursorShape shown;
    } const cases[] = {
        {"mode 7 lines 6 to 7", Adapter::mda, 7, {6, 7}, {11, 12}},
        {"start 0 end 67h", Adapter::vga, 3, {0, 0x67}, {6, 7}},
        {"a hidden start shape", Adapter::vga, 3, {0x2D, 0x0E}, {0x0D, 0x0E}},
        {"an ordinary shape", Adapter::vga, 3, {13, 14}, {13, 14}},
    };
    for (const auto& c : cases) {
        Config config;
        config.adapter = c.adapter;
        config.mode = c.mode;
        config.cursor_shape = c.at_start;
        SimulatedPc machine(config);
        run_console(machine, [&] {
            console::move_cursor(1, 1, CursorShown::yes);
            // Has to be read inside the body, because the end puts the start shape back.
            EXPECT_EQ(machine.hardware_cursor().shape, c.shown) << c.name;
        });
    }
}

// A pause of -1 seconds is out of range and gives Error 5. The report starts in column 1 of the
// row below the cursor, not in the cursor's column.
TEST(ErrorReport, OnTheRowBelowTheCursorInWhiteOnBlack) {
    SimulatedPc machine;
    const RunResult result = run_console(machine, [] {
        console::set_colours(15, 1, 1);
        console::clear_screen();
        console::move_cursor(10, 40, CursorShown::yes);
        console::at(ProgramLocation{24});
        console::pause_seconds(-1);
    });
    EXPECT_EQ(result.exit_code, 0);
    const Screen screen = machine.screen();
    EXPECT_EQ(screen.row_text(10).substr(0, 24), "Error 5  at pgm-ctr: 24 ");
    // The report is 24 characters long with its closing space. Just those cells are 0x07; column
    // 25 keeps the blue 0x1F, so the rest of the row is not cleared.
    for (int column = 1; column <= 24; ++column) {
        EXPECT_EQ(attribute(screen, 11, column), 0x07);
    }
    EXPECT_EQ(attribute(screen, 11, 25), 0x1F);
    EXPECT_TRUE(row_attribute_is(screen, 10, 0x1F));
}

// There is no room below row 24 in the text window, so rows 1 to 24 move up by one and the report
// takes row 24. From row 25 the result is the same, and row 25 itself is kept. No location was set
// in this run, so it is reported as 0.
TEST(ErrorReport, ScrollsFromRows24And25) {
    for (const int from_row : {24, 25}) {
        SimulatedPc machine;
        run_console(machine, [from_row] {
            console::move_cursor(23, 1, CursorShown::no);
            console::write_text("row 23"_text);
            console::move_cursor(24, 1, CursorShown::no);
            console::write_text("row 24"_text);
            console::move_cursor(25, 1, CursorShown::no);
            console::write_text("row 25"_text);
            console::move_cursor(static_cast<std::int16_t>(from_row), 1, CursorShown::no);
            console::report_error(console::ErrorNumber::out_of_range);
        });
        const Screen screen = machine.screen();
        EXPECT_EQ(row(screen, 22), "row 23") << from_row;
        EXPECT_EQ(row(screen, 23), "row 24") << from_row;
        EXPECT_EQ(row(screen, 24), "Error 5  at pgm-ctr: 0") << from_row;
        EXPECT_EQ(row(screen, 25), "row 25") << from_row;
    }
}

// 255 is the last number reported with a location; from 256 on the text ends after the number,
// even though a location was set.
TEST(ErrorReport, NumbersFrom256OnGiveNoLocation) {
    struct Case {
        std::uint16_t error;
        const char* row;
    } const cases[] = {
        {255, "Error 255  at pgm-ctr: 9"},
        {256, "Error 256"},
        {65535, "Error 65535"},
    };
    for (const auto& c : cases) {
        SimulatedPc machine;
        run_console(machine, [&] {
            console::at(ProgramLocation{9});
            console::report_error(console::ErrorNumber{c.error});
        });
        EXPECT_EQ(row(machine.screen(), 2), c.row);
    }
}

// Kept out of line and volatile, so the compiler computes them at run time.
volatile double zero = 0;
volatile double huge = std::numeric_limits<double>::max();
volatile double negative = -1;
// Writing to a volatile must really happen, so the operation that feeds it cannot be dropped as
// unused.
volatile double sink;

// A numeric fault does not stop the step it happens in: the text after it is still written. The
// next call of at() finds the fault, reports it under the old location 31 rather than 32, and ends
// the run, so the code behind it is not reached.
TEST(NumericFaults, ReportedAtTheEndOfTheStepUnderItsLocation) {
    struct Case {
        const char* name;
        // A plain function pointer takes only lambdas without captures, which is why the operands
        // are variables of this file.
        void (*fault)();
        const char* report;
    } const cases[] = {
        {"division by zero", [] { sink = 1 / zero; }, "Error 11  at pgm-ctr: 31"},
        {"overflow", [] { sink = huge * 2; }, "Error 6  at pgm-ctr: 31"},
        {"invalid operation", [] { sink = __builtin_sqrt(negative); }, "Error 5  at pgm-ctr: 31"},
        {"a real too large for a whole number", [] { console::whole_number(32768); },
         "Error 6  at pgm-ctr: 31"},
        {"not a number as a whole number",
         [] { console::whole_number(std::numeric_limits<double>::quiet_NaN()); },
         "Error 6  at pgm-ctr: 31"},
        {"division by zero, then a second fault",
         [] {
             // The first fault is the one reported: the bad conversion and the overflow that
             // follow must not replace Error 11.
             sink = 1 / zero;
             console::whole_number(1e9);
             sink = huge * 2;
         },
         "Error 11  at pgm-ctr: 31"},
        {"a bad conversion, then a division by zero",
         [] {
             // The reverse order: -40000 is below -32768 and fails first, so the later division by
             // zero must not turn Error 6 into Error 11. Faults from conversions and from
             // arithmetic therefore share one order.
             console::whole_number(-40000);
             sink = 1 / zero;
         },
         "Error 6  at pgm-ctr: 31"},
    };
    for (const auto& c : cases) {
        SimulatedPc machine;
        bool next_step_ran = false;
        run_console(machine, [&] {
            console::at(ProgramLocation{31});
            c.fault();
            console::write_text("still in the step"_text);
            console::at(ProgramLocation{32});
            next_step_ran = true;
        });
        const Screen screen = machine.screen();
        EXPECT_EQ(row(screen, 1), "still in the step") << c.name;
        EXPECT_EQ(row(screen, 2), c.report) << c.name;
        EXPECT_FALSE(next_step_ran) << c.name;
    }
}

// The range is judged after rounding: 32767.4 becomes 32767 and -32768.5 goes to the even -32768,
// so both are accepted although the second lies below the smallest 16-bit number.
TEST(NumericFaults, WholeNumbersRoundToNearestWithHalvesToEven) {
    SimulatedPc machine;
    run_console(machine, [] {
        console::at(ProgramLocation{1});
        EXPECT_EQ(console::whole_number(2.5), 2);
        EXPECT_EQ(console::whole_number(3.5), 4);
        EXPECT_EQ(console::whole_number(-2.5), -2);
        EXPECT_EQ(console::whole_number(16.4), 16);
        EXPECT_EQ(console::whole_number(32767.4), 32767);
        EXPECT_EQ(console::whole_number(-32768.5), -32768);
        // This call would report a pending fault and end the run, so the text written after it
        // proves that rounding away a fraction does not count as one.
        console::at(ProgramLocation{2});
        console::write_text("no fault"_text);
    });
    EXPECT_EQ(row(machine.screen(), 1), "no fault");
    EXPECT_EQ(row(machine.screen(), 2), "");
}

// Unlike the faults above, a trap does not wait for the next at(): the report is made during
// raise(), which does not come back to the body. The run still ends in order, with the platform's
// handlers put back.
TEST(NumericFaults, ProcessorTrapsAreReportedAtOnce) {
    struct Case {
        pc::Vector trap;
        const char* report;
    } const cases[] = {
        {pc::Vector::divide_error, "Error 11  at pgm-ctr: 12"},
        {pc::Vector::overflow, "Error 6  at pgm-ctr: 12"},
    };
    for (const auto& c : cases) {
        SimulatedPc machine;
        bool went_on = false;
        run_console(machine, [&] {
            console::at(ProgramLocation{12});
            machine.raise(c.trap);
            went_on = true;
        });
        EXPECT_FALSE(went_on);
        EXPECT_EQ(row(machine.screen(), 2), c.report);
        expect_platform_handlers_back(machine);
    }
}

// Here raise() does return, and the program carries on: the handler answers by itself, writes
// nothing on the screen and does not end the run.
TEST(NumericFaults, ACriticalErrorIsAnsweredWithoutAPrompt) {
    SimulatedPc machine;
    const RunResult result = run_console(machine, [&] {
        machine.raise(pc::Vector::critical_error);
        console::write_text("went on"_text);
    });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(row(machine.screen(), 1), "went on");
}

// When the variable is unset the machine's own equipment decides. F or false turns the unit off
// even if one is fitted, and Y or t turns it on even if none is. N has no effect, so the last two
// cases follow what is fitted.
TEST(NumericUnit, The87VariableDecidesOrTheMachineIsTested) {
    struct Case {
        const char* value;
        bool fitted;
        bool used;
    } const cases[] = {
        {nullptr, true, true}, {nullptr, false, false}, {"F", true, false},  {"false", true, false},
        {"Y", false, true},    {"t", false, true},      {"N", false, false}, {"N", true, true},
    };
    for (const auto& c : cases) {
        Config config;
        config.coprocessor = c.fitted;
        // Null leaves the variable out of the environment altogether.
        if (c.value != nullptr) {
            config.environment.push_back({"87", c.value});
        }
        SimulatedPc machine(config);
        run_console(machine, [] { console::report_error(console::ErrorNumber::out_of_range); });
        // Use of the unit is judged by its resets: at least one during the run if it is used, none
        // if it is not.
        EXPECT_EQ(machine.numeric_unit_resets() > 0, c.used)
            << (c.value ? c.value : "unset") << (c.fitted ? ", fitted" : ", none fitted");
    }
}

} // namespace
