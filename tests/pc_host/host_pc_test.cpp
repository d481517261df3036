// The host machine on a pseudo-terminal, in this process: its timer thread
// and interrupt lock, the speaker's time stamps, keys, waits and ways out.
#include "pc/host/host_pc.hpp"

#include "console/console.hpp"
#include "pc/host/bios_clock.hpp"
#include "pc/host/interval_timer.hpp"
#include "pc/host/signal_watch.hpp"
#include "pc/kit/keyboard_layout.hpp"
#include "tests/support/terminal_emulator.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iterator>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace pc::host {
namespace {

using namespace std::chrono_literals;

class RecordingSpeaker final : public Speaker {
public:
    RecordingSpeaker(std::mutex& lock, std::vector<SpeakerChange>& changes,
                     std::vector<MonotonicTime>& arrivals)
        : m_lock(lock), m_changes(changes), m_arrivals(arrivals) {}
    void change(const SpeakerChange& change) override {
        std::lock_guard guard(m_lock);
        m_changes.push_back(change);
        m_arrivals.push_back(std::chrono::steady_clock::now());
    }
    const char* name() const override { return "recording"; }

private:
    std::mutex& m_lock;
    std::vector<SpeakerChange>& m_changes;
    std::vector<MonotonicTime>& m_arrivals;
};

class HostPcTest : public ::testing::Test {
protected:
    void SetUp() override {
        winsize window{};
        window.ws_row = 25;
        window.ws_col = 80;
        char name[128];
        ASSERT_EQ(openpty(&m_master, &m_slave, name, nullptr, &window), 0);
        m_slave_name = name;
        ASSERT_EQ(tcgetattr(m_slave, &m_mode_before), 0);
        m_stop_draining = ::eventfd(0, EFD_CLOEXEC);
        m_drain = std::thread([this] { drain(); });
    }

    void TearDown() override {
        stop_draining();
        if (m_master >= 0) {
            ::close(m_master);
        }
        ::close(m_slave);
        ::close(m_stop_draining);
    }

    std::unique_ptr<HostPc> make_machine(std::string command_tail = {},
                                         std::vector<std::string> standing_lines = {},
                                         const std::function<void(HostOptions&)>& adjust = {}) {
        TerminalOpening opening = Terminal::open_device(m_slave_name.c_str());
        EXPECT_TRUE(opening.terminal) << opening.error;
        HostOptions options;
        options.command_tail.assign(command_tail.begin(), command_tail.end());
        options.standing_lines = std::move(standing_lines);
        options.open_speaker = [this](const SpeakerContext& context) {
            EXPECT_GE(context.terminal_fd, 0);
            EXPECT_NE(context.terminal, nullptr);
            return std::make_unique<RecordingSpeaker>(m_changes_lock, m_changes, m_arrivals);
        };
        if (adjust) {
            adjust(options);
        }
        return std::make_unique<HostPc>(std::move(opening.terminal), std::move(options));
    }

    void type(std::string_view bytes) {
        ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }

    void hang_up() {
        stop_draining();
        ::close(m_master);
        m_master = -1;
    }

    std::string transcript() {
        stop_draining();
        return m_transcript;
    }

    std::vector<SpeakerChange> speaker_changes() {
        std::lock_guard guard(m_changes_lock);
        return m_changes;
    }
    // When each change reached the speaker.
    std::vector<MonotonicTime> speaker_arrivals() {
        std::lock_guard guard(m_changes_lock);
        return m_arrivals;
    }

    termios slave_mode() const {
        termios mode{};
        tcgetattr(m_slave, &mode);
        return mode;
    }

    const std::string& slave_name() const { return m_slave_name; }

    // Output blocks: nothing is read from the master, and the terminal's
    // buffer is filled (with NULs, which a terminal ignores) until no more
    // fits.
    void block_output() {
        stop_draining();
        const int filler = ::open(m_slave_name.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(filler, 0);
        const std::string nothing(4096, '\0');
        while (::write(filler, nothing.data(), nothing.size()) > 0) {
        }
        ::close(filler);
    }

    // Reading resumes, from where it stopped.
    void resume_output() {
        std::uint64_t stops = 0;
        [[maybe_unused]] const ssize_t got = ::read(m_stop_draining, &stops, sizeof stops);
        m_drain = std::thread([this] { drain(); });
    }

    void resize(int rows, int columns) {
        winsize window{};
        window.ws_row = static_cast<unsigned short>(rows);
        window.ws_col = static_cast<unsigned short>(columns);
        ASSERT_EQ(::ioctl(m_master, TIOCSWINSZ, &window), 0);
    }

    termios m_mode_before{};

private:
    void drain() {
        char buffer[4096];
        for (;;) {
            pollfd watched[2] = {{m_master, POLLIN, 0}, {m_stop_draining, POLLIN, 0}};
            ::poll(watched, 2, -1);
            if (watched[1].revents != 0) {
                // What was written before the stop is still read.
                pollfd rest{m_master, POLLIN, 0};
                while (::poll(&rest, 1, 0) == 1 && (rest.revents & POLLIN) != 0) {
                    const ssize_t got = ::read(m_master, buffer, sizeof buffer);
                    if (got <= 0) {
                        break;
                    }
                    m_transcript.append(buffer, static_cast<std::size_t>(got));
                }
                return;
            }
            const ssize_t got = ::read(m_master, buffer, sizeof buffer);
            if (got <= 0) {
                return;
            }
            m_transcript.append(buffer, static_cast<std::size_t>(got));
        }
    }

    void stop_draining() {
        if (m_drain.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t wrote = ::write(m_stop_draining, &one, sizeof one);
            m_drain.join();
        }
    }

    int m_master = -1;
    int m_slave = -1;
    std::string m_slave_name;
    int m_stop_draining = -1;
    std::thread m_drain;
    std::string m_transcript;
    std::mutex m_changes_lock;
    std::vector<SpeakerChange> m_changes;
    std::vector<MonotonicTime> m_arrivals;
};

bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A timer vector that counts interrupts in a plain int: only the interrupt
// lock keeps the program's reads and the timer thread's writes apart.
struct InterruptCounter {
    Machine* machine = nullptr;
    int interrupts = 0;

