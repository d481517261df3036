/*
 * Carries out the machine's BIOS, DOS and hardware calls on a host terminal, passing most of them
 * on to the parts that keep the screen, keyboard, interrupts and waits. The constructor connects
 * those parts and arms the crash restore; run starts the screen, calls the program and turns the
 * way it ends into a HostOutcome. The program's thread sleeps in the shared wait, reached from its
 * key checks and its waits for an interrupt. hand_back undoes the set-up once, whether run or the
 * destructor gets there first.
 */
#include "pc/host/host_pc.hpp"

#include "bios_clock.hpp"
#include "event_set.hpp"
#include "foreground.hpp"
#include "interrupts.hpp"
#include "keyboard.hpp"
#include "pc/host/signal_watch.hpp"
#include "pc/kit/floating_point_flags.hpp"
#include "pc/kit/wipe.hpp"
#include "renderer.hpp"
#include "screen.hpp"
#include "wait.hpp"
#include "ways_out.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace pc::host {

namespace {

// What DOS offers a program: all of conventional memory.
constexpr std::uint32_t conventional_memory_bytes = 640 * 1024;

// The signals' descriptor, once they are all watched: checked before the
// machine's own descriptors are made, so that its failure is the one told.
int watched_signals_fd(const SignalWatch& signals) {
    if (!signals.error().empty()) {
        throw HostFault(signals.error());
    }
    return signals.fd();
}

} // namespace

// Members are made in the order declared, and the order matters: events needs the signals'
// descriptor, and each later part is given earlier ones. They are destroyed in reverse, so no part
// outlives one it was given.
struct HostPc::Parts {
    Parts(Terminal& terminal, KeyStandIn* key_stand_in)
        : events(terminal.fd(), watched_signals_fd(signals)), foreground(terminal, signals, events),
          screen(terminal, foreground), interrupts(events),
          keyboard(terminal, interrupts, key_stand_in),
          wait(events, interrupts, foreground, screen, keyboard) {}

    SignalWatch signals;
    EventSet events;
    Foreground foreground;
    Screen screen;
    Interrupts interrupts;
    Keyboard keyboard;
    Wait wait;
};

HostPc::HostPc(std::unique_ptr<Terminal> terminal, HostOptions options)
    : m_options(std::move(options)), m_terminal(std::move(terminal)),
      m_parts(std::make_unique<Parts>(*m_terminal, m_options.key_stand_in.get())) {
    arm_crash_restore(m_terminal->fd(), m_terminal->found_mode(),
                      Renderer::crash_hand_back(m_parts->screen.hand_back_modes()));
    // What an answer asks to be written goes out with the next frame, as
    // the bell's bytes do: an idle wake looks at nothing more. A crash
    // puts back what the answer told, as every other way out does.
    m_parts->keyboard.set_mode_report_sink([this](InputDecoder::ModeReport report) {
        std::string bytes = m_parts->screen.note_mode_report(report);
        change_crash_hand_back(Renderer::crash_hand_back(m_parts->screen.hand_back_modes()));
        if (!bytes.empty()) {
            queue_terminal_bytes(std::move(bytes));
        }
    });
    if (m_options.normal_screen == NormalScreen::erased && m_options.screen_window) {
        m_parts->keyboard.set_attributes_sink([this] {
            // Taking the window out leaves nullopt behind, so a second answer about attributes
            // erases nothing more.
            if (const auto window = std::exchange(m_options.screen_window, std::nullopt)) {
                erase_screen_scrollback(*window);
            }
        });
    }
    m_parts->interrupts.install_platform_handlers(m_parts->keyboard.platform_handler());
    SpeakerContext context;
    context.terminal_fd = m_terminal->fd();
    context.choice = m_options.speaker_choice;
    // The machine hands itself out while its constructor still runs. That works because m_parts is
    // already complete: a call back to queue_terminal_bytes finds the screen and the event set
    // made.
    context.terminal = this;
    m_parts->interrupts.attach_speaker(m_options.open_speaker(context));
    m_parts->screen.set_standing_lines(m_options.standing_lines);
    if (m_options.key_stand_in) {
        m_options.command_tail = m_options.key_stand_in->stand_in_password();
    }
}

HostPc::~HostPc() {
    // A machine that never ran has drawn nothing and hands nothing back.
    hand_back(m_ran);
    kit::wipe(m_options.command_tail.data(), m_options.command_tail.size());
}

