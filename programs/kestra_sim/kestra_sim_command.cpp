/*
 * Turns the simulator's command line into a run plan, carries out the run and writes its results.
 * One option table serves the parser, the synopsis and the help. Parsing first pairs options with
 * their values, then lets each option's function fill in a shared request or return an error text,
 * where empty text means success. run_command then acts on the parsed action: it simulates, adds
 * the alarm, error and unlock events it reads from tones and screens, and only after that writes
 * the report and the optional picture.
 */
#include "kestra_sim_command.hpp"

#include "console/console.hpp"
#include "lock/screen_texts.hpp"

#include "pc/kit/utf8.hpp"
#include "pc/sim/key_script.hpp"
#include "svg_report.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>

namespace kestra_sim {

namespace {

using namespace pc::sim;

// -- Values

bool parse_seconds(std::string_view text, double& seconds) {
    // from_chars stops at the first character it can't use, so the test for `end` is what refuses
    // trailing text such as "5s". The range test also refuses infinity and NaN, which from_chars
    // can read, as every comparison with NaN is false.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    return !text.empty() && error == std::errc{} && end == text.data() + text.size() &&
           seconds >= 0 && seconds <= 1e7;
}

// `low`, `high` and `value` must share one type, or the template argument can't be deduced. Both
// bounds are included. `value` may already hold a number that is out of range when the result is
// false, so callers use it only on success.
template <typename Whole>
bool parse_whole(std::string_view text, Whole low, Whole high, Whole& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc{} && end == text.data() + text.size() &&
           value >= low && value <= high;
}

// "01:02:03" gives 3600 + 120 + 3 = 3723 seconds after midnight. `seconds` keeps its old value
// when the text is refused.
bool parse_time_of_day(std::string_view text, double& seconds) {
    int hours = 0;
    int minutes = 0;
    int secs = 0;
    // The length is tested first, so the indexing and the two-character pieces after it stay
    // inside the text. It also makes both digits of each field necessary: "1:02:03" is refused.
    if (text.size() != 8 || text[2] != ':' || text[5] != ':' ||
        !parse_whole(text.substr(0, 2), 0, 23, hours) ||
        !parse_whole(text.substr(3, 2), 0, 59, minutes) ||
        !parse_whole(text.substr(6, 2), 0, 59, secs)) {
        return false;
    }
    seconds = hours * 3600.0 + minutes * 60.0 + secs;
    return true;
}

// "why" and the value in quotes. Built by appending: GCC 12's -O3 takes a
// literal put before a temporary string for an overlapping copy.
std::string quoted(std::string_view why, std::string_view value) {
    std::string text(why);
    text += '"';
    text += value;
    text += '"';
    return text;
}

// -- What each option does with its value

std::string apply_tail(std::string_view value, Request& request) {
    // The tail as the keyboard would type it, so that a password given here
    // can be typed at the lock screen.
    std::vector<std::uint8_t> tail(value.begin(), value.end());
    // The conversion writes over its own input. A code page 437 character takes one byte and a
    // UTF-8 one at least one, so the result fits in the same vector.
    const pc::kit::Conversion converted = pc::kit::code_page_437_from_utf8(tail, tail);
    if (converted.left_out != 0) {
        return "--tail holds a character no key types";
    }
    // Bytes beyond the converted text are left over from the UTF-8 form and must go before the
    // length is judged. An "é", two bytes in UTF-8, counts as one byte against the limit.
    tail.resize(converted.written);
    if (tail.size() > pc::longest_command_tail) {
        return "--tail is longer than the " + std::to_string(pc::longest_command_tail) +
               " bytes a command tail holds";
    }
    request.plan.config.command_tail.assign(tail.begin(), tail.end());
    return {};
}

std::string apply_env(std::string_view value, Request& request) {
    // The first equals sign ends the name, so "A=B=C" sets A to "B=C". An empty value is accepted,
    // an empty name is not.
    const auto equals = value.find('=');
    if (equals == std::string_view::npos || equals == 0) {
        return quoted("--env takes NAME=VALUE, not ", value);
    }
    request.plan.config.environment.push_back(
        {std::string(value.substr(0, equals)), std::string(value.substr(equals + 1))});
    return {};
}

// "mda, cga, ega or vga", each after `before`.
std::string choice_list(std::span<const std::string_view> choices, std::string_view before = {}) {
    std::string text;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        // The separator goes before each choice: nothing before the first, " or " before the last,
        // a comma before those between. With "T:" as `before`, the fault names become "T:invalid,
        // T:zero-divide or T:overflow".
        text += i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ";
        text += before;
        text += choices[i];
    }
    return text;
}

// The index of `value` among `choices`, or none.
std::optional<std::size_t> choice_index(std::span<const std::string_view> choices,
                                        std::string_view value) {
    const auto found = std::find(choices.begin(), choices.end(), value);
    if (found == choices.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - choices.begin());
}

// The two arrays are paired by index: apply_adapter looks a name up here and takes the adapter at
// the same place. The assertion compares only their lengths, so a change of order must be made in
// both.
constexpr auto adapter_names = std::to_array<std::string_view>({"mda", "cga", "ega", "vga"});
constexpr auto adapters = std::to_array({Adapter::mda, Adapter::cga, Adapter::ega, Adapter::vga});
static_assert(adapter_names.size() == adapters.size());

std::string apply_adapter(std::string_view value, Request& request) {
    const auto index = choice_index(adapter_names, value);
    if (!index) {
        return quoted("--adapter takes " + choice_list(adapter_names) + ", not ", value);
    }
    request.plan.config.adapter = adapters[*index];
    return {};
}

constexpr auto mode_names = std::to_array<std::string_view>({"0", "1", "2", "3", "7"});

// The list of names is what excludes 4, 5 and 6, and also spellings such as "03"; the parse then
// only turns the accepted digit into a number. Mode 7 later makes run_command draw the picture as
// a monochrome display.
std::string apply_mode(std::string_view value, Request& request) {
    int mode = 0;
    if (!choice_index(mode_names, value) || !parse_whole(value, 0, 7, mode)) {
        return quoted("--mode takes " + choice_list(mode_names) + ", not ", value);
    }
    request.plan.config.mode = static_cast<std::uint8_t>(mode);
    return {};
}

std::string apply_page(std::string_view value, Request& request) {
    int page = 0;
    if (!parse_whole(value, 0, 7, page)) {
        return quoted("--page takes 0 to 7, not ", value);
    }
    request.plan.config.page = static_cast<std::uint8_t>(page);
    return {};
}

// The part after the dot is a whole number, not a decimal fraction: "3.30" gives minor version 30
// and "3.3" gives 3. A missing dot or an empty part is refused.
std::string apply_dos(std::string_view value, Request& request) {
    const auto dot = value.find('.');
    int major = 0;
    int minor = 0;
    if (dot == std::string_view::npos || !parse_whole(value.substr(0, dot), 0, 255, major) ||
        !parse_whole(value.substr(dot + 1), 0, 255, minor)) {
        return quoted("--dos takes MAJOR.MINOR, not ", value);
    }
    request.plan.config.dos =
        pc::DosVersion{static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor)};
    return {};
}