    static void handler(void* self) {
        auto& counter = *static_cast<InterruptCounter*>(self);
        ++counter.interrupts;
        counter.machine->end_of_interrupt();
    }
    InterruptHandler vector() { return InterruptHandler{&handler, this}; }
};

constexpr std::chrono::nanoseconds tone_step_time(std::uint64_t steps) {
    return std::chrono::nanoseconds(steps * 2048 * 1'000'000'000 / timer_input_hz);
}

void two_tones() {
    console::start_program();
    console::play_tone(100, 5);
    console::play_tone(200, 5);
    console::end_program();
}

TEST_F(HostPcTest, StampsToneStepsWithTheTimeTheyWereDueSoTonesKeepTheirLength) {
    auto machine = make_machine();
    const HostOutcome outcome =
        machine->run([](Machine& m) { console::run_program(m, &two_tones); });
    EXPECT_EQ(outcome.ending, HostEnding::program_ended) << outcome.message;
    EXPECT_EQ(outcome.exit_code, 0);

    const auto changes = speaker_changes();
    ASSERT_EQ(changes.size(), 4u);
    // On at the inaudible divisor, the first tone one step later, the second
    // 160 steps (5 ticks) after that, silence 160 steps after that.
    EXPECT_TRUE(changes[0].sounding);
    EXPECT_EQ(changes[0].divisor, 36u);
    EXPECT_EQ(changes[1].divisor, 11931u);
    EXPECT_EQ(changes[2].divisor, 5965u);
    EXPECT_TRUE(changes[2].sounding);
    EXPECT_FALSE(changes[3].sounding);
    EXPECT_LE(changes[0].at, changes[1].at);
    EXPECT_EQ(changes[2].at - changes[1].at, tone_step_time(161) - tone_step_time(1));
    EXPECT_EQ(changes[3].at - changes[1].at, tone_step_time(321) - tone_step_time(1));
}

TEST_F(HostPcTest, HoldingInterruptsOffKeepsTheTimerHandlerOut) {
    auto machine = make_machine();
    InterruptCounter counter;
    int before_hold = -1;
    int after_hold = -1;
    int after_release = -1;
    std::chrono::nanoseconds since_hold{};
    const HostOutcome outcome = machine->run([&](Machine& m) {
        counter.machine = &m;
        const InterruptHandler saved = m.vector(Vector::timer);
        m.set_vector(Vector::timer, counter.vector());
        m.set_timer_divisor(TimerChannel::system_tick, TimerDivisor{2048});
        for (int i = 0; i < 20; ++i) {
            m.wait_for_interrupt();
        }
        m.disable_interrupts();
        before_hold = counter.interrupts;
        const auto hold_start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(30ms);
        after_hold = counter.interrupts;
        m.enable_interrupts();
        m.wait_for_interrupt();
        since_hold = std::chrono::steady_clock::now() - hold_start;
        m.disable_interrupts();
        after_release = counter.interrupts;
        m.enable_interrupts();
        m.set_timer_divisor(TimerChannel::system_tick, standard_tick_divisor);
        m.set_vector(Vector::timer, saved);
    });
    EXPECT_EQ(outcome.ending, HostEnding::returned) << outcome.message;
    EXPECT_GT(before_hold, 0);
    EXPECT_EQ(after_hold, before_hold);
    // The interrupts due while held off come once the hold ends: by the
    // next hold, every step due since the first one has run, however long
    // this machine took. (A machine asleep for longer than the timer's
    // catch-up gives the rest up, so only that much is owed.)
    const auto owed = std::min(
        since_hold, std::chrono::nanoseconds(pc::host::IntervalTimer::longest_catch_up - 50ms));
    EXPECT_GE(after_release - before_hold, owed / tone_step_time(1) - 1)
        << "after " << since_hold.count() / 1000 << " us";
}

TEST_F(HostPcTest, RunsTheTimerVectorAtChannelZerosRateOnlyWhileItIsFast) {
    auto machine = make_machine();
    InterruptCounter counter;
    int counted = 0;
    std::chrono::nanoseconds elapsed{};
    int at_standard_rate = 0;
    int later_at_standard_rate = -1;
    machine->run([&](Machine& m) {
        counter.machine = &m;
        m.set_vector(Vector::timer, counter.vector());
        const auto start = std::chrono::steady_clock::now();
        m.set_timer_divisor(TimerChannel::system_tick, TimerDivisor{2048});
        while (std::chrono::steady_clock::now() - start < 500ms) {
            m.wait_for_interrupt();
        }
        m.disable_interrupts();
        counted = counter.interrupts;
        elapsed = std::chrono::steady_clock::now() - start;
        m.enable_interrupts();

        m.set_timer_divisor(TimerChannel::system_tick, standard_tick_divisor);
        m.disable_interrupts();
        at_standard_rate = counter.interrupts;
        m.enable_interrupts();
        const auto quiet_start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - quiet_start < 200ms) {
            m.wait_for_interrupt();
        }
        m.disable_interrupts();
        later_at_standard_rate = counter.interrupts;
        m.enable_interrupts();
    });
    const double expected = static_cast<double>(elapsed.count()) / tone_step_time(1).count();
    EXPECT_NEAR(counted, expected, 5 + expected * 0.05);
    EXPECT_EQ(later_at_standard_rate, at_standard_rate);
}

// While channel 0 runs fast, the program's thread runs the steps that fell
// due as it wakes: a wait ends at the tick boundaries, not at every step,
// and still every step has run.
TEST_F(HostPcTest, WakesAtTheTicksNotAtEveryToneStep) {
    auto machine = make_machine();
    InterruptCounter counter;
    int waits = 0;
    int counted = 0;
    std::chrono::nanoseconds elapsed{};
    machine->run([&](Machine& m) {
        counter.machine = &m;
        m.set_vector(Vector::timer, counter.vector());
        const auto start = std::chrono::steady_clock::now();
        m.set_timer_divisor(TimerChannel::system_tick, TimerDivisor{2048});
        while (std::chrono::steady_clock::now() - start < 550ms) {
            m.wait_for_interrupt();
            ++waits;
        }
        m.disable_interrupts();
        counted = counter.interrupts;
        elapsed = std::chrono::steady_clock::now() - start;
        m.enable_interrupts();
        m.set_timer_divisor(TimerChannel::system_tick, standard_tick_divisor);
    });
    // About ten tick boundaries in 0.55 s; a step comes 320 times.
    EXPECT_GE(waits, 4);
    EXPECT_LE(waits, 14);
    const double expected = static_cast<double>(elapsed.count()) / tone_step_time(1).count();
    EXPECT_NEAR(counted, expected, 5 + expected * 0.05);
}

// A handler that changes the speaker at every step.
struct SpeakerToggler {
    Machine* machine = nullptr;
    bool on = false;
    static void handler(void* self) {
        auto& toggler = *static_cast<SpeakerToggler*>(self);
        toggler.on = !toggler.on;
        toggler.machine->set_speaker_gate(toggler.on ? SpeakerGate::on : SpeakerGate::off);
        toggler.machine->end_of_interrupt();
    }
};

// A program busy without waiting holds up no tone step: the timer thread
// stands in, so the speaker hears each change well within its allowance
// for late ones, stamped with the step's own time.
TEST_F(HostPcTest, TheTimerThreadStandsInWhileTheProgramIsBusy) {
    auto machine = make_machine();
    SpeakerToggler toggler;
    MonotonicTime epoch{};
    machine->run([&](Machine& m) {
        toggler.machine = &m;
        const InterruptHandler saved = m.vector(Vector::timer);
        m.set_timer_divisor(TimerChannel::speaker, TimerDivisor{5965});
        m.set_vector(Vector::timer, InterruptHandler{&SpeakerToggler::handler, &toggler});
        epoch = std::chrono::steady_clock::now();
        m.set_timer_divisor(TimerChannel::system_tick, TimerDivisor{2048});
        std::this_thread::sleep_for(400ms);
        m.disable_interrupts();
        m.set_timer_divisor(TimerChannel::system_tick, standard_tick_divisor);
        m.set_vector(Vector::timer, saved);
        m.enable_interrupts();
    });
    const auto changes = speaker_changes();
    const auto arrivals = speaker_arrivals();
    ASSERT_GE(changes.size(), 100u);
    std::size_t on_time = 0;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (changes[i].at > epoch + 50ms && changes[i].at < epoch + 300ms) {
            EXPECT_GE(arrivals[i], changes[i].at);
            on_time += arrivals[i] - changes[i].at < latest_change_arrival;
        }
    }
    // All but a few that a loaded machine may hold up longer.
    EXPECT_GE(on_time, 100u);
}

struct KeyboardCounter {
    InterruptHandler platform;
    int keys = 0;
    static void handler(void* self) {
        auto& counter = *static_cast<KeyboardCounter*>(self);
        ++counter.keys;
        counter.platform();
    }
};

TEST_F(HostPcTest, DecodedKeysRunTheKeyboardVectorAndQueueInOrder) {
    auto machine = make_machine();
    type("a\x1b[A\xc3\xa9\r");
    KeyboardCounter counter;
    std::vector<Keystroke> keys;
    machine->run([&](Machine& m) {
        counter.platform = m.vector(Vector::keyboard);
        m.set_vector(Vector::keyboard, InterruptHandler{&KeyboardCounter::handler, &counter});
        while (keys.size() < 4) {
            if (m.keystroke_waiting()) {
                keys.push_back(m.take_keystroke());
            }
        }
    });
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0], kit::printable_key('a'));
    EXPECT_EQ(keys[1], (Keystroke{0, 0x48}));
    EXPECT_EQ(keys[2], (Keystroke{0x82, 0}));
    EXPECT_EQ(keys[3], (Keystroke{0x0D, 0x1C}));
    EXPECT_EQ(counter.keys, 4);
}

