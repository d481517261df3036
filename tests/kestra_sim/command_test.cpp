// kestra-sim's command line as a user and a script meet it: options in
// both forms, help anywhere, one line for each thing wrong, the man page
// held to the option table, and the report's plain facts.
#include "kestra_sim_command.hpp"
#include "lock/program.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace {

using namespace pc::sim;
using kestra_sim::Program;

// What one run of the command left behind. The three fields are copies, so a test can look at them
// long after the run and its streams are gone.
struct Command {
    int exit_code;
    std::string out;
    std::string err;
};

// Runs the command inside the test process: string streams stand in for standard output and
// standard error, and run_command's return value is the exit code. The program argument is what
// runs on the simulated PC, so a test can put a few cells on the screen in place of the real
// program.
Command kestra_sim_with(const std::vector<std::string>& arguments, const Program& program) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = kestra_sim::run_command(arguments, program, out, err);
    return Command{code, out.str(), err.str()};
}

// The usual way in: the same run with run_kestra as the program on the machine. Most of the tests
// below need nothing else.
Command kestra_sim(const std::vector<std::string>& arguments) {
    return kestra_sim_with(arguments, [](pc::Machine& machine) { run_kestra(machine); });
}

// Names a case in a failure message. The blank goes in front of an argument once there is text
// before it, so {"--svg", ""} reads as "--svg " with a blank at its end, which tells it from the
// bare "--svg" case.
std::string joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const auto& argument : arguments) {
        text += (text.empty() ? "" : " ") + argument;
    }
    return text;
}

// Counts newline characters, not pieces of text: "a\nb" is one line here. An error message
// therefore has to end in a newline to be counted, and a message that breaks in two counts twice.
long lines(const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
}

// -- The command line

TEST(CommandLine, EachThingWrongIsOneLineAndExitCode2) {
    // A command line and the number of error lines it must give. The last case holds three
    // separate mistakes and expects three lines, so the parser has to carry on after the first
    // mistake and not stop there.
    struct Case {
        std::vector<std::string> arguments;
        long errors;
    } const cases[] = {
        {{"--frobnicate"}, 1},
        {{"stray"}, 1},
        {{"--tail"}, 1},
        {{"--adapter", "hercules"}, 1},
        {{"--mode", "4"}, 1},
        {{"--mode", "x"}, 1},
        {{"--mode="}, 1},
        {{"--page", "8"}, 1},
        {{"--dos", "5"}, 1},
        {{"--dos", "5.256"}, 1},
        {{"--dos", "256.0"}, 1},
        {{"--dos", "-1.0"}, 1},
        {{"--memory", "lots"}, 1},
        {{"--start", "25:00:00"}, 1},
        {{"--start", "24:00:00"}, 1},
        {{"--start", "12:60:00"}, 1},
        {{"--start", "12:00:60"}, 1},
        {{"--start", "12:00"}, 1},
        {{"--start", "12:00:000"}, 1},
        {{"--start", "12.00:00"}, 1},
        {{"--start", "12:00.00"}, 1},
        {{"--fault", "1:meltdown"}, 1},
        {{"--fault", "invalid"}, 1},
        {{"--keys", "abc"}, 1},
        {{"--keys=1:<Nope>"}, 1},
        {{"--screen", "soon"}, 1},
        {{"--until", "-1"}, 1},
        {{"--json=yes"}, 1},
        {{"--svg"}, 1},
        {{"--svg", ""}, 1},
        {{"--env", "=x"}, 1},
        {{"--adapter", "mda", "--mode", "3"}, 1},
        {{"--adapter", "cga", "--page", "5"}, 1},
        {{"--adapter", "mda", "--mode", "7", "--page", "1"}, 1},
        {{"--tail", "1\xe2\x82\xac"}, 1},
        {{"--frobnicate", "--mode", "9", "--until=soon"}, 3},
    };
    for (const auto& c : cases) {
        const Command command = kestra_sim(c.arguments);
        const std::string name = joined(c.arguments);
        EXPECT_EQ(command.exit_code, kestra_sim::exit_bad_command_line) << name;
        // A rejected command line leaves standard output empty, so a script reading the report
        // from there is not handed part of one.
        EXPECT_EQ(command.out, "") << name;
        EXPECT_EQ(lines(command.err), c.errors) << name << ": " << command.err;
        std::istringstream messages(command.err);
        for (std::string line; std::getline(messages, line);) {
            // The prefix "kestra-sim: " is 12 characters long, so a size above 20 asks for at
            // least 9 characters of actual message after it. A bare prefix or a one-word grunt
            // fails.
            EXPECT_TRUE(line.starts_with("kestra-sim: ") && line.size() > 20)
                << name << ": " << line;
        }
    }
}