// The bounds are spelled as std::uint32_t to match `bytes` for parse_whole. The upper one is 1 <<
// 20 = 1048576, itself allowed, and so is 0.
std::string apply_memory(std::string_view value, Request& request) {
    std::uint32_t bytes = 0;
    if (!parse_whole(value, std::uint32_t{0}, std::uint32_t{1} << 20, bytes)) {
        return quoted("--memory takes bytes from 0 to 1048576, not ", value);
    }
    request.plan.config.memory_bytes = bytes;
    return {};
}

std::string apply_memory_short(std::string_view, Request& request) {
    request.plan.config.memory_short = true;
    return {};
}

std::string apply_start(std::string_view value, Request& request) {
    if (!parse_time_of_day(value, request.plan.config.start_seconds)) {
        return quoted("--start takes HH:MM:SS, not ", value);
    }
    return {};
}

constexpr auto fault_names =
    std::to_array<std::string_view>({"invalid", "zero-divide", "overflow"});
// Paired by index with fault_names, so both lists must keep the same order.
constexpr auto faults =
    std::to_array({NumericFault::invalid, NumericFault::division_by_zero, NumericFault::overflow});
static_assert(fault_names.size() == faults.size());

// "2.5:overflow" puts an overflow at 2.5 seconds, held in machine cycles. A missing colon, a bad
// time and an unknown kind all reach the one message at the end, and nothing is added to the plan
// in those cases.
std::string apply_fault(std::string_view value, Request& request) {
    const auto colon = value.find(':');
    double at = 0;
    if (colon != std::string_view::npos && parse_seconds(value.substr(0, colon), at)) {
        if (const auto index = choice_index(fault_names, value.substr(colon + 1))) {
            request.plan.config.faults.push_back({cycles_from_seconds(at), faults[*index]});
            return {};
        }
    }
    return quoted("--fault takes " + choice_list(fault_names, "T:") + ", not ", value);
}

