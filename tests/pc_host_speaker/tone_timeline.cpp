/*
 * Turns tones from a simulated run into timed changes and plays them to a speaker in real time.
 * program_tones yields stretches in cycles, changes_from makes them on and off changes in
 * nanoseconds, with_silences_shortened can cut the waiting, and feed sleeps its way through the
 * result.
 */
#include "tone_timeline.hpp"

#include "kestra_sim_command.hpp"
#include "lock/program.hpp"

#include <algorithm>
#include <random>
#include <stdexcept>
#include <thread>

namespace kestra::testing {

// Whole seconds are split off first so that only a remainder below one second is multiplied by a
// billion, which keeps long runs from overflowing. The fraction is rounded down.
std::chrono::nanoseconds nanoseconds_from_cycles(pc::sim::Cycles cycles) {
    const auto whole = cycles / pc::sim::cycles_per_second;
    const auto rest = cycles % pc::sim::cycles_per_second;
    return std::chrono::seconds(whole) +
           std::chrono::nanoseconds(rest * 1'000'000'000 / pc::sim::cycles_per_second);
}

std::vector<TimedChange> changes_from(const std::vector<pc::sim::ToneStretch>& stretches) {
    std::vector<TimedChange> changes;
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        const auto& stretch = stretches[i];
        changes.push_back({nanoseconds_from_cycles(stretch.start), true, stretch.divisor});
        // Stretches 0 to 100 and 100 to 200 give on, on, off; were the second to start at 150, an
        // off at 100 would come between. The last stretch always gets its off.
        const bool followed = i + 1 < stretches.size() && stretches[i + 1].start == stretch.end;
        if (!followed) {
            changes.push_back({nanoseconds_from_cycles(stretch.end), false, 0});
        }
    }
    return changes;
}

std::vector<TimedChange> with_silences_shortened(const std::vector<TimedChange>& changes,
                                                 std::chrono::nanoseconds longest_silence,
                                                 std::chrono::nanoseconds lead) {
    std::vector<TimedChange> shortened;
    // Running total of time cut so far, taken from every later offset. With on at 10 s, off at 11
    // s, on at 16 s, a lead of 1 s and a longest silence of 2 s, it goes from 9 s to 12 s, and the
    // changes land at 1, 2 and 4 s.
    std::chrono::nanoseconds removed{0};
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (i == 0) {
            removed = changes[0].offset - lead;
        } else if (!changes[i - 1].sounding) {
            const auto silence = changes[i].offset - changes[i - 1].offset;
            if (silence > longest_silence) {
                removed += silence - longest_silence;
            }
        }
        TimedChange change = changes[i];
        change.offset -= removed;
        shortened.push_back(change);
    }
    return shortened;
}

std::vector<pc::sim::ToneStretch> program_tones(const std::vector<std::string>& key_scripts,
                                                const std::string& command_tail,
                                                double until_seconds) {
    // The keys are scripted as kestra-sim takes them.
    std::vector<std::string> arguments{"--tail", command_tail};
    for (const auto& script : key_scripts) {
        arguments.insert(arguments.end(), {"--keys", script});
    }
    const auto parsed = kestra_sim::parse_command_line(arguments);
    if (parsed.action != kestra_sim::Action::run) {
        throw std::invalid_argument(parsed.errors.empty() ? "not a run" : parsed.errors[0]);
    }
    pc::sim::SimulatedPc machine(parsed.request.plan.config);
    machine.run([](pc::Machine& m) { run_kestra(m); }, pc::sim::cycles_from_seconds(until_seconds));
    return machine.tones();
}

std::chrono::microseconds feed(pc::host::Speaker& speaker, const std::vector<TimedChange>& changes,
                               pc::host::MonotonicTime start,
                               std::chrono::microseconds max_lateness) {
    // The fixed seed gives the same sequence of delays on every run.
    std::minstd_rand random(7);
    std::uniform_int_distribution<std::int64_t> lateness(0, max_lateness.count());
    std::chrono::microseconds latest{0};
    for (const auto& change : changes) {
        const auto at = start + change.offset;
        // Delays are drawn separately, so changes closer together than the largest delay can bunch
        // up. Their order holds, as a time already past does not sleep.
        std::this_thread::sleep_until(at + std::chrono::microseconds(lateness(random)));
        speaker.change({at, change.sounding, change.divisor});
        // Taken after the call returns, so it includes oversleeping and the time spent in
        // change(), and may exceed max_lateness.
        latest = std::max(latest, std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - at));
    }
    return latest;
}

} // namespace kestra::testing
