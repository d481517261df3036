// A deterministic simulated PC with virtual time.
//
// Time is counted in timer input cycles (1193182 a second) and passes only
// where the program waits: in wait_for_interrupt(), and in a keyboard check
// that finds no key (where a real PC would spin). Each such wait moves time
// to the next event, a timer interrupt at channel 0's divisor or a scripted
// keystroke, and runs that one interrupt through the installed vector. The
// platform's own handlers (the "BIOS") keep the tick count and the 15-key
// type-ahead exactly as a PC does, so everything the program builds on top
// of them — tone steps, the divider, pauses — runs for real, not by shortcut.
//
// Everything a person would see or hear is recorded: display memory, border,
// hardware cursor, palette loads, video-mode sets, speaker stretches, retrace
// waits, the installed vectors and the exit code.
//
// SimulatedPc is a thin pc::Machine front that keeps the time and the run,
// counts the calls made without a wait, and hands each call to the part
// that owns it. The parts, each in its own file beside the sources:
//
//   Video        the video BIOS, display memory and the retrace status
//   Keyboard     the key script, each key through the keyboard vector into
//                the 15-key type-ahead
//   Timer        channel 0 and the BIOS tick count
//   Speaker      channel 2, the gate and the stretches it sounded
//   Interrupts   the vectors, CLI and STI, the in-service flag
//   NumericUnit  the floating-point flags and the scripted faults
//   DosServices  the DOS version, memory, environment and command tail
//   Captures     the screens captured and the border sets observed
#pragma once

#include "pc/pc.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pc::sim {

using Cycles = std::uint64_t;

inline constexpr Cycles cycles_per_second = timer_input_hz;

// Seconds (decimals allowed) to the nearest timer input cycle.
Cycles cycles_from_seconds(double seconds);
double seconds_from_cycles(Cycles cycles);
// As the reports print times: seconds to the millisecond.
std::string seconds_text(Cycles cycles);
// The pitch the speaker sounds at a timer divisor.
double tone_hz(std::uint32_t divisor);

enum class Adapter { mda, cga, ega, vga };

struct ScheduledKey {
    Cycles time = 0;
    Keystroke key;
};

// A fault of the numeric unit, raised as if by the program's arithmetic.
enum class NumericFault { invalid, division_by_zero, overflow };

struct ScheduledFault {
    Cycles time = 0;
    NumericFault fault = NumericFault::invalid;
};

struct EnvironmentVariable {
    std::string name;
    std::string value;
};

struct Config {
    Adapter adapter = Adapter::vga;
    std::uint8_t mode = 3;
    std::uint8_t page = 0;
    CursorPosition cursor_position{};
    CursorShape cursor_shape{6, 7};
    DosVersion dos{5, 0};
    bool memory_short = false;
    // The memory DOS has for the program, in bytes; unset, all it asks for.
    std::optional<std::uint32_t> memory_bytes;
    bool coprocessor = true;
    std::vector<EnvironmentVariable> environment;
    std::string command_tail;
    // Time of day at power-on, in seconds after midnight.
    double start_seconds = 12 * 3600;
    // Keystrokes, each at its time, in any order.
    std::vector<ScheduledKey> keys;
    // Numeric faults, each raised in the numeric unit's flags at its time,
    // in any order.
    std::vector<ScheduledFault> faults;
};

// Why `config` describes no PC that could exist (a video mode its adapter
// lacks, a page its display memory does not hold), or empty when it is good.
std::string configuration_error(const Config& config);

struct Cell {
    std::uint8_t character = ' ';
    std::uint8_t attribute = 0x07;
    friend bool operator==(Cell, Cell) = default;
};

struct HardwareCursor {
    int row = 0; // from 0, as the BIOS counts
    int column = 0;
    bool visible = false;
    CursorShape shape;
};

// The displayed page as it stands: 25 rows of `columns` cells.
struct Screen {
    Cycles time = 0;
    int columns = 80;
    std::vector<Cell> cells;
    std::uint8_t border = 0;
    HardwareCursor cursor;

    Cell at(int row, int column) const { return cells[row * columns + column]; }
    // Row r (from 0) as its character bytes.
    std::string row_text(int row) const;
    // Row r (from 0) as two hex digits an attribute.
    std::string row_attributes(int row) const;
};

// A stretch of time in which the speaker sounds with one divisor.
struct ToneStretch {
    Cycles start = 0;
    Cycles end = 0;
    std::uint32_t divisor = 0;
};

// A keystroke the program took from the keyboard buffer.
struct TakenKey {
    Cycles time = 0;
    Keystroke key;
};