// As a PC's BIOS buffer does: a flood costs nothing and leaves the program
// at most 15 keys behind; once there is room, keys are kept again.
TEST_F(HostPcTest, KeepsFifteenKeysWhileTheProgramIsBusyAndLosesTheRest) {
    auto machine = make_machine();
    std::string typed;
    for (int i = 0; i < 1500; ++i) {
        typed += static_cast<char>('a' + i % 26);
    }
    type(typed);
    std::string taken;
    std::string taken_later;
    const auto busy_for = [](Machine& m, std::chrono::milliseconds how_long) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < how_long) {
            m.wait_for_interrupt();
        }
    };
    machine->run([&](Machine& m) {
        // Busy elsewhere for a while, as in a pause: the keys pile up.
        busy_for(m, 200ms);
        while (m.keystroke_waiting()) {
            taken += static_cast<char>(m.take_keystroke().character);
        }
        type("xyz");
        busy_for(m, 100ms);
        while (m.keystroke_waiting()) {
            taken_later += static_cast<char>(m.take_keystroke().character);
        }
    });
    EXPECT_EQ(taken, typed.substr(0, 15));
    EXPECT_EQ(taken_later, "xyz");
}

TEST_F(HostPcTest, AKeyboardCheckThatFindsNoKeyBlocksUntilTheNextTick) {
    auto machine = make_machine();
    int checks = 0;
    double cpu_seconds = 0;
    machine->run([&](Machine& m) {
        timespec cpu_before{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_before);
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < 550ms) {
            EXPECT_FALSE(m.keystroke_waiting());
            ++checks;
        }
        timespec cpu_after{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_after);
        cpu_seconds = static_cast<double>(cpu_after.tv_sec - cpu_before.tv_sec) +
                      static_cast<double>(cpu_after.tv_nsec - cpu_before.tv_nsec) / 1e9;
    });
    // About ten tick boundaries in 0.55 s, one check each: no more (a
    // busy loop would make millions), and some (the checks do return). A
    // loaded machine may sleep through a boundary or two.
    EXPECT_GE(checks, 4);
    EXPECT_LE(checks, 12);
    EXPECT_LT(cpu_seconds, 0.1);
}