std::string apply_keys(std::string_view value, Request& request) {
    // Only the first colon separates the time from the keys, so the script itself may hold colons,
    // as the <XX:YY> form does.
    const auto colon = value.find(':');
    double from = 0;
    if (colon == std::string_view::npos || !parse_seconds(value.substr(0, colon), from)) {
        return quoted("--keys takes T:KEYS, not ", value);
    }
    const KeyScript script = parse_key_script(value.substr(colon + 1));
    if (!script.error.empty()) {
        return "--keys: " + script.error;
    }
    // Keys are spaced from the start time: "5:abc" types a at 5.0, b at 5.1 and c at 5.2 seconds.
    // The script has been read in full by now, so one with an error adds no keys. A further --keys
    // appends its own, in command-line order whatever its time.
    for (std::size_t k = 0; k < script.keys.size(); ++k) {
        request.plan.config.keys.push_back(
            {cycles_from_seconds(from + 0.1 * static_cast<double>(k)), script.keys[k]});
    }
    return {};
}

std::string apply_screen(std::string_view value, Request& request) {
    ScreenRequest screen;
    if (value == "end") {
        screen.at_end = true;
    } else if (!parse_seconds(value, screen.seconds)) {
        return quoted("--screen takes seconds or end, not ", value);
    }
    request.plan.screens.push_back(screen);
    return {};
}

std::string apply_until(std::string_view value, Request& request) {
    if (!parse_seconds(value, request.plan.until_seconds)) {
        return quoted("--until takes seconds, not ", value);
    }
    return {};
}

std::string apply_events(std::string_view, Request& request) {
    request.events = EventsShown::yes;
    return {};
}

std::string apply_json(std::string_view, Request& request) {
    request.json = true;
    return {};
}

std::string apply_svg(std::string_view value, Request& request) {
    // run_command takes an empty path to mean that no picture was asked for, so "--svg=" has to be
    // refused here rather than be ignored.
    if (value.empty()) {
        return "--svg needs a file name";
    }
    request.svg_path = value;
    return {};
}

// Fills the table's function slot for --help and --version. parse_command_line returns on either
// of them before it applies any option.
std::string apply_nothing(std::string_view, Request&) {
    return {};
}

// No set of values: any text the option reads.
constexpr std::span<const std::string_view> any_value;

