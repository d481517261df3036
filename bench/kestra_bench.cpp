// kestra as a user meets it, on a pseudo-terminal read back through a
// terminal emulator: how soon the title screen stands, how soon a key shows
// at the lock screen (and while the alarm sounds), how many bytes a redraw
// and a key-count update write, the CPU and the wake-ups of all its threads
// idle and sounding, each beside the floor program measured over the same
// seconds, and its peak memory. Prints one line a figure; exits 1 when a
// goal is missed.
//
// Where the machine has no default sound device (as on CI), kestra's ALSA
// speaker plays to ALSA's null device, so the speaker's own work is still
// measured.
#include "bench/figures.hpp"
#include "bench/process_counters.hpp"
#include "bench/sound_device.hpp"
#include "pc/host/speaker/speaker.hpp"
#include "pc/host/speaker/thread.hpp"
#include "tests/support/program_texts.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/temporary_directory.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

using namespace kestra::testing;
using namespace bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kestra_binary = KESTRA_BINARY;
constexpr const char* floor_program = FLOOR_PROGRAM;
// Many short windows rather than a few long ones: the verdict is the
// median window, which a burst of load beside the benchmark moves little.
constexpr int measured_windows = 15;
constexpr auto window_length = 2s;

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// The key-count line as it shows after `count` keys.
std::string count_line(int count) {
    return "Keys pressed while you were gone :  " + std::to_string(count) + " ";
}

// The floor program, three times over on terminals of their own (one
// process's cost swings by a tenth or more with where the scheduler puts
// it, so the floor is their median), and a bare sleeper for reference.
class Floors {
public:
    Floors() {
        for (int i = 0; i < 3; ++i) {
            m_floors.push_back(
                std::make_unique<PtySession>(SessionOptions{{floor_program}, 25, 80, {}}));
        }
        char* argv[] = {const_cast<char*>(floor_program), const_cast<char*>("--sleep-only"),
                        nullptr};
        if (posix_spawn(&m_sleeper, floor_program, nullptr, nullptr, argv, environ) != 0) {
            m_sleeper = -1;
        }
    }
    ~Floors() {
        if (m_sleeper > 0) {
            kill(m_sleeper, SIGKILL);
            waitpid(m_sleeper, nullptr, 0);
        }
    }
    Floors(const Floors&) = delete;
    Floors& operator=(const Floors&) = delete;

    std::vector<ProcessCounters> read() const {
        std::vector<ProcessCounters> counters;
        for (const auto& floor : m_floors) {
            counters.push_back(read_counters(floor->pid()));
        }
        counters.push_back(read_counters(m_sleeper));
        return counters;
    }

private:
    std::vector<std::unique_ptr<PtySession>> m_floors;
    pid_t m_sleeper = -1;
};

struct Kestra {
    const SoundDevice& sound;
    SessionOptions with(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), kestra_binary);
        return SessionOptions{std::move(arguments), 25, 80, sound.environment()};
    }
};

// From the start to the title line standing on the screen.
std::vector<double> start_to_title_ms(const Kestra& run) {
    std::vector<double> times;
    for (int start = 0; start < 10; ++start) {
        const auto started_at = Clock::now();
        PtySession session(run.with({"secret"}));
        if (session.wait_until([&] { return session.screen().shows(title); }, 5s)) {
            times.push_back(milliseconds(Clock::now() - started_at));
        }
    }
    return times;
}

struct LockScreenKeys {
    std::vector<double> latencies_ms;
    std::vector<double> page_faults;
    std::vector<double> update_bytes;
    double redraw_bytes = -1;
};

// Keys typed at the lock screen one at a time, from each key written to
// its count standing on the screen; the password is long enough that the
// alarm never starts. Keys before `first_measured` are typed but not
// measured. The first session then waits for the next redraw, with the
// count line on the screen.
LockScreenKeys lock_screen_keys(const SessionOptions& options, int rounds = 4,
                                int first_measured = 1) {
    LockScreenKeys result;
    for (int round = 0; round < rounds; ++round) {
        PtySession session(options);
        if (!session.wait_until([&] { return session.screen().shows(notice); }, 15s)) {
            continue;
        }
        session.settle(300ms);
        // Ten keys a password character and one more start the alarm.
        for (int count = 1; count <= 28; ++count) {
            const std::size_t before = session.transcript().size();
            const double faults_before = minor_faults(session.pid());
            const auto typed_at = Clock::now();
            session.type("x");
            const std::string line = count_line(count);
            if (!session.wait_until([&] { return session.screen().shows(line); }, 2s)) {
                break;
            }
            if (count < first_measured) {
                continue;
            }
            result.latencies_ms.push_back(milliseconds(Clock::now() - typed_at));
            session.settle(3ms);
            result.page_faults.push_back(minor_faults(session.pid()) - faults_before);
            result.update_bytes.push_back(
                static_cast<double>(session.transcript().size() - before));
        }
        if (round == 0) {
            const int backdrop = session.screen().cell(0, 0).background;
            const std::size_t before = session.transcript().size();
            if (session.wait_until(
                    [&] { return session.screen().cell(0, 0).background != backdrop; }, 12s)) {
                session.settle(300ms);
                result.redraw_bytes = static_cast<double>(session.transcript().size() - before);
            }
        }
    }
    return result;
}

