// What the speaker is told, for tests: the speaker changes the real tone
// player makes on the simulated PC, turned into changes on the monotonic
// clock, and a feeder that hands them over at their times as the host's
// timer thread would.
#pragma once

#include "pc/host/speaker/speaker.hpp"
#include "pc/sim/simulated_pc.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kestra::testing {

inline constexpr std::uint32_t cycles_per_tone_step = 2048;

// A speaker change at a time after the start of the timeline.
struct TimedChange {
    std::chrono::nanoseconds offset{0};
    bool sounding = false;
    std::uint32_t divisor = 0;
};

std::chrono::nanoseconds nanoseconds_from_cycles(pc::sim::Cycles cycles);

// The changes the speaker went through: on at each stretch's divisor, off
// where one stretch ends and no other follows at once.
std::vector<TimedChange> changes_from(const std::vector<pc::sim::ToneStretch>& stretches);

// The same, with every silence longer than `longest_silence` shortened to
// it, and the start moved to `lead` before the first change.
std::vector<TimedChange> with_silences_shortened(const std::vector<TimedChange>& changes,
                                                 std::chrono::nanoseconds longest_silence,
                                                 std::chrono::nanoseconds lead);

// The real program's tones for a run with these keys (each "T:KEYS" as
// kestra-sim takes them) and command tail, until it ends or `until_seconds`.
std::vector<pc::sim::ToneStretch> program_tones(const std::vector<std::string>& key_scripts,
                                                const std::string& command_tail,
                                                double until_seconds);

// Hands each change to the speaker at `start + offset`, a little late by up
// to `max_lateness` as a busy timer thread would be, but stamped with its
// own time. Returns, when the last has been handed over, how late the
// latest came.
std::chrono::microseconds feed(pc::host::Speaker& speaker, const std::vector<TimedChange>& changes,
                               pc::host::MonotonicTime start,
                               std::chrono::microseconds max_lateness);

} // namespace kestra::testing
