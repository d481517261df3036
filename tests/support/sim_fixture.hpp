// Runs console code and the lock program on a fresh simulated PC.
//
// A test builds a Config with only what it needs, then runs either a body of
// console calls (after the start sequence has set up the console, as the
// lock program's first step would find it) or the real program, and reads
// the recorded screen, tones and end.
#pragma once

#include "console/console.hpp"
#include "lock/program.hpp"
#include "pc/sim/key_script.hpp"
#include "pc/sim/simulated_pc.hpp"

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestra::testing {

using pc::sim::Config;
using pc::sim::Cycles;
using pc::sim::Outcome;
using pc::sim::RunResult;
using pc::sim::Screen;
using pc::sim::SimulatedPc;

using console::operator""_text;

inline Config adapter_config(pc::sim::Adapter adapter) {
    Config config;
    config.adapter = adapter;
    return config;
}

inline Cycles at_seconds(double seconds) {
    return pc::sim::cycles_from_seconds(seconds);
}
inline double in_seconds(Cycles cycles) {
    return pc::sim::seconds_from_cycles(cycles);
}

inline std::function<void()>& console_body() {
    static std::function<void()> body;
    return body;
}

// The body runs as the main sequence; when it returns, the program ends.
inline RunResult run_console(SimulatedPc& machine, std::function<void()> body,
                             double until_seconds = 3600) {
    console_body() = std::move(body);
    return machine.run(
        [](pc::Machine& m) {
            console::run_program(m, [] {
                console_body()();
                console::end_program();
            });
        },
        at_seconds(until_seconds));
}

inline RunResult run_kestra_program(SimulatedPc& machine, double until_seconds) {
    return machine.run([](pc::Machine& m) { run_kestra(m); }, at_seconds(until_seconds));
}

// Keys as kestra-sim's --keys takes them, typed from `from_seconds` one
// every `spacing_seconds`.
inline void type_keys(Config& config, double from_seconds, std::string_view script,
                      double spacing_seconds = 0.1) {
    const auto parsed = pc::sim::parse_key_script(script);
    if (!parsed.error.empty()) {
        throw std::invalid_argument(parsed.error);
    }
    for (std::size_t i = 0; i < parsed.keys.size(); ++i) {
        config.keys.push_back(
            {at_seconds(from_seconds + spacing_seconds * static_cast<double>(i)), parsed.keys[i]});
    }
}

// Row r (from 1) as its characters, trailing blanks dropped.
inline std::string row(const Screen& screen, int r) {
    std::string text = screen.row_text(r - 1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) {
        text.pop_back();
    }
    return text;
}

inline std::uint8_t attribute(const Screen& screen, int r, int c) {
    return screen.at(r - 1, c - 1).attribute;
}

// Every cell of row r (from 1) has this attribute.
inline bool row_attribute_is(const Screen& screen, int r, std::uint8_t expected) {
    for (int c = 1; c <= screen.columns; ++c) {
        if (attribute(screen, r, c) != expected) {
            return false;
        }
    }
    return true;
}

// The first row (from 1) whose text starts with `prefix`, or 0.
inline int row_starting_with(const Screen& screen, std::string_view prefix) {
    for (int r = 1; r <= 25; ++r) {
        if (screen.row_text(r - 1).starts_with(prefix)) {
            return r;
        }
    }
    return 0;
}

} // namespace kestra::testing
