// Tones in the background: the queue, the tone player on the timer
// interrupt, and what the speaker sounded, in virtual time.
#include "tests/support/sim_fixture.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace kestra::testing;
using pc::sim::ToneStretch;

// One interrupt of the tone player, in timer cycles. A standard tick of 65536 cycles holds 32 of
// them, so a duration of 5 ticks is 160 steps.
constexpr Cycles tone_step = 2048;

// The stretches with an audible divisor: the player's start-up divisor of
// 36 (about 33 kHz) comes first and is dropped here.
std::vector<ToneStretch> audible(const SimulatedPc& machine) {
    // Matching by divisor alone would also drop a real tone of 32249 Hz or more, whose divisor
    // comes to 36 as well, so test tones must stay below that.
    std::vector<ToneStretch> tones;
    for (const auto& tone : machine.tones()) {
        if (tone.divisor != 36) {
            tones.push_back(tone);
        }
    }
    return tones;
}

// The divisor is the timer's 1193182 Hz divided by the frequency, with the fraction dropped: 100
// Hz gives 11931. The call only queues the tone, and the sound begins at a later timer interrupt,
// which is why returned_at lies before the start.
TEST(PlayTone, QueuesAndReturnsBeforeTheToneEnds) {
    SimulatedPc machine;
    Cycles returned_at = 0;
    run_console(machine, [&] {
        console::play_tone(100, 5);
        returned_at = machine.now();
    });
    const auto tones = audible(machine);
    ASSERT_EQ(tones.size(), 1u);
    EXPECT_EQ(tones[0].divisor, 11931u);
    EXPECT_EQ(tones[0].end - tones[0].start, 160 * tone_step);
    EXPECT_LT(returned_at, tones[0].start);
    // The start-up divisor sounds for at most one step before the tone.
    const auto all = machine.tones();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0].divisor, 36u);
    EXPECT_LE(all[0].end - all[0].start, tone_step);
    EXPECT_EQ(all[0].end, all[1].start);
}

// The run ends only after the queue has been played, so the three stretches are complete when they
// are read. Equal end and start times show that the next tone takes over in the same step.
TEST(PlayTone, TonesFollowOneAnotherWithoutAGap) {
    SimulatedPc machine;
    run_console(machine, [] {
        console::play_tone(100, 10);
        console::play_tone(200, 10);
        console::play_tone(300, 10);
    });
    const auto tones = audible(machine);
    ASSERT_EQ(tones.size(), 3u);
    const std::uint32_t divisors[] = {11931, 5965, 3977};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(tones[i].divisor, divisors[i]);
        EXPECT_EQ(tones[i].end - tones[i].start, 320 * tone_step);
        if (i > 0) {
            EXPECT_EQ(tones[i].start, tones[i - 1].end);
        }
    }
    EXPECT_EQ(machine.speaker_gate(), pc::SpeakerGate::off);
}

// 36 Hz is an error with duration 1 but not with 0, so a zero duration is settled before the
// frequency is looked at. Durations are rounded to whole steps: 2.5 / 32 ticks are 2.5 steps and
// become 2, while 0.01 ticks are 0.32 steps and are raised to 1 instead of being lost.
TEST(PlayTone, ArgumentChecksInTheirOrder) {
    struct Case {
        const char* name;
        std::int16_t frequency;
        double duration;
        bool error;
        std::uint32_t divisor; // of the tone queued, when one is
        Cycles length;
    } const cases[] = {
        {"37 Hz is the lowest", 37, 1, false, 32248, 32 * tone_step},
        {"36 Hz is too low", 36, 1, true, 0, 0},
        {"a negative frequency", -100, 1, true, 0, 0},
        {"a zero duration ignores the frequency", 36, 0, false, 0, 0},
        {"a negative duration", 100, -1, true, 0, 0},
        {"a duration beyond 67108864 ticks", 100, 67108864.5, true, 0, 0},
        {"a hundredth of a tick is one step", 1000, 0.01, false, 1193, tone_step},
        {"halves of a step go to even", 1000, 2.5 / 32, false, 1193, 2 * tone_step},
        {"ten kilohertz", 10000, 1, false, 119, 32 * tone_step},
    };
    for (const auto& c : cases) {
        SimulatedPc machine;
        run_console(machine, [&] {
            console::at(console::ProgramLocation{77});
            console::play_tone(c.frequency, c.duration);
        });
        const bool reported = row_starting_with(machine.screen(), "Error 5  at pgm-ctr: 77 ") != 0;
        EXPECT_EQ(reported, c.error) << c.name;
        const auto tones = audible(machine);
        // Without a tone the player must not start at all: even its start-up divisor would show in
        // the unfiltered list.
        if (c.divisor == 0) {
            EXPECT_TRUE(machine.tones().empty()) << c.name;
        } else {
            ASSERT_FALSE(tones.empty()) << c.name;
            EXPECT_EQ(tones.back().divisor, c.divisor) << c.name;
            EXPECT_EQ(tones.back().end - tones.back().start, c.length) << c.name;
        }
    }
}