// Each end of every range a value may take is taken: a DOS version's two
// bytes, a page of the colour adapter's eight, the text modes, the memory.
TEST(CommandLine, TakesBothEndsOfEachRange) {
    const std::vector<std::vector<std::string>> cases = {
        {"--dos", "0.0"},        {"--dos", "255.255"},    {"--page", "0"},
        {"--page", "7"},         {"--mode", "0"},         {"--mode", "7"},
        {"--memory", "0"},       {"--memory", "1048576"}, {"--start", "00:00:00"},
        {"--start", "23:59:59"},
    };
    // The arguments are copied, not referenced, because the loop adds to them while the table is
    // const. The name is taken before the addition, so a failure shows just the value under test.
    for (std::vector<std::string> arguments : cases) {
        const std::string name = joined(arguments);
        // One simulated second is enough to show that the value was accepted, and it keeps a run
        // with no keys typed from depending on any later behaviour of the program.
        arguments.insert(arguments.end(), {"--until", "1"});
        const Command command = kestra_sim(arguments);
        EXPECT_EQ(command.exit_code, 0) << name << ": " << command.err;
        EXPECT_EQ(command.err, "") << name;
    }
}

// A command tail holds 126 bytes, counted as the keyboard types them: a
// character outside ASCII is one byte there, whatever UTF-8 takes for it.
TEST(CommandLine, TakesATailAsLongAsACommandTailHoldsAndNoLonger) {
    // Both tails come to 126 bytes as typed, but the second is 127 bytes long in UTF-8: 125
    // letters and a two-byte character. A check that measured the argument's size as it arrives
    // would wrongly refuse it. The size in the failure message, 126 or 127, tells which tail
    // failed.
    for (const std::string& tail : {std::string(126, 'a'), std::string(125, 'a') + "\xc3\xa9"}) {
        const Command command = kestra_sim({"--tail", tail, "--until", "1"});
        EXPECT_EQ(command.exit_code, 0) << tail.size() << " bytes: " << command.err;
        EXPECT_EQ(command.err, "") << tail.size() << " bytes";
    }
    // One plain letter more than fits. Together with the 126-letter tail above, this pins the
    // limit from both sides.
    const Command too_long = kestra_sim({"--tail", std::string(127, 'a'), "--until", "1"});
    EXPECT_EQ(too_long.exit_code, kestra_sim::exit_bad_command_line);
    EXPECT_EQ(too_long.err,
              "kestra-sim: --tail is longer than the 126 bytes a command tail holds\n");
    EXPECT_EQ(too_long.out, "");
}