struct StoredPasswordKeys {
    std::vector<double> latencies_ms;
    std::vector<double> page_faults;
};

// As lock_screen_keys, locked with a stored password of ten characters:
// from the tenth key on, every key is hashed with the newest nine before it
// shows, and only those keys are measured.
StoredPasswordKeys stored_password_keys(const Kestra& run) {
    StoredPasswordKeys result;
    const TemporaryDirectory home;
    SessionOptions setting = run.with({"--set-password"});
    const std::string config_home = "XDG_CONFIG_HOME=" + (home.path() / "config").string();
    setting.environment.push_back(config_home);
    {
        PtySession session(setting);
        if (!session.wait_for_text("Enter password     : ", 10s)) {
            return result;
        }
        session.type("abcdefghij\r");
        if (!session.wait_for_text("Re-enter to verify : ", 10s)) {
            return result;
        }
        session.type("abcdefghij\r");
        const auto end = session.wait_for_end(10s);
        if (!end || end->exit_code != 0) {
            return result;
        }
    }
    SessionOptions locking = run.with({"--stored"});
    locking.environment.push_back(config_home);
    LockScreenKeys keys = lock_screen_keys(locking, 6, 10);
    result.latencies_ms = std::move(keys.latencies_ms);
    result.page_faults = std::move(keys.page_faults);
    return result;
}

// While the alarm sounds, a key shows when the watch loop comes round to
// it: after the pass in hand, up to three tones of 0.55 s.
std::vector<double> alarm_keys_ms(const Kestra& run) {
    std::vector<double> latencies;
    PtySession session(run.with({"a"}));
    if (!session.wait_until([&] { return session.screen().shows(notice); }, 15s)) {
        return latencies;
    }
    session.type("xxxx");
    if (!session.wait_until([&] { return session.screen().shows(warning); }, 5s)) {
        return latencies;
    }
    std::minstd_rand random(14);
    // Typed at a moment that falls anywhere in a pass, as a passer-by's
    // key does.
    std::uniform_int_distribution<int> pause_ms(0, 1650);
    for (int count = 5; count < 5 + 14; ++count) {
        session.settle(std::chrono::milliseconds(pause_ms(random)));
        const auto typed_at = Clock::now();
        session.type("x");
        const std::string line = count_line(count);
        if (!session.wait_until([&] { return session.screen().shows(line); }, 5s)) {
            break;
        }
        latencies.push_back(milliseconds(Clock::now() - typed_at));
    }
    return latencies;
}

struct SideBySide {
    std::vector<double> cpu_percent;
    std::vector<double> wake_ups;
    std::vector<double> cpu_ratio;
    std::vector<double> wake_up_ratio;
    std::vector<double> floor_cpu_percent;
    std::vector<double> floor_wake_ups;
    std::vector<double> sleeper_cpu_percent;
};

