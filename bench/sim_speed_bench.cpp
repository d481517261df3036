// The simulated PC's speed: the real program run for a virtual hour at its
// lock screen, idle and with the alarm sounding, and the wall time each
// takes. Every test runs the program on the simulated PC, so this is what
// keeps `make test` fast. Prints one line a figure; exits 1 on a miss.
#include "bench/figures.hpp"
#include "pc/sim/simulated_pc.hpp"
#include "program.hpp"

#include <chrono>
#include <cstdio>

using namespace pc::sim;
using namespace bench;

namespace {

constexpr double virtual_hour_seconds = 3600;
constexpr double guard_seconds = 0.05;
constexpr int runs = 5;

// Wall seconds a virtual hour, the median of the runs: password "a", and
// four keys at the lock screen when the alarm is to sound.
std::vector<double> seconds_per_virtual_hour(bool sounding, std::size_t& tones) {
    Config config;
    config.command_tail = "a";
    if (sounding) {
        for (int i = 0; i < 4; ++i) {
            config.keys.push_back({cycles_from_seconds(4 + 0.1 * i), {'x', 0x2D}});
        }
    }
    // The title screen takes the first 3 s; the hour is at the lock screen.
    const Cycles until = cycles_from_seconds(4 + virtual_hour_seconds);
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        SimulatedPc machine(config);
        const auto start = std::chrono::steady_clock::now();
        machine.run([](pc::Machine& m) { run_kestra(m); }, until);
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() *
            virtual_hour_seconds / seconds_from_cycles(until));
        tones = machine.tones().size();
    }
    return seconds;
}

} // namespace

int main() {
    Figures figures;
    for (const bool sounding : {false, true}) {
        std::size_t tones = 0;
        const std::vector<double> seconds = seconds_per_virtual_hour(sounding, tones);
        const bool alarm_heard = !sounding || tones > 6000;
        figures.add({std::string("simulated PC, wall time per virtual hour, ") +
                         (sounding ? "alarm sounding" : "idle at the lock screen"),
                     format("%.4f s", median(seconds)) + " (median of " + std::to_string(runs) +
                         ", fastest " + format("%.4f s", percentile(seconds, 0)) + ", " +
                         std::to_string(tones) + " tones)",
                     format("<= %.2f s", guard_seconds),
                     alarm_heard && median(seconds) <= guard_seconds});
    }
    return figures.exit_code();
}
