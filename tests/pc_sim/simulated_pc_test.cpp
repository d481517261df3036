// The simulated PC itself: virtual time, the platform's handlers, the
// interrupt controller, the speaker recording and the run's limits.
#include "pc/sim/simulated_pc.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace {

using namespace pc::sim;

// A timer interrupt's period at divisor 65536, in cycles of the timer's input clock: about 55 ms,
// or 18.2 a second.
constexpr Cycles tick = 65536;

// The limit is in virtual seconds and matters only to a program that has not ended by then: it is
// stopped there.
RunResult run_for(SimulatedPc& machine, const std::function<void(pc::Machine&)>& program,
                  double seconds = 100) {
    return machine.run(program, cycles_from_seconds(seconds));
}

TEST(VirtualTime, TheTickCountAdvancesEvery65536CyclesAndWrapsAtMidnight) {
    Config config;
    // 0.01 s before midnight is less than a tick, so the first count is the day's last and the
    // first interrupt brings it to 0. The clock read by now() starts from 0 whatever the time of
    // day.
    config.start_seconds = 86399.99;
    SimulatedPc machine(config);
    std::vector<std::uint32_t> counts;
    std::vector<Cycles> times;
    run_for(machine, [&](pc::Machine& m) {
        for (int i = 0; i < 3; ++i) {
            counts.push_back(m.tick_count());
            times.push_back(machine.now());
            m.wait_for_interrupt();
        }
    });
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{pc::ticks_per_day - 1, 0, 1}));
    EXPECT_EQ(times, (std::vector<Cycles>{0, tick, 2 * tick}));
}

TEST(VirtualTime, ReprogrammingChannelZeroRestartsItsCount) {
    SimulatedPc machine;
    std::vector<Cycles> interrupts;
    run_for(machine, [&](pc::Machine& m) {
        m.wait_for_interrupt();
        // Set at the cycle of the first interrupt, 65536, so the next come at 67584, 69632 and
        // 71680; had the old count run on, the first would come only at 131072.
        m.set_timer_divisor(pc::TimerChannel::system_tick, pc::TimerDivisor{2048});
        for (int i = 0; i < 3; ++i) {
            m.wait_for_interrupt();
            interrupts.push_back(machine.now());
        }
    });
    EXPECT_EQ(interrupts, (std::vector<Cycles>{tick + 2048, tick + 4096, tick + 6144}));
}

TEST(Keyboard, FifteenKeysWaitAndTheSixteenthIsLost) {
    Config config;
    for (int i = 0; i < 16; ++i) {
        // Sixteen keys 100 cycles apart: the last comes at 1500, well before the first tick, and
        // none is taken until then.
        config.keys.push_back(
            {static_cast<Cycles>(i) * 100, {static_cast<std::uint8_t>('a' + i), 0}});
    }
    SimulatedPc machine(config);
    std::vector<std::uint8_t> taken;
    run_for(machine, [&](pc::Machine& m) {
        // A key's interrupt can end a wait too, so one wait would not be sure to reach the tick.
        while (machine.now() < tick) {
            m.wait_for_interrupt();
        }
        while (m.keystroke_waiting()) {
            taken.push_back(m.take_keystroke().character);
            if (taken.size() == 15) {
                break;
            }
        }
    });
    ASSERT_EQ(taken.size(), 15u);
    EXPECT_EQ(taken.front(), 'a');
    EXPECT_EQ(taken.back(), 'o');
    EXPECT_EQ(machine.keys_lost(), 1u);
}

TEST(Keyboard, ACheckThatFindsNoKeyLetsTimePassToTheNextEvent) {
    Config config;
    config.keys.push_back({cycles_from_seconds(0.2), {'k', 0x25}});
    SimulatedPc machine(config);
    Cycles seen_at = 0;
    run_for(machine, [&](pc::Machine& m) {
        // The body is empty because the look itself moves the clock. Ticks at 65536, 131072 and
        // 196608 come before the key, at about 238636, and the loop goes on past them.
        while (!m.keystroke_waiting()) {
        }
        seen_at = machine.now();
        EXPECT_EQ(m.take_keystroke(), (pc::Keystroke{'k', 0x25}));
    });
    EXPECT_EQ(seen_at, cycles_from_seconds(0.2));
}