TEST(CommandLine, AValueAfterAnEqualsSignIsTheSameAsTheNextArgument) {
    // The same six options in the same order as the list below, so the two reports can be compared
    // whole. In "--env=87=F" the split must come at the first equals sign, leaving "87=F" as the
    // value; a split at the last one would give a different option name.
    const std::vector<std::string> spaced = {"--tail",   "pw", "--keys",  "4:abc",
                                             "--screen", "5",  "--env",   "87=F",
                                             "--until",  "8",  "--start", "23:59:58"};
    const std::vector<std::string> equals = {"--tail=pw",  "--keys=4:abc", "--screen=5",
                                             "--env=87=F", "--until=8",    "--start=23:59:58"};
    const Command a = kestra_sim(spaced);
    const Command b = kestra_sim(equals);
    ASSERT_EQ(a.exit_code, 0) << a.err;
    EXPECT_EQ(b.exit_code, 0) << b.err;
    EXPECT_EQ(a.out, b.out);
    // Equal output alone would also hold if both forms lost the same option. Finding the limit of
    // 8 seconds in the text shows that --until really took effect.
    EXPECT_NE(a.out.find("still running at 8.000 s"), std::string::npos);
    // A value may itself begin with "--" or hold "=".
    const Command tail = kestra_sim({"--tail", "--a=b", "--keys", "4:--a=b", "--json"});
    ASSERT_EQ(tail.exit_code, 0) << tail.err;
    // There is no --until here, so the run has to end by itself: the tail is the password, and the
    // keys typed at 4 s must match it. The "end" object of a run that was stopped has no
    // exit_code, so the comparison would fail if either value had been misread.
    EXPECT_EQ(nlohmann::json::parse(tail.out)["end"]["exit_code"], 0);
}

TEST(CommandLine, HelpAndVersionAnswerWhereverTheyStand) {
    // The text that standard output must begin with. The version cases stop at "1.", so a change
    // of the minor number does not break them.
    struct Case {
        std::vector<std::string> arguments;
        std::string starts;
    } const cases[] = {
        {{"--help"}, "Usage: kestra-sim "},
        {{"-h"}, "Usage: kestra-sim "},
        {{"--json", "--help"}, "Usage: kestra-sim "},
        {{"--frobnicate", "--mode", "9", "-h"}, "Usage: kestra-sim "},
        {{"--version", "--help"}, "Usage: kestra-sim "},
        {{"--version"}, "kestra-sim 1."},
        {{"--tail", "x", "-V"}, "kestra-sim 1."},
        {{"--until", "soon", "--version"}, "kestra-sim 1."},
        {{"--frobnicate", "--version"}, "kestra-sim 1."},
    };
    // The cases fix an order of precedence. Help beats version even when it comes second, and both
    // beat mistakes: an unknown option or a bad mode beside them leaves standard error empty and
    // the exit code 0.
    for (const auto& c : cases) {
        const Command command = kestra_sim(c.arguments);
        EXPECT_EQ(command.exit_code, 0) << joined(c.arguments);
        EXPECT_TRUE(command.out.starts_with(c.starts)) << joined(c.arguments);
        EXPECT_EQ(command.err, "") << joined(c.arguments);
    }
    // As a value, "--help" is only a value.
    const Command tail = kestra_sim({"--tail", "--help", "--until", "4", "--json"});
    EXPECT_EQ(tail.exit_code, 0);
    // The start of a JSON report shows that the program was run. Had "--help" been taken as an
    // option, the output would begin with the usage text.
    EXPECT_TRUE(tail.out.starts_with("{\"format\":1")) << tail.out;
}

// How the usage and the man page name an option: "-h, --help" or
// "--tail TEXT". Appended piece by piece: GCC 12's -O3 takes a literal put
// before a temporary string for an overlapping copy.
std::string option_names(const kestra_sim::Option& option, std::string_view between) {
    std::string names;
    // The separator is added together with the short name, so an option with a long form alone
    // starts straight at its name with no stray comma or bar in front. The callers pass ", " for
    // the usage, "," for the man page's entries and "|" for its synopsis.
    if (!option.short_name.empty()) {
        names += option.short_name;
        names += between;
    }
    names += option.name;
    // A flag that takes no value has an empty one here and gets no blank after its name, which
    // matters to the usage test: it adds a blank of its own when it searches.
    if (!option.value.empty()) {
        names += ' ';
        names += option.value;
    }
    return names;
}

