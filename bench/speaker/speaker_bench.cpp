// speaker_bench: the CPU the speaker alone takes while the alarm sounds.
//
// The real program runs on the simulated PC until its alarm has played for
// the measured span; its tone player's changes are handed to the ALSA
// speaker in real time, each at its own time, from a thread that does
// nothing else. The process's CPU time over the span, less that thread's,
// is the speaker's. (kestra_bench measures the whole of kestra.)
//
// The machine's default PCM is used when it opens; otherwise (no sound
// card, as on CI) a private ALSA configuration sends the samples to ALSA's
// null device, which leaves the speaker's own work to be measured.
//
//   speaker_bench [SECONDS]     (default 30)
#include "bench/figures.hpp"
#include "bench/sound_device.hpp"
#include "kestra_sim_command.hpp"
#include "lock/program.hpp"
#include "pc/host/speaker/speaker.hpp"
#include "pc/host/speaker/thread.hpp"
#include "pc/sim/simulated_pc.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

constexpr double goal_percent = 0.3;

struct Change {
    Seconds offset;
    bool sounding;
    std::uint32_t divisor;
};

Seconds seconds_at(pc::sim::Cycles cycles) {
    return Seconds(pc::sim::seconds_from_cycles(cycles));
}

// The alarm as the tone player sounds it: the password "a", four keys at
// the lock screen, and nothing more until `span` of alarm has played.
std::vector<Change> alarm_changes(Seconds span) {
    const auto parsed = kestra_sim::parse_command_line({"--tail", "a", "--keys", "4:xxxx"});
    pc::sim::SimulatedPc machine(parsed.request.plan.config);
    machine.run([](pc::Machine& m) { run_kestra(m); },
                pc::sim::cycles_from_seconds(6 + span.count()));
    const auto stretches = machine.tones();
    std::vector<Change> changes;
    if (stretches.empty()) {
        return changes;
    }
    const Seconds start = seconds_at(stretches.front().start);
    for (const auto& stretch : stretches) {
        if (seconds_at(stretch.start) - start >= span) {
            break;
        }
        changes.push_back({seconds_at(stretch.start) - start, true, stretch.divisor});
    }
    changes.push_back({span, false, 0});
    return changes;
}

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](timeval t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::unique_ptr<pc::host::Speaker> open_alsa() {
    auto speaker = pc::host::open_speaker({-1, "alsa", nullptr});
    dynamic_cast<pc::host::ThreadedSpeaker&>(*speaker).wait_until_settled(5s);
    return speaker;
}

} // namespace

int main(int argc, char** argv) {
    const Seconds span(argc > 1 ? std::atof(argv[1]) : 30.0);
    const auto changes = alarm_changes(span);
    if (changes.size() < 4) {
        std::fprintf(stderr, "speaker_bench: the simulated program sounded no alarm\n");
        return 1;
    }

    const bench::SoundDevice sound;
    if (!sound.configuration().empty()) {
        setenv("ALSA_CONFIG_PATH", sound.configuration().c_str(), 1);
    }
    const std::string& device = sound.name();
    auto speaker = open_alsa();
    if (std::string(speaker->name()) != "alsa") {
        std::fprintf(stderr, "speaker_bench: no ALSA device could be opened\n");
        return 1;
    }

    double feeder_cpu = 0;
    const double process_before = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now() + 50ms;
    std::thread feeder([&] {
        const double before = thread_cpu_seconds();
        for (const auto& change : changes) {
            const auto at =
                start + std::chrono::duration_cast<std::chrono::nanoseconds>(change.offset);
            std::this_thread::sleep_until(at);
            speaker->change({at, change.sounding, change.divisor});
        }
        feeder_cpu = thread_cpu_seconds() - before;
    });
    feeder.join();
    const double process_cpu = process_cpu_seconds() - process_before;
    speaker.reset();

    const double percent = 100.0 * (process_cpu - feeder_cpu) / span.count();
    bench::Figures figures;
    figures.add({"CPU of the speaker alone, alarm through ALSA",
                 bench::format("%.3f %% of a core", percent) + " (" +
                     bench::format("%.0f s", span.count()) + " of the alarm, " + device + ")",
                 bench::format("<= %.1f %% of a core", goal_percent), percent <= goal_percent});
    return figures.exit_code();
}
