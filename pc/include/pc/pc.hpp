// The PC as the console services see it.
//
// One abstract machine: the video BIOS calls and the displayed page's memory,
// the BIOS keyboard buffer and tick count, timer channels 0 and 2 with the
// speaker gate, the interrupt controller and vectors, the numeric unit, and
// the few DOS facts the program asks for. The console reaches the machine
// only through this header, so the same console and lock program run on the
// simulated PC (pc/sim), on a Linux terminal (pc/host), or on a real PC.
//
// Every type here builds freestanding: no heap, no exceptions, no hosted
// library parts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pc {

// Timer input clock of the PC's programmable interval timer.
inline constexpr std::uint32_t timer_input_hz = 1193182;

// The longest command tail DOS gives a program: the program segment
// prefix holds 127 bytes from 81h, the last the closing carriage return.
inline constexpr std::size_t longest_command_tail = 126;

// The BIOS tick count wraps to 0 when it reaches this many ticks (midnight).
inline constexpr std::uint32_t ticks_per_day = 1573040;

// The BIOS tick count's rate, tick_rate_numerator / tick_rate_denominator
// ticks a second: the figure the PC's BIOS and DOS have always used,
// slightly below the timer's real input over the standard divisor, which
// only the tone divisors are worked out from.
inline constexpr std::uint32_t tick_rate_numerator = 1193180;
inline constexpr std::uint32_t tick_rate_denominator = 65536;

// Every text mode has 25 rows.
inline constexpr std::uint8_t text_rows = 25;

// A timer channel's divisor, as a mode 3 count: 1 to 65536, where 65536 is
// the standard rate of channel 0 (the hardware writes it as 0).
struct TimerDivisor {
    std::uint32_t count = 65536;
    friend constexpr bool operator==(TimerDivisor, TimerDivisor) = default;
};

inline constexpr TimerDivisor standard_tick_divisor{65536};

// Channels of the interval timer the console programs.
//
//   channel  port  drives
//   0        40h   IRQ 0, the timer interrupt (vector 8)
//   2        42h   the speaker, through the gate bits of port 61h
enum class TimerChannel : std::uint8_t { system_tick = 0, speaker = 2 };

// Port 61h bits 0 (timer 2 gate) and 1 (speaker data), always set together.
enum class SpeakerGate : std::uint8_t { off, on };

// One keystroke as BIOS keyboard function 00h gives it.
struct Keystroke {
    std::uint8_t character = 0;
    std::uint8_t scan = 0;
    friend constexpr bool operator==(Keystroke, Keystroke) = default;
};

// Video BIOS function 0Fh.
struct VideoState {
    std::uint8_t mode = 3;
    std::uint8_t columns = 80;
    std::uint8_t page = 0;
};

// Cursor position as the BIOS counts it: row and column from 0.
struct CursorPosition {
    std::uint8_t row = 0;
    std::uint8_t column = 0;
    friend constexpr bool operator==(CursorPosition, CursorPosition) = default;
};

// Cursor shape: start and end scan line. Bit 5 of the start line hides the
// cursor.
struct CursorShape {
    std::uint8_t start_line = 6;
    std::uint8_t end_line = 7;
    friend constexpr bool operator==(CursorShape, CursorShape) = default;
};

inline constexpr std::uint8_t cursor_hidden_bit = 0x20;

// Video BIOS function 03h.
struct CursorState {
    CursorPosition position;
    CursorShape shape;
};

// Video BIOS function 12h with BL = 10h. Only EGA and VGA adapters answer.
struct EgaInformation {
    bool answered = false;
    bool monochrome = false;
    std::uint8_t memory_64k_blocks = 0;
};

// Video BIOS function 1A00h. Only VGA (and later) adapters answer.
struct DisplayCombination {
    bool answered = false;
    std::uint8_t active_display_code = 0;
};

// Video BIOS function 1002h: sixteen palette registers, then the border
// (overscan) register.
using PaletteRegisters = std::array<std::uint8_t, 17>;

// Text display memory lies at segment B800h (colour modes 0 to 3) or B000h
// (mode 7). Each segment is addressed by byte offset from its start; a cell
// is two bytes, character then attribute.
enum class DisplaySegment : std::uint8_t { monochrome, colour };

inline constexpr std::size_t display_segment_bytes = 32768;

// Interrupt vectors the program replaces while it runs.
enum class Vector : std::uint8_t {
    divide_error,   // INT 00h, processor trap
    overflow,       // INT 04h, processor trap
    timer,          // INT 08h, IRQ 0
    keyboard,       // INT 09h, IRQ 1
    critical_error, // INT 24h, DOS
};
inline constexpr std::size_t vector_count = 5;

// An interrupt handler: the entry point and the data it works on. A value,
// so that a saved vector can be called (chained to) and put back.
struct InterruptHandler {
    void (*entry)(void* context) = nullptr;
    void* context = nullptr;

    void operator()() const { entry(context); }
    explicit operator bool() const { return entry != nullptr; }
    friend constexpr bool operator==(InterruptHandler, InterruptHandler) = default;
};

