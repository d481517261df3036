// The whole program on the simulated PC: 80 lock-screen draws with the
// alarm sounding all the while, about 16 minutes of virtual time. The goal is
// well under a second of real time a run.
#include "pc/sim/simulated_pc.hpp"
#include "program.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace pc::sim;

void BM_EightyDrawsWithTheAlarm(benchmark::State& state) {
    Config config;
    config.command_tail.push_back('a');
    for (int i = 0; i < 5; ++i) {
        config.keys.push_back({cycles_from_seconds(4 + 0.1 * i), {'#', 0x04}});
    }
    // 80 draws 10.05 s apart, each held back up to one alarm pass.
    const Cycles until = cycles_from_seconds(3 + 80 * (10.05 + 1.65));
    std::size_t tones = 0;
    for (auto _ : state) {
        SimulatedPc machine(config);
        const RunResult result = machine.run([](pc::Machine& m) { run_kestra(m); }, until);
        benchmark::DoNotOptimize(result);
        tones = machine.tones().size();
    }
    state.counters["virtual_s"] = seconds_from_cycles(until);
    state.counters["tones"] = static_cast<double>(tones);
}
BENCHMARK(BM_EightyDrawsWithTheAlarm)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