// The order of the rows is the order in which the synopsis and each group of the help list the
// options. An empty value name marks an option that takes no value. The repeat flag only changes
// the synopsis: the parser applies every occurrence, so a second --adapter replaces the first
// while a second --env adds to it. Defaults named in the help texts are plain words and must be
// kept in step by hand.
constexpr auto option_table = std::to_array<Option>({
    {OptionGroup::machine, "--tail", "", "TEXT", false, "the command line after the program's name",
     apply_tail, any_value},
    {OptionGroup::machine, "--env", "", "NAME=VALUE", true,
     "an environment variable (again for more)", apply_env, any_value},
    {OptionGroup::machine, "--adapter", "", "ADAPTER", false, "mda, cga, ega or vga (vga)",
     apply_adapter, adapter_names},
    {OptionGroup::machine, "--mode", "", "N", false, "the video mode at start: 0, 1, 2, 3 or 7 (3)",
     apply_mode, mode_names},
    {OptionGroup::machine, "--page", "", "N", false, "the displayed page at start (0)", apply_page,
     any_value},
    {OptionGroup::machine, "--dos", "", "MAJOR.MINOR", false, "the DOS version (5.0)", apply_dos,
     any_value},
    {OptionGroup::machine, "--memory", "", "BYTES", false,
     "the memory DOS has for the program (all it asks)", apply_memory, any_value},
    {OptionGroup::machine, "--memory-short", "", "", false, "too little memory for the program",
     apply_memory_short, any_value},
    {OptionGroup::machine, "--start", "", "HH:MM:SS", false, "the time of day at start (12:00:00)",
     apply_start, any_value},
    {OptionGroup::machine, "--fault", "", "T:KIND", true,
     "a numeric fault at T s: invalid, zero-divide, overflow", apply_fault, fault_names},
    {OptionGroup::run, "--keys", "", "T:KEYS", true,
     "keys typed from T seconds on, 0.1 s apart (again)", apply_keys, any_value},
    {OptionGroup::run, "--screen", "", "T", true,
     "the screen at T seconds, or \"end\" (again for more)", apply_screen, any_value},
    {OptionGroup::run, "--until", "", "T", false, "stop at T seconds if still running (a day)",
     apply_until, any_value},
    {OptionGroup::run, "--events", "", "", false, "list the events in the text report too",
     apply_events, any_value},
    {OptionGroup::run, "--json", "", "", false, "the report as JSON instead of text", apply_json,
     any_value},
    {OptionGroup::run, "--svg", "", "FILE", false,
     "also draw the screens and tones as an SVG picture", apply_svg, any_value},
    {OptionGroup::command, "--help", "-h", "", false, "show this text and exit", apply_nothing,
     any_value},
    {OptionGroup::command, "--version", "-V", "", false, "show the version and exit", apply_nothing,
     any_value},
});

const Option* find_option(std::string_view name) {
    for (const auto& option : option_table) {
        // Names must match in full; abbreviations are not found. Without the test for an empty
        // short name, an empty argument would match the first row that has none.
        if (option.name == name || (!option.short_name.empty() && option.short_name == name)) {
            return &option;
        }
    }
    return nullptr;
}

