// The run and its two reports. The text report is for people: each screen
// between rules with its attributes as runs, the tones, the events when
// asked for, the end. The JSON report is for scripts, and its fields and
// their meaning hold for its format number.
#include "run_report.hpp"

#include "pc/kit/utf8.hpp"
#include "pc/sim/key_script.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <ostream>

namespace kestra_sim {

using pc::text_rows;
using pc::sim::Cycles;
using pc::sim::cycles_from_seconds;
using pc::sim::key_script_name;
using pc::sim::Outcome;
using pc::sim::RunResult;
using pc::sim::Screen;
using pc::sim::seconds_from_cycles;
using pc::sim::seconds_text;
using pc::sim::SimulatedPc;
using pc::sim::tone_hz;

namespace {

using nlohmann::ordered_json;

constexpr int screen_rows = text_rows;

// Each cell holds one byte of code page 437, which the table turns into a Unicode code point and
// then UTF-8. The result can have more bytes than the screen has columns, so its size() is not its
// width.
std::string row_glyphs(const Screen& screen, int row) {
    std::string text;
    for (int column = 0; column < screen.columns; ++column) {
        text += pc::kit::utf8::encode(pc::kit::cp437_to_unicode[screen.at(row, column).character])
                    .view();
    }
    return text;
}

// "1Fx80" or "07x10 1Fx70": a row's attributes as runs.
std::string attribute_runs(const Screen& screen, int row) {
    // Greedy run-length coding from left to right. Ten cells of 07 followed by seventy of 1F give
    // "07x10 1Fx70"; a zero-column screen gives an empty string.
    std::string out;
    int column = 0;
    while (column < screen.columns) {
        const std::uint8_t attribute = screen.at(row, column).attribute;
        int run = 1;
        // The bound is tested first, so a run that reaches the right edge stops before at() is
        // asked for a column outside the row.
        while (column + run < screen.columns &&
               screen.at(row, column + run).attribute == attribute) {
            ++run;
        }
        // Room for the longest piece: a space, two hex digits, the x, a ten-digit count and the
        // terminator make 15 bytes.
        char piece[16];
        std::snprintf(piece, sizeof piece, "%s%02Xx%d", out.empty() ? "" : " ", attribute, run);
        out += piece;
        column += run;
    }
    return out;
}

// Screens asked for at times the run never reached: it stopped first.
bool past_the_run(const ScreenRequest& request, const RunResult& result) {
    // A time equal to end_time still counts as reached. After a run that exited this is false for
    // every request, so simulate goes on to look for a capture.
    return !request.at_end && result.outcome == Outcome::stopped &&
           cycles_from_seconds(request.seconds) > result.end_time;
}

// Entry n of "rows" and entry n of "attrs" describe the same screen row. The cursor is held from
// zero and reported from one, so the top left corner is row 1, col 1.
ordered_json json_screen(const Screen& screen) {
    ordered_json rows = ordered_json::array();
    ordered_json attributes = ordered_json::array();
    for (int row = 0; row < screen_rows; ++row) {
        rows.push_back(row_glyphs(screen, row));
        attributes.push_back(screen.row_attributes(row));
    }
    return {
        {"at", report_seconds(screen.time)},
        {"rows", rows},
        {"attrs", attributes},
        {"border", screen.border},
        {"cursor",
         {{"row", screen.cursor.row + 1},
          {"col", screen.cursor.column + 1},
          {"visible", screen.cursor.visible}}},
    };
}

// A pitch as the reports give it: to a tenth of a hertz.
double report_hz(std::uint32_t divisor) {
    // For example, 261.63 becomes 2616.3, rounds to 2616 and is given as 261.6.
    return std::round(tone_hz(divisor) * 10) / 10;
}

ordered_json json_event(const Event& event) {
    ordered_json json = {{"at", report_seconds(event.at)}, {"kind", event_name(event.kind)}};
    switch (event.kind) {
    case EventKind::key:
        json["key"] = key_script_name(event.key);
        json["count"] = event.count;
        break;
    case EventKind::error_report:
        json["number"] = event.error;
        // Without a location the field is left out, not set to null or zero, so a reader has to
        // test for its presence.
        if (event.has_location) {
            json["location"] = event.location;
        }
        break;
    case EventKind::end:
        json["exit_code"] = event.exit_code;
        break;
    // These kinds carry nothing beyond time and name. Naming them instead of using a default lets
    // a compiler's switch warning point out a kind added later.
    case EventKind::alarm:
    case EventKind::unlock:
        break;
    }
    return json;
}

std::string text_event(const Event& event) {
    // Appended piece by piece: GCC 12's -O3 takes a literal put before a
    // temporary string for an overlapping copy.
    std::string line = "  ";
    line += seconds_text(event.at);
    line += " s  ";
    line += event_name(event.kind);
    switch (event.kind) {
    case EventKind::key:
        line += ' ';
        line += key_script_name(event.key);
        line += ", count ";
        line += std::to_string(event.count);
        break;
    case EventKind::error_report:
        line += ' ';
        line += std::to_string(event.error);
        if (event.has_location) {
            line += " at pgm-ctr: ";
            line += std::to_string(event.location);
        }
        break;
    case EventKind::end:
        line += ", exit code ";
        line += std::to_string(event.exit_code);
        break;
    case EventKind::alarm:
    case EventKind::unlock:
        break;
    }
    return line + "\n";
}

} // namespace

// Both reports use these words, and in the JSON they are the values of "kind", so changing one
// changes what scripts read.
std::string_view event_name(EventKind kind) {
    switch (kind) {
    case EventKind::key:
        return "key";
    case EventKind::alarm:
        return "alarm";
    case EventKind::unlock:
        return "unlock";
    case EventKind::error_report:
        return "error_report";
    case EventKind::end:
        return "end";
    }
    // Reached only by a value outside the enumerators; running off the end of a function that
    // returns a value would be undefined.
    return "end";
}

// Rounds to whole milliseconds: 1.23456 becomes 1234.56, then 1235, then 1.235.
double report_seconds(Cycles cycles) {
    return std::round(seconds_from_cycles(cycles) * 1000) / 1000;
}

// Captures are booked before the run, since the machine takes them while running. The report then
// lists screens in the order of the plan, not of time.
RunReport simulate(const RunPlan& plan, const Program& program) {
    SimulatedPc machine(plan.config);
    for (const auto& request : plan.screens) {
        if (!request.at_end) {
            machine.capture_at(cycles_from_seconds(request.seconds));
        }
    }
    RunReport report;
    report.result = machine.run(program, cycles_from_seconds(plan.until_seconds));
    std::vector<Screen> captured = machine.captures();
    // Marks captures already handed out, so two requests for the same time take two separate
    // captures when the machine holds both.
    std::vector<bool> used(captured.size(), false);
    for (const auto& request : plan.screens) {
        if (request.at_end) {
            Screen last = machine.screen();
            // The copy is stamped with the end of the run, so the reports show that time whatever
            // time the machine's screen carried.
            last.time = report.result.end_time;
            report.screens.push_back(std::move(last));
            continue;
        }
        if (past_the_run(request, report.result)) {
            report.dropped_screens.push_back(request);
            continue;
        }
        // The same conversion as for capture_at, so the exact comparison below can hold. A request
        // that finds no capture adds nothing to the report.
        const Cycles time = cycles_from_seconds(request.seconds);
        for (std::size_t i = 0; i < captured.size(); ++i) {
            if (!used[i] && captured[i].time == time) {
                used[i] = true;
                report.screens.push_back(captured[i]);
                break;
            }
        }
    }
    report.tones = machine.tones();
    report.last_screen = machine.screen();
    report.error_report_time = machine.error_report_time();
    // One running number over all keys, not one per key: the first key taken has count 1, the
    // second 2.
    std::uint64_t count = 0;
    for (const auto& taken : machine.keys_taken()) {
        Event event = event_at(taken.time, EventKind::key);
        event.key = taken.key;
        event.count = ++count;
        report.events.push_back(event);
    }
    // Added after the keys, so it stands last. A run that was merely stopped gets no end event.
    if (report.result.outcome == Outcome::exited) {
        Event end = event_at(report.result.end_time, EventKind::end);
        end.exit_code = report.result.exit_code;
        report.events.push_back(end);
    }
    return report;
}

// The binary search needs the events already sorted by time. With a key at 5 and the end at 9, an
// alarm at 9 is first placed after the end, then moved back one to stand before it.
void add_event(RunReport& report, const Event& event) {
    // After the events of the same time already there: the end stays last.
    const auto place =
        std::upper_bound(report.events.begin(), report.events.end(), event.at,
                         [](Cycles at, const Event& other) { return at < other.at; });
    // The test against begin() must come before std::prev, which has no element to step back to in
    // an empty list or at its front.
    const auto end_first = event.kind != EventKind::end && place != report.events.begin() &&
                           std::prev(place)->kind == EventKind::end &&
                           std::prev(place)->at == event.at;
    report.events.insert(end_first ? std::prev(place) : place, event);
}

// The whole report is one line of JSON. dump() throws on strings that are not valid UTF-8, so row
// text has to be converted before it gets here.
void write_json_report(const RunReport& report, std::ostream& out) {
    ordered_json json;
    json["format"] = 1;
    // Set to an array even when nothing follows, so a reader finds [] and not a missing field;
    // tones and events do the same.
    json["screens"] = ordered_json::array();
    for (const auto& screen : report.screens) {
        json["screens"].push_back(json_screen(screen));
    }
    json["tones"] = ordered_json::array();
    for (const auto& tone : report.tones) {
        json["tones"].push_back({{"start", report_seconds(tone.start)},
                                 {"end", report_seconds(tone.end)},
                                 {"divisor", tone.divisor},
                                 {"hz", report_hz(tone.divisor)}});
    }
    json["events"] = ordered_json::array();
    for (const auto& event : report.events) {
        json["events"].push_back(json_event(event));
    }
    // Scripts can tell the two endings apart by the keys: "exit_code" appears only after an exit,
    // "still_running_at" only otherwise.
    if (report.result.outcome == Outcome::exited) {
        json["end"] = {{"at", report_seconds(report.result.end_time)},
                       {"exit_code", report.result.exit_code}};
    } else {
        json["end"] = {{"still_running_at", report_seconds(report.result.end_time)}};
    }
    out << json.dump() << '\n';
}

void write_text_report(const RunReport& report, EventsShown events, std::ostream& out) {
    for (const auto& screen : report.screens) {
        // The conversion to int makes the stream print a number even if the border is a
        // character-sized type.
        out << "screen at " << seconds_text(screen.time) << " s: border " << int{screen.border}
            << ", cursor row " << screen.cursor.row + 1 << " col " << screen.cursor.column + 1
            << (screen.cursor.visible ? " shown" : " hidden") << '\n';
        // Three spaces and the plus sign put the corner above the bar of each row, which follows a
        // two-character number and a space.
        const std::string rule(static_cast<std::size_t>(screen.columns), '-');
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
    if (report.tones.empty()) {
        out << " none";
    }
    out << '\n';
    for (const auto& tone : report.tones) {
        char line[96];
        // The strings behind both c_str() calls are temporaries that live until the end of this
        // statement, so the pointers must not be kept for later use.
        std::snprintf(line, sizeof line, "  %s to %s s  divisor %u (%.1f Hz)\n",
                      seconds_text(tone.start).c_str(), seconds_text(tone.end).c_str(),
                      tone.divisor, tone_hz(tone.divisor));
        out << line;
    }
    if (events == EventsShown::yes) {
        out << "events:" << (report.events.empty() ? " none\n" : "\n");
        for (const auto& event : report.events) {
            out << text_event(event);
        }
    }
    if (report.result.outcome == Outcome::exited) {
        out << "end at " << seconds_text(report.result.end_time) << " s, exit code "
            << report.result.exit_code << '\n';
    } else {
        out << "still running at " << seconds_text(report.result.end_time) << " s\n";
    }
}

} // namespace kestra_sim