TEST(CommandLine, TheUsageListsEveryOptionOfTheTable) {
    const std::string usage = kestra_sim::usage_text();
    for (const auto& option : kestra_sim::options()) {
        const std::string listed = "  " + option_names(option, ", ");
        // The newline in front ties the match to the start of a line, and the blank behind it
        // stops one name from matching as the beginning of a longer one. The position found is
        // that of the newline, hence the "+ 1" in the steps below.
        const auto at = usage.find("\n" + listed + " ");
        ASSERT_NE(at, std::string::npos) << listed;
        // The search starts after the newline already found, or it would find that one again. The
        // length then leaves out both newlines. If the text ends without a newline, line_end is
        // npos and substr takes the rest.
        const auto line_end = usage.find('\n', at + 1);
        const std::string line = usage.substr(at + 1, line_end - at - 1);
        // The help text has to stand on the same line as the names, and the line has to fit an
        // 80-column terminal without touching its last column.
        EXPECT_TRUE(line.ends_with(option.help)) << line;
        EXPECT_LE(line.size(), 79u) << line;
    }
}

// -- The man page, held to the option table

// A man page line as plain text: no macro, no escapes, quotes or blanks,
// lower case.
std::string plain(std::string line) {
    // A macro line loses everything up to its first blank, and a macro with no argument becomes
    // empty. A line such as .BR \-h ", " \-\-help thus comes out as "-h,--help", the same text the
    // option table gives.
    if (line.starts_with(".")) {
        const auto blank = line.find(' ');
        line = blank == std::string::npos ? "" : line.substr(blank + 1);
    }
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Of roff's escapes just the escaped hyphen is undone; another backslash stays in the text
        // and shows up as a difference. The extra step of the index passes over the hyphen that
        // was just added, which would otherwise appear twice.
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-') {
            text += '-';
            ++i;
        } else if (line[i] != '"' && line[i] != ' ') {
            // std::tolower is defined for values of unsigned char and EOF, so a byte above 0x7F,
            // negative where char is signed, has to be cast before the call.
            text += static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
        }
    }
    return text;
}

// The table's side goes through the same reduction as the page's side, so spacing, quotes and
// letter case cannot make the two differ: an option --tail with the value TEXT becomes
// "--tailtext" in both.
std::string plain_table_entry(const kestra_sim::Option& option) {
    return plain(option_names(option, ","));
}

