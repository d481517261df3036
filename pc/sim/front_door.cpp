/*
 * Turns command-line words into a Plan, runs the program once on a simulated PC, and reports the
 * screens and tones as JSON or text, with an SVG picture beside it if asked. Control passes from
 * front_door to parse_command_line and then to run_plan, which has simulate fill a Report and
 * hands that to the writers. Parsing ends before a machine is built, so a bad option runs nothing.
 * Key, screen and limit times are given in seconds, become cycles for the machine, and turn back
 * into seconds in the reports.
 */
#include "pc/sim/front_door.hpp"

#include "pc/kit/utf8.hpp"
#include "pc/sim/key_script.hpp"
#include "pc/sim/svg_report.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>

namespace pc::sim {

namespace {

// An int, as the row numbers here are; the shared constant is a byte.
constexpr int screen_rows = text_rows;

// The number must fill the whole text, so "5s" is refused. from_chars also reads "inf" and "nan",
// and the range test turns both away, since a comparison with NaN is false. A number out of range
// has already been stored in `seconds` when this returns false.
bool parse_seconds(std::string_view text, double& seconds) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    return error == std::errc{} && end == text.data() + text.size() && seconds >= 0 &&
           seconds <= 1e7;
}

// Both bounds are inclusive and the whole text must be used up. An empty text fails in from_chars,
// which callers rely on when they pass what follows a separator. As above, `value` may hold the
// refused number after a false.
bool parse_whole(std::string_view text, int low, int high, int& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && value >= low &&
           value <= high;
}

// Seconds since midnight: "23:59:59" gives 82800 + 3540 + 59 = 86399.
bool parse_time_of_day(std::string_view text, double& seconds) {
    int hours = 0;
    int minutes = 0;
    int secs = 0;
    // The length is tested first, so the indexing and the substr calls below stay within the text.
    // It also demands two characters a field: "9:00:00" fails.
    if (text.size() != 8 || text[2] != ':' || text[5] != ':' ||
        !parse_whole(text.substr(0, 2), 0, 23, hours) ||
        !parse_whole(text.substr(3, 2), 0, 59, minutes) ||
        !parse_whole(text.substr(6, 2), 0, 59, secs)) {
        // `seconds` is still what the caller had, because it is stored only once all three fields
        // have passed.
        return false;
    }
    seconds = hours * 3600.0 + minutes * 60.0 + secs;
    return true;
}

// One character for each cell, but up to three bytes for it, so the string's size is not the
// column count.
std::string row_glyphs(const Screen& screen, int row) {
    std::string text;
    for (int column = 0; column < screen.columns; ++column) {
        text += utf8::encode(cp437_to_unicode[screen.at(row, column).character]).view();
    }
    return text;
}

// "1Fx80" or "07x10 1Fx70": a row's attributes as runs.
std::string attribute_runs(const Screen& screen, int row) {
    std::string out;
    int column = 0;
    while (column < screen.columns) {
        const std::uint8_t attribute = screen.at(row, column).attribute;
        // Starts at 1 for the cell just read, so `column` moves on at every pass and the outer
        // loop ends. Eighty cells of 1Fh give one run, "1Fx80".
        int run = 1;
        while (column + run < screen.columns &&
               screen.at(row, column + run).attribute == attribute) {
            ++run;
        }
        char piece[16];
        std::snprintf(piece, sizeof piece, "%s%02Xx%d", out.empty() ? "" : " ", attribute, run);
        out += piece;
        column += run;
    }
    return out;
}

// What one run left behind, gathered so that the text or JSON report and the picture all describe
// the same run.
struct Report {
    RunResult result;
    std::vector<Screen> screens; // in the order asked for
    std::vector<ToneStretch> tones;
};

Report simulate(const Plan& plan, const Program& program) {
    SimulatedPc machine(plan.config);
    for (const auto& request : plan.screens) {
        // Captures have to be booked before run(); a request for the end is served afterwards from
        // the machine's last screen.
        if (!request.at_end) {
            machine.capture_at(cycles_from_seconds(request.seconds));
        }
    }
    Report outcome;
    outcome.result = machine.run(program, cycles_from_seconds(plan.until_seconds));
    std::vector<Screen> captured = machine.captures();
    // Marks captures already handed out, so that two requests for the same time take two different
    // captures instead of the first one twice.
    std::vector<bool> used(captured.size(), false);
    for (const auto& request : plan.screens) {
        if (request.at_end) {
            Screen last = machine.screen();
            // Stamped with the run's end time, which is what both reports print for this screen.
            last.time = outcome.result.end_time;
            outcome.screens.push_back(std::move(last));
            continue;
        }
        // The same conversion of the same seconds as when the capture was booked, so comparing
        // cycles for equality is exact. A request that finds no capture adds no screen, and the
        // report may then hold fewer screens than were asked for.
        const Cycles time = cycles_from_seconds(request.seconds);
        for (std::size_t i = 0; i < captured.size(); ++i) {
            if (!used[i] && captured[i].time == time) {
                used[i] = true;
                outcome.screens.push_back(captured[i]);
                break;
            }
        }
    }
    outcome.tones = machine.tones();
    return outcome;
}

// Writes one line of JSON. The ordered type keeps keys in the order they are added here. Cursor
// row and column count from 1 in the output and from 0 in the machine.
void write_json(const Report& outcome, std::ostream& out) {
    using nlohmann::ordered_json;
    ordered_json report;
    report["screens"] = ordered_json::array();
    for (const auto& screen : outcome.screens) {
        ordered_json rows = ordered_json::array();
        ordered_json attributes = ordered_json::array();
        for (int row = 0; row < screen_rows; ++row) {
            rows.push_back(row_glyphs(screen, row));
            attributes.push_back(screen.row_attributes(row));
        }
        report["screens"].push_back({
            {"t", seconds_from_cycles(screen.time)},
            {"rows", rows},
            {"attrs", attributes},
            {"border", screen.border},
            {"cursor",
             {{"row", screen.cursor.row + 1},
              {"col", screen.cursor.column + 1},
              {"visible", screen.cursor.visible}}},
        });
    }
    report["tones"] = ordered_json::array();
    for (const auto& tone : outcome.tones) {
        report["tones"].push_back({{"start", seconds_from_cycles(tone.start)},
                                   {"end", seconds_from_cycles(tone.end)},
                                   {"divisor", tone.divisor}});
    }
    if (outcome.result.outcome == sim::Outcome::exited) {
        report["end"] = {{"t", seconds_from_cycles(outcome.result.end_time)},
                         {"exit_code", outcome.result.exit_code}};
    } else {
        // The key is present either way: null says that the program had not exited when the run
        // stopped.
        report["end"] = nullptr;
    }
    out << report.dump() << '\n';
}

void write_text(const Report& outcome, std::ostream& out) {
    for (const auto& screen : outcome.screens) {
        // int{} makes the border print as a number; a byte would go to the stream as a character.
        out << "screen at " << seconds_text(screen.time) << " s: border " << int{screen.border}
            << ", cursor row " << screen.cursor.row + 1 << " col " << screen.cursor.column + 1
            << (screen.cursor.visible ? " shown" : " hidden") << '\n';
        const std::string rule(static_cast<std::size_t>(screen.columns), '-');
        // Three blanks and the corner match the two-digit row number, blank and bar of the rows
        // below, so the frame lines up.
        out << "   +" << rule << "+\n";
        for (int row = 0; row < screen_rows; ++row) {
            char number[8];
            std::snprintf(number, sizeof number, "%2d", row + 1);
            out << number << " |" << row_glyphs(screen, row) << "| " << attribute_runs(screen, row)
                << '\n';
        }
        out << "   +" << rule << "+\n";
    }
    out << "tones:";
    if (outcome.tones.empty()) {
        out << " none";
    }
    out << '\n';
    for (const auto& tone : outcome.tones) {
        char line[96];
        std::snprintf(line, sizeof line, "  %s to %s s  divisor %u (%.1f Hz)\n",
                      seconds_text(tone.start).c_str(), seconds_text(tone.end).c_str(),
                      tone.divisor, tone_hz(tone.divisor));
        out << line;
    }
    if (outcome.result.outcome == sim::Outcome::exited) {
        out << "end at " << seconds_text(outcome.result.end_time) << " s, exit code "
            << outcome.result.exit_code << '\n';
    } else {
        out << "still running at " << seconds_text(outcome.result.end_time) << " s\n";
    }
}

} // namespace

