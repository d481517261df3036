// The simulated PC's speed: the real program run for a virtual hour at its
// lock screen, idle and with the alarm sounding, and the processor time
// each takes. Every test runs the program on the simulated PC, so this is
// what keeps `make test` fast. Prints one line a figure; exits 1 on a miss.
//
// The verdict is on the fastest of many runs: a machine's load only ever
// adds to a run's time (other processes take its caches and its core), so
// the fastest run is the one nearest to what the code itself costs, and
// the same build gives the same verdict on a busy machine as on a quiet one.
#include "bench/figures.hpp"
#include "lock/program.hpp"
#include "pc/sim/simulated_pc.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

using namespace pc::sim;
using namespace bench;

namespace {

constexpr double virtual_hour_seconds = 3600;
constexpr double guard_seconds = 0.05;
constexpr int runs = 15;

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Runs {
    std::vector<double> wall_seconds; // a virtual hour each
    std::vector<double> cpu_seconds;
    std::size_t tones = 0;
};

// Password "a", and four keys at the lock screen when the alarm is to
// sound. The wall time counts what a loaded machine takes from the run as
// well, and is printed only; the guard is held to the processor time the
// run itself took.
Runs virtual_hours(bool sounding) {
    Config config;
    config.command_tail = "a";
    if (sounding) {
        for (int i = 0; i < 4; ++i) {
            config.keys.push_back({cycles_from_seconds(4 + 0.1 * i), {'x', 0x2D}});
        }
    }
    // The title screen takes the first 3 s; the hour is at the lock screen.
    const Cycles until = cycles_from_seconds(4 + virtual_hour_seconds);
    const double hours = seconds_from_cycles(until) / virtual_hour_seconds;
    Runs result;
    for (int run = 0; run < runs; ++run) {
        SimulatedPc machine(config);
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = thread_cpu_seconds();
        machine.run([](pc::Machine& m) { run_kestra(m); }, until);
        result.cpu_seconds.push_back((thread_cpu_seconds() - cpu_start) / hours);
        result.wall_seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
            hours);
        result.tones = machine.tones().size();
    }
    return result;
}

} // namespace

int main() {
    Figures figures;
    for (const bool sounding : {false, true}) {
        const Runs hours = virtual_hours(sounding);
        const bool alarm_heard = !sounding || hours.tones > 6000;
        const double fastest = percentile(hours.cpu_seconds, 0);
        figures.add({std::string("simulated PC, processor time per virtual hour, ") +
                         (sounding ? "alarm sounding" : "idle at the lock screen"),
                     format("%.4f s", fastest) + " (fastest of " + std::to_string(runs) +
                         "; median " + format("%.4f s", median(hours.cpu_seconds)) +
                         ", wall time " + format("%.4f s", median(hours.wall_seconds)) + "; " +
                         std::to_string(hours.tones) + " tones)",
                     format("<= %.2f s, the fastest run", guard_seconds),
                     alarm_heard && fastest <= guard_seconds});
    }
    return figures.exit_code();
}