// A page that cannot be opened gives an empty list and no error here. Both callers assert on what
// they get before they use it.
std::vector<std::string> man_page_lines() {
    std::ifstream page(std::string(KESTRA_SOURCE_DIR) + "/man/kestra-sim.1");
    std::vector<std::string> lines;
    for (std::string line; std::getline(page, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(ManPage, TheOptionsAreTheTableInItsOrder) {
    const auto page = man_page_lines();
    ASSERT_FALSE(page.empty());
    std::vector<std::string> documented;
    bool in_options = false;
    for (std::size_t i = 0; i < page.size(); ++i) {
        // Any section heading sets the flag anew, so the options section ends where the next .SH
        // begins, and tagged paragraphs in other sections are not taken for options.
        if (page[i].starts_with(".SH")) {
            in_options = page[i] == ".SH OPTIONS";
        } else if (in_options && page[i] == ".TP" && i + 1 < page.size()) {
            // In a man page the line after .TP is the paragraph's tag, here the option's names.
            // The index check above keeps a .TP on the very last line from reading past the end.
            documented.push_back(plain(page[i + 1]));
        }
    }
    std::vector<std::string> table;
    for (const auto& option : kestra_sim::options()) {
        table.push_back(plain_table_entry(option));
    }
    // Comparing the whole lists catches a missing entry, an extra one and a wrong order at once.
    EXPECT_EQ(documented, table);
}

TEST(ManPage, TheSynopsisIsTheTable) {
    const auto page = man_page_lines();
    const auto start = std::find(page.begin(), page.end(), ".SH SYNOPSIS");
    ASSERT_NE(start, page.end());
    // The section is read by position: the heading, the program's name, the option lines up to
    // .br, the name again, then one line of commands. This check makes the line after the heading
    // readable and start + 2 at worst the end of the page.
    ASSERT_NE(start + 1, page.end());
    EXPECT_EQ(*(start + 1), ".B kestra\\-sim");
    std::string run;
    auto line = start + 2;
    for (; line != page.end() && *line != ".br"; ++line) {
        // Line breaks in the page do not matter: the pieces are joined without blanks, and
        // synopsis() loses its blanks in the same way before the comparison.
        run += plain(*line);
    }
    EXPECT_EQ(run, plain(kestra_sim::synopsis()));
    ASSERT_NE(line, page.end());
    // Three lines have to be left, counting .br itself, for the two reads below to stay inside the
    // page.
    ASSERT_GE(page.end() - line, 3);
    EXPECT_EQ(*(line + 1), ".B kestra\\-sim");
    std::string commands;
    for (const auto& option : kestra_sim::options()) {
        if (option.group == kestra_sim::OptionGroup::command) {
            // Bars go between options as well as between an option's two forms, so an option with
            // a short name adds two alternatives, as in "-h|--help".
            commands += commands.empty() ? "" : "|";
            commands += option_names(option, "|");
        }
    }
    EXPECT_EQ(plain(*(line + 2)), plain(commands));
}

// -- The report

TEST(Report, TheDosRefusalAsJson) {
    const Command command = kestra_sim({"--dos", "1.10", "--json", "--screen", "end"});
    ASSERT_EQ(command.exit_code, 0) << command.err;
    const auto report = nlohmann::json::parse(command.out);
    EXPECT_EQ(report["format"], 1);
    ASSERT_EQ(report["screens"].size(), 1u);
    const auto& screen = report["screens"][0];
    ASSERT_EQ(screen["rows"].size(), 25u);
    const std::string first = screen["rows"][0];
    // The message is 23 characters long and the row is padded with 57 blanks to the full 80
    // columns.
    EXPECT_EQ(first, "Requires DOS #2.XX/3.XX" + std::string(57, ' '));
    std::string refusal_attributes;
    for (int i = 0; i < 23; ++i) {
        // The attribute row is two hex digits per cell with nothing between them: 23 times "1F"
        // under the message, then 57 times "07" for the untouched rest of the row.
        refusal_attributes += "1F";
    }
    const std::string attributes = screen["attrs"][0];
    EXPECT_EQ(
        attributes, refusal_attributes + [] {
            std::string rest;
            for (int i = 23; i < 80; ++i) {
                rest += "07";
            }
            return rest;
        }());
    // The refusal takes no simulated time, so the end stands at 0 s and is the run's single event.
    EXPECT_EQ(report["end"], nlohmann::json({{"at", 0.0}, {"exit_code", 0}}));
    EXPECT_EQ(report["events"],
              nlohmann::json::parse(R"([{"at":0.0,"kind":"end","exit_code":0}])"));
    EXPECT_TRUE(report["tones"].empty());
}

TEST(Report, ScreensTonesAndTheEndOfARun) {
    const Command command =
        kestra_sim({"--tail", "pw", "--keys", "4:abcdefg", "--keys", "10:pw", "--screen", "1",
                    "--screen", "end", "--screen", "5", "--until", "60", "--json"});
    ASSERT_EQ(command.exit_code, 0) << command.err;
    const auto report = nlohmann::json::parse(command.out);
    ASSERT_EQ(report["screens"].size(), 3u);
    EXPECT_EQ(report["screens"][0]["at"], 1.0);
    EXPECT_EQ(report["screens"][2]["at"], 5.0);
    // JSON arrays count from 0, so index 2 is the screen's third row. The cursor's row and col
    // further down count from 1.
    const std::string title = report["screens"][0]["rows"][2];
    EXPECT_TRUE(title.starts_with("KESTRA Ver 1.0"));
    EXPECT_EQ(report["screens"][0]["border"], 1);
    EXPECT_EQ(report["screens"][0]["cursor"]["visible"], false);
    // Index 1 is the "end" screen, because the screens keep the order of the arguments: 1, end, 5.
    const std::string unlocked = report["screens"][1]["rows"][1];
    EXPECT_TRUE(unlocked.starts_with("Password correct - ending program..."));
    EXPECT_EQ(report["screens"][1]["cursor"]["row"], 3);
    EXPECT_EQ(report["screens"][1]["cursor"]["col"], 1);
    ASSERT_GE(report["tones"].size(), 4u);
    // The PC's timer runs at about 1193182 Hz, so a divisor of 11931 gives 100.007 Hz and 5965
    // gives 200.03 Hz. The report rounds these to 100.0 and 200.0 and keeps the divisor as the
    // exact figure.
    EXPECT_EQ(report["tones"][1]["divisor"], 11931);
    EXPECT_EQ(report["tones"][1]["hz"], 100.0);
    EXPECT_EQ(report["tones"][2]["divisor"], 5965);
    EXPECT_EQ(report["tones"][2]["hz"], 200.0);
    EXPECT_EQ(report["tones"][3]["hz"], 300.0);
    EXPECT_EQ(report["end"]["exit_code"], 0);
    // The program may not end while queued tones still play, so the end is no earlier than the
    // last tone's.
    EXPECT_GE(report["end"]["at"].get<double>(), report["tones"].back()["end"].get<double>());
}

// Every time a report gives is a whole number of milliseconds.
void expect_milliseconds(const nlohmann::json& value, const std::string& path) {
    // Walks the whole report and builds a path such as report.tones[2].start on the way, so a
    // failure names the value. Integers fall through unchecked; a float counts as a time unless
    // its name is hz.
    if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            expect_milliseconds(item, path + "." + key);
        }
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            expect_milliseconds(value[i], path + "[" + std::to_string(i) + "]");
        }
    } else if (value.is_number_float() && !path.ends_with(".hz")) {
        const double milliseconds = value.get<double>() * 1000;
        // std::to_string writes six decimals, which hides the tiny error of multiplying by 1000
        // but keeps a real fraction: 4.3 gives 4300.000000 on both sides, while 4.3005 would give
        // 4300.500000 against a whole number.
        EXPECT_EQ(std::to_string(milliseconds), std::to_string(std::round(milliseconds)))
            << path << " = " << value.dump();
        const std::string written = value.dump();
        const auto point = written.find('.');
        // The count includes the point, so 4 means three decimals at most: "4.125" has size 5 and
        // its point at 1. A noisy 4.300000001 would give 10.
        EXPECT_LE(written.size() - point, 4u) << path << " = " << written;
    }
}