TEST_F(HostPcTest, CountsTicksFromTheRealClock) {
    auto machine = make_machine();
    std::uint32_t before = 0;
    std::uint32_t read = 0;
    std::uint32_t after = 0;
    machine->run([&](Machine& m) {
        before = read_bios_clock().ticks;
        read = m.tick_count();
        after = read_bios_clock().ticks;
    });
    if (after >= before) {
        EXPECT_GE(read, before);
        EXPECT_LE(read, after);
    }
}

// An error report's line is read off the row the cursor is on; a cell no
// terminal shows as itself (a control character, one of the PC's own above
// 126) reads as a blank, so standard error gets no escape sequence nor a
// byte that is no character there.
TEST_F(HostPcTest, ReadsTheErrorReportsLineWithBlanksForWhatNoTerminalShows) {
    auto machine = make_machine();
    const HostOutcome outcome = machine->run([&](Machine& m) {
        const auto memory = m.display_memory(DisplaySegment::colour);
        const std::string_view text = "Error\x1b[2J\x07 5 \x82\xdb at 24";
        for (std::size_t i = 0; i < text.size(); ++i) {
            memory[3 * 160 + 2 * i] = static_cast<std::uint8_t>(text[i]);
            memory[3 * 160 + 2 * i + 1] = 0x07;
        }
        m.display_memory_written();
        m.set_cursor_position(0, CursorPosition{3, 0});
        m.error_reported();
        m.exit_program(0);
    });
    EXPECT_EQ(outcome.ending, HostEnding::program_ended);
    EXPECT_EQ(outcome.error_report, "Error [2J  5    at 24");
}

// The terminal's attributes are asked for only to know when GNU screen's
// window has taken the erase: with the normal screen erased outside
// screen, or kept, the start asks nothing.
TEST_F(HostPcTest, AsksForTheTerminalsAttributesOnlyForScreensWindow) {
    for (const NormalScreen normal_screen : {NormalScreen::erased, NormalScreen::kept}) {
        auto machine = make_machine("secret", {}, [normal_screen](HostOptions& options) {
            options.normal_screen = normal_screen;
            options.screen_window.reset();
        });
        machine->run([](Machine& m) { m.exit_program(0); });
    }
    EXPECT_EQ(transcript().find("\x1b[c"), std::string::npos);
}

// The threads running in this process.
std::ptrdiff_t threads_in_process() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                         std::filesystem::directory_iterator{});
}

// The machine's own threads (its timer's among them) end with the run: once
// it has handed the terminal back, nothing of it runs on while the machine
// itself lives on.
TEST_F(HostPcTest, NoThreadOfTheMachineOutlivesTheRun) {
    const std::ptrdiff_t before = threads_in_process();
    auto machine = make_machine();
    std::ptrdiff_t during = 0;
    machine->run([&](Machine& m) {
        m.wait_for_interrupt();
        during = threads_in_process();
        m.exit_program(0);
    });
    EXPECT_GT(during, before);
    EXPECT_EQ(threads_in_process(), before);
}

TEST_F(HostPcTest, EndingUnwindsTheProgramAndPutsTheTerminalBack) {
    auto machine = make_machine();
    bool unwound = false;
    bool raw_while_running = false;
    const HostOutcome outcome = machine->run([&](Machine& m) {
        struct Guard {
            bool& flag;
            ~Guard() { flag = true; }
        } guard{unwound};
        const termios running = slave_mode();
        raw_while_running = (running.c_lflag & (ICANON | ECHO | ISIG)) == 0 &&
                            (running.c_iflag & (IXON | ICRNL)) == 0;
        m.exit_program(0);
    });
    EXPECT_EQ(outcome.ending, HostEnding::program_ended);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_TRUE(unwound);
    EXPECT_TRUE(raw_while_running);
    EXPECT_TRUE(same_mode(slave_mode(), m_mode_before));
}

