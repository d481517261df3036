// The square wave and the sample clock, sample by sample.
#include "pc/host/speaker/wave.hpp"
#include "pc/pc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace std::chrono_literals;
using pc::host::frames_between;
using pc::host::SquareWave;

constexpr std::int16_t amplitude = 8192;

std::vector<std::int16_t> render(SquareWave& wave, std::size_t count) {
    std::vector<std::int16_t> samples(count);
    wave.render(samples);
    return samples;
}

int sign(std::int16_t sample) {
    return (sample > 0) - (sample < 0);
}

struct FramesCase {
    std::chrono::nanoseconds offset;
    std::uint32_t rate_hz;
    std::int64_t frames;
};

TEST(SampleClock, CountsWholeFramesFromTheOrigin) {
    const pc::host::MonotonicTime origin{1000s};
    const std::vector<FramesCase> cases{
        {0ns, 48000, 0},
        {1s, 48000, 48000},
        {20833ns, 48000, 0}, // just short of one frame
        {20834ns, 48000, 1}, // just past it
        {-1ns, 48000, -1},   // before the origin rounds down too
        {-1s, 44100, -44100},
        {std::chrono::hours(24 * 30) + 500ms, 48000, 124'416'024'000}, // a month of alarm
        {std::chrono::hours(24 * 365) + 1s, 192000, 6'054'912'192'000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frames_between(origin, origin + c.offset, c.rate_hz), c.frames)
            << c.offset.count() << " ns at " << c.rate_hz << " Hz";
    }
}

struct AudibleCase {
    std::uint32_t rate_hz;
    std::uint32_t divisor;
    bool audible;
};

// The start-up divisor 36 (about 33 kHz) is never heard; a pitch just below
// half the sample rate is played, one at or above it is not.
TEST(SquareWave, IsSilentAtPitchesTheRateCannotCarry) {
    const std::vector<AudibleCase> cases{
        {48000, 36, false}, {48000, 49, false}, {48000, 50, true},  {48000, 11931, true},
        {8000, 298, false}, {8000, 299, true},  {192000, 36, true}, {48000, 0, true},
    };
    for (const auto& c : cases) {
        SquareWave wave(c.rate_hz, amplitude);
        wave.set(true, c.divisor);
        EXPECT_EQ(wave.audible(), c.audible) << "divisor " << c.divisor << " at " << c.rate_hz;
        const auto samples = render(wave, 64);
        const bool any_sound = std::any_of(samples.begin(), samples.end(),
                                           [](std::int16_t sample) { return sample != 0; });
        EXPECT_EQ(any_sound, c.audible) << "divisor " << c.divisor << " at " << c.rate_hz;
    }
}

// Over a minute the wave keeps its pitch to the edge: no drift, and every
// half-wave within a sample of its true length.
// The timer counts a divisor of 0 as 65536, its slowest: 18.2 Hz, the same
// wave sample for sample.
TEST(SquareWave, TakesADivisorOf0For65536) {
    EXPECT_DOUBLE_EQ(pc::host::pitch_hz(0), pc::timer_input_hz / 65536.0);
    SquareWave zero(48000, amplitude);
    SquareWave slowest(48000, amplitude);
    zero.set(true, 0);
    slowest.set(true, 65536);
    EXPECT_EQ(render(zero, 48000), render(slowest, 48000));
}

TEST(SquareWave, HoldsItsPitchForAMinute) {
    constexpr std::uint32_t rate_hz = 44100;
    constexpr std::uint32_t divisor = 3977;
    SquareWave wave(rate_hz, amplitude);
    wave.set(true, divisor);
    const auto samples = render(wave, 60 * rate_hz);
    const double half_wave = rate_hz * divisor / (2.0 * pc::timer_input_hz);

    std::int64_t rising_edges = 0;
    std::int64_t run = 1;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (sign(samples[i]) == sign(samples[i - 1]) || samples[i] == 0) {
            ++run;
            continue;
        }
        if (samples[i] > 0) {
            ++rising_edges;
        }
        EXPECT_LE(std::abs(static_cast<double>(run) - half_wave), 1.5) << "at sample " << i;
        run = 1;
    }
    EXPECT_NEAR(static_cast<double>(rising_edges), 60 * pc::host::pitch_hz(divisor), 1.0);
}

// A new tone starts at the very sample it is set at, with a full sample
// against the level the old tone ended on; the same tone set again goes on
// undisturbed; the gate off is silence from the next sample.
TEST(SquareWave, StartsEachToneOnAnEdgeAtItsFirstSample) {
    for (const std::size_t before : {100u, 300u, 470u}) { // high, low, high half of the wave
        SquareWave wave(48000, amplitude);
        EXPECT_EQ(render(wave, 10), std::vector<std::int16_t>(10, 0));
        wave.set(true, 11931);
        const auto first = render(wave, before);
        EXPECT_EQ(first.front(), amplitude) << "a tone rises from silence";

        wave.set(true, 11931);
        const auto same = render(wave, 1);
        EXPECT_EQ(sign(same.front()), sign(first.back())) << "after " << before << " samples";

        wave.set(true, 5965);
        const auto next = render(wave, 2);
        EXPECT_EQ(std::abs(next[0]), amplitude) << "after " << before << " samples";
        EXPECT_EQ(sign(next[0]), -sign(same.front())) << "after " << before << " samples";

        wave.set(false, 0);
        EXPECT_EQ(render(wave, 5), std::vector<std::int16_t>(5, 0));
        EXPECT_FALSE(wave.audible());
    }
}

} // namespace