// Each kestra and the floor programs over the same windows of time: the
// median kestra beside the median floor.
void measure_beside_floor(const std::vector<std::unique_ptr<PtySession>>& sessions,
                          const Floors& floors, SideBySide& into) {
    const auto read_all = [&] {
        std::vector<ProcessCounters> counters;
        for (const auto& session : sessions) {
            counters.push_back(read_counters(session->pid()));
        }
        return counters;
    };
    const auto medians = [](const std::vector<ProcessCounters>& before,
                            const std::vector<ProcessCounters>& after, std::size_t count) {
        std::vector<double> cpu;
        std::vector<double> wakes;
        for (std::size_t i = 0; i < count; ++i) {
            const ProcessRates rates = rates_between(before[i], after[i]);
            cpu.push_back(rates.cpu_percent);
            wakes.push_back(rates.wake_ups_per_second);
        }
        return ProcessRates{median(cpu), median(wakes)};
    };
    for (int window = 0; window < measured_windows; ++window) {
        const std::vector<ProcessCounters> kestra_before = read_all();
        const std::vector<ProcessCounters> floors_before = floors.read();
        sessions.front()->settle(window_length);
        for (const auto& session : sessions) {
            session->settle(0ms);
        }
        const ProcessRates kestras = medians(kestra_before, read_all(), sessions.size());
        const std::vector<ProcessCounters> floors_after = floors.read();
        const ProcessRates floor = medians(floors_before, floors_after, floors_after.size() - 1);
        into.cpu_percent.push_back(kestras.cpu_percent);
        into.wake_ups.push_back(kestras.wake_ups_per_second);
        into.floor_cpu_percent.push_back(floor.cpu_percent);
        into.floor_wake_ups.push_back(floor.wake_ups_per_second);
        into.sleeper_cpu_percent.push_back(
            rates_between(floors_before.back(), floors_after.back()).cpu_percent);
        into.cpu_ratio.push_back(floor.cpu_percent > 0 ? kestras.cpu_percent / floor.cpu_percent
                                                       : 0);
        into.wake_up_ratio.push_back(floor.wake_ups_per_second > 0
                                         ? kestras.wake_ups_per_second / floor.wake_ups_per_second
                                         : 0);
    }
}

struct Costs {
    SideBySide idle;
    SideBySide sounding;
    long peak_resident_kb = 0;
};

// Idle, three kestras at once, so that where the scheduler happens to put
// one weighs no more than it does for the floor; sounding, one.
Costs costs_beside_floor(const Kestra& run, const Floors& floor) {
    Costs costs;
    {
        std::vector<std::unique_ptr<PtySession>> sessions;
        for (int i = 0; i < 3; ++i) {
            sessions.push_back(std::make_unique<PtySession>(run.with({"secret"})));
        }
        bool locked = true;
        for (const auto& session : sessions) {
            locked =
                locked && session->wait_until([&] { return session->screen().shows(notice); }, 15s);
        }
        if (locked) {
            sessions.front()->settle(1s);
            measure_beside_floor(sessions, floor, costs.idle);
            sessions.front()->type("secret");
            if (const auto end = sessions.front()->wait_for_end(10s)) {
                costs.peak_resident_kb = end->peak_resident_kb;
            }
        }
    }
    std::vector<std::unique_ptr<PtySession>> sounding;
    sounding.push_back(std::make_unique<PtySession>(run.with({"a"})));
    PtySession& session = *sounding.front();
    if (session.wait_until([&] { return session.screen().shows(notice); }, 15s)) {
        session.type("xxxx");
        if (session.wait_until([&] { return session.screen().shows(warning); }, 5s)) {
            session.settle(1s);
            measure_beside_floor(sounding, floor, costs.sounding);
        }
    }
    return costs;
}

std::string windows_note(const std::vector<double>& values, const char* pattern) {
    if (values.empty()) {
        return "";
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return " (" + format(pattern, *low) + " to " + format(pattern, *high) + " over " +
           std::to_string(values.size()) + " windows of " +
           std::to_string(std::chrono::seconds(window_length).count()) + " s)";
}

void add_cost_figures(Figures& figures, const char* state, const SideBySide& side,
                      const std::string& cpu_goal, bool cpu_met, const std::string& wake_goal,
                      bool wake_met) {
    const bool measured = !side.cpu_percent.empty();
    figures.add({std::string("CPU, ") + state,
                 format("%.3f %% of a core", median(side.cpu_percent)) + ", " +
                     format("%.3f", median(side.cpu_ratio)) + " x the floor's " +
                     format("%.3f %%", median(side.floor_cpu_percent)) + ", " +
                     format("%.2f", median(side.cpu_percent) / median(side.sleeper_cpu_percent)) +
                     " x a bare sleeper's" + windows_note(side.cpu_ratio, "%.2f x"),
                 cpu_goal, measured && cpu_met});
    figures.add({std::string("wake-ups, ") + state,
                 format("%.1f a second", median(side.wake_ups)) + ", " +
                     format("%.2f", median(side.wake_up_ratio)) + " x the floor's " +
                     format("%.1f", median(side.floor_wake_ups)) +
                     windows_note(side.wake_ups, "%.1f"),
                 wake_goal, measured && wake_met});
}

} // namespace

