// kestra-sim's front door: the command line and the report.
#include "pc/sim/front_door.hpp"
#include "program.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace {

using namespace pc::sim;

// Runs the simulator's command line inside the test process and checks the three things a caller
// gets back: the exit code, the report text and the error text. Each test hands a list of
// arguments to a helper, which collects both streams in strings. Reports asked for as JSON are
// parsed again, so the tests look at values instead of layout. One test puts a small program of
// its own in place of the real one, to choose the bytes on the screen.
struct Command {
    int exit_code;
    std::string out;
    std::string err;
};

// Gives each call fresh streams, so one run's text can't leak into the next. The real program is
// passed as a callback, and front_door decides whether it runs at all.
Command kestra_sim(std::vector<std::string> arguments) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = front_door(
        arguments, [](pc::Machine& machine) { run_kestra(machine); }, out, err);
    return Command{code, out.str(), err.str()};
}

TEST(CommandLine, BadOptionsAreOneLineAndExitCode2) {
    // Besides unknown names and malformed values, the list has options whose value is missing and
    // pairs that are only wrong together, such as the mda adapter with mode 3. The last entry is a
    // euro sign in UTF-8, which has no byte in code page 437.
    const std::vector<std::vector<std::string>> bad = {
        {"--frobnicate"},
        {"--tail"},
        {"--adapter", "hercules"},
        {"--mode", "4"},
        {"--mode", "x"},
        {"--page", "8"},
        {"--dos", "5"},
        {"--start", "25:00:00"},
        {"--keys", "abc"},
        {"--keys", "1:<Nope>"},
        {"--screen", "soon"},
        {"--until", "-1"},
        {"--svg"},
        {"--svg", ""},
        {"--env", "=x"},
        {"--adapter", "mda", "--mode", "3"},
        {"--adapter", "cga", "--page", "5"},
        {"--adapter", "mda", "--mode", "7", "--page", "1"},
        {"--tail", "1\xe2\x82\xac"},
    };
    for (const auto& arguments : bad) {
        const Command command = kestra_sim(arguments);
        EXPECT_EQ(command.exit_code, 2) << arguments[0];
        EXPECT_EQ(command.out, "") << arguments[0];
        EXPECT_TRUE(command.err.starts_with("kestra-sim: ")) << command.err;
        // Exactly one newline means the reason fits on one line with nothing after it, such as a
        // usage text.
        EXPECT_EQ(std::count(command.err.begin(), command.err.end(), '\n'), 1) << command.err;
    }
}

TEST(Report, TheDosRefusalAsJson) {
    const Command command = kestra_sim({"--dos", "1.10", "--json", "--screen", "end"});
    ASSERT_EQ(command.exit_code, 0) << command.err;
    const auto report = nlohmann::json::parse(command.out);
    ASSERT_EQ(report["screens"].size(), 1u);
    const auto& screen = report["screens"][0];
    ASSERT_EQ(screen["rows"].size(), 25u);
    const std::string first = screen["rows"][0];
    // The message is 23 characters long, so 57 blanks fill the row to 80 columns.
    EXPECT_EQ(first, "Requires DOS #2.XX/3.XX" + std::string(57, ' '));
    const std::string attributes = screen["attrs"][0];
    // A row's attributes are one string with two hex digits per column: 80 columns make 160
    // digits.
    EXPECT_EQ(attributes.size(), 160u);
    // Columns 0 to 22 hold the message, so the first 46 digits must be "1F" 23 times. The replace
    // call swaps all 46 blanks for that text.
    EXPECT_EQ(attributes.substr(0, 46), std::string(23 * 2, ' ').replace(0, 46, [] {
        std::string s;
        for (int i = 0; i < 23; ++i) {
            s += "1F";
        }
        return s;
    }()));
    // Digits 46 and 47 belong to column 23, the first one after the message.
    EXPECT_EQ(attributes.substr(46, 2), "07");
    EXPECT_EQ(report["end"]["exit_code"], 0);
    // The program refuses and ends before any virtual time has passed.
    EXPECT_EQ(report["end"]["t"], 0.0);
    EXPECT_TRUE(report["tones"].empty());
}