TEST_F(HostPcTest, DrawsTheLastScreenAtTheEndOnTheNormalScreen) {
    auto machine = make_machine();
    machine->run([](Machine& m) {
        const auto memory = m.display_memory(DisplaySegment::colour);
        const std::string_view text = "Goodbye";
        for (std::size_t i = 0; i < text.size(); ++i) {
            memory[160 + 2 * i] = static_cast<std::uint8_t>(text[i]);
            memory[160 + 2 * i + 1] = 0x1F;
        }
        m.set_cursor_position(0, CursorPosition{2, 0});
        m.exit_program(0);
    });
    kestra::testing::TerminalEmulator terminal(25, 80);
    terminal.feed(transcript());
    EXPECT_FALSE(terminal.on_alternate_screen());
    // The 25 rows written from the top: the shell's line after them has
    // scrolled the first into the scrollback.
    ASSERT_EQ(terminal.scrollback().size(), 1u);
    EXPECT_EQ(terminal.row_text(0).substr(0, 7), "Goodbye");
    EXPECT_EQ(terminal.cell(0, 0).background, kestra::testing::ansi_index_of_pc_colour(1));
    EXPECT_EQ(terminal.cell(0, 0).foreground, kestra::testing::ansi_index_of_pc_colour(15));
    EXPECT_TRUE(terminal.cursor().visible);
    EXPECT_EQ(terminal.cursor().row, 24);
    EXPECT_EQ(terminal.cursor().column, 0);
}

// The front's standing lines stand over whatever the program writes there,
// in the colours of the cells they cover, on every frame and on the last
// screen; the program's own display memory, and the error report's line
// read from it, are as it wrote them.
TEST_F(HostPcTest, KeepsTheStandingLinesOverTheProgramsCellsInTheirColours) {
    auto machine = make_machine({}, {"Why: caf\xc3\xa9", "How it ends"});
    bool memory_as_written = false;
    machine->run([&](Machine& m) {
        const auto memory = m.display_memory(DisplaySegment::colour);
        const auto write = [&](std::size_t row, std::size_t column, std::string_view text) {
            for (std::size_t i = 0; i < text.size(); ++i) {
                memory[row * 160 + 2 * (column + i)] = static_cast<std::uint8_t>(text[i]);
                memory[row * 160 + 2 * (column + i) + 1] = 0x4E;
            }
        };
        write(standing_lines_row - 1, 0, "Under the line");
        write(standing_lines_row - 1, 20, "Beside");
        m.display_memory_written();
        m.wait_for_interrupt();
        memory_as_written = memory[(standing_lines_row - 1) * 160] == 'U';
        m.exit_program(0);
    });
    EXPECT_TRUE(memory_as_written);
    kestra::testing::TerminalEmulator terminal(25, 80);
    terminal.feed(transcript());
    // The last screen, written from the top: the first row scrolled off.
    const int row = standing_lines_row - 2;
    EXPECT_EQ(terminal.row_text(row).substr(0, 26), "Why: caf??line      Beside");
    EXPECT_EQ(terminal.row_text(row + 1).substr(0, 12), "How it ends ");
    EXPECT_EQ(terminal.cell(row, 0).background, kestra::testing::ansi_index_of_pc_colour(4));
    EXPECT_EQ(terminal.cell(row, 0).foreground, kestra::testing::ansi_index_of_pc_colour(14));
}

// Stored after the first frame, and told of: drawn at the next wait, on
// the alternate screen, not only by the last screen written at the end.
TEST_F(HostPcTest, DrawsAStoreItWasToldOfAtTheNextWait) {
    auto machine = make_machine();
    machine->run([](Machine& m) {
        const auto memory = m.display_memory(DisplaySegment::colour);
        m.wait_for_interrupt();
        m.wait_for_interrupt();
        const std::string_view text = "Stored late";
        for (std::size_t i = 0; i < text.size(); ++i) {
            memory[3 * 160 + 2 * i] = static_cast<std::uint8_t>(text[i]);
            memory[3 * 160 + 2 * i + 1] = 0x1E;
        }
        m.display_memory_written();
        m.wait_for_interrupt();
        m.exit_program(0);
    });
    const std::string out = transcript();
    const std::size_t stored = out.find("Stored late");
    ASSERT_NE(stored, std::string::npos);
    EXPECT_LT(stored, out.find("\x1b[?1049l"));
}

// Each video BIOS call that changes what the screen shows is drawn at the
// next wait, not first at the end: the terminal, read up to the moment the
// machine leaves the alternate screen, already shows it. A terminal larger
// than the screen shows the border.
struct VideoCall {
    const char* name;
    std::function<void(Machine&)> before;
    std::function<void(Machine&)> change;
    std::function<void(const kestra::testing::TerminalEmulator&)> expect_shown;
};

void PrintTo(const VideoCall& call, std::ostream* out) {
    *out << call.name;
}

constexpr int bordered_rows = 27;
constexpr int bordered_columns = 84;

void write_text(Machine& m, int row, std::string_view text) {
    const auto memory = m.display_memory(DisplaySegment::colour);
    for (std::size_t i = 0; i < text.size(); ++i) {
        memory[static_cast<std::size_t>(row) * 160 + 2 * i] = static_cast<std::uint8_t>(text[i]);
    }
    m.display_memory_written();
}

class HostPcVideoCall : public HostPcTest, public ::testing::WithParamInterface<VideoCall> {};

TEST_P(HostPcVideoCall, IsDrawnAtTheNextWait) {
    resize(bordered_rows, bordered_columns);
    auto machine = make_machine();
    machine->run([](Machine& m) {
        GetParam().before(m);
        m.wait_for_interrupt();
        m.wait_for_interrupt();
        GetParam().change(m);
        m.wait_for_interrupt();
        m.wait_for_interrupt();
        m.exit_program(0);
    });
    const std::string out = transcript();
    const std::size_t leaving = out.find("\x1b[?1049l");
    ASSERT_NE(leaving, std::string::npos);
    kestra::testing::TerminalEmulator terminal(bordered_rows, bordered_columns);
    terminal.feed(out.substr(0, leaving));
    GetParam().expect_shown(terminal);
}