// How a run ended.
enum class Outcome {
    exited,   // the program ended through DOS
    stopped,  // still running when the run's time limit came
    returned, // the program function returned (console tests only)
};

struct RunResult {
    Outcome outcome = Outcome::returned;
    Cycles end_time = 0;
    int exit_code = -1;
};

// Thrown when an impossible state is reached on the simulated machine
// (a wait with interrupts held off, a program that spins without waiting).
class MachineFault : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class SimulatedPc final : public Machine {
public:
    explicit SimulatedPc(Config config = {});
    SimulatedPc(const SimulatedPc&) = delete;
    SimulatedPc& operator=(const SimulatedPc&) = delete;
    ~SimulatedPc();

    // Screens to capture while running: the screen as it stands at each time,
    // or, for times after the end, as the program left it.
    void capture_at(Cycles time);

    // Called with the screen as it stands whenever the program sets the
    // border colour: the one moment that shows what a screen held just
    // before the program repaints it without any time passing.
    void observe_border_sets(std::function<void(const Screen&)> observer);

    // Runs the program until it ends, returns, or `until` passes.
    RunResult run(const std::function<void(Machine&)>& program, Cycles until);

    // -- Observation

    Cycles now() const { return m_now; }
    Screen screen() const;
    const std::vector<Screen>& captures() const;
    std::vector<ToneStretch> tones() const;
    const std::vector<PaletteRegisters>& palette_loads() const;
    const std::vector<std::uint8_t>& mode_sets() const;
    std::uint64_t retrace_waits() const;
    // Video BIOS calls 01h and 02h made so far.
    std::uint64_t cursor_calls() const;
    std::uint8_t border() const;
    HardwareCursor hardware_cursor() const;
    bool platform_handler_installed(Vector which) const;
    SpeakerGate speaker_gate() const;
    TimerDivisor timer_divisor(TimerChannel channel) const;
    std::uint32_t ticks() const;
    std::uint64_t keys_lost() const;
    const std::vector<TakenKey>& keys_taken() const;
    // When the console said it had written an error report, if it did.
    std::optional<Cycles> error_report_time() const { return m_error_report_time; }
    std::uint64_t timer_interrupts_missed() const;
    std::uint64_t numeric_unit_resets() const;
    std::span<const std::uint8_t> segment(DisplaySegment which) const;

    // -- Events a test can cause from inside the program

    // A processor trap (divide error, overflow) or a DOS critical error,
    // run at once through the installed vector.
    void raise(Vector which);

    // -- The machine

    VideoState video_state() override;
    CursorState read_cursor(std::uint8_t page) override;
    void set_cursor_shape(CursorShape shape) override;
    void set_cursor_position(std::uint8_t page, CursorPosition position) override;
    void set_border(std::uint8_t colour) override;
    EgaInformation ega_information() override;
    DisplayCombination display_combination() override;
    void set_palette_registers(const PaletteRegisters& registers) override;
    void set_video_mode(std::uint8_t mode) override;
    std::span<std::uint8_t> display_memory(DisplaySegment segment) override;
    void display_memory_written() override;
    bool in_horizontal_retrace() override;
    bool keystroke_waiting() override;
    Keystroke take_keystroke() override;
    std::uint32_t tick_count() override;
    void set_timer_divisor(TimerChannel channel, TimerDivisor divisor) override;
    void set_speaker_gate(SpeakerGate gate) override;
    void end_of_interrupt() override;
    void disable_interrupts() override;
    void enable_interrupts() override;
    void wait_for_interrupt() override;
    InterruptHandler vector(Vector which) override;
    void set_vector(Vector which, InterruptHandler handler) override;
    bool coprocessor_fitted() override;
    NumericStatus take_numeric_status() override;
    void reset_numeric_unit() override;
    DosVersion dos_version() override;
    bool reserve_memory(std::uint32_t bytes) override;
    std::uint32_t largest_memory_block() override;
    EnvironmentValue environment(std::span<const std::uint8_t> name) override;
    std::span<const std::uint8_t> command_tail() override;
    [[noreturn]] void exit_program(std::uint8_t exit_code) override;
    void error_reported() override;

private:
    void note_call();

    // The parts that carry the machine's jobs.
    struct Parts;
    std::unique_ptr<Parts> m_parts;

    Cycles m_now = 0;
    Cycles m_until = ~Cycles{0};
    int m_exit_code = -1;
    std::uint64_t m_calls_since_wait = 0;
    std::optional<Cycles> m_error_report_time;
};

} // namespace pc::sim
