// The console beeper and the terminal bell, each played through the
// speaker thread: the beeper follows every change at its time, the bell
// rings once as each audible tone starts.
#include "pc/host/speaker/devices.hpp"
#include "pc/host/speaker/thread.hpp"
#include "test_support.hpp"
#include "tone_timeline.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

using namespace kestra::testing;
using namespace std::chrono_literals;
using pc::host::DeviceChoice;
using pc::host::MonotonicTime;
using pc::host::ThreadedSpeaker;

struct ConsoleCall {
    std::uint32_t divisor;
    MonotonicTime at;
};

class RecordingConsole {
public:
    // Refuses every call after the first `working_calls`.
    explicit RecordingConsole(std::size_t working_calls = SIZE_MAX)
        : m_working_calls(working_calls) {}

    pc::host::ConsoleSoundCall call() {
        return [this](std::uint32_t divisor) {
            std::lock_guard lock(m_mutex);
            m_calls.push_back({divisor, std::chrono::steady_clock::now()});
            return m_calls.size() <= m_working_calls;
        };
    }
    std::vector<ConsoleCall> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<ConsoleCall> m_calls;
    std::size_t m_working_calls;
};

DeviceChoice console_choice(RecordingConsole& console) {
    return {"console", [&console] { return pc::host::make_console_beeper(console.call()); }};
}

// Every change reaches the console in order, none before its time, the
// start-up divisor as it stands; the console is silenced when the speaker
// closes.
TEST(ConsoleBeeper, SoundsEachDivisorAtItsTime) {
    RecordingConsole console;
    const auto start = std::chrono::steady_clock::now() + 50ms;
    const std::vector<pc::host::SpeakerChange> changes{
        {start, true, 36},
        {start + 10ms, true, 11931},
        {start + 40ms, true, 5965},
        {start + 70ms, false, 0},
    };
    {
        ThreadedSpeaker speaker({console_choice(console)});
        ASSERT_TRUE(speaker.wait_until_settled(5000ms));
        EXPECT_STREQ(speaker.name(), "console");
        for (const auto& change : changes) {
            speaker.change(change);
        }
        std::this_thread::sleep_until(start + 150ms);
    }
    const auto calls = console.calls();
    ASSERT_EQ(calls.size(), 5u);
    for (std::size_t i = 0; i < changes.size(); ++i) {
        EXPECT_EQ(calls[i].divisor, changes[i].divisor) << "call " << i;
        EXPECT_GE(calls[i].at, changes[i].at) << "call " << i;
    }
    EXPECT_EQ(calls.back().divisor, 0u) << "silenced at the close";
}

// Changes that reach the speaker late, all at once as the host hands a
// tick's steps over, still sound as far apart as their time stamps: the
// beeper plays them behind the clock by the allowance for late changes.
TEST(ConsoleBeeper, KeepsTheSpacingOfChangesThatCameLate) {
    RecordingConsole console;
    {
        ThreadedSpeaker speaker({console_choice(console)});
        ASSERT_TRUE(speaker.wait_until_settled(5000ms));
        const auto start = std::chrono::steady_clock::now() - 60ms;
        speaker.change({start, true, 11931});
        speaker.change({start + 20ms, true, 5965});
        speaker.change({start + 50ms, false, 0});
        std::this_thread::sleep_until(start + pc::host::latest_change_arrival + 150ms);
        const auto calls = console.calls();
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_GE(calls[0].at, start + pc::host::latest_change_arrival);
        // Each call on time within what a loaded machine may add.
        const auto apart_ms = [&](std::size_t i) {
            using Milliseconds = std::chrono::duration<double, std::milli>;
            return std::chrono::duration_cast<Milliseconds>(calls[i].at - calls[0].at).count();
        };
        EXPECT_NEAR(apart_ms(1), 20, 15);
        EXPECT_NEAR(apart_ms(2), 50, 15);
    }
}

// A console that stops answering leaves the speaker silent, and the
// program's changes are still taken.
TEST(ConsoleBeeper, FailingConsoleFallsSilent) {
    RecordingConsole console(1);
    ThreadedSpeaker speaker({console_choice(console)});
    ASSERT_TRUE(speaker.wait_until_settled(5000ms));
    const auto now = std::chrono::steady_clock::now();
    speaker.change({now, true, 11931});
    speaker.change({now, true, 5965});
    for (int i = 0; i < 200 && std::string(speaker.name()) != "none"; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_STREQ(speaker.name(), "none");
    speaker.change({now + 1ms, false, 0});
}

TEST(ConsoleBeeper, IsNotOpenedOnAPseudoTerminal) {
    PseudoTerminal pty;
    EXPECT_EQ(pc::host::open_console_beeper(pty.terminal_fd()), nullptr);
    EXPECT_EQ(pc::host::open_console_beeper(-1), nullptr);
}

// Opening asks the console for silence, and nothing else: a console that
// takes it is the device, one that refuses it none.
TEST(ConsoleBeeper, IsOpenedWhereTheConsoleTakesSilence) {
    RecordingConsole taking;
    EXPECT_NE(pc::host::open_console_beeper(taking.call()), nullptr);
    RecordingConsole refusing(0);
    EXPECT_EQ(pc::host::open_console_beeper(refusing.call()), nullptr);
    for (const RecordingConsole* console : {&taking, &refusing}) {
        const std::vector<ConsoleCall> calls = console->calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front().divisor, 0u);
    }
    EXPECT_EQ(refusing.calls().size(), 1u);
}

// The mismatch tone, then one alarm figure, as the tone player makes them.
std::vector<TimedChange> mismatch_then_alarm() {
    auto stretches =
        program_tones({"4:ab<Enter>ac<Enter>", "9:a<Enter>a<Enter>", "11:xxxx"}, "", 14);
    stretches.resize(6);
    return changes_from(stretches);
}

std::vector<std::string> bells_for(pc::host::BellKind kind) {
    RecordingTerminal terminal;
    {
        ThreadedSpeaker speaker(
            {{"bell", [&terminal, kind] { return pc::host::make_terminal_bell(terminal, kind); }}});
        EXPECT_TRUE(speaker.wait_until_settled(5000ms));
        const auto start = std::chrono::steady_clock::now() - 1h;
        for (const auto& change : mismatch_then_alarm()) {
            speaker.change({start + change.offset, change.sounding, change.divisor});
        }
    }
    return terminal.queued();
}

// One bell for each tone heard: none for the inaudible start-up divisor,
// none for the speaker going off.
TEST(TerminalBell, RingsAsEachAudibleToneStarts) {
    EXPECT_EQ(bells_for(pc::host::BellKind::plain), std::vector<std::string>(4, "\a"));
}

// On the Linux console each bell has the tone's pitch, and the length of
// the tone before it (the standard beep's before any has ended); the
// console's own bell comes back after each.
TEST(TerminalBell, GivesTheLinuxConsolePitchAndLength) {
    const std::vector<std::string> expected{
        "\x1b[10;100]\x1b[11;247]\a\x1b[10]\x1b[11]",
        "\x1b[10;100]\x1b[11;274]\a\x1b[10]\x1b[11]",
        "\x1b[10;200]\x1b[11;549]\a\x1b[10]\x1b[11]",
        "\x1b[10;300]\x1b[11;549]\a\x1b[10]\x1b[11]",
    };
    EXPECT_EQ(bells_for(pc::host::BellKind::linux_console), expected);
}

} // namespace