using kestra::testing::ansi_index_of_pc_colour;
using kestra::testing::TerminalEmulator;
// Where the screen's top left corner stands in the bordered terminal.
constexpr int top = 1;
constexpr int left = 2;

INSTANTIATE_TEST_SUITE_P(
    Calls, HostPcVideoCall,
    ::testing::Values(
        VideoCall{"cursor_position",
                  [](Machine& m) {
                      m.set_cursor_shape(CursorShape{6, 7});
                      m.set_cursor_position(0, CursorPosition{0, 0});
                  },
                  [](Machine& m) {
                      m.set_cursor_position(0, CursorPosition{5, 10});
                  },
                  [](const TerminalEmulator& terminal) {
                      EXPECT_TRUE(terminal.cursor().visible);
                      EXPECT_EQ(terminal.cursor().row, top + 5);
                      EXPECT_EQ(terminal.cursor().column, left + 10);
                  }},
        VideoCall{"cursor_shape",
                  [](Machine& m) {
                      m.set_cursor_position(0, CursorPosition{5, 10});
                      m.set_cursor_shape(CursorShape{cursor_hidden_bit | 6, 7});
                  },
                  [](Machine& m) {
                      m.set_cursor_shape(CursorShape{6, 7});
                  },
                  [](const TerminalEmulator& terminal) { EXPECT_TRUE(terminal.cursor().visible); }},
        VideoCall{"border", [](Machine& m) { m.set_border(0); },
                  [](Machine& m) { m.set_border(1); },
                  [](const TerminalEmulator& terminal) {
                      EXPECT_EQ(terminal.cell(0, 0).background, ansi_index_of_pc_colour(1));
                  }},
        VideoCall{"palette_registers", [](Machine& m) { m.set_border(0); },
                  [](Machine& m) {
                      PaletteRegisters registers{};
                      registers[16] = 4;
                      m.set_palette_registers(registers);
                  },
                  [](const TerminalEmulator& terminal) {
                      EXPECT_EQ(terminal.cell(0, 0).background, ansi_index_of_pc_colour(4));
                  }},
        VideoCall{"video_mode", [](Machine& m) { write_text(m, 3, "Before the mode"); },
                  [](Machine& m) { m.set_video_mode(3); },
                  [](const TerminalEmulator& terminal) {
                      EXPECT_EQ(terminal.row_text(top + 3).find("Before"), std::string::npos)
                          << terminal.row_text(top + 3);
                  }}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(HostPcTest, EndsAtOnceWhenTheTerminalGoesAway) {
    auto machine = make_machine();
    std::thread hang_up_soon([this] {
        std::this_thread::sleep_for(200ms);
        hang_up();
    });
    const auto start = std::chrono::steady_clock::now();
    const HostOutcome outcome = machine->run([](Machine& m) {
        for (;;) {
            m.keystroke_waiting();
        }
    });
    hang_up_soon.join();
    EXPECT_EQ(outcome.ending, HostEnding::terminal_gone);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(HostPcTest, AWaitWithInterruptsHeldOffIsAFaultNotAHang) {
    auto machine = make_machine();
    const HostOutcome outcome = machine->run([](Machine& m) {
        m.disable_interrupts();
        m.wait_for_interrupt();
    });
    EXPECT_EQ(outcome.ending, HostEnding::fault);
    EXPECT_NE(outcome.message.find("interrupts held off"), std::string::npos) << outcome.message;
    EXPECT_TRUE(same_mode(slave_mode(), m_mode_before));
}

// A program that ends with interrupts held off while the timer runs fast:
// the machine lets its timer thread go (that thread may be waiting for the
// interrupts by then) and ends, with the terminal put back.
TEST_F(HostPcTest, EndsWithInterruptsHeldOffWhileTheTimerRunsFast) {
    auto machine = make_machine();
    const HostOutcome outcome = machine->run([](Machine& m) {
        m.set_timer_divisor(TimerChannel::system_tick, TimerDivisor{2048});
        m.disable_interrupts();
        // Busy long enough for the timer thread to stand in, and wait.
        std::this_thread::sleep_for(200ms);
        m.exit_program(0);
    });
    EXPECT_EQ(outcome.ending, HostEnding::program_ended);
    EXPECT_EQ(outcome.exit_code, 0);
    machine.reset();
    EXPECT_TRUE(same_mode(slave_mode(), m_mode_before));
}

// A device that is no terminal, or none at all, is refused by name.
TEST(TerminalOpening, RefusesWhatIsNoTerminalSayingWhy) {
    const struct {
        const char* path;
        std::string error;
    } cases[] = {
        {"/dev/null", "/dev/null is not a terminal"},
        {"/nonexistent/tty", "/nonexistent/tty: No such file or directory"},
    };
    for (const auto& c : cases) {
        const TerminalOpening opening = Terminal::open_device(c.path);
        EXPECT_FALSE(opening.terminal) << c.path;
        EXPECT_EQ(opening.error, c.error);
    }
}

// A terminal that hangs up while the program is stopped cannot be put back
// into raw mode at the continue: that must be a failure the machine ends
// on, not a terminal left echoing keys.
TEST_F(HostPcTest, RawModeThatTheTerminalRefusesIsAFailure) {
    TerminalOpening opening = Terminal::open_device(slave_name().c_str());
    ASSERT_TRUE(opening.terminal) << opening.error;
    EXPECT_TRUE(opening.terminal->enter_raw_mode());
    hang_up();
    EXPECT_FALSE(opening.terminal->enter_raw_mode());
}

// A screen of text whose every row is its own.
std::string screen_row_text(int row) {
    std::string text = "row " + std::to_string(row) + " ";
    while (text.size() < 80) {
        text += static_cast<char>('a' + (row + text.size()) % 26);
    }
    return text;
}

// A window resized while a frame is blocked in the terminal, and the
// program ending before its next wait: the frame is finished when the
// terminal takes output again, and the last screen is written at the new
// size.
TEST_F(HostPcTest, FinishesAFrameCutShortByASignalAndHandsBackAtTheNewSize) {
    auto machine = make_machine();
    const pthread_t program_thread = ::pthread_self();
    std::thread resizer;
    const HostOutcome outcome = machine->run([&](Machine& m) {
        block_output();
        const auto memory = m.display_memory(DisplaySegment::colour);
        for (int row = 0; row < 25; ++row) {
            const std::string text = screen_row_text(row);
            for (int column = 0; column < 80; ++column) {
                memory[static_cast<std::size_t>(row * 160 + column * 2)] =
                    static_cast<std::uint8_t>(text[static_cast<std::size_t>(column)]);
                memory[static_cast<std::size_t>(row * 160 + column * 2 + 1)] =
                    static_cast<std::uint8_t>(0x10 + (row + column) % 7 * 0x11);
            }
        }
        m.display_memory_written();
        resizer = std::thread([&] {
            std::this_thread::sleep_for(200ms);
            resize(25, 60);
            ::pthread_kill(program_thread, SIGWINCH);
            std::this_thread::sleep_for(100ms);
            resume_output();
        });
        // Blocked in the frame until the terminal reads again.
        m.wait_for_interrupt();
        m.exit_program(0);
    });
    resizer.join();
    EXPECT_EQ(outcome.ending, HostEnding::program_ended) << outcome.message;
    const std::string out = transcript();
    const std::size_t left_alternate = out.rfind("\x1b[?1049l");
    ASSERT_NE(left_alternate, std::string::npos);

    // The frame, whole on the alternate screen, before the hand-back.
    kestra::testing::TerminalEmulator terminal(25, 80);
    terminal.feed(std::string_view(out).substr(0, left_alternate));
    for (int row = 0; row < 25; ++row) {
        EXPECT_EQ(terminal.row_text(row), screen_row_text(row)) << "row " << row;
    }
    // The last screen, clipped to the new width.
    terminal.resize(25, 60);
    terminal.feed(std::string_view(out).substr(left_alternate));
    const std::vector<std::string> lines = terminal.every_line();
    std::size_t first = lines.size();
    while (first > 0 && lines[first - 1].rfind("row 0 ", 0) != 0) {
        --first;
    }
    ASSERT_GT(first, 0u) << "no last screen";
    ASSERT_GE(lines.size(), first - 1 + 25);
    for (int row = 0; row < 25; ++row) {
        EXPECT_EQ(lines[first - 1 + static_cast<std::size_t>(row)],
                  screen_row_text(row).substr(0, 60))
            << "row " << row;
    }
}

// Leaves the process `free` more descriptors than it has open, with every
// lower number taken, so that the next `free` descriptors made are the last
// ones it can make; puts the limit back as it goes.
class DescriptorLimit {
public:
    explicit DescriptorLimit(int free) {
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        }
        for (;;) {
            const int filler = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (filler > highest) {
                ::close(filler);
                m_next = filler;
                break;
            }
            m_fillers.push_back(filler);
        }
        ::getrlimit(RLIMIT_NOFILE, &m_before);
        rlimit lowered = m_before;
        lowered.rlim_cur = static_cast<rlim_t>(m_next + free);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;
    ~DescriptorLimit() {
        ::setrlimit(RLIMIT_NOFILE, &m_before);
        for (const int filler : m_fillers) {
            ::close(filler);
        }
    }

private:
    std::vector<int> m_fillers;
    int m_next = 0;
    rlimit m_before{};
};

// Each of the machine's own descriptors refused in turn: the set-up fails
// with what could not be made, not with a later failure it would lead to.
TEST_F(HostPcTest, NamesTheFirstOfItsDescriptorsThatCannotBeMade) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers need descriptors of their own to check memory";
#endif
    struct Case {
        int free;
        const char* message;
    } const cases[] = {
        {0, "cannot watch the signals that end the program: "},
        {1, "cannot make the machine's wake signal: "},
        {2, "cannot make the machine's wait: "},
        {3, "cannot make the interval timer: "},
    };
    for (const auto& c : cases) {
        TerminalOpening opening = Terminal::open_device(slave_name().c_str());
        ASSERT_TRUE(opening.terminal) << opening.error;
        HostOptions options;
        options.open_speaker = [](const SpeakerContext&) { return std::unique_ptr<Speaker>(); };
        std::string message;
        {
            const DescriptorLimit limit(c.free);
            try {
                HostPc machine(std::move(opening.terminal), std::move(options));
            } catch (const std::exception& error) {
                message = error.what();
            }
        }
        EXPECT_EQ(message, c.message + std::string(std::strerror(EMFILE))) << c.free;
    }
    // And with every descriptor to spare, the machine is made.
    EXPECT_NE(make_machine(), nullptr);
}

// A signal watch that cannot make its descriptor says why, and leaves the
// signals as it found them: none of them blocked.
TEST_F(HostPcTest, ASignalWatchThatCannotBeMadeLeavesTheSignalMaskAsItWas) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers need descriptors of their own to check memory";
#endif
    sigset_t before;
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
    std::string error;
    sigset_t while_failed;
    {
        const DescriptorLimit limit(0);
        const SignalWatch watch;
        error = watch.error();
        ::pthread_sigmask(SIG_SETMASK, nullptr, &while_failed);
    }
    EXPECT_EQ(error, "cannot watch the signals that end the program: " +
                         std::string(std::strerror(EMFILE)));
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        EXPECT_EQ(sigismember(&while_failed, signal), sigismember(&before, signal)) << signal;
    }
}