std::string seconds_given(double seconds) {
    char text[32];
    // %g drops trailing zeros, so 20 prints as "20" and 2.5 as "2.5". It keeps six significant
    // digits, which always fits the buffer.
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// -- What the lock program did, read from the run as a person would notice
//    it: the alarm's rising figure, the error report's row, the unlock.

int rounded_hz(const ToneStretch& tone) {
    // The tone made by a divisor need not be a whole number of hertz, so it is rounded before
    // add_alarm compares it with the whole figures of the alarm.
    return static_cast<int>(std::lround(tone_hz(tone.divisor)));
}

// The console's and the lock's texts as the report's rows give them:
// the same bytes, all of them ASCII.
std::string_view report_text(console::TextView text) {
    return {reinterpret_cast<const char*>(text.data()), text.length()};
}

// The alarm's rising figure starts with its first two tones.
constexpr int alarm_low_hz = lock::alarm_tones_hz[0];
constexpr int alarm_middle_hz = lock::alarm_tones_hz[1];

// The first low tone that runs straight into the middle one; a mismatch's
// single low tone does not.
void add_alarm(RunReport& report) {
    // Writing the bound as i + 1 < size keeps an empty list from wrapping round, as size - 1
    // would, and leaves every tone looked at with a successor.
    for (std::size_t i = 0; i + 1 < report.tones.size(); ++i) {
        const ToneStretch& low = report.tones[i];
        const ToneStretch& middle = report.tones[i + 1];
        if (rounded_hz(low) == alarm_low_hz && rounded_hz(middle) == alarm_middle_hz &&
            middle.start == low.end) {
            // Only the first match is reported, at the start of its low tone; later repeats of the
            // figure add no event.
            add_event(report, event_at(low.start, EventKind::alarm));
            return;
        }
    }
}

// Takes a number off the front of `text` and leaves what follows, unlike parse_whole, which wants
// the whole text. With no digits, or a number above 65535, it returns false and `text` is
// unchanged.
bool read_number(std::string_view& text, std::uint16_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end == text.data()) {
        return false;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

// "Error 5  at pgm-ctr: 24 " on the cursor's row, where the report leaves
// the cursor, once the console has said it wrote one: the console's words,
// each number written with a blank before and after it.
void add_error_report(RunReport& report) {
    const Screen& screen = report.last_screen;
    const std::string row = screen.row_text(screen.cursor.row);
    std::string_view text = row;
    // The caller must have checked that error_report_time is set. The time comes from there, while
    // the numbers have to be read off the last screen.
    Event event = event_at(*report.error_report_time, EventKind::error_report);
    const std::string_view error_word = report_text(console::error_report_word);
    const std::string_view location_words = report_text(console::error_location_words);
    if (!text.starts_with(error_word) || !text.substr(error_word.size()).starts_with(" ")) {
        return;
    }
    text.remove_prefix(error_word.size() + 1);
    if (!read_number(text, event.error) || !text.starts_with(" ")) {
        return;
    }
    // Takes only the blank that closes the number. In the example two blanks follow the 5, and the
    // second is left for the location words to begin with.
    text.remove_prefix(1);
    // A report without the location words is still added, with has_location unset. Once the words
    // are there, a number that can't be read drops the event altogether.
    if (text.starts_with(location_words) && text.substr(location_words.size()).starts_with(" ")) {
        text.remove_prefix(location_words.size() + 1);
        if (!read_number(text, event.location) || !text.starts_with(" ")) {
            return;
        }
        event.has_location = true;
    }
    add_event(report, event);
}

// The unlock comes at once after the key that completed the password, and
// the program takes no key after it; the screen shows it from then on,
// while the end waits for the queued tones too.
void add_program_events(RunReport& report) {
    add_alarm(report);
    if (report.error_report_time) {
        // A run that ended in an error report is never also searched for an unlock, even if the
        // report's row could not be read.
        add_error_report(report);
        return;
    }
    // The unlock shows its message on the second row of a cleared screen,
    // and leaves it there through its pause and the end.
    if (!report.last_screen.row_text(1).starts_with(report_text(lock::unlock_message))) {
        return;
    }
    // Searching from the back finds the latest key, provided the events are in time order. With no
    // key in the run, no unlock event is added.
    const auto last_key =
        std::find_if(report.events.rbegin(), report.events.rend(),
                     [](const Event& event) { return event.kind == EventKind::key; });
    if (last_key != report.events.rend()) {
        add_event(report, event_at(last_key->at, EventKind::unlock));
    }
}

} // namespace

std::span<const Option> options() {
    return option_table;
}

// Gives text such as "[--tail TEXT] [--env NAME=VALUE]...", leaving out --help and --version,
// which belong to the command group.
std::string synopsis() {
    std::string text;
    for (const auto& option : option_table) {
        if (option.group == OptionGroup::command) {
            continue;
        }
        text += text.empty() ? "[" : " [";
        text += option.name;
        if (!option.value.empty()) {
            text += ' ';
            text += option.value;
        }
        text += option.repeats ? "]..." : "]";
    }
    return text;
}

namespace {

// What the program asks DOS for, in the figures of the console it runs,
// as that was built for this machine.
std::string memory_paragraph() {
    // The figures are asked of the console when the help is printed, so the text follows the sizes
    // it was built with.
    const console::MemoryNeeded memory = console::memory_needed();
    const std::string asked = std::to_string(memory.asked_bytes);
    const std::string beside = std::to_string(memory.beside_string_space_bytes);
    const std::string texts = std::to_string(memory.string_space_bytes);
    return "The program asks DOS for " + asked + " bytes: " + beside + " for itself and " + texts +
           " for its\n"
           "texts (KESTRA.COM asks for its one 64 KB segment, with less room for\n"
           "its texts in it). Given less by --memory, its texts have what is left\n"
           "above " +
           beside +
           " bytes (and below that it is refused); a text that finds no\n"
           "room shows error 14.\n";
}

} // namespace

std::string usage_text() {
    std::string text = "Usage: kestra-sim [OPTION]...\n"
                       "       kestra-sim -h | --help | -V | --version\n"
                       "\n"
                       "Runs KESTRA on a simulated PC in virtual time: keys go in as a script,\n"
                       "screens, tones and events come out as text (or JSON). A run ends when\n"
                       "the program does, or at --until. Options take their value as\n"
                       "--name VALUE or --name=VALUE.\n";
    // Groups are printed in this order. The empty heading of the last one leaves just a blank line
    // before its options.
    constexpr std::pair<OptionGroup, std::string_view> headings[] = {
        {OptionGroup::machine, "The simulated PC:"},
        {OptionGroup::run, "What happens and what is shown:"},
        {OptionGroup::command, ""}};
    for (const auto& [group, heading] : headings) {
        text += "\n";
        if (!heading.empty()) {
            text += std::string(heading) + "\n";
        }
        for (const auto& option : option_table) {
            if (option.group != group) {
                continue;
            }
            std::string names = option.short_name.empty() ? std::string(option.name)
                                                          : std::string(option.short_name) + ", " +
                                                                std::string(option.name);
            if (!option.value.empty()) {
                names += ' ';
                names += option.value;
            }
            // Pads the names to 19 columns so that the help texts line up; "--tail TEXT", 11
            // characters, gets 8 blanks. Names of 19 characters or more still get one blank and
            // push their help text to the right.
            names.resize(std::max<std::size_t>(names.size() + 1, 19), ' ');
            text += "  " + names + std::string(option.help) + "\n";
        }
    }
    text += R"(
Keys: a character stands for itself; <Enter> <Esc> <BS> <Tab> <Left>
<Right> <Up> <Down> <Home> <End> <PgUp> <PgDn> <Ins> <Del> <F1>..<F12>
<Ctrl-A>..<Ctrl-Z> <NUL> <LT> (a "<") name the others, and <XX:YY> gives
a character and scan code in hex.

)";
    text += memory_paragraph();
    text += R"(
Example: the password on the command line, typed 5 s in:
  kestra-sim --tail secret --screen 4 --keys 5:secret --screen end

Exit status: 0 the run was reported; 1 the report, the help or the picture
could not be written; 2 a bad command line.
)";
    return text;
}