// Screens come in the order they were asked for, each as the screen stood
// at its own time, the same time twice included.
TEST(Report, ScreensInTheOrderAskedEachAtItsTime) {
    const Command command =
        kestra_sim({"--screen", "5", "--screen", "2", "--screen", "5", "--until", "6", "--json"});
    ASSERT_EQ(command.exit_code, 0) << command.err;
    const auto report = nlohmann::json::parse(command.out);
    ASSERT_EQ(report["screens"].size(), 3u);
    const double times[] = {5.0, 2.0, 5.0};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(report["screens"][i]["at"], times[i]) << i;
    }
    // The title stands at 2 s and is gone by 5 s.
    const std::string title_row = report["screens"][1]["rows"][2];
    EXPECT_TRUE(title_row.starts_with("KESTRA Ver 1.0")) << title_row;
    // The same moment asked for twice gives the same rows. The inequality on the next line shows
    // that this is not because the three screens are simply alike.
    EXPECT_EQ(report["screens"][0]["rows"], report["screens"][2]["rows"]);
    EXPECT_NE(report["screens"][0]["rows"], report["screens"][1]["rows"]);
}

TEST(Report, TimesAreMillisecondsWithoutFloatNoise) {
    // The tones of an alarm fall at uneven fractions of a second.
    const Command command = kestra_sim(
        {"--tail", "a", "--keys", "4:wxyz", "--screen", "4.3", "--until", "9", "--json"});
    ASSERT_EQ(command.exit_code, 0);
    const auto report = nlohmann::json::parse(command.out);
    ASSERT_GT(report["tones"].size(), 5u);
    EXPECT_EQ(report["screens"][0]["at"], 4.3);
    expect_milliseconds(report, "report");
}