// No exception leaves this method, so the hand-back after the try block is reached however the
// program ends. The particular endings are caught ahead of std::exception, so the general handler
// cannot take one of them for a fault. Only a lost terminal makes the hand-back skip the screen's
// finish.
HostOutcome HostPc::run(const std::function<void(Machine&)>& program) {
    HostOutcome outcome;
    bool terminal_usable = true;
    m_ran = true;
    try {
        m_parts->screen.start(m_options.normal_screen,
                              m_options.normal_screen == NormalScreen::erased &&
                                  m_options.screen_window.has_value());
        program(*this);
        outcome.ending = HostEnding::returned;
    } catch (const ProgramExit& exit) {
        outcome.ending = HostEnding::program_ended;
        outcome.exit_code = exit.exit_code;
        outcome.error_report = m_error_report;
    } catch (const EndingSignal& ending) {
        outcome.ending = HostEnding::signalled;
        outcome.signal = ending.signal;
    } catch (const TerminalGone&) {
        outcome.ending = HostEnding::terminal_gone;
        outcome.message = "the terminal went away";
        terminal_usable = false;
    } catch (const std::exception& error) {
        outcome.ending = HostEnding::fault;
        outcome.message = error.what();
    } catch (...) {
        outcome.ending = HostEnding::fault;
        outcome.message = "an unknown error";
    }
    hand_back(terminal_usable);
    return outcome;
}

// The flag is set before any work, so the destructor's call after a run does nothing. With
// terminal_usable false only the screen's finish is left out; the terminal's mode is still
// restored.
void HostPc::hand_back(bool terminal_usable) {
    if (m_handed_back) {
        return;
    }
    m_handed_back = true;
    // Done in the background too: the interrupts and the crash restore belong to this process,
    // whoever has the terminal.
    m_parts->interrupts.shut_down();
    disarm_crash_restore();
    if (m_parts->foreground.in_background()) {
        // The shell has the terminal: its mode and its screen are its own.
        return;
    }
    if (terminal_usable) {
        m_parts->screen.finish();
    }
    m_terminal->restore_mode();
}

// -- Video BIOS

VideoState HostPc::video_state() {
    return m_parts->screen.video_state();
}

CursorState HostPc::read_cursor(std::uint8_t page) {
    return m_parts->screen.read_cursor(page);
}

void HostPc::set_cursor_shape(CursorShape shape) {
    m_parts->screen.set_cursor_shape(shape);
}

void HostPc::set_cursor_position(std::uint8_t page, CursorPosition position) {
    m_parts->screen.set_cursor_position(page, position);
}

void HostPc::set_border(std::uint8_t colour) {
    m_parts->screen.set_border(colour);
}

EgaInformation HostPc::ega_information() {
    return m_parts->screen.ega_information();
}

DisplayCombination HostPc::display_combination() {
    return m_parts->screen.display_combination();
}

void HostPc::set_palette_registers(const PaletteRegisters& registers) {
    m_parts->screen.set_palette_registers(registers);
}

void HostPc::set_video_mode(std::uint8_t mode) {
    m_parts->screen.set_video_mode(mode);
}

std::span<std::uint8_t> HostPc::display_memory(DisplaySegment segment) {
    return m_parts->screen.display_memory(segment);
}

void HostPc::display_memory_written() {
    m_parts->screen.display_memory_written();
}

bool HostPc::in_horizontal_retrace() {
    return m_parts->screen.in_horizontal_retrace();
}

// -- Keyboard

[[gnu::hot]] bool HostPc::keystroke_waiting() {
    // A program polls this in a loop, so a check that finds no key sleeps until the next event,
    // which keeps the loop from spinning the processor. That event need not be a key, hence the
    // second look, and false is an ordinary answer after a wait.
    m_parts->interrupts.check_fault();
    if (m_options.on_first_key_check) [[unlikely]] {
        first_key_check();
    }
    if (m_parts->keyboard.key_waiting()) {
        return true;
    }
    if (m_parts->interrupts.held_off() || Interrupts::inside_handler()) {
        // No keyboard interrupt can come in: answer at once.
        return false;
    }
    m_parts->wait.until_next_event();
    return m_parts->keyboard.key_waiting();
}

void HostPc::first_key_check() {
    // Emptied before the call, so the notice is given once, and a callback that checks for a key
    // itself does not come back here. The screen is presented first, so that what the program has
    // drawn is out when the callback runs.
    const std::function<void()> notify = std::exchange(m_options.on_first_key_check, nullptr);
    if (!m_parts->foreground.in_background()) {
        m_parts->screen.present();
    }
    notify();
}