PlanOrError parse_command_line(const std::vector<std::string>& arguments) {
    Plan plan;
    PlanOrError result;
    // Returns a copy of the result with only the error set. The plan is moved in at the very end,
    // so a caller can tell failure by the missing plan.
    auto fail = [&result](std::string message) {
        result.error = std::move(message);
        return result;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "--memory-short") {
            plan.config.memory_short = true;
            continue;
        }
        if (option == "--json") {
            plan.json = true;
            continue;
        }
        static const std::vector<std::string> with_value = {
            "--tail",  "--env",  "--adapter", "--mode",  "--page", "--dos",
            "--start", "--keys", "--screen",  "--until", "--svg"};
        // Tested before the value is looked for, so an unknown word at the end is called unknown,
        // not short of a value.
        if (std::find(with_value.begin(), with_value.end(), option) == with_value.end()) {
            return fail("unknown option " + option);
        }
        if (i + 1 >= arguments.size()) {
            return fail(option + " needs a value");
        }
        // Steps past the value, so the loop does not read it as an option. Whatever follows is
        // taken, even a word that begins with "--".
        const std::string& value = arguments[++i];
        if (option == "--tail") {
            // The tail as the keyboard would type it, so that a password
            // given here can be typed at the lock screen.
            std::vector<std::uint8_t> tail(value.begin(), value.end());
            // Converts in place. A character takes at least one byte and gives at most one, so
            // writing cannot overtake reading: "aé" is three bytes in and two out.
            const Conversion converted = code_page_437_from_utf8(tail, tail);
            if (converted.left_out != 0) {
                return fail("--tail holds a character no key types");
            }
            tail.resize(converted.written);
            // Measured after conversion: 126 accented letters pass, though they came as 252 bytes
            // of UTF-8.
            if (tail.size() > 126) {
                return fail("--tail is longer than the 126 bytes a command tail holds");
            }
            plan.config.command_tail.assign(tail.begin(), tail.end());
        } else if (option == "--env") {
            // The first "=" divides, so "A=B=C" sets A to "B=C". An empty value is accepted, an
            // empty name is not. Repeated --env options add up, whereas a repeated --tail replaces
            // the one before.
            const auto equals = value.find('=');
            if (equals == std::string::npos || equals == 0) {
                return fail("--env needs NAME=VALUE, not " + value);
            }
            plan.config.environment.push_back({value.substr(0, equals), value.substr(equals + 1)});
        } else if (option == "--adapter") {
            if (value == "mda") {
                plan.config.adapter = Adapter::mda;
            } else if (value == "cga") {
                plan.config.adapter = Adapter::cga;
            } else if (value == "ega") {
                plan.config.adapter = Adapter::ega;
            } else if (value == "vga") {
                plan.config.adapter = Adapter::vga;
            } else {
                return fail("--adapter takes mda, cga, ega or vga, not " + value);
            }
        } else if (option == "--mode") {
            int mode = 0;
            // The range lets 4, 5 and 6 through, and the second test removes them, leaving the
            // text modes.
            if (!parse_whole(value, 0, 7, mode) || (mode > 3 && mode != 7)) {
                return fail("--mode takes 0, 1, 2, 3 or 7, not " + value);
            }
            plan.config.mode = static_cast<std::uint8_t>(mode);
        } else if (option == "--page") {
            int page = 0;
            if (!parse_whole(value, 0, 7, page)) {
                return fail("--page takes 0 to 7, not " + value);
            }
            plan.config.page = static_cast<std::uint8_t>(page);
        } else if (option == "--dos") {
            // The parts are whole numbers, not a decimal fraction: "3.3" gives minor 3 and "3.30"
            // gives minor 30. A second dot fails, as the minor part must be digits to its end.
            const auto dot = value.find('.');
            int major = 0;
            int minor = 0;
            if (dot == std::string::npos ||
                !parse_whole(std::string_view(value).substr(0, dot), 0, 255, major) ||
                !parse_whole(std::string_view(value).substr(dot + 1), 0, 255, minor)) {
                return fail("--dos takes MAJOR.MINOR, not " + value);
            }
            plan.config.dos =
                DosVersion{static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor)};
        } else if (option == "--start") {
            if (!parse_time_of_day(value, plan.config.start_seconds)) {
                return fail("--start takes HH:MM:SS, not " + value);
            }
        } else if (option == "--keys") {
            // Only the first colon divides, so the keys themselves may contain one.
            const auto colon = value.find(':');
            double from = 0;
            if (colon == std::string::npos ||
                !parse_seconds(std::string_view(value).substr(0, colon), from)) {
                return fail("--keys takes T:KEYS, not " + value);
            }
            const KeyScript script = parse_key_script(std::string_view(value).substr(colon + 1));
            if (!script.error.empty()) {
                return fail(script.error);
            }
            for (std::size_t k = 0; k < script.keys.size(); ++k) {
                // Keys follow one another 0.1 s apart: with "2:ab", a comes at 2.0 s and b at 2.1
                // s. Each time is worked out from the start, so rounding does not build up.
                // Several --keys options append in command-line order, not sorted by time here.
                plan.config.keys.push_back(
                    {cycles_from_seconds(from + 0.1 * static_cast<double>(k)), script.keys[k]});
            }
        } else if (option == "--screen") {
            ScreenRequest request;
            if (value == "end") {
                request.at_end = true;
            } else if (!parse_seconds(value, request.seconds)) {
                return fail("--screen takes seconds or end, not " + value);
            }
            plan.screens.push_back(request);
        } else if (option == "--until") {
            if (!parse_seconds(value, plan.until_seconds)) {
                return fail("--until takes seconds, not " + value);
            }
        } else if (option == "--svg") {
            // An empty path in the plan means that no picture is wanted, so an empty name would
            // otherwise be silently ignored.
            if (value.empty()) {
                return fail("--svg needs a file name");
            }
            plan.svg_path = value;
        }
    }
    // Checked once all options are in, so the settings are seen together whatever order they were
    // given in.
    if (const std::string error = configuration_error(plan.config); !error.empty()) {
        return fail(error);
    }
    result.plan = std::move(plan);
    return result;
}