TEST(Report, StillRunningAtTheLimit) {
    const Command command = kestra_sim({"--tail", "pw", "--until", "5", "--json"});
    const auto report = nlohmann::json::parse(command.out);
    // The whole object is compared, so a stopped run must have neither an exit code nor an end
    // time in it.
    EXPECT_EQ(report["end"], nlohmann::json({{"still_running_at", 5.0}}));
    EXPECT_TRUE(report["events"].empty());
    const Command text = kestra_sim({"--tail", "pw", "--until", "5", "--screen", "4"});
    EXPECT_NE(text.out.find("still running at 5.000 s"), std::string::npos);
    EXPECT_NE(text.out.find(" 1 |This computer is being protected"), std::string::npos);
    // The text report writes attributes as runs, a hex value and a count: "1Fx80" is one attribute
    // across the full row.
    EXPECT_NE(text.out.find("| 1Fx80"), std::string::npos);
    EXPECT_EQ(text.out.find("events:"), std::string::npos) << "events only when asked for";
}

TEST(Report, AScreenPastTheLimitIsDroppedWithAWarning) {
    const Command command = kestra_sim({"--tail", "pw", "--screen", "4", "--screen", "30",
                                        "--screen", "12.5", "--until", "12", "--json"});
    EXPECT_EQ(command.exit_code, 0);
    // One warning for each dropped screen, in the order they were asked for and with the times as
    // they were typed. The exit code stays 0, since the rest of the report is still good.
    EXPECT_EQ(command.err, "kestra-sim: --screen 30 is dropped: the run stopped at --until 12\n"
                           "kestra-sim: --screen 12.5 is dropped: the run stopped at --until 12\n");
    const auto report = nlohmann::json::parse(command.out);
    ASSERT_EQ(report["screens"].size(), 1u);
    EXPECT_EQ(report["screens"][0]["at"], 4.0);
    // A run that ended first shows a later screen as the program left it.
    const Command ended =
        kestra_sim({"--tail", "pw", "--keys", "4:pw", "--screen", "30", "--until", "12", "--json"});
    EXPECT_EQ(ended.err, "");
    EXPECT_EQ(nlohmann::json::parse(ended.out)["screens"].size(), 1u);
}

TEST(Report, TheTailIsWhatTheKeyboardTypes) {
    // An accented password on the command line is the byte its key types.
    const Command command =
        kestra_sim({"--tail", "caf\xc3\xa9", "--keys", "4:caf\xc3\xa9", "--until", "60", "--json"});
    ASSERT_EQ(command.exit_code, 0) << command.err;
    const auto report = nlohmann::json::parse(command.out);
    EXPECT_EQ(report["end"]["exit_code"], 0);
    // Events 0 to 2 are the letters c, a and f, so index 3 is the accented key. It was typed as
    // one byte and comes back in the JSON as two bytes of UTF-8.
    EXPECT_EQ(report["events"][3]["key"], "\xc3\xa9");
}

TEST(Report, CellsShowAsTheirCodePage437Glyphs) {
    const Command command =
        kestra_sim_with({"--json", "--screen", "end"}, [](pc::Machine& machine) {
            const std::uint8_t bytes[] = {0x01, 0x03, 0xDB, 0x00, 0xE9, 0xB0, 0x7F, 0xFF};
            auto memory = machine.display_memory(pc::DisplaySegment::colour);
            // A screen cell is two bytes in display memory, the character and then its attribute.
            // The attributes count up from 0x10, so a cell shown in the wrong place would be
            // noticed.
            for (std::size_t i = 0; i < sizeof bytes; ++i) {
                memory[2 * i] = bytes[i];
                memory[2 * i + 1] = static_cast<std::uint8_t>(0x10 + i);
            }
            machine.exit_program(0);
        });
    ASSERT_EQ(command.exit_code, 0);
    const auto report = nlohmann::json::parse(command.out);
    const std::string first = report["screens"][0]["rows"][0];
    // Eight glyphs and 72 blanks make the 80 columns. Byte 0x00 reads as an ordinary blank, while
    // 0xFF reads as a no-break space, a different character.
    EXPECT_EQ(first, "\u263a\u2665\u2588 \u0398\u2591\u2302\u00a0" + std::string(72, ' '));
    const std::string attributes = report["screens"][0]["attrs"][0];
    EXPECT_EQ(attributes.substr(0, 16), "1011121314151617");
}

} // namespace
