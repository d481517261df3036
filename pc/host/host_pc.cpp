#include "pc/host/host_pc.hpp"

#include "event_set.hpp"
#include "foreground.hpp"
#include "pc/floating_point_flags.hpp"
#include "pc/host/bios_clock.hpp"
#include "pc/host/wipe.hpp"
#include "screen.hpp"
#include "ways_out.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pc::host {

namespace {

// What a thread is doing inside an interrupt handler: machine calls made
// there must not take the interrupt lock again, and speaker changes are
// stamped with the time the interrupt was due, not the time it ran.
struct InterruptContext {
    bool active = false;
    bool scheduled_known = false;
    MonotonicTime scheduled{};
};

thread_local InterruptContext t_interrupt;

class InsideHandler {
public:
    InsideHandler() : m_previous(t_interrupt) { t_interrupt = InterruptContext{true, false, {}}; }
    explicit InsideHandler(MonotonicTime scheduled) : m_previous(t_interrupt) {
        t_interrupt = InterruptContext{true, true, scheduled};
    }
    InsideHandler(const InsideHandler&) = delete;
    InsideHandler& operator=(const InsideHandler&) = delete;
    ~InsideHandler() { t_interrupt = m_previous; }

private:
    InterruptContext m_previous;
};

MonotonicTime stamp_now() {
    return t_interrupt.scheduled_known ? t_interrupt.scheduled : MonotonicClock::now();
}

constexpr std::size_t vector_index(Vector which) {
    return static_cast<std::size_t>(which);
}

// What DOS offers a program: all of conventional memory.
constexpr std::uint32_t conventional_memory_bytes = 640 * 1024;

// Reads per wake at most, so that a flood of input cannot hold the
// screen back for ever.
constexpr int reads_per_wake = 64;

// A wait for the next tick counts on the monotonic clock, which may run up
// to 500 ppm apart from the wall clock the ticks follow (27 us over a
// tick): it ends a little after the boundary, never before it.
constexpr std::chrono::microseconds tick_wake_margin{50};

// The signals' descriptor, once they are all watched.
int watched_signals_fd(const SignalWatch& signals) {
    if (!signals.error().empty()) {
        throw HostFault(signals.error());
    }
    return signals.fd();
}

} // namespace

struct HostPc::Parts {
    explicit Parts(Terminal& terminal)
        : events(terminal.fd(), watched_signals_fd(signals)), foreground(terminal, signals, events),
          screen(terminal, foreground) {}

    SignalWatch signals;
    EventSet events;
    Foreground foreground;
    Screen screen;
};

HostPc::HostPc(std::unique_ptr<Terminal> terminal, HostOptions options)
    : m_options(std::move(options)), m_terminal(std::move(terminal)),
      m_parts(std::make_unique<Parts>(*m_terminal)), m_timer([this] { stand_in_for_program(); }) {
    arm_crash_restore(m_terminal->fd(), m_terminal->found_mode(), Renderer::crash_hand_back());
    for (std::size_t i = 0; i < vector_count; ++i) {
        m_vectors[i] = platform_handler(static_cast<Vector>(i));
    }
    SpeakerContext context;
    context.terminal_fd = m_terminal->fd();
    context.choice = m_options.speaker_choice;
    context.terminal = this;
    m_speaker = m_options.open_speaker(context);
    if (m_options.password_watch) {
        m_options.command_tail = m_options.password_watch->stand_in_password();
    }
}

HostPc::~HostPc() {
    // A machine that never ran has drawn nothing and hands nothing back.
    hand_back(m_ran);
    wipe(m_options.command_tail.data(), m_options.command_tail.size());
}

