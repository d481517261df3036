// kestra-sim's front door: a command line that sets up a simulated PC,
// scripts its keyboard, runs a program on it and shows what a person would
// have seen and heard, as text or as JSON, and as an SVG picture (svg_report.hpp).
//
//   kestra-sim [--tail TEXT] [--env NAME=VALUE]... [--adapter mda|cga|ega|vga]
//              [--mode N] [--page N] [--dos MAJOR.MINOR] [--memory-short]
//              [--start HH:MM:SS] [--keys T:KEYS]... [--screen T]... [--until T]
//              [--json] [--svg FILE]
#pragma once

#include "pc/sim/simulated_pc.hpp"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc::sim {

struct ScreenRequest {
    bool at_end = false;
    double seconds = 0;
};

struct Plan {
    Config config;
    std::vector<ScreenRequest> screens;
    double until_seconds = 86400;
    bool json = false;
    std::string svg_path; // where to draw the run as a picture; empty for none
};

struct PlanOrError {
    std::optional<Plan> plan;
    std::string error;
};
PlanOrError parse_command_line(const std::vector<std::string>& arguments);

// Runs the plan and writes the report, and the picture to `picture` when
// given. Returns the command's exit code.
using Program = std::function<void(Machine&)>;
int run_plan(const Plan& plan, const Program& program, std::ostream& out,
             std::ostream* picture = nullptr);

// The whole command: parse, run, report; a bad command line is one line on
// `err` and exit code 2, a picture that cannot be written one line and exit
// code 1.
int front_door(const std::vector<std::string>& arguments, const Program& program, std::ostream& out,
               std::ostream& err);

} // namespace pc::sim