// Sticky exception flags of the numeric unit, as its status word keeps them.
struct NumericStatus {
    bool invalid = false;
    bool divide_by_zero = false;
    bool overflow = false;

    constexpr bool any() const { return invalid || divide_by_zero || overflow; }
};

// DOS function 30h.
struct DosVersion {
    std::uint8_t major = 5;
    std::uint8_t minor = 0;
};

// The value of an environment variable, when the variable is set.
struct EnvironmentValue {
    bool present = false;
    std::span<const std::uint8_t> value;
};

class Machine {
public:
    // -- Video BIOS (interrupt 10h)

    // 0Fh: get video mode, columns and displayed page.
    virtual VideoState video_state() = 0;
    // 03h: read cursor position and shape of a page.
    virtual CursorState read_cursor(std::uint8_t page) = 0;
    // 01h: set cursor shape.
    virtual void set_cursor_shape(CursorShape shape) = 0;
    // 02h: set cursor position on a page.
    virtual void set_cursor_position(std::uint8_t page, CursorPosition position) = 0;
    // 0Bh with BH = 0: set border colour.
    virtual void set_border(std::uint8_t colour) = 0;
    // 12h with BL = 10h: EGA information.
    virtual EgaInformation ega_information() = 0;
    // 1A00h: read display combination.
    virtual DisplayCombination display_combination() = 0;
    // 1002h: set all palette registers and the border register.
    virtual void set_palette_registers(const PaletteRegisters& registers) = 0;
    // 00h: set video mode.
    virtual void set_video_mode(std::uint8_t mode) = 0;

    // -- Display memory and the colour adapter's status port (3DAh)

    virtual std::span<std::uint8_t> display_memory(DisplaySegment segment) = 0;
    // The console stored into display memory. An adapter shows each store
    // as it lands; a machine that shows display memory some other way need
    // look at it again only after this.
    virtual void display_memory_written() = 0;
    // Bit 0 of port 3DAh: the beam is in a horizontal retrace.
    virtual bool in_horizontal_retrace() = 0;

    // -- BIOS keyboard service (interrupt 16h)

    // 01h: is a keystroke waiting? While none is, a real PC spins on this
    // call; the machine may instead idle until its next interrupt before it
    // answers (the simulation lets virtual time pass, the host blocks), so
    // a polling loop costs nothing and a key that arrives meanwhile is seen.
    virtual bool keystroke_waiting() = 0;
    // 00h: take the oldest waiting keystroke. Called only after
    // keystroke_waiting() said one waits.
    virtual Keystroke take_keystroke() = 0;

    // -- BIOS time of day (interrupt 1Ah function 00h)

    virtual std::uint32_t tick_count() = 0;

    // -- Interval timer (ports 40h to 43h), speaker (61h), interrupt
    //    controller (20h)

    // Control byte for mode 3 and the divisor (low byte, then high byte).
    virtual void set_timer_divisor(TimerChannel channel, TimerDivisor divisor) = 0;
    virtual void set_speaker_gate(SpeakerGate gate) = 0;
    // Non-specific end-of-interrupt (20h to port 20h).
    virtual void end_of_interrupt() = 0;
    // CLI and STI. Never nested by the console.
    virtual void disable_interrupts() = 0;
    virtual void enable_interrupts() = 0;
    // HLT with interrupts enabled: sleep until the next interrupt has run.
    virtual void wait_for_interrupt() = 0;

    // -- Interrupt vectors (DOS functions 35h and 25h)

    virtual InterruptHandler vector(Vector which) = 0;
    virtual void set_vector(Vector which, InterruptHandler handler) = 0;

    // -- Numeric unit

    // BIOS equipment list, bit 1: a numeric co-processor is fitted.
    virtual bool coprocessor_fitted() = 0;
    // Reads and clears the sticky exception flags.
    virtual NumericStatus take_numeric_status() = 0;
    // FNINIT: clears the flags and restores the unit's default state.
    virtual void reset_numeric_unit() = 0;

    // -- DOS

    virtual DosVersion dos_version() = 0;
    // Function 4Ah: shrink or grow the program's memory block to the bytes
    // it needs. False when DOS has less memory than that.
    virtual bool reserve_memory(std::uint32_t bytes) = 0;
    // Function 4Ah's answer when it refused: the largest block DOS has for
    // the program instead, in bytes. A machine with no smaller block to
    // offer says 0.
    virtual std::uint32_t largest_memory_block() { return 0; }
    virtual EnvironmentValue environment(std::span<const std::uint8_t> name) = 0;
    // The command tail of the program segment prefix: the bytes the length
    // byte at 80h counts, without the closing carriage return.
    virtual std::span<const std::uint8_t> command_tail() = 0;
    // Functions 4Ch and 00h: end the program. Never returns to the caller.
    [[noreturn]] virtual void exit_program(std::uint8_t exit_code) = 0;
    // The console has written an error report, and the end follows. DOS
    // has no way to hear of it (the exit code stays 0); a machine that can
    // tell its caller the run failed notes it here.
    virtual void error_reported() {}

protected:
    ~Machine() = default;
};

} // namespace pc