Parsed parse_command_line(const std::vector<std::string>& arguments) {
    Parsed parsed;
    struct Given {
        const Option* option;
        std::string value;
    };
    // Options are gathered first and applied later, so that --help or --version anywhere on the
    // line can win before a value is judged.
    std::vector<Given> given;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        const auto equals = argument.find('=');
        const bool long_form = argument.starts_with("--");
        // Only a long option is split at an equals sign, and at the first one: "--env=A=B" gives
        // the name --env and the value "A=B", while "-h=x" is looked up whole and is unknown.
        const std::string_view name =
            long_form && equals != std::string_view::npos ? argument.substr(0, equals) : argument;
        const Option* option = find_option(name);
        if (option == nullptr) {
            parsed.errors.push_back(quoted(
                argument.starts_with("-") ? "unknown option " : "unexpected argument ", argument));
            continue;
        }
        if (option->value.empty()) {
            // A name shorter than the argument means an equals sign was present, so even "--json="
            // with nothing after it is refused.
            if (name.size() != argument.size()) {
                parsed.errors.push_back(std::string(option->name) + " takes no value");
            } else {
                given.push_back({option, {}});
            }
            continue;
        }
        if (name.size() != argument.size()) {
            given.push_back({option, std::string(argument.substr(equals + 1))});
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken as the value whatever it looks like: after --tail,
            // "--help" is the tail's text and asks for no help.
            given.push_back({option, arguments[++i]});
        } else {
            parsed.errors.push_back(std::string(option->name) + " needs a value");
        }
    }
    // Help wins over --version and over any mistake elsewhere: the errors found so far are
    // cleared, so "--bogus --help" shows the help and exits with 0.
    for (const auto& [option, value] : given) {
        if (option->name == "--help") {
            parsed.action = Action::help;
            parsed.errors.clear();
            return parsed;
        }
    }
    for (const auto& [option, value] : given) {
        if (option->name == "--version") {
            parsed.action = Action::version;
            parsed.errors.clear();
            return parsed;
        }
    }
    // Applied in command-line order, so the last of several single-valued options counts. The loop
    // goes on after an error, to report all the bad values in one go.
    for (const auto& [option, value] : given) {
        if (std::string error = option->apply(value, parsed.request); !error.empty()) {
            parsed.errors.push_back(std::move(error));
        }
    }
    // The configuration as a whole is judged only when each option was accepted; otherwise a
    // refused value, missing from the request, could bring a second and misleading message.
    if (parsed.errors.empty()) {
        if (std::string error = configuration_error(parsed.request.plan.config); !error.empty()) {
            parsed.errors.push_back(std::move(error));
        }
    }
    if (!parsed.errors.empty()) {
        parsed.action = Action::refuse;
    }
    return parsed;
}

