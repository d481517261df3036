// The PC speaker as samples: the square wave that timer channel 2 sends to
// the speaker, at 1193182 / divisor Hz while the gate is on, and silence
// while it is off.
//
// The phase is kept in whole fractions of a timer input cycle, so a tone
// neither drifts nor wanders in pitch however long it plays. Each sample is
// the wave's average over the sample's span, which softens the aliasing of
// a bare square wave. A pitch at or above half the sample rate cannot be
// played and is silence (the tone player's inaudible start-up divisor 36,
// about 33 kHz, is one).
//
// Every tone starts on an edge at its first sample: up from silence, and
// against the level the previous tone ended on when one tone follows
// another. So each change is heard at exactly the sample it was placed at.
#pragma once

#include "pc/host/speaker/speaker.hpp"

#include <cstdint>
#include <span>

namespace pc::host {

// Whole sample frames at `rate_hz` from `origin` to `time`, rounded down;
// negative when `time` comes first.
std::int64_t frames_between(MonotonicTime origin, MonotonicTime time, std::uint32_t rate_hz);

// The pitch the PC sounds for a channel 2 divisor (0 counts as 65536).
double pitch_hz(std::uint32_t divisor);

class SquareWave {
public:
    SquareWave(std::uint32_t rate_hz, std::int16_t amplitude);

    // Takes effect at the next sample rendered.
    void set(bool sounding, std::uint32_t divisor);
    void render(std::span<std::int16_t> samples);

    // Whether anything is heard: the gate is on at a pitch the rate can carry.
    bool audible() const { return m_period_units != 0; }

private:
    // The phase counts in units of 1 / (2 * rate) timer input cycles, so a
    // sample is a whole number of units and so is half a wave.
    std::uint64_t high_units_before(std::uint64_t phase) const;

    std::uint32_t m_rate_hz;
    std::int16_t m_amplitude;
    std::uint64_t m_step_units;
    std::uint64_t m_period_units = 0; // 0 while silent
    std::uint64_t m_phase = 0;
    std::int16_t m_last_sample = 0;
    bool m_sounding = false;
    std::uint32_t m_divisor = 0;
};

} // namespace pc::host