// A timer handler that fails, as an impossible state in the tone player
// would.
void failing_timer_handler(void*) {
    throw std::runtime_error("the timer handler failed");
}

// A handler's failure ends the program at its next look at the keyboard,
// even with keys waiting: no more keys are handled after it.
TEST_F(HostPcTest, AFailedTimerHandlerEndsTheProgramEvenWithKeysWaiting) {
    auto machine = make_machine();
    type("abc");
    int keys_handled = 0;
    const HostOutcome outcome = machine->run([&](Machine& m) {
        while (!m.keystroke_waiting()) {
        }
        m.set_vector(Vector::timer, InterruptHandler{&failing_timer_handler, nullptr});
        m.set_timer_divisor(TimerChannel::system_tick, TimerDivisor{2048});
        // Long enough for the timer thread to stand in and run the handler.
        std::this_thread::sleep_for(200ms);
        while (m.keystroke_waiting()) {
            m.take_keystroke();
            ++keys_handled;
        }
    });
    EXPECT_EQ(outcome.ending, HostEnding::fault);
    EXPECT_EQ(outcome.message, "the timer handler failed");
    EXPECT_EQ(keys_handled, 0);
}

// Inside an interrupt handler no other interrupt can come: a keyboard
// check answers at once, and a wait is a fault, never a hang.
struct HandlerThatLooksAndWaits {
    Machine* machine = nullptr;
    std::atomic<int> runs{0};
    bool key_waiting = true;
    std::chrono::nanoseconds check_took{};

