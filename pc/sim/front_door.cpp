#include "pc/sim/front_door.hpp"

#include "pc/cp437.hpp"
#include "pc/keyboard_layout.hpp"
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

constexpr int screen_rows = 25;

bool parse_hex_byte(std::string_view text, std::uint8_t& value) {
    if (text.size() != 2) {
        return false;
    }
    unsigned parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, 16);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return false;
    }
    value = static_cast<std::uint8_t>(parsed);
    return true;
}

std::optional<Keystroke> named_key(std::string_view name) {
    for (const auto& named : named_keys) {
        if (named.name == name) {
            return named.key;
        }
    }
    if (name == "NUL") {
        return Keystroke{0, 0};
    }
    if (name == "LT") {
        return printable_key('<');
    }
    if (name.size() == 6 && name.substr(0, 5) == "Ctrl-" && name[5] >= 'A' && name[5] <= 'Z') {
        return control_key(name[5]);
    }
    std::uint8_t character = 0;
    std::uint8_t scan = 0;
    if (name.size() == 5 && name[2] == ':' && parse_hex_byte(name.substr(0, 2), character) &&
        parse_hex_byte(name.substr(3, 2), scan)) {
        return Keystroke{character, scan};
    }
    return std::nullopt;
}

// One UTF-8 character from the front of `text`; 0 when malformed.
char32_t take_utf8(std::string_view& text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    const int length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
    if (length == 0 || static_cast<int>(text.size()) < length) {
        return 0;
    }
    char32_t character = length == 1 ? lead : (lead & (0x7F >> length));
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        character = (character << 6) | (next & 0x3F);
    }
    text.remove_prefix(static_cast<std::size_t>(length));
    return character;
}

bool parse_seconds(std::string_view text, double& seconds) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    return error == std::errc{} && end == text.data() + text.size() && seconds >= 0 &&
           seconds <= 1e7;
}

bool parse_whole(std::string_view text, int low, int high, int& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && value >= low &&
           value <= high;
}

bool parse_time_of_day(std::string_view text, double& seconds) {
    int hours = 0;
    int minutes = 0;
    int secs = 0;
    if (text.size() != 8 || text[2] != ':' || text[5] != ':' ||
        !parse_whole(text.substr(0, 2), 0, 23, hours) ||
        !parse_whole(text.substr(3, 2), 0, 59, minutes) ||
        !parse_whole(text.substr(6, 2), 0, 59, secs)) {
        return false;
    }
    seconds = hours * 3600.0 + minutes * 60.0 + secs;
    return true;
}

