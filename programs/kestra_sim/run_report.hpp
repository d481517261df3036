// A run of the simulated PC and its report: the screens asked for, every
// tone the speaker played, what happened on the way (events) and how the
// run ended, as text for people or as JSON for scripts, and as an SVG
// picture (svg_report.hpp). What a command line asks for and how it says
// so belongs to the program that offers it.
//
// The JSON report, format 1 (docs/kestra-sim-report.schema.json):
//
//   {"format": 1,
//    "screens": [{"at", "rows", "attrs", "border",
//                 "cursor": {"row", "col", "visible"}}],
//    "tones":   [{"start", "end", "divisor", "hz"}],
//    "events":  [{"at", "kind", ...}],
//    "end":     {"at", "exit_code"} or {"still_running_at"}}
//
// Times are seconds of virtual time, rounded to the millisecond.
#pragma once

#include "pc/sim/simulated_pc.hpp"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string_view>
#include <vector>

namespace kestra_sim {

struct ScreenRequest {
    bool at_end = false;
    double seconds = 0;
};

struct RunPlan {
    pc::sim::Config config;
    std::vector<ScreenRequest> screens;
    double until_seconds = 86400;
};

// Something that happened in a run, at its time.
enum class EventKind {
    key,          // the program took a key from the keyboard
    alarm,        // the alarm began to sound
    unlock,       // the password matched
    error_report, // the error report was shown
    end,          // the program ended through DOS
};

struct Event {
    pc::sim::Cycles at = 0;
    EventKind kind = EventKind::end;
    pc::Keystroke key;          // key
    std::uint64_t count = 0;    // key: keys taken so far, this one included
    std::uint16_t error = 0;    // error_report: the number
    bool has_location = false;  // error_report: a location was shown
    std::uint16_t location = 0; // error_report
    int exit_code = 0;          // end
};

inline Event event_at(pc::sim::Cycles at, EventKind kind) {
    Event event;
    event.at = at;
    event.kind = kind;
    return event;
}

std::string_view event_name(EventKind kind);

struct RunReport {
    pc::sim::RunResult result;
    std::vector<pc::sim::Screen> screens; // in the order asked for
    std::vector<pc::sim::ToneStretch> tones;
    std::vector<Event> events; // in time order
    // Screens asked for after the run stopped at its limit: never seen.
    std::vector<ScreenRequest> dropped_screens;
    // The screen as the run left it, asked for or not.
    pc::sim::Screen last_screen;
    // When the console said it had written an error report, if it did.
    std::optional<pc::sim::Cycles> error_report_time;
};

using Program = std::function<void(pc::Machine&)>;

// Runs the program on a simulated PC set up by the plan. The events are the
// machine's own: each key taken, and the end.
RunReport simulate(const RunPlan& plan, const Program& program);

// Adds an event in time order.
void add_event(RunReport& report, const Event& event);

// Seconds rounded to the millisecond, as every report gives times.
double report_seconds(pc::sim::Cycles cycles);

enum class EventsShown : bool { no, yes };

void write_text_report(const RunReport& report, EventsShown events, std::ostream& out);
void write_json_report(const RunReport& report, std::ostream& out);

} // namespace kestra_sim
