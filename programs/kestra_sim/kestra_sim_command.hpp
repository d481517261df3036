// kestra-sim's command line: its options, messages and exit codes. The
// options are one table; the parser, the usage text and the synopsis come
// from it, and a test holds kestra-sim(1) to it.
#pragma once

#include "run_report.hpp"

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestra_sim {

inline constexpr int exit_reported = 0;
inline constexpr int exit_not_written = 1;
inline constexpr int exit_bad_command_line = 2;

// What a command line asks for.
struct Request {
    RunPlan plan;
    bool json = false;
    EventsShown events = EventsShown::no;
    std::string svg_path; // empty for no picture
};

enum class OptionGroup { machine, run, command };

struct Option {
    OptionGroup group;
    std::string_view name;       // "--tail"
    std::string_view short_name; // "-h", or empty
    std::string_view value;      // "TEXT", or empty for an option without one
    bool repeats;                // may be given again for more
    std::string_view help;       // one line
    // Applies the value to the request; gives why it cannot, or empty.
    std::string (*apply)(std::string_view value, Request& request);
    // The words the value is one of (for a value "T:KIND", the KIND), or
    // empty when it is not one of a set.
    std::span<const std::string_view> choices;
};

std::span<const Option> options();

// The synopsis of a run: "[--tail TEXT] [--env NAME=VALUE]... ...".
std::string synopsis();
std::string usage_text();

enum class Action { run, help, version, refuse };

struct Parsed {
    Action action = Action::run;
    Request request;
    std::vector<std::string> errors; // one line each, when refused
};

// --help and --version win wherever they stand as options.
Parsed parse_command_line(const std::vector<std::string>& arguments);

// The whole command: the report (or the usage, or the version) on `out`,
// every message one line on `err`. Gives the exit code; whether `out`
// itself could be written is the caller's to check.
int run_command(const std::vector<std::string>& arguments, const Program& program,
                std::ostream& out, std::ostream& err);

} // namespace kestra_sim