    static void handler(void* self) {
        auto& it = *static_cast<HandlerThatLooksAndWaits*>(self);
        if (it.runs++ > 0) {
            it.machine->end_of_interrupt();
            return;
        }
        const auto before = std::chrono::steady_clock::now();
        it.key_waiting = it.machine->keystroke_waiting();
        it.check_took = std::chrono::steady_clock::now() - before;
        it.machine->wait_for_interrupt();
        it.machine->end_of_interrupt();
    }
};

TEST_F(HostPcTest, InsideAHandlerAKeyboardCheckAnswersAtOnceAndAWaitIsAFault) {
    auto machine = make_machine();
    HandlerThatLooksAndWaits looking;
    const HostOutcome outcome = machine->run([&](Machine& m) {
        looking.machine = &m;
        m.set_vector(Vector::timer, InterruptHandler{&HandlerThatLooksAndWaits::handler, &looking});
        // The host runs the timer vector only while channel 0 is fast.
        m.set_timer_divisor(TimerChannel::system_tick, TimerDivisor{2048});
        for (int i = 0; i < 40; ++i) {
            m.wait_for_interrupt();
        }
    });
    EXPECT_EQ(outcome.ending, HostEnding::fault);
    EXPECT_NE(outcome.message.find("a wait inside an interrupt handler"), std::string::npos)
        << outcome.message;
    EXPECT_GE(looking.runs.load(), 1);
    EXPECT_FALSE(looking.key_waiting);
    EXPECT_LT(looking.check_took, 20ms) << "the check waited for an interrupt that cannot come";
    EXPECT_TRUE(same_mode(slave_mode(), m_mode_before));
}

TEST_F(HostPcTest, AnswersAsAVgaInModeThreeOnDosFive) {
    ::setenv("KESTRA_TEST_VARIABLE", "yes", 1);
    auto machine = make_machine("my pass");
    machine->run([](Machine& m) {
        const VideoState video = m.video_state();
        EXPECT_EQ(video.mode, 3);
        EXPECT_EQ(video.columns, 80);
        EXPECT_EQ(video.page, 0);
        // The colour modes' cursor, its two bottom lines of eight.
        const CursorState cursor = m.read_cursor(0);
        EXPECT_EQ(cursor.shape.start_line, 6);
        EXPECT_EQ(cursor.shape.end_line, 7);
        EXPECT_TRUE(m.ega_information().answered);
        EXPECT_FALSE(m.ega_information().monochrome);
        EXPECT_TRUE(m.display_combination().answered);
        EXPECT_EQ(m.display_combination().active_display_code, 8);
        // The monochrome mode, on the same VGA: its own display and
        // monitor, then back.
        m.set_video_mode(7);
        EXPECT_EQ(m.video_state().mode, 7);
        EXPECT_TRUE(m.ega_information().monochrome);
        EXPECT_EQ(m.display_combination().active_display_code, 7);
        m.set_video_mode(3);
        EXPECT_FALSE(m.ega_information().monochrome);
        EXPECT_EQ(m.dos_version().major, 5);
        EXPECT_EQ(m.dos_version().minor, 0);
        EXPECT_TRUE(m.reserve_memory(65536 + 16384));
        const auto tail = m.command_tail();
        EXPECT_EQ(std::string(tail.begin(), tail.end()), "my pass");
        const std::string_view name = "KESTRA_TEST_VARIABLE";
        const auto value = m.environment(
            std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
        ASSERT_TRUE(value.present);
        EXPECT_EQ(std::string(value.value.begin(), value.value.end()), "yes");
        const std::string_view missing = "KESTRA_TEST_MISSING";
        EXPECT_FALSE(m.environment(std::span(reinterpret_cast<const std::uint8_t*>(missing.data()),
                                             missing.size()))
                         .present);
    });
}

} // namespace
} // namespace pc::host