TEST(Report, ScreensTonesAndTheEndOfARun) {
    const Command command =
        kestra_sim({"--tail", "pw", "--keys", "4:abcdefg", "--keys", "10:pw", "--screen", "1",
                    "--screen", "end", "--screen", "5", "--until", "60", "--json"});
    ASSERT_EQ(command.exit_code, 0) << command.err;
    const auto report = nlohmann::json::parse(command.out);
    // Screens are listed in the order they were asked for, not by time: index 0 is 1 s, index 1 is
    // the end and index 2 is 5 s.
    ASSERT_EQ(report["screens"].size(), 3u);
    EXPECT_EQ(report["screens"][0]["t"], 1.0);
    EXPECT_EQ(report["screens"][2]["t"], 5.0);
    const std::string title = report["screens"][0]["rows"][2];
    EXPECT_TRUE(title.starts_with("KESTRA Ver 1.0"));
    EXPECT_EQ(report["screens"][0]["border"], 1);
    EXPECT_EQ(report["screens"][0]["cursor"]["visible"], false);
    const std::string unlocked = report["screens"][1]["rows"][1];
    EXPECT_TRUE(unlocked.starts_with("Password correct - ending program..."));
    EXPECT_EQ(report["screens"][1]["cursor"]["row"], 3);
    EXPECT_EQ(report["screens"][1]["cursor"]["col"], 1);
    ASSERT_FALSE(report["tones"].empty());
    // The pitch is the timer's input clock of about 1193182 Hz over the divisor: 36 gives roughly
    // 33 kHz and 11931 gives 100 Hz.
    EXPECT_EQ(report["tones"][0]["divisor"], 36);
    EXPECT_EQ(report["tones"][1]["divisor"], 11931);
    EXPECT_EQ(report["end"]["exit_code"], 0);
    EXPECT_GE(report["end"]["t"].get<double>(), report["tones"].back()["end"].get<double>());
}

TEST(CommandLine, TheTailIsWhatTheKeyboardTypes) {
    // An accented password on the command line is the byte its key types.
    const Command command = kestra_sim(
        {"--tail", "caf\xc3\xa9", "--keys", "4:caf\xc3\xa9", "--until", "60", "--json"});
    ASSERT_EQ(command.exit_code, 0) << command.err;
    const auto report = nlohmann::json::parse(command.out);
    // The end is null when the run stops at its limit, so a value here shows that the typed
    // password matched the tail and ended the program.
    ASSERT_FALSE(report["end"].is_null());
    EXPECT_EQ(report["end"]["exit_code"], 0);
}

TEST(Report, StillRunningAtTheLimitHasNoEnd) {
    // No key is typed, so the lock is still up when the limit of 5 s is reached.
    const Command command = kestra_sim({"--tail", "pw", "--until", "5", "--json"});
    const auto report = nlohmann::json::parse(command.out);
    EXPECT_TRUE(report["end"].is_null());
    const Command text = kestra_sim({"--tail", "pw", "--until", "5", "--screen", "4"});
    EXPECT_NE(text.out.find("still running at 5.000 s"), std::string::npos);
    EXPECT_NE(text.out.find(" 1 |This computer is being protected"), std::string::npos);
    // Attributes in the text report are run lengths: 1F for 80 columns.
    EXPECT_NE(text.out.find("| 1Fx80"), std::string::npos);
}

TEST(Report, CellsShowAsTheirCodePage437Glyphs) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = front_door(
        {"--json", "--screen", "end"},
        [](pc::Machine& machine) {
            // The bytes include values that are control codes in ASCII but have glyphs on the
            // screen. 00h comes out as a plain blank and FFh as a no-break space.
            const std::uint8_t bytes[] = {0x01, 0x03, 0xDB, 0x00, 0xE9, 0xB0, 0x7F, 0xFF};
            auto memory = machine.display_memory(pc::DisplaySegment::colour);
            for (std::size_t i = 0; i < sizeof bytes; ++i) {
                memory[2 * i] = bytes[i];
                // Each cell gets its own attribute, 10h to 17h, so a shifted or swapped cell would
                // show in the digits below.
                memory[2 * i + 1] = static_cast<std::uint8_t>(0x10 + i);
            }
            machine.exit_program(0);
        },
        out, err);
    ASSERT_EQ(code, 0);
    const auto report = nlohmann::json::parse(out.str());
    const std::string first = report["screens"][0]["rows"][0];
    EXPECT_EQ(first, "\u263a\u2665\u2588 \u0398\u2591\u2302\u00a0" + std::string(72, ' '));
    const std::string attributes = report["screens"][0]["attrs"][0];
    EXPECT_EQ(attributes.substr(0, 16), "1011121314151617");
}

} // namespace