// Returns 0 whatever the program's own exit code, which appears only in the report. `picture` may
// be null, for no picture.
int run_plan(const Plan& plan, const Program& program, std::ostream& out, std::ostream* picture) {
    const Report outcome = simulate(plan, program);
    if (plan.json) {
        write_json(outcome, out);
    } else {
        write_text(outcome, out);
    }
    if (picture) {
        const Display display = plan.config.mode == 7 ? Display::monochrome : Display::colour;
        write_svg({outcome.screens, outcome.tones, outcome.result, display}, *picture);
    }
    return 0;
}

// Returns 2 for a command line it cannot use, 1 when the picture cannot be written, and otherwise
// what run_plan gives.
int front_door(const std::vector<std::string>& arguments, const Program& program, std::ostream& out,
               std::ostream& err) {
    const PlanOrError parsed = parse_command_line(arguments);
    if (!parsed.plan) {
        err << "kestra-sim: " << parsed.error << '\n';
        return 2;
    }
    const Plan& plan = *parsed.plan;
    if (plan.svg_path.empty()) {
        return run_plan(plan, program, out);
    }
    // Opened before the run, so a path that cannot be written is reported without simulating or
    // printing anything. Opening empties a file already there.
    std::ofstream picture(plan.svg_path, std::ios::binary | std::ios::trunc);
    if (!picture) {
        err << "kestra-sim: cannot write " << plan.svg_path << ": " << std::strerror(errno) << '\n';
        return 1;
    }
    const int code = run_plan(plan, program, out, &picture);
    // Closing flushes what is still buffered, so a write that fails only then, as on a full disk,
    // shows in the test below. The report has already gone to `out` by this point.
    picture.close();
    if (!picture) {
        err << "kestra-sim: cannot write " << plan.svg_path << '\n';
        return 1;
    }
    return code;
}

} // namespace pc::sim