TEST(PlayTone, TheLongestDurationIsAcceptedAndAZeroDurationSilencesAtOnce) {
    SimulatedPc machine;
    Cycles silenced_at = 0;
    run_console(machine, [&] {
        // 67108864 is 2^26 ticks, or 2^31 steps, more than 42 days. It cannot end by itself within
        // this run, so the silence must come from the zero duration.
        console::play_tone(440, 67108864);
        console::play_tone(440, 10);
        console::pause_seconds(1);
        console::play_tone(440, 0);
        silenced_at = machine.now();
        // Nothing still waits: the queue takes 32 more tones without waiting.
        for (int i = 0; i < 32; ++i) {
            console::play_tone(1000, 0.5);
        }
        console::play_tone(440, 0);
    });
    const auto tones = audible(machine);
    ASSERT_FALSE(tones.empty());
    EXPECT_EQ(tones[0].divisor, 2711u);
    EXPECT_EQ(tones[0].end, silenced_at);
    EXPECT_EQ(machine.speaker_gate(), pc::SpeakerGate::off);
    EXPECT_TRUE(machine.platform_handler_installed(pc::Vector::timer));
}

TEST(ToneQueue, AFullQueueHoldsTheCallerUntilTheSoundingToneEnds) {
    SimulatedPc machine;
    std::vector<Cycles> pass_ends;
    run_console(machine, [&] {
        // Ten passes queue 30 tones, fewer than the 32 that can wait, so no virtual time goes by
        // up to pass 9. The next two use up the remaining room, so the steady rhythm is measured
        // from pass 12 on.
        for (int pass = 0; pass < 16; ++pass) {
            console::play_tone(100, 10);
            console::play_tone(200, 10);
            console::play_tone(300, 10);
            pass_ends.push_back(machine.now());
        }
        // Empties the queue; otherwise the program's end would wait for the tones still in it.
        console::play_tone(440, 0);
    });
    // The first passes fill the queue at once; then every pass waits for
    // three tones to end: 960 steps, about 1.65 s.
    EXPECT_EQ(pass_ends[9], pass_ends[0]);
    for (std::size_t pass = 12; pass < pass_ends.size(); ++pass) {
        EXPECT_EQ(pass_ends[pass] - pass_ends[pass - 1], 960 * tone_step) << pass;
    }
    EXPECT_NEAR(in_seconds(960 * tone_step), 1.65, 0.01);
}

TEST(ToneQueue, TheEndWaitsForEveryQueuedTone) {
    SimulatedPc machine;
    const RunResult result = run_console(machine, [] {
        // 33 tones are one more than can wait in the queue. At about 18.2 ticks a second, 33 × 10
        // ticks make 18.1 s.
        for (int i = 0; i < 33; ++i) {
            console::play_tone(100, 10);
        }
    });
    const auto tones = audible(machine);
    // One stretch: the same divisor 33 times without a gap.
    ASSERT_EQ(tones.size(), 1u);
    EXPECT_EQ(tones[0].end - tones[0].start, 33 * 320 * tone_step);
    EXPECT_GE(result.end_time, tones[0].end);
    EXPECT_NEAR(in_seconds(result.end_time), 18.1, 0.05);
    EXPECT_EQ(machine.speaker_gate(), pc::SpeakerGate::off);
    EXPECT_TRUE(machine.platform_handler_installed(pc::Vector::timer));
}

TEST(TonePlayer, StandardRateAndPlatformHandlerBackWhenTheQueueRunsDry) {
    SimulatedPc machine;
    run_console(machine, [&] {
        // Two ticks last about 0.11 s, so the checks right after the call see the player at work,
        // and those after the pause see it finished and its changes undone.
        console::play_tone(100, 2);
        EXPECT_EQ(machine.timer_divisor(pc::TimerChannel::system_tick), pc::TimerDivisor{2048});
        EXPECT_FALSE(machine.platform_handler_installed(pc::Vector::timer));
        EXPECT_EQ(machine.speaker_gate(), pc::SpeakerGate::on);
        console::pause_seconds(1);
        EXPECT_EQ(machine.timer_divisor(pc::TimerChannel::system_tick), pc::standard_tick_divisor);
        EXPECT_TRUE(machine.platform_handler_installed(pc::Vector::timer));
        EXPECT_EQ(machine.speaker_gate(), pc::SpeakerGate::off);
        EXPECT_EQ(machine.timer_interrupts_missed(), 0u);
    });
}

} // namespace
