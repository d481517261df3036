// The PC as a Linux terminal gives it: a thin pc::Machine front that hands
// each call to the part that owns it. The parts, each in its own file
// beside the sources:
//
//   Screen       the video BIOS and display memory, drawn to the terminal
//                by the renderer, only what changed, each time the program
//                is about to wait and at the end
//   Keyboard     terminal input decoded into keystrokes, each run through
//                the keyboard vector into the 15-key type-ahead
//   Interrupts   the vectors, CLI and STI, the timer chip and the speaker;
//                the due timer interrupts, on the program's thread or the
//                timer thread standing in, and the faults they raise
//   Wait         the program's wait for its next interrupt: a frame, then
//                one epoll wait (EventSet) until the next tick boundary, a
//                key, a resize, a signal or the timer thread's wake
//   Foreground   who has the terminal, the signals, and taking the
//                terminal back after a stop
//
// Clock: the tick count comes from the real clock. Everything but the
// interrupts (video, display memory, keyboard, terminal) belongs to the
// program's thread alone; interrupts.hpp tells how the two threads meet.
//
// Every way out unwinds to run(): the program's end (exit_program throws),
// SIGTERM and SIGHUP, the terminal going away, and faults. run() then
// stops the timer thread, silences the speaker, draws the last frame and
// hands the terminal back.
#pragma once

#include "pc/host/key_stand_in.hpp"
#include "pc/host/screen_window.hpp"
#include "pc/host/speaker/speaker.hpp"
#include "pc/host/terminal.hpp"
#include "pc/pc.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pc::host {

using SpeakerOpener = std::function<std::unique_ptr<Speaker>(const SpeakerContext&)>;

// What becomes of the terminal's normal screen and its scrollback.
enum class NormalScreen : std::uint8_t {
    kept,   // back as they were after the unlock
    erased, // erased before the lock: they show the password's command line
};

// Below the lock screen's lowest line (row 19, the warning under the
// notice's last row), so that four lines end within a 23-row tmux pane,
// which shows the screen's top 23 rows.
inline constexpr int standing_lines_row = 20;

struct HostOptions {
    // The command tail, as DOS would keep it; wiped when the machine goes.
    std::vector<std::uint8_t> command_tail;
    NormalScreen normal_screen = NormalScreen::kept;
    // With the normal screen erased: the GNU screen window the terminal is,
    // whose own scrollback is emptied too, once screen has been through
    // the erase (it answers DA after it).
    std::optional<ScreenWindow> screen_window;
    // When set: the program's command tail is the stand-in's, and the
    // program sees each key it takes through it (a stored password's watch).
    std::unique_ptr<KeyStandIn> key_stand_in;
    // Lines the machine keeps on the screen over whatever the program
    // draws, from row `standing_lines_row` down, each in the colours of
    // the cells it covers: the program's front speaking to whoever finds
    // the lock. Only printable ASCII shows; anything else shows as '?'.
    std::vector<std::string> standing_lines;
    // KESTRA_SPEAKER, or empty.
    std::string speaker_choice;
    SpeakerOpener open_speaker = &pc::host::open_speaker;
    // Called once, the first time the program checks for a key, with the
    // screen it has drawn on the terminal: for a lock whose password is
    // not asked for, the moment its lock screen is up.
    std::function<void()> on_first_key_check;
};

// How a run ended.
enum class HostEnding : std::uint8_t {
    program_ended, // through exit_program
    returned,      // the program function returned (tests only)
    signalled,     // SIGTERM or SIGHUP
    terminal_gone, // end of input, EIO or hang-up
    fault,         // an impossible state, or an error of the host
    no_terminal,   // there was no terminal to run on (the front door only)
};

struct HostOutcome {
    HostEnding ending = HostEnding::returned;
    int exit_code = 0;
    int signal = 0;
    std::string message;
    // The error report's line, when the program ended through one.
    std::string error_report;
};

class HostPc final : public Machine, private TerminalSound {
public:
    HostPc(std::unique_ptr<Terminal> terminal, HostOptions options);
    HostPc(const HostPc&) = delete;
    HostPc& operator=(const HostPc&) = delete;
    ~HostPc();

    // Runs the program to its end and hands the terminal back. Once only.
    HostOutcome run(const std::function<void(Machine&)>& program);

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
    EnvironmentValue environment(std::span<const std::uint8_t> name) override;
    std::span<const std::uint8_t> command_tail() override;
    [[noreturn]] void exit_program(std::uint8_t exit_code) override;
    void error_reported() override;

private:
    // TerminalSound: from any thread, written out with the next frame.
    void queue_terminal_bytes(std::string bytes) override;

    void hand_back(bool terminal_usable);
    void first_key_check();

    HostOptions m_options;
    std::unique_ptr<Terminal> m_terminal;
    // The parts that carry the machine's jobs.
    struct Parts;
    std::unique_ptr<Parts> m_parts;
    bool m_ran = false;
    bool m_error_reported = false;
    std::string m_error_report;
    bool m_handed_back = false;
};

} // namespace pc::host
