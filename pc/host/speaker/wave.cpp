/*
 * Generates a square wave from a timer divisor, in integer arithmetic so the phase never drifts. A
 * call to set picks the tone and render then fills buffers, carrying the phase from one buffer to
 * the next. A period of zero units stands for silence.
 */
#include "pc/host/speaker/wave.hpp"

#include "pc/pc.hpp"

#include <algorithm>

namespace pc::host {

namespace {

constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;

std::uint64_t effective_divisor(std::uint32_t divisor) {
    // A divisor of 0 counts as 65536, the full span of a 16-bit counter; it also keeps pitch_hz
    // from dividing by zero.
    return divisor == 0 ? 65536 : divisor;
}

} // namespace

std::int64_t frames_between(MonotonicTime origin, MonotonicTime time, std::uint32_t rate_hz) {
    const std::int64_t nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(time - origin).count();
    // Whole seconds and the rest apart, so that days of playing cannot
    // overflow the product.
    std::int64_t seconds = nanoseconds / nanoseconds_per_second;
    std::int64_t rest = nanoseconds % nanoseconds_per_second;
    // Division truncates toward zero, so times before the origin are brought down to the second
    // below: at 48000 Hz, -1 ns becomes -1 s plus 999999999 ns, which is -48000 + 47999 = frame
    // -1.
    if (rest < 0) {
        --seconds;
        rest += nanoseconds_per_second;
    }
    return seconds * rate_hz + rest * rate_hz / nanoseconds_per_second;
}

double pitch_hz(std::uint32_t divisor) {
    return static_cast<double>(timer_input_hz) / static_cast<double>(effective_divisor(divisor));
}

SquareWave::SquareWave(std::uint32_t rate_hz, std::int16_t amplitude)
    : m_rate_hz(rate_hz), m_amplitude(amplitude), m_step_units(2ull * timer_input_hz) {}

void SquareWave::set(bool sounding, std::uint32_t divisor) {
    // Repeating the current tone must not restart its phase.
    if (sounding == m_sounding && (!sounding || divisor == m_divisor)) {
        return;
    }
    m_sounding = sounding;
    m_divisor = divisor;
    m_period_units = 0;
    if (!sounding) {
        return;
    }
    // One sample advances the phase by 2 * timer_input_hz units, which makes half a period exactly
    // divisor * rate units, with no fraction to round.
    const std::uint64_t half = effective_divisor(divisor) * m_rate_hz;
    if (m_step_units >= half) {
        return; // at or above half the sample rate
    }
    m_period_units = 2 * half;
    // After a positive sample the new tone starts in its low half, otherwise in its high half.
    m_phase = m_last_sample > 0 ? half : 0;
}

std::uint64_t SquareWave::high_units_before(std::uint64_t phase) const {
    const std::uint64_t half = m_period_units / 2;
    // Each period is high first: with a half of 10, phase 25 gives 10 for the whole period plus 5,
    // so 15.
    return phase / m_period_units * half + std::min(phase % m_period_units, half);
}

void SquareWave::render(std::span<std::int16_t> samples) {
    if (m_period_units == 0) {
        std::fill(samples.begin(), samples.end(), std::int16_t{0});
        m_last_sample = 0;
        return;
    }
    const auto step = static_cast<std::int64_t>(m_step_units);
    for (auto& sample : samples) {
        const auto high = static_cast<std::int64_t>(high_units_before(m_phase + m_step_units) -
                                                    high_units_before(m_phase));
        // The sample is the wave's average over its step, which softens the edges: all high gives
        // the full amplitude, half high gives 0.
        sample = static_cast<std::int16_t>(m_amplitude * (2 * high - step) / step);
        m_phase = (m_phase + m_step_units) % m_period_units;
    }
    if (!samples.empty()) {
        m_last_sample = samples.back();
    }
}

} // namespace pc::host