int main() {
    std::printf("kestra benchmarks (%s)\n", kestra_binary);
    SoundDevice sound;
    std::printf("sound through %s\n\n", sound.name().c_str());
    std::fflush(stdout);
    const Kestra run{sound};
    const Floors floor;
    Figures figures;

    const std::vector<double> starts = start_to_title_ms(run);
    figures.add({"start to the title screen complete, median",
                 format("%.2f ms", median(starts)) + " (" + std::to_string(starts.size()) +
                     " starts, slowest " + format("%.2f ms", percentile(starts, 1)) + ")",
                 "<= 20 ms", starts.size() == 10 && median(starts) <= 20});

    const LockScreenKeys keys = lock_screen_keys(run.with({"abcdefghij"}));
    const std::string key_count = " (" + std::to_string(keys.latencies_ms.size()) + " keys)";
    figures.add({"key to screen at the lock screen, median",
                 format("%.3f ms", median(keys.latencies_ms)) + key_count, "<= 2 ms",
                 keys.latencies_ms.size() >= 100 && median(keys.latencies_ms) <= 2});
    figures.add({"key to screen at the lock screen, 99th percentile",
                 format("%.3f ms", percentile(keys.latencies_ms, 0.99)) + key_count, "<= 10 ms",
                 keys.latencies_ms.size() >= 100 && percentile(keys.latencies_ms, 0.99) <= 10});
    figures.add({"bytes per key-count update, median",
                 format("%.0f", median(keys.update_bytes)) + " (largest " +
                     format("%.0f", percentile(keys.update_bytes, 1)) + ")",
                 "<= 40", !keys.update_bytes.empty() && median(keys.update_bytes) <= 40});
    figures.add({"bytes per redraw, with the count line on the screen",
                 format("%.0f", keys.redraw_bytes), "<= 300",
                 keys.redraw_bytes > 0 && keys.redraw_bytes <= 300});

    const StoredPasswordKeys stored = stored_password_keys(run);
    const std::string stored_count = " (" + std::to_string(stored.latencies_ms.size()) + " keys)";
    figures.add({"key to screen at the lock screen with a stored password, median",
                 format("%.3f ms", median(stored.latencies_ms)) + stored_count, "<= 20 ms",
                 stored.latencies_ms.size() >= 100 && median(stored.latencies_ms) <= 20});
    figures.add(
        {"key to screen at the lock screen with a stored password, 99th percentile",
         format("%.3f ms", percentile(stored.latencies_ms, 0.99)) + stored_count, "<= 100 ms",
         stored.latencies_ms.size() >= 100 && percentile(stored.latencies_ms, 0.99) <= 100});
    // yescrypt's working area is 1,030 pages, mapped once for the lock's
    // life: a key that faults it in again shows here as a thousand.
    figures.add({"page faults per key at the lock screen with a stored password, median",
                 format("%.0f", median(stored.page_faults)) + stored_count,
                 "<= 8, yescrypt's area faulted in once, not at each key",
                 stored.page_faults.size() >= 100 && median(stored.page_faults) <= 8});

    const std::vector<double> alarm_keys = alarm_keys_ms(run);
    const std::string alarm_count = " (" + std::to_string(alarm_keys.size()) + " keys)";
    figures.add({"key to screen while the alarm sounds, median",
                 format("%.0f ms", median(alarm_keys)) + alarm_count,
                 "<= 1000 ms, half a pass of the watch loop and a tick",
                 alarm_keys.size() >= 12 && median(alarm_keys) <= 1000});
    figures.add({"key to screen while the alarm sounds, slowest",
                 format("%.0f ms", percentile(alarm_keys, 1)) + alarm_count,
                 "<= 1750 ms, one pass of the watch loop (1648 ms) and a tick",
                 alarm_keys.size() >= 12 && percentile(alarm_keys, 1) <= 1750});

    const Costs costs = costs_beside_floor(run, floor);
    // Left for a night, the lock should cost what any program waiting for
    // the clock and a key costs, within half again: a margin over what the
    // median window measures on quiet and busy machines alike
    // (docs/benchmarks.md has the spread).
    add_cost_figures(figures, "idle at the lock screen", costs.idle, "<= 1.5 x the floor",
                     median(costs.idle.cpu_ratio) <= 1.5, "<= 1.1 x the floor",
                     median(costs.idle.wake_up_ratio) <= 1.1);
    add_cost_figures(figures, "while the alarm sounds", costs.sounding, "<= 0.5 % of a core",
                     median(costs.sounding.cpu_percent) <= 0.5, "<= 60 a second",
                     median(costs.sounding.wake_ups) <= 60);

    const double resident_mb = static_cast<double>(costs.peak_resident_kb) / 1024;
    figures.add({"peak resident memory", format("%.2f MB", resident_mb), "<= 8 MB",
                 costs.peak_resident_kb > 0 && resident_mb <= 8});
    return figures.exit_code();
}