int run_command(const std::vector<std::string>& arguments, const Program& program,
                std::ostream& out, std::ostream& err) {
    const Parsed parsed = parse_command_line(arguments);
    switch (parsed.action) {
    case Action::help:
        out << usage_text();
        return exit_reported;
    case Action::version:
        out << "kestra-sim " << KESTRA_VERSION << '\n';
        return exit_reported;
    case Action::refuse:
        for (const auto& error : parsed.errors) {
            err << "kestra-sim: " << error << '\n';
        }
        return exit_bad_command_line;
    case Action::run:
        break;
    }
    const Request& request = parsed.request;
    std::ofstream picture;
    if (!request.svg_path.empty()) {
        // Opened before the simulation so that an unusable path ends the command without a run or
        // a report. An existing file is emptied at this point.
        picture.open(request.svg_path, std::ios::binary | std::ios::trunc);
        if (!picture) {
            err << "kestra-sim: cannot write " << request.svg_path << ": " << std::strerror(errno)
                << '\n';
            return exit_not_written;
        }
    }

    RunReport report = simulate(request.plan, program);
    // Must come before the report is written, since both report forms take their events from
    // `report`.
    add_program_events(report);
    // A dropped screen is only a warning and leaves the exit code alone. With --until 10 and
    // --screen 20 it says that 20 is dropped because the run stopped at 10.
    for (const auto& dropped : report.dropped_screens) {
        err << "kestra-sim: --screen " << seconds_given(dropped.seconds)
            << " is dropped: the run stopped at --until "
            << seconds_given(request.plan.until_seconds) << '\n';
    }
    // --events matters to the text form only; the JSON writer is not given the setting.
    if (request.json) {
        write_json_report(report, out);
    } else {
        write_text_report(report, request.events, out);
    }
    if (request.svg_path.empty()) {
        return exit_reported;
    }
    const Display display = request.plan.config.mode == 7 ? Display::monochrome : Display::colour;
    write_svg({report.screens, report.tones, report.result, display}, picture);
    // Buffered output may fail only when it is flushed, so the stream is closed before it is
    // tested. By now the report is already in `out`, and a failed picture changes just the message
    // and the exit code.
    picture.close();
    if (!picture) {
        err << "kestra-sim: cannot write " << request.svg_path << '\n';
        return exit_not_written;
    }
    return exit_reported;
}

} // namespace kestra_sim
