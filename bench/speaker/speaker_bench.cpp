// speaker_bench: the CPU the speaker takes while the alarm sounds.
//
// First the speaker alone: the real program runs on the simulated PC until
// its alarm has played for the measured span; its tone player's changes
// are handed to the ALSA speaker in real time, each at its own time, from a
// thread that does nothing else. The process's CPU time over the span, less
// that thread's, is the speaker's.
//
// Then, where the kestra program is built, the whole of it: kestra on a
// pseudo-terminal, four strange keys at its lock screen, and the CPU all
// its threads take over the span while the alarm sounds.
//
// The machine's default PCM is used when it opens; otherwise (no sound
// card, as on CI) a private ALSA configuration sends the samples to ALSA's
// null device, which leaves the speaker's own work to be measured.
//
//   speaker_bench [SECONDS]     (default 30)
#include "pc/host/speaker/speaker.hpp"
#include "pc/host/speaker/thread.hpp"
#include "pc/sim/front_door.hpp"
#include "pc/sim/simulated_pc.hpp"
#include "program.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

constexpr double goal_percent = 2.0;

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
    const auto parsed = pc::sim::parse_command_line({"--tail", "a", "--keys", "4:xxxx"});
    pc::sim::SimulatedPc machine(parsed.plan->config);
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

void report(const char* what, double cpu_seconds, Seconds span) {
    const double percent = 100.0 * cpu_seconds / span.count();
    std::printf("  %-16s %.3f s CPU = %.2f %% of one core (goal: at most %.0f %%) %s\n", what,
                cpu_seconds, percent, goal_percent, percent <= goal_percent ? "met" : "MISSED");
}

#ifdef KESTRA_PROGRAM
// User and system time of every thread of a process, from /proc.
double process_cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which ends at the last ')': state is
    // the 3rd field, utime the 14th and stime the 15th.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number >= 14) {
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Reads what kestra writes, so that it never waits on its terminal.
void drain(int controller, std::chrono::steady_clock::time_point until) {
    char buffer[4096];
    while (std::chrono::steady_clock::now() < until) {
        pollfd readable{controller, POLLIN, 0};
        if (poll(&readable, 1, 20) > 0 && read(controller, buffer, sizeof buffer) <= 0) {
            return;
        }
    }
}

// kestra with the password "a", four keys at its lock screen, and the CPU
// it takes over `span` of the alarm that follows. -1 when it cannot run.
double kestra_alarm_cpu_seconds(Seconds span) {
    char program[] = KESTRA_PROGRAM;
    char password[] = "a";
    char* argv[] = {program, password, nullptr};
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int controller = -1;
    const pid_t child = forkpty(&controller, nullptr, nullptr, &size);
    if (child == 0) {
        setenv("KESTRA_SPEAKER", "alsa", 1);
        execv(program, argv);
        _exit(127);
    }
    if (child < 0) {
        return -1;
    }
    const auto start = std::chrono::steady_clock::now();
    drain(controller, start + 4s); // the title screen
    if (write(controller, "xxxx", 4) != 4) {
        return -1;
    }
    drain(controller, start + 5s);
    const double before = process_cpu_seconds(child);
    drain(controller, start + 5s + std::chrono::duration_cast<std::chrono::milliseconds>(span));
    const double cpu = process_cpu_seconds(child) - before;
    kill(child, SIGTERM);
    drain(controller, std::chrono::steady_clock::now() + 1s);
    int status = 0;
    waitpid(child, &status, 0);
    close(controller);
    return cpu;
}
#endif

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

    std::string device = "the default PCM";
    auto speaker = open_alsa();
    std::filesystem::path configuration;
    if (std::string(speaker->name()) != "alsa") {
        speaker.reset();
        configuration = std::filesystem::temp_directory_path() /
                        ("kestra-speaker-bench-" + std::to_string(getpid()) + ".conf");
        std::ofstream(configuration) << "pcm.!default { type null }\n";
        setenv("ALSA_CONFIG_PATH", configuration.c_str(), 1);
        device = "ALSA's null device (no default PCM here)";
        speaker = open_alsa();
    }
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

    std::printf("speaker: alarm for %.1f s through ALSA, %s\n", span.count(), device.c_str());
    report("speaker thread", process_cpu - feeder_cpu, span);
    std::printf("  %-16s %.3f s CPU\n", "feeding thread", feeder_cpu);
#ifdef KESTRA_PROGRAM
    const double kestra_cpu = kestra_alarm_cpu_seconds(span);
    if (kestra_cpu < 0) {
        std::printf("  kestra could not be run\n");
    } else {
        report("kestra, in all", kestra_cpu, span);
    }
#endif
    if (!configuration.empty()) {
        unsetenv("ALSA_CONFIG_PATH");
        std::filesystem::remove(configuration);
    }
    return 0;
}