// Loops because a wait can end for something other than a key. With a key already waiting it
// returns without a wait, and so also works where wait_for_interrupt would fault.
Keystroke HostPc::take_keystroke() {
    while (!m_parts->keyboard.key_waiting()) {
        wait_for_interrupt();
    }
    return m_parts->keyboard.take();
}

// -- Clock and timer

[[gnu::hot]] std::uint32_t HostPc::tick_count() {
    // Nothing is counted between calls: the value comes from the wall clock each time, so a long
    // sleep or a stopped process loses no ticks.
    return read_bios_clock().ticks;
}

void HostPc::set_timer_divisor(TimerChannel channel, TimerDivisor divisor) {
    m_parts->interrupts.set_timer_divisor(channel, divisor);
}

void HostPc::set_speaker_gate(SpeakerGate gate) {
    m_parts->interrupts.set_speaker_gate(gate);
}

void HostPc::end_of_interrupt() {
    m_parts->interrupts.end_of_interrupt();
}

void HostPc::disable_interrupts() {
    m_parts->interrupts.disable();
}

void HostPc::enable_interrupts() {
    m_parts->interrupts.enable();
}

// keystroke_waiting meets the same two conditions by answering false. A wait has no such answer to
// give, so here they are faults.
void HostPc::wait_for_interrupt() {
    if (Interrupts::inside_handler()) {
        fault("a wait inside an interrupt handler: the machine would hang");
    }
    if (m_parts->interrupts.held_off()) {
        fault("a wait with interrupts held off: the machine would hang");
    }
    m_parts->wait.until_next_event();
}

// From any thread; the program's thread wakes and writes them out.
void HostPc::queue_terminal_bytes(std::string bytes) {
    // Queued before the wake: the other way round, the program's thread could wake, find nothing
    // and sleep again with the bytes unsent.
    m_parts->screen.queue_terminal_bytes(bytes);
    m_parts->events.wake();
}

// -- Vectors

InterruptHandler HostPc::vector(Vector which) {
    return m_parts->interrupts.vector(which);
}

void HostPc::set_vector(Vector which, InterruptHandler handler) {
    m_parts->interrupts.set_vector(which, handler);
}

// -- Numeric unit

bool HostPc::coprocessor_fitted() {
    return true;
}

[[gnu::hot]] NumericStatus HostPc::take_numeric_status() {
    return kit::take_floating_point_flags();
}

void HostPc::reset_numeric_unit() {
    kit::reset_floating_point_flags();
}

// -- DOS

DosVersion HostPc::dos_version() {
    return DosVersion{5, 0};
}

bool HostPc::reserve_memory(std::uint32_t bytes) {
    // Nothing is set aside and requests do not add up; each is judged by its size alone. 655360
    // bytes are granted, 655361 refused.
    return bytes <= conventional_memory_bytes;
}

EnvironmentValue HostPc::environment(std::span<const std::uint8_t> name) {
    const std::string key(name.begin(), name.end());
    // The view is given its length, 2, because a plain literal would end at the NUL and look only
    // for the equals sign. A name with a NUL inside must be turned away, as getenv would see it
    // cut short and could find another variable.
    if (key.empty() || key.find_first_of(std::string_view("=\0", 2)) != std::string::npos) {
        return {};
    }
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) {
        return {};
    }
    // The span points into the process's own environment, not a copy, so it holds only until that
    // variable is changed. A variable set to nothing gives true with an empty span.
    return EnvironmentValue{
        true, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(value),
                                            std::strlen(value))};
}

// A view of the options' own bytes, which the destructor wipes: it must not be kept past the
// machine.
std::span<const std::uint8_t> HostPc::command_tail() {
    return m_options.command_tail;
}

// Does not return: the exception unwinds the program's frames up to run, so the program must let
// it pass. The row is read here because run finishes the screen afterwards.
void HostPc::exit_program(std::uint8_t exit_code) {
    if (m_error_reported) {
        // The end has put the cursor where the report left it.
        m_error_report = m_parts->screen.cursor_row_text();
    }
    throw ProgramExit{exit_code};
}

// Only marks that a report was made; its text is read from the screen in exit_program, and run
// copies it into the outcome.
void HostPc::error_reported() {
    m_error_reported = true;
}

} // namespace pc::host