// Sends no end of interrupt to the controller, so its interrupt stays in service. The context must
// point to an int that outlives the run.
void count_without_acknowledging(void* context) {
    ++*static_cast<int*>(context);
}

TEST(InterruptController, AHandlerThatNeverAcknowledgesStopsFurtherInterrupts) {
    SimulatedPc machine;
    int calls = 0;
    run_for(machine, [&](pc::Machine& m) {
        m.set_vector(pc::Vector::timer, {&count_without_acknowledging, &calls});
        // The first tick calls the handler; the four after it are held off and counted as missed,
        // yet each still ends its wait.
        for (int i = 0; i < 5; ++i) {
            m.wait_for_interrupt();
        }
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(machine.timer_interrupts_missed(), 4u);
}

// A key that comes while the timer's handler is still in service is lost,
// as the timer's own later requests are: the controller holds both off.
TEST(InterruptController, AKeyThatComesWhileAHandlerIsInServiceIsLost) {
    Config config;
    config.keys.push_back({cycles_from_seconds(0.1), {'k', 0x25}});
    SimulatedPc machine(config);
    int calls = 0;
    // Starts true, so the last check passes only if the program reached its look at the keyboard.
    bool key_waiting = true;
    std::uint64_t timer_missed = 0;
    run_for(machine, [&](pc::Machine& m) {
        m.set_vector(pc::Vector::timer, {&count_without_acknowledging, &calls});
        // The waits end at the first tick (65536), at the key (0.1 s, about 119318) and at the
        // second tick (131072), so one timer request is missed by then.
        for (int i = 0; i < 3; ++i) {
            m.wait_for_interrupt();
        }
        // Read before the look at the keyboard, which finds no key and so lets time pass to the
        // next event, another missed tick.
        timer_missed = machine.timer_interrupts_missed();
        key_waiting = m.keystroke_waiting();
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(machine.keys_lost(), 1u);
    EXPECT_EQ(timer_missed, 1u);
    EXPECT_FALSE(key_waiting);
}

TEST(MachineFaults, AWaitWithInterruptsHeldOffAndAProgramThatSpins) {
    SimulatedPc held;
    EXPECT_THROW(run_for(held,
                         [](pc::Machine& m) {
                             // With interrupts held off nothing could end the wait; the machine
                             // reports a fault instead of hanging.
                             m.disable_interrupts();
                             m.wait_for_interrupt();
                         }),
                 MachineFault);
    // A program that spins on any one call that is not a wait, whatever it
    // asks (a look at the keyboard lets time pass: it is one).
    const std::pair<const char*, std::function<void(pc::Machine&)>> spins[] = {
        {"the tick count", [](pc::Machine& m) { m.tick_count(); }},
        {"the largest memory block", [](pc::Machine& m) { m.largest_memory_block(); }},
        {"the DOS version", [](pc::Machine& m) { m.dos_version(); }},
        {"the coprocessor", [](pc::Machine& m) { m.coprocessor_fitted(); }},
    };
    for (const auto& spin : spins) {
        // A copy of the call for the lambda: clang 14 captures no structured
        // binding.
        const std::function<void(pc::Machine&)> call = spin.second;
        SimulatedPc spinning;
        EXPECT_THROW(run_for(spinning,
                             [&call](pc::Machine& m) {
                                 // Twice as long as the machine lets a
                                 // program go without waiting, and no longer.
                                 for (std::uint64_t i = 0; i < 100'000'000; ++i) {
                                     call(m);
                                 }
                             }),
                     MachineFault)
            << spin.first;
    }
    // However many calls a long run makes in all, each wait starts the
    // count afresh: a program that waits between them never spins.
    SimulatedPc waiting;
    EXPECT_NO_THROW(run_for(waiting, [](pc::Machine& m) {
        // Each stretch of 20 million calls is under the 50 million or so a program may make
        // without waiting, but the four together, 80 million, are over it: a count never reset
        // would fault.
        for (int wait = 0; wait < 4; ++wait) {
            for (std::uint64_t i = 0; i < 20'000'000; ++i) {
                m.tick_count();
            }
            m.wait_for_interrupt();
        }
    }));
}

// Until the program sets them, the processor's traps and DOS's critical
// error reach the platform's own handler, which is a fault of the run.
TEST(MachineFaults, ATrapThatReachesThePlatformsOwnHandler) {
    for (const pc::Vector trap :
         {pc::Vector::divide_error, pc::Vector::overflow, pc::Vector::critical_error}) {
        SimulatedPc machine;
        EXPECT_THROW(run_for(machine, [trap](pc::Machine& m) { m.vector(trap)(); }), MachineFault)
            << static_cast<int>(trap);
    }
}

// A terminal is drawn only after a notice, so a store the machine was not
// told of, at a screen that had stood still, would never be seen there.
TEST(MachineFaults, AStoreIntoTheDisplayedPageWithNoNotice) {
    const auto wait_seconds = [](pc::Machine& m, int seconds) {
        // Ticks come 18.2 to the second, so 19 waits last a little over one: 3 seconds are 57
        // waits, about 3.13 s.
        for (int wait = 0; wait < seconds * 19; ++wait) {
            m.wait_for_interrupt();
        }
    };
    const auto store = [wait_seconds](std::size_t at, bool noticed) {
        // Captured by value: the program returned here runs after this call is over, when its
        // parameters are gone.
        return [=](pc::Machine& m) {
            auto memory = m.display_memory(pc::DisplaySegment::colour);
            // Lets the screen stand still first; the wait after the store gives the machine time
            // to find it.
            wait_seconds(m, 3);
            memory[at] = 'X';
            if (noticed) {
                m.display_memory_written();
            }
            wait_seconds(m, 3);
        };
    };
    // Offset 160 is inside the displayed page; 4096, used below, is where the second page of an
    // 80-column mode begins.
    SimulatedPc told;
    EXPECT_NO_THROW(run_for(told, store(2 * 80, true)));
    SimulatedPc untold;
    EXPECT_THROW(run_for(untold, store(2 * 80, false)), MachineFault);
    // Other pages are not shown: no notice is owed for them.
    SimulatedPc other_page;
    EXPECT_NO_THROW(run_for(other_page, store(4096, false)));
}

TEST(Speaker, EveryStretchWithOneDivisorWhileTheGateIsOn) {
    SimulatedPc machine;
    run_for(machine, [](pc::Machine& m) {
        m.set_timer_divisor(pc::TimerChannel::speaker, pc::TimerDivisor{1000});
        m.set_speaker_gate(pc::SpeakerGate::on);
        m.wait_for_interrupt();
        // With the gate on, a new divisor ends the tone of 1000 at one tick and begins one of
        // 2000, which the closing gate ends at two.
        m.set_timer_divisor(pc::TimerChannel::speaker, pc::TimerDivisor{2000});
        m.wait_for_interrupt();
        m.set_speaker_gate(pc::SpeakerGate::off);
        m.wait_for_interrupt();
        // The gate is off, so this divisor sounds nothing and leaves no third tone.
        m.set_timer_divisor(pc::TimerChannel::speaker, pc::TimerDivisor{3000});
        m.wait_for_interrupt();
    });
    const auto tones = machine.tones();
    ASSERT_EQ(tones.size(), 2u);
    EXPECT_EQ(tones[0].divisor, 1000u);
    EXPECT_EQ(tones[0].start, 0u);
    EXPECT_EQ(tones[0].end, tick);
    EXPECT_EQ(tones[1].divisor, 2000u);
    EXPECT_EQ(tones[1].end, 2 * tick);
}

TEST(Run, StopsAtItsLimitAndCapturesTheScreenAsItStoodAtEachTime) {
    SimulatedPc machine;
    machine.capture_at(cycles_from_seconds(0.5));
    machine.capture_at(cycles_from_seconds(1.5));
    // Past the 2-second limit, so this capture is never made and two are expected.
    machine.capture_at(cycles_from_seconds(50));
    const RunResult result = run_for(
        machine,
        [&](pc::Machine& m) {
            auto memory = m.display_memory(pc::DisplaySegment::colour);
            // The loop has no end of its own; the limit stops it. Each mark stays until the first
            // tick at or after its second is up: A from 0 to about 1.04 s, then B past the limit,
            // so 0.5 s shows A and 1.5 s shows B.
            for (char mark = 'A';; ++mark) {
                memory[0] = static_cast<std::uint8_t>(mark);
                m.display_memory_written();
                while (machine.now() < static_cast<Cycles>(mark - 'A' + 1) * pc::timer_input_hz) {
                    m.wait_for_interrupt();
                }
            }
        },
        2);
    EXPECT_EQ(result.outcome, Outcome::stopped);
    // The run ends on the limit itself, not at a tick: 2 s is about 36.4 ticks.
    EXPECT_EQ(result.end_time, 2 * cycles_per_second);
    ASSERT_EQ(machine.captures().size(), 2u);
    EXPECT_EQ(machine.captures()[0].at(0, 0).character, 'A');
    EXPECT_EQ(machine.captures()[1].at(0, 0).character, 'B');
}

TEST(Run, TheExitCodeAndScreensAfterTheEndShowWhatTheProgramLeft) {
    SimulatedPc machine;
    // The program exits at once, long before this; the capture is still made, carries its own time
    // and shows the last screen.
    machine.capture_at(cycles_from_seconds(30));
    const RunResult result = run_for(machine, [](pc::Machine& m) {
        m.display_memory(pc::DisplaySegment::colour)[0] = 'Z';
        m.exit_program(7);
    });
    EXPECT_EQ(result.outcome, Outcome::exited);
    EXPECT_EQ(result.exit_code, 7);
    ASSERT_EQ(machine.captures().size(), 1u);
    EXPECT_EQ(machine.captures()[0].time, cycles_from_seconds(30));
    EXPECT_EQ(machine.captures()[0].at(0, 0).character, 'Z');
}

TEST(Config, AnAdapterOnlyHasItsOwnModes) {
    struct Case {
        Adapter adapter;
        std::uint8_t mode;
        bool valid;
    } const cases[] = {{Adapter::mda, 7, true}, {Adapter::mda, 3, false}, {Adapter::cga, 7, false},
                       {Adapter::cga, 1, true}, {Adapter::ega, 7, true},  {Adapter::vga, 2, true}};
    for (const auto& c : cases) {
        Config config;
        config.adapter = c.adapter;
        config.mode = c.mode;
        if (c.valid) {
            EXPECT_NO_THROW(SimulatedPc{config});
        } else {
            EXPECT_THROW(SimulatedPc{config}, std::invalid_argument);
        }
    }
}

// A mode set is the mode the video BIOS then reports; an EGA's or a VGA's
// information says the monochrome monitor in mode 7 alone, and a VGA's
// display combination follows it: 7 for the monochrome mode, 8 for the
// colour ones.
TEST(Video, ReportsTheModeSetAndTheDisplayItIsOn) {
    const struct {
        std::uint8_t mode;
        std::uint8_t display;
    } sets[] = {{7, 7}, {3, 8}, {1, 8}, {7, 7}};
    // The sets begin and end in mode 7, so the change is tried from monochrome to colour and back
    // on both adapters. The display code is compared for the VGA alone.
    for (const Adapter adapter : {Adapter::ega, Adapter::vga}) {
        Config config;
        config.adapter = adapter;
        SimulatedPc machine(config);
        run_for(machine, [&](pc::Machine& m) {
            for (const auto& set : sets) {
                m.set_video_mode(set.mode);
                EXPECT_EQ(m.video_state().mode, set.mode);
                const pc::EgaInformation information = m.ega_information();
                EXPECT_TRUE(information.answered);
                EXPECT_EQ(information.monochrome, set.mode == 7) << int{set.mode};
                const pc::DisplayCombination combination = m.display_combination();
                EXPECT_EQ(combination.answered, adapter == Adapter::vga);
                if (adapter == Adapter::vga) {
                    EXPECT_EQ(combination.active_display_code, set.display) << int{set.mode};
                }
            }
            m.exit_program(0);
        });
    }
}

TEST(Dos, EnvironmentNamesMatchExactly) {
    Config config;
    config.environment = {{"87", "no"}, {"CGASNOWCHK", "Y"}};
    SimulatedPc machine(config);
    const auto name = [](const char* text) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text),
                                             std::strlen(text));
    };
    // Asked of the machine directly, with no run. 87 is found but 8, a mere prefix, is not, and
    // neither is the lower-case spelling of CGASNOWCHK.
    EXPECT_TRUE(machine.environment(name("87")).present);
    EXPECT_EQ(machine.environment(name("87")).value[0], 'n');
    EXPECT_FALSE(machine.environment(name("8")).present);
    EXPECT_FALSE(machine.environment(name("cgasnowchk")).present);
}

} // namespace