HostOutcome HostPc::run(const std::function<void(Machine&)>& program) {
    HostOutcome outcome;
    bool terminal_usable = true;
    m_ran = true;
    try {
        m_parts->screen.start();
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

void HostPc::hand_back(bool terminal_usable) {
    if (m_handed_back) {
        return;
    }
    m_handed_back = true;
    if (m_program_holds_interrupts) {
        m_program_holds_interrupts = false;
        m_interrupt_lock.unlock();
    }
    m_timer.shut_down();
    {
        std::lock_guard lock(m_state);
        m_speaker_gate = SpeakerGate::off;
        speaker_changed(MonotonicClock::now());
    }
    m_speaker.reset();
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

// -- The platform's own handlers

InterruptHandler HostPc::platform_handler(Vector which) {
    switch (pc::platform_handler(which)) {
    case PlatformHandler::timer:
        return InterruptHandler{&platform_timer_interrupt, this};
    case PlatformHandler::keyboard:
        return InterruptHandler{&platform_keyboard_interrupt, this};
    case PlatformHandler::trap:
        break;
    }
    return InterruptHandler{&platform_trap, this};
}

// The tick count comes from the real clock, so the platform's timer
// handler has nothing to count: it only acknowledges.
void HostPc::platform_timer_interrupt(void* self) {
    static_cast<HostPc*>(self)->end_of_interrupt();
}

// A key that finds the type-ahead full is lost, as on a PC.
void HostPc::platform_keyboard_interrupt(void* self) {
    auto& pc = *static_cast<HostPc*>(self);
    pc.m_type_ahead.push(pc.m_arriving_key);
}

void HostPc::platform_trap(void*) {
    throw HostFault("a trap or critical error reached the platform's own handler");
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
    check_timer_fault();
    if (!m_type_ahead.empty()) {
        return true;
    }
    if (m_program_holds_interrupts || t_interrupt.active) {
        // No keyboard interrupt can come in: answer at once.
        return false;
    }
    wait_for_events();
    return !m_type_ahead.empty();
}

Keystroke HostPc::take_keystroke() {
    while (m_type_ahead.empty()) {
        wait_for_interrupt();
    }
    Keystroke key = m_type_ahead.take();
    if (!m_options.password_watch) {
        return key;
    }
    const Keystroke seen = m_options.password_watch->stand_in(key);
    wipe(&key, sizeof key);
    return seen;
}

void HostPc::deliver_key(Keystroke key) {
    std::lock_guard interrupts(m_interrupt_lock);
    InsideHandler inside;
    InterruptHandler handler;
    {
        std::lock_guard lock(m_state);
        handler = m_vectors[vector_index(Vector::keyboard)];
    }
    m_arriving_key = key;
    handler();
    wipe(&m_arriving_key, sizeof m_arriving_key);
}

void HostPc::take_input(MonotonicTime now) {
    std::array<std::uint8_t, 256> buffer;
    const auto deliver = [this](Keystroke key) { deliver_key(key); };
    for (int reads = 0; reads < reads_per_wake; ++reads) {
        std::size_t length = 0;
        const Terminal::ReadResult result = m_terminal->read_available(buffer, length);
        if (result == Terminal::ReadResult::nothing) {
            break;
        }
        if (result == Terminal::ReadResult::gone) {
            throw TerminalGone{};
        }
        try {
            m_decoder.feed(std::span<const std::uint8_t>(buffer.data(), length), now, deliver);
        } catch (...) {
            wipe(buffer.data(), buffer.size());
            throw;
        }
    }
    wipe(buffer.data(), buffer.size());
}

// -- Clock and timer

[[gnu::hot]] std::uint32_t HostPc::tick_count() {
    return read_bios_clock().ticks;
}

void HostPc::set_timer_divisor(TimerChannel channel, TimerDivisor divisor) {
    if (divisor.count == 0 || divisor.count > standard_tick_divisor.count) {
        fault("timer divisor out of range");
    }
    std::lock_guard lock(m_state);
    const MonotonicTime at = stamp_now();
    note_handler_change();
    if (channel == TimerChannel::system_tick) {
        if (divisor.count < standard_tick_divisor.count) {
            m_timer_schedule = m_timer.start(divisor.count, at);
        } else {
            m_timer.stop();
            m_timer_schedule = 0;
        }
        return;
    }
    m_speaker_divisor = divisor;
    speaker_changed(at);
}

void HostPc::set_speaker_gate(SpeakerGate gate) {
    std::lock_guard lock(m_state);
    note_handler_change();
    m_speaker_gate = gate;
    speaker_changed(stamp_now());
}

void HostPc::speaker_changed(MonotonicTime at) {
    const bool sounding = m_speaker_gate == SpeakerGate::on;
    const std::uint32_t divisor = m_speaker_divisor.count;
    if (sounding == m_speaker_sounding && (!sounding || divisor == m_speaker_sounding_divisor)) {
        return;
    }
    // A speaker hears its changes in time order.
    if (at < m_last_speaker_change) {
        at = m_last_speaker_change;
    }
    m_last_speaker_change = at;
    m_speaker_sounding = sounding;
    m_speaker_sounding_divisor = sounding ? divisor : 0;
    if (m_speaker) {
        m_speaker->change(SpeakerChange{at, sounding, divisor});
    }
}

void HostPc::end_of_interrupt() {
    std::lock_guard lock(m_state);
    m_timer_in_service = false;
}

void HostPc::disable_interrupts() {
    if (t_interrupt.active) {
        return;
    }
    if (m_program_holds_interrupts) {
        fault("interrupts held off twice");
    }
    std::unique_lock interrupts(m_interrupt_lock);
    // As on a PC, the interrupts due before the program holds them off have
    // run: what it reads now is as the handler has left it by now.
    run_due_timer_interrupts();
    check_timer_fault();
    interrupts.release();
    m_program_holds_interrupts = true;
}

void HostPc::enable_interrupts() {
    if (t_interrupt.active || !m_program_holds_interrupts) {
        return;
    }
    m_program_holds_interrupts = false;
    m_interrupt_lock.unlock();
}

void HostPc::wait_for_interrupt() {
    if (t_interrupt.active) {
        fault("a wait inside an interrupt handler: the machine would hang");
    }
    if (m_program_holds_interrupts) {
        fault("a wait with interrupts held off: the machine would hang");
    }
    wait_for_events();
}

// Called with the interrupt lock held, by the program's thread or the timer
// thread: whichever holds the lock runs every call due, in order.
bool HostPc::run_due_timer_interrupts() {
    if (!m_timer.running()) {
        return false;
    }
    bool changed = false;
    const MonotonicTime now = MonotonicClock::now();
    while (const auto call = m_timer.take_due(now)) {
        changed = timer_interrupt(*call) || changed;
    }
    m_timer.rearm_stand_in();
    return changed;
}

[[gnu::hot]] bool HostPc::run_due_timer_interrupts_now() {
    // Idle, the timer has nothing to run; a schedule begun meanwhile is
    // run at the next wake, or by the stand-in.
    if (!m_timer.running()) {
        return false;
    }
    std::lock_guard interrupts(m_interrupt_lock);
    return run_due_timer_interrupts();
}

bool HostPc::timer_interrupt(const IntervalTimer::Call& call) {
    InterruptHandler handler;
    {
        std::lock_guard lock(m_state);
        if (call.schedule != m_timer_schedule || m_timer_fault) {
            return false;
        }
        if (m_timer_in_service) {
            // The interrupt controller holds a request until the handler in
            // service acknowledges.
            return false;
        }
        m_timer_in_service = true;
        handler = m_vectors[vector_index(Vector::timer)];
    }
    m_handler_changed = false;
    InsideHandler inside(call.scheduled);
    try {
        handler();
    } catch (...) {
        std::lock_guard lock(m_state);
        m_timer_fault = std::current_exception();
        m_timer_faulted.store(true, std::memory_order_release);
        m_timer.stop();
        m_timer_schedule = 0;
        return true;
    }
    return m_handler_changed;
}

void HostPc::stand_in_for_program() {
    if (run_due_timer_interrupts_now()) {
        m_parts->events.wake();
    }
}

// Inside a handler, a machine call that changes what the program may be
// waiting for: the tone queue moves only together with the speaker.
void HostPc::note_handler_change() {
    if (t_interrupt.active) {
        m_handler_changed = true;
    }
}

[[gnu::hot]] void HostPc::check_timer_fault() {
    if (m_parts->events.wake_failed()) {
        fault("cannot signal the program's thread");
    }
    if (!m_timer_faulted.load(std::memory_order_acquire)) {
        return;
    }
    std::exception_ptr fault_seen;
    {
        std::lock_guard lock(m_state);
        fault_seen = std::exchange(m_timer_fault, nullptr);
        m_timer_faulted.store(false, std::memory_order_relaxed);
    }
    if (fault_seen) {
        std::rethrow_exception(fault_seen);
    }
}

// -- Waiting

// An idle lock wakes 18.2 times a second, each time with its code gone cold:
// a wake costs by the lines and pages of code it touches far more than by
// its instructions. So what such a wake runs is marked hot, which the
// linker lays out together, and the rest of a wake is kept out of line.
[[gnu::hot]] void HostPc::wait_for_events() {
    // An interrupt that fell due while the program ran, and changed what it
    // may be waiting for, ends the wait at once: it would have woken a
    // halted PC at the next step.
    const bool changed = run_due_timer_interrupts_now();
    check_timer_fault();
    // In the background, at every wait, so the terminal is taken back as
    // soon as it is given; in the foreground about once a second, since the
    // shell takes the terminal from a job by stopping it, and a continue
    // asks at once.
    Foreground& foreground = m_parts->foreground;
    foreground.note_wait();
    if (foreground.in_background()) {
        // Nothing is drawn, nor rung, for a terminal the shell has.
        m_parts->screen.drop_queued_bytes();
    } else {
        m_parts->screen.present();
    }

    // Until the next tick boundary, one system call a wake: the boundary is
    // worked out afresh from the wall clock each time, so a clock that was
    // set moves the next wake with it.
    std::chrono::nanoseconds left{0};
    if (!changed) {
        left =
            std::chrono::nanoseconds(read_bios_clock().nanoseconds_to_boundary) + tick_wake_margin;
        if (const auto deadline = m_decoder.deadline()) {
            left = std::min(left, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      *deadline - MonotonicClock::now()));
        }
    }
    const EventSet::Ready ready = m_parts->events.wait(std::max(left, std::chrono::nanoseconds{0}));
    // A wake at the tick with nothing to read needs no more than this.
    if (ready.any() || m_decoder.deadline()) {
        take_events(ready.terminal, ready.signals, ready.wake);
    }
    run_due_timer_interrupts_now();
    check_timer_fault();
}

void HostPc::take_events(bool terminal, bool signals, bool woken) {
    const EventSet::Ready ready{terminal, signals, woken};
    Foreground& foreground = m_parts->foreground;
    if (ready.terminal && foreground.in_background()) {
        // Watched then only for a hang-up.
        throw TerminalGone{};
    }
    if (ready.signals) {
        handle_signals();
    }
    if (ready.wake) {
        m_parts->events.take_wakes();
    }
    if ((ready.terminal && !foreground.in_background()) || m_decoder.deadline()) {
        const MonotonicTime now = MonotonicClock::now();
        if (ready.terminal) {
            take_input(now);
        }
        m_decoder.expire(now, [this](Keystroke key) { deliver_key(key); });
    }
}

void HostPc::handle_signals() {
    Foreground& foreground = m_parts->foreground;
    foreground.take_signals();
    while (foreground.repaint_due() && !foreground.in_background()) {
        m_parts->screen.present();
    }
}

// From any thread; the program's thread wakes and writes them out.
void HostPc::queue_terminal_bytes(std::string bytes) {
    m_parts->screen.queue_terminal_bytes(bytes);
    m_parts->events.wake();
}

// -- Vectors

InterruptHandler HostPc::vector(Vector which) {
    std::lock_guard lock(m_state);
    return m_vectors[vector_index(which)];
}

void HostPc::set_vector(Vector which, InterruptHandler handler) {
    std::lock_guard lock(m_state);
    note_handler_change();
    m_vectors[vector_index(which)] = handler;
}

// -- Numeric unit

bool HostPc::coprocessor_fitted() {
    return true;
}

[[gnu::hot]] NumericStatus HostPc::take_numeric_status() {
    return take_floating_point_flags();
}

void HostPc::reset_numeric_unit() {
    reset_floating_point_flags();
}

// -- DOS

DosVersion HostPc::dos_version() {
    return DosVersion{5, 0};
}

bool HostPc::reserve_memory(std::uint32_t bytes) {
    return bytes <= conventional_memory_bytes;
}

EnvironmentValue HostPc::environment(std::span<const std::uint8_t> name) {
    const std::string key(name.begin(), name.end());
    if (key.empty() || key.find_first_of(std::string_view("=\0", 2)) != std::string::npos) {
        return {};
    }
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) {
        return {};
    }
    return EnvironmentValue{
        true, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(value),
                                            std::strlen(value))};
}

std::span<const std::uint8_t> HostPc::command_tail() {
    return m_options.command_tail;
}

void HostPc::exit_program(std::uint8_t exit_code) {
    if (m_error_reported) {
        // The end has put the cursor where the report left it.
        m_error_report = m_parts->screen.cursor_row_text();
    }
    throw ProgramExit{exit_code};
}

void HostPc::error_reported() {
    m_error_reported = true;
}

} // namespace pc::host
