// The PC as a Linux terminal gives it.
//
// Screen: display memory is drawn to the terminal by the renderer, only
// what changed, each time the program is about to wait and at the end.
// Keyboard: terminal input is decoded into keystrokes, and each keystroke
// runs the installed keyboard vector; the platform's own keyboard handler
// appends it to a 15-key type-ahead, and a key that finds it full is lost,
// as on a PC. Clock: the tick count comes from the real clock. Timer: while
// channel 0 runs faster than its standard rate, the installed timer vector
// runs at channel 0's rate (see below); at the standard rate the platform's
// own timer handler has nothing to do but acknowledge.
//
// Two threads meet here, the program's and the timer's:
//
//   held by                    what it guards
//   interrupt lock             the program between disable_interrupts() and
//                              enable_interrupts(), and whichever thread
//                              runs the due timer interrupts, for the whole
//                              run: so CLI and STI keep the handler out, as
//                              on a PC, and the steps run in order
//   state mutex (briefly)      vectors, timer channels, speaker, in-service
//                              flag: what a handler may touch from either
//                              thread
//
// The lock order is interrupt lock, then state mutex, then the interval
// timer's own. Machine calls made inside a handler never take the
// interrupt lock again. Everything else (video, display memory, keyboard,
// terminal) belongs to the program's thread alone.
//
// Waits (a keyboard check that finds no key, wait_for_interrupt) draw a
// frame and then block until the next tick boundary, a key, a resize, a
// signal or the timer thread's signal: never a busy loop.
//
// While channel 0 runs fast, the program's thread itself runs the timer
// interrupts that fell due, each stamped with its own due time: whenever it
// wakes from a wait, and whenever it holds interrupts off, so what it reads
// is as the handler left it by then. The timer thread stands in only when
// the program's thread has not run a due interrupt for 75 ms (it is busy,
// or its terminal is slow), and wakes it only when a handler changed the
// speaker, a timer or a vector: what the program may be waiting for. So
// the alarm wakes the process at the tick boundaries, not at every step.
//
// Every way out unwinds to run(): the program's end (exit_program throws),
// SIGTERM and SIGHUP, the terminal going away, and faults. run() then
// stops the timer thread, silences the speaker, draws the last frame and
// hands the terminal back.
#pragma once

#include "pc/host/input_decoder.hpp"
#include "pc/host/interval_timer.hpp"
#include "pc/host/password_watch.hpp"
#include "pc/host/renderer.hpp"
#include "pc/host/signal_watch.hpp"
#include "pc/host/speaker/speaker.hpp"
#include "pc/host/terminal.hpp"
#include "pc/host/terminal_modes.hpp"
#include "pc/kit/text_adapter.hpp"
#include "pc/kit/type_ahead.hpp"
#include "pc/pc.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct epoll_event;

namespace pc::host {

using SpeakerOpener = std::function<std::unique_ptr<Speaker>(const SpeakerContext&)>;

// What becomes of the terminal's normal screen and its scrollback.
enum class NormalScreen : std::uint8_t {
    kept,   // back as they were after the unlock
    erased, // erased before the lock: they show the password's command line
};

struct HostOptions {
    // The command tail, as DOS would keep it; wiped when the machine goes.
    std::vector<std::uint8_t> command_tail;
    NormalScreen normal_screen = NormalScreen::kept;
    // With a stored password: the program's command tail is the watch's
    // stand-in, and the watch answers whether the keys typed unlock.
    std::unique_ptr<PasswordWatch> password_watch;
    // KESTRA_SPEAKER, or empty.
    std::string speaker_choice;
    SpeakerOpener open_speaker = &pc::host::open_speaker;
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
    // The platform's own handlers.
    static void platform_timer_interrupt(void* self);
    static void platform_keyboard_interrupt(void* self);
    static void platform_trap(void* self);
    InterruptHandler platform_handler(Vector which);

    // TerminalSound
    void queue_terminal_bytes(std::string bytes) override;