std::string utf8(char32_t character) {
    std::string out;
    if (character < 0x80) {
        out.push_back(static_cast<char>(character));
    } else if (character < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (character >> 6)));
        out.push_back(static_cast<char>(0x80 | (character & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (character >> 12)));
        out.push_back(static_cast<char>(0x80 | ((character >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (character & 0x3F)));
    }
    return out;
}

std::string row_glyphs(const Screen& screen, int row) {
    std::string text;
    for (int column = 0; column < screen.columns; ++column) {
        text += utf8(cp437_to_unicode[screen.at(row, column).character]);
    }
    return text;
}

// "1Fx80" or "07x10 1Fx70": a row's attributes as runs.
std::string attribute_runs(const Screen& screen, int row) {
    std::string out;
    int column = 0;
    while (column < screen.columns) {
        const std::uint8_t attribute = screen.at(row, column).attribute;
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

std::string format_seconds(Cycles cycles) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds_from_cycles(cycles));
    return text;
}

struct Report {
    RunResult result;
    std::vector<Screen> screens; // in the order asked for
    std::vector<ToneStretch> tones;
};

Report simulate(const Plan& plan, const Program& program) {
    SimulatedPc machine(plan.config);
    for (const auto& request : plan.screens) {
        if (!request.at_end) {
            machine.capture_at(cycles_from_seconds(request.seconds));
        }
    }
    Report outcome;
    outcome.result = machine.run(program, cycles_from_seconds(plan.until_seconds));
    std::vector<Screen> captured = machine.captures();
    std::vector<bool> used(captured.size(), false);
    for (const auto& request : plan.screens) {
        if (request.at_end) {
            Screen last = machine.screen();
            last.time = outcome.result.end_time;
            outcome.screens.push_back(std::move(last));
            continue;
        }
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
        report["end"] = nullptr;
    }
    out << report.dump() << '\n';
}

void write_text(const Report& outcome, std::ostream& out) {
    for (const auto& screen : outcome.screens) {
        out << "screen at " << format_seconds(screen.time) << " s: border " << int{screen.border}
            << ", cursor row " << screen.cursor.row + 1 << " col " << screen.cursor.column + 1
            << (screen.cursor.visible ? " shown" : " hidden") << '\n';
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
    if (outcome.tones.empty()) {
        out << " none";
    }
    out << '\n';
    for (const auto& tone : outcome.tones) {
        char line[96];
        std::snprintf(line, sizeof line, "  %s to %s s  divisor %u (%.1f Hz)\n",
                      format_seconds(tone.start).c_str(), format_seconds(tone.end).c_str(),
                      tone.divisor, static_cast<double>(timer_input_hz) / tone.divisor);
        out << line;
    }
    if (outcome.result.outcome == sim::Outcome::exited) {
        out << "end at " << format_seconds(outcome.result.end_time) << " s, exit code "
            << outcome.result.exit_code << '\n';
    } else {
        out << "still running at " << format_seconds(outcome.result.end_time) << " s\n";
    }
}

} // namespace

KeyScript parse_key_script(std::string_view script) {
    KeyScript parsed;
    while (!script.empty()) {
        if (script[0] == '<') {
            const auto close = script.find('>');
            if (close == std::string_view::npos) {
                parsed.error = "unclosed key name in keys: " + std::string(script);
                return parsed;
            }
            const std::string_view name = script.substr(1, close - 1);
            const auto key = named_key(name);
            if (!key) {
                parsed.error = "unknown key name <" + std::string(name) + ">";
                return parsed;
            }
            parsed.keys.push_back(*key);
            script.remove_prefix(close + 1);
            continue;
        }
        const char32_t character = take_utf8(script);
        if (character >= 0x20 && character < 0x7F) {
            parsed.keys.push_back(printable_key(static_cast<char>(character)));
            continue;
        }
        const int byte = character >= 0x80 ? cp437_from_unicode(character) : -1;
        if (byte < 0) {
            parsed.error = "keys hold a character no key types; name it as <XX:YY>";
            return parsed;
        }
        parsed.keys.push_back(Keystroke{static_cast<std::uint8_t>(byte), 0});
    }
    return parsed;
}

PlanOrError parse_command_line(const std::vector<std::string>& arguments) {
    Plan plan;
    PlanOrError result;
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
        if (std::find(with_value.begin(), with_value.end(), option) == with_value.end()) {
            return fail("unknown option " + option);
        }
        if (i + 1 >= arguments.size()) {
            return fail(option + " needs a value");
        }
        const std::string& value = arguments[++i];
        if (option == "--tail") {
            if (value.size() > 126) {
                return fail("--tail is longer than the 126 bytes a command tail holds");
            }
            plan.config.command_tail = value;
        } else if (option == "--env") {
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
            if (value.empty()) {
                return fail("--svg needs a file name");
            }
            plan.svg_path = value;
        }
    }
    const bool colour_mode = plan.config.mode <= 3;
    if ((plan.config.adapter == Adapter::mda && colour_mode) ||
        (plan.config.adapter == Adapter::cga && !colour_mode)) {
        return fail("this adapter has no video mode " + std::to_string(plan.config.mode));
    }
    const bool mda = plan.config.adapter == Adapter::mda;
    const bool cga = plan.config.adapter == Adapter::cga;
    const int page_count = mda ? 1 : (cga && plan.config.mode >= 2) ? 4 : 8;
    if (plan.config.page >= page_count) {
        return fail("video mode " + std::to_string(plan.config.mode) + " has no page " +
                    std::to_string(plan.config.page));
    }
    result.plan = std::move(plan);
    return result;
}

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
    std::ofstream picture(plan.svg_path, std::ios::binary | std::ios::trunc);
    if (!picture) {
        err << "kestra-sim: cannot write " << plan.svg_path << ": " << std::strerror(errno) << '\n';
        return 1;
    }
    const int code = run_plan(plan, program, out, &picture);
    picture.close();
    if (!picture) {
        err << "kestra-sim: cannot write " << plan.svg_path << '\n';
        return 1;
    }
    return code;
}

} // namespace pc::sim