    // -- Waiting, the keyboard and the screen (the program's thread)
    void wait_for_events();
    void take_events(epoll_event* ready, int capacity, int count, std::chrono::nanoseconds waited);
    std::string take_terminal_bytes();
    void take_input(MonotonicTime now);
    void deliver_key(Keystroke key);
    void handle_signals();
    void follow_foreground();
    void take_terminal_back();
    void note_signals(const SignalWatch::Arrivals& arrivals);
    ScreenImage screen_image() const;
    std::string cursor_row_text() const;
    void note_screen_change();
    void present();
    void write_out(std::string bytes);
    void check_timer_fault();
    [[noreturn]] void fault(const char* what);

    // -- Timer interrupts
    // Runs the timer interrupts due by now, with the interrupt lock held.
    // True when a handler changed the speaker, a timer or a vector.
    bool run_due_timer_interrupts();
    bool run_due_timer_interrupts_now();
    bool timer_interrupt(const IntervalTimer::Call& call);
    // On the timer thread, when the program's thread has fallen behind.
    void stand_in_for_program();
    // Ends the program thread's wait, from any thread.
    void wake_program();

    // -- Shared with handlers: call with m_state held
    void speaker_changed(MonotonicTime at);
    void note_handler_change();

    void hand_back(bool terminal_usable);

    HostOptions m_options;
    std::unique_ptr<Terminal> m_terminal;
    SignalWatch m_signals;
    FileDescriptor m_wake; // eventfd: the timer thread changed something
    enum class WaitSource : std::uint32_t { terminal_input, signals, wake };
    FileDescriptor m_events; // epoll: the terminal, the signals and m_wake
    TerminalSize m_size;
    bool m_ran = false;
    bool m_error_reported = false;
    std::string m_error_report;
    bool m_handed_back = false;
    // A resize or a continue asks for a full repaint; a continue also for
    // the start sequence again.
    bool m_repaint_due = false;
    bool m_restart_due = false;
    // Display memory, the mode, the border or the cursor may differ from
    // the last frame: an idle wake draws nothing and looks at nothing.
    std::atomic<bool> m_screen_changed = true;
    // A frame was cut short: what the terminal shows is not known.
    bool m_output_broken_off = false;
    // Another process group has the terminal (the program was stopped and
    // continued in the background): nothing is read, drawn or set.
    bool m_in_background = false;
    // A continue: the terminal is taken back once in the foreground.
    bool m_taken_back_due = false;
    // Waits since the foreground was last asked about.
    int m_waits_since_foreground_check = 0;
    std::atomic<bool> m_wake_failed{false};

    // Screen
    Renderer m_renderer;
    TerminalModes m_modes;
    std::uint8_t m_mode = 3;
    std::uint8_t m_page = 0;
    CursorRecord m_cursor{CursorShape{6, 7}};
    std::uint8_t m_border = 0;
    std::vector<std::uint8_t> m_colour_memory;
    std::vector<std::uint8_t> m_monochrome_memory;
    AlternatingRetrace m_retrace;

    // Keyboard
    InputDecoder m_decoder;
    TypeAhead m_type_ahead;
    Keystroke m_arriving_key;

    // Interrupts
    std::mutex m_interrupt_lock;
    bool m_program_holds_interrupts = false;
    // Under the interrupt lock: the handler running changed something.
    bool m_handler_changed = false;

    // Shared with handlers, under m_state.
    mutable std::mutex m_state;
    std::array<InterruptHandler, vector_count> m_vectors{};
    TimerDivisor m_speaker_divisor = standard_tick_divisor;
    SpeakerGate m_speaker_gate = SpeakerGate::off;
    std::uint64_t m_timer_schedule = 0;
    bool m_timer_in_service = false;
    bool m_speaker_sounding = false;
    std::uint32_t m_speaker_sounding_divisor = 0;
    MonotonicTime m_last_speaker_change{};
    std::exception_ptr m_timer_fault;
    // Set with m_timer_fault, read without the mutex at every wait.
    std::atomic<bool> m_timer_faulted = false;
    std::unique_ptr<Speaker> m_speaker;

    // Terminal output the speaker (or an answer about the modes) asked for,
    // written with the next frame.
    // The flag spares an idle wake the lock.
    std::mutex m_sound_bytes_lock;
    std::string m_sound_bytes;
    std::atomic<bool> m_sound_bytes_waiting = false;

    // Last: the timer thread stops before anything it uses goes.
    IntervalTimer m_timer;
};

} // namespace pc::host
