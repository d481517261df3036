#include "pc/host/host_pc.hpp"

#include "pc/host/bios_clock.hpp"
#include "pc/kit/floating_point_flags.hpp"
#include "pc/kit/wipe.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/eventfd.h>

namespace pc::host {

namespace {

// How the program leaves run(), thrown through the console and the lock
// program, which hold nothing but RAII state.
struct ProgramExit {
    std::uint8_t exit_code;
};
struct EndingSignal {
    int signal;
};
struct TerminalGone {};

class HostFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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

// How long the way out waits for a terminal that takes no output.
constexpr std::chrono::milliseconds hand_back_patience{500};

// Reads per wake at most, so that a flood of input cannot hold the
// screen back for ever.
constexpr int reads_per_wake = 64;

// A wait for the next tick counts on the monotonic clock, which may run up
// to 500 ppm apart from the wall clock the ticks follow (27 us over a
// tick): it ends a little after the boundary, never before it.
constexpr std::chrono::microseconds tick_wake_margin{50};
// About a second of tick waits.
constexpr int foreground_check_waits = 18;

// One of the machine's own descriptors, checked as it is made, so that a
// failure is reported for the first that could not be made (the signal
// watch before it included), not for one made after it.
FileDescriptor own_descriptor(const SignalWatch& signals, int fd, const char* what) {
    const int error = errno;
    FileDescriptor descriptor(fd);
    if (!signals.error().empty()) {
        throw HostFault(signals.error());
    }
    if (!descriptor) {
        throw HostFault(std::string(what) + ": " + std::strerror(error));
    }
    return descriptor;
}

} // namespace

HostPc::HostPc(std::unique_ptr<Terminal> terminal, HostOptions options)
    : m_options(std::move(options)), m_terminal(std::move(terminal)),
      m_wake(own_descriptor(m_signals, ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC),
                            "cannot make the machine's wake signal")),
      m_events(own_descriptor(m_signals, ::epoll_create1(EPOLL_CLOEXEC),
                              "cannot make the machine's wait")),
      m_size(m_terminal->size()), m_colour_memory(display_segment_bytes),
      m_monochrome_memory(display_segment_bytes), m_timer([this] { stand_in_for_program(); }) {
    // Watched once for the whole run, so that a wait costs the kernel no
    // polling of each file, the terminal's least of all.
    const std::pair<int, WaitSource> sources[] = {{m_terminal->fd(), WaitSource::terminal_input},
                                                  {m_signals.fd(), WaitSource::signals},
                                                  {m_wake.get(), WaitSource::wake}};
    for (const auto& [fd, source] : sources) {
        epoll_event watch{};
        watch.events = EPOLLIN;
        watch.data.u32 = static_cast<std::uint32_t>(source);
        if (::epoll_ctl(m_events.get(), EPOLL_CTL_ADD, fd, &watch) != 0) {
            throw HostFault(std::string("cannot watch the terminal: ") + std::strerror(errno));
        }
    }
    arm_crash_restore(m_terminal->fd(), m_terminal->found_mode(), Renderer::crash_hand_back());
    // What an answer asks to be written goes out with the next frame, as
    // the bell's bytes do: an idle wake looks at nothing more.
    m_decoder.set_mode_report_sink([this](InputDecoder::ModeReport report) {
        if (std::string bytes = m_modes.note(report); !bytes.empty()) {
            queue_terminal_bytes(std::move(bytes));
        }
    });
    blank_text_memory(m_colour_memory);
    blank_text_memory(m_monochrome_memory);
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
        // The modes are asked before anything changes them; the answers
        // come among the keys, whenever the terminal sends them.
        std::string start(TerminalModes::question());
        if (m_options.normal_screen == NormalScreen::erased) {
            // ED 2, then ED 3 for the scrollback (after ED 2, which some
            // terminals make scroll the screen into it).
            start += "\x1b[0m\x1b[H\x1b[2J\x1b[3J";
        }
        start += m_modes.enter();
        write_out(std::move(start));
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
    if (m_in_background) {
        // The shell has the terminal: its mode and its screen are its own.
        return;
    }
    if (terminal_usable) {
        if (m_repaint_due) {
            m_size = m_terminal->size();
        }
        if (m_output_broken_off || m_repaint_due) {
            m_renderer.invalidate();
        }
        std::string out = take_terminal_bytes();
        out += m_renderer.finish(screen_image(), m_size, m_modes.hand_back());
        std::string_view rest = out;
        m_terminal->write(rest, -1, hand_back_patience);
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

void HostPc::fault(const char* what) {
    throw HostFault(what);
}

// -- Video BIOS

VideoState HostPc::video_state() {
    return VideoState{m_mode, text_page(m_mode, m_page).columns, m_page};
}

CursorState HostPc::read_cursor(std::uint8_t page) {
    return m_cursor.read(page);
}

void HostPc::set_cursor_shape(CursorShape shape) {
    m_cursor.set_shape(shape);
    note_screen_change();
}

void HostPc::set_cursor_position(std::uint8_t page, CursorPosition position) {
    m_cursor.set_position(page, position);
    note_screen_change();
}

void HostPc::set_border(std::uint8_t colour) {
    m_border = colour & 0x0F;
    note_screen_change();
}

// Answered as a VGA with 256 KB: no retrace waits are needed.
EgaInformation HostPc::ega_information() {
    return EgaInformation{true, m_mode == 7, 3};
}

DisplayCombination HostPc::display_combination() {
    return DisplayCombination{true, static_cast<std::uint8_t>(m_mode == 7 ? 7 : 8)};
}

void HostPc::set_palette_registers(const PaletteRegisters& registers) {
    // The terminal keeps its own palette; only the border register shows.
    m_border = registers[16] & 0x0F;
    note_screen_change();
}

void HostPc::set_video_mode(std::uint8_t mode) {
    m_mode = mode;
    m_page = 0;
    m_cursor.home_all();
    blank_text_memory(text_page(mode, 0).segment == DisplaySegment::monochrome ? m_monochrome_memory
                                                                               : m_colour_memory);
    note_screen_change();
}

std::span<std::uint8_t> HostPc::display_memory(DisplaySegment segment) {
    note_screen_change();
    return segment == DisplaySegment::colour ? std::span<std::uint8_t>(m_colour_memory)
                                             : std::span<std::uint8_t>(m_monochrome_memory);
}

void HostPc::display_memory_written() {
    note_screen_change();
}

// After a store, and after every video BIOS call that changes what the
// screen shows: the next wait draws a frame.
void HostPc::note_screen_change() {
    m_screen_changed.store(true, std::memory_order_release);
}

// A terminal shows no snow, but a wait for the retrace must still end: the
// status alternates on every read.
bool HostPc::in_horizontal_retrace() {
    return m_retrace.read();
}

[[gnu::hot]] ScreenImage HostPc::screen_image() const {
    ScreenImage image;
    const TextPage displayed = text_page(m_mode, m_page);
    image.columns = displayed.columns;
    const auto& memory =
        displayed.segment == DisplaySegment::monochrome ? m_monochrome_memory : m_colour_memory;
    const bool on_page = displayed.start + displayed.bytes <= memory.size();
    const TextPage page = on_page ? displayed : text_page(m_mode, 0);
    image.cells = std::span<const std::uint8_t>(memory.data() + page.start, page.bytes);
    image.border = m_border;
    image.cursor = m_cursor.position(on_page ? m_page : 0);
    image.cursor_visible = m_cursor.visible();
    return image;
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
        wake_program();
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
    if (m_wake_failed.load()) {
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
    if (m_in_background || ++m_waits_since_foreground_check >= foreground_check_waits) {
        follow_foreground();
    }
    if (m_in_background) {
        // Nothing is drawn, nor rung, for a terminal the shell has.
        take_terminal_bytes();
    } else {
        present();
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
    const timespec timeout = timespec_from(std::max(left, std::chrono::nanoseconds{0}));
    std::array<epoll_event, 3> ready{};
    const int count = ::epoll_pwait2(m_events.get(), ready.data(), static_cast<int>(ready.size()),
                                     &timeout, nullptr);
    // A wake at the tick with nothing to read needs no more than this.
    if (count != 0 || m_decoder.deadline()) {
        take_events(ready.data(), static_cast<int>(ready.size()), count, left);
    }
    run_due_timer_interrupts_now();
    check_timer_fault();
}

std::string HostPc::take_terminal_bytes() {
    std::string bytes;
    std::lock_guard lock(m_sound_bytes_lock);
    bytes.swap(m_sound_bytes);
    m_sound_bytes_waiting.store(false, std::memory_order_relaxed);
    return bytes;
}

void HostPc::take_events(epoll_event* ready, int capacity, int count,
                         std::chrono::nanoseconds waited) {
    if (count < 0 && errno == ENOSYS) {
        // A kernel before 5.11: to the next millisecond, never sooner.
        const auto milliseconds = (waited.count() + 999'999) / 1'000'000;
        count = ::epoll_wait(m_events.get(), ready, capacity, static_cast<int>(milliseconds));
    }
    if (count < 0 && errno != EINTR) {
        fault("cannot wait for the terminal");
    }
    bool input = false;
    bool signalled = false;
    bool woken = false;
    for (int i = 0; i < count; ++i) {
        switch (static_cast<WaitSource>(ready[i].data.u32)) {
        case WaitSource::terminal_input:
            if (m_in_background) {
                // Watched then only for a hang-up: a read would take the
                // shell's keys.
                throw TerminalGone{};
            }
            input = true;
            break;
        case WaitSource::signals:
            signalled = true;
            break;
        case WaitSource::wake:
            woken = true;
            break;
        }
    }
    if (signalled) {
        handle_signals();
    }
    if (woken) {
        std::uint64_t wakes = 0;
        if (::read(m_wake.get(), &wakes, sizeof wakes) < 0 && errno != EAGAIN) {
            fault("cannot read the timer thread's signal");
        }
    }
    if ((input && !m_in_background) || m_decoder.deadline()) {
        const MonotonicTime now = MonotonicClock::now();
        if (input) {
            take_input(now);
        }
        m_decoder.expire(now, [this](Keystroke key) { deliver_key(key); });
    }
}

void HostPc::handle_signals() {
    note_signals(m_signals.take());
    while (m_repaint_due && !m_in_background) {
        present();
    }
}

void HostPc::note_signals(const SignalWatch::Arrivals& arrivals) {
    if (arrivals.ending_signal != 0) {
        throw EndingSignal{arrivals.ending_signal};
    }
    if (arrivals.resized) {
        m_repaint_due = true;
    }
    if (arrivals.continued) {
        // The shell had the terminal while the program was stopped, and
        // may have it still: continued in the background, the program
        // keeps its clock and tones but leaves the terminal alone.
        m_taken_back_due = true;
        follow_foreground();
    }
}

// Checked at every continue, at every wait in the background, and about once
// a second in the foreground: the shell gives a job the terminal with a
// continue, but need not. In the background the terminal is watched only
// for a hang-up (epoll reports that whatever it is asked for).
void HostPc::follow_foreground() {
    m_waits_since_foreground_check = 0;
    const bool foreground = m_terminal->in_foreground();
    if (foreground == !m_in_background) {
        if (foreground && std::exchange(m_taken_back_due, false)) {
            take_terminal_back();
        }
        return;
    }
    epoll_event watch{};
    watch.events = foreground ? static_cast<std::uint32_t>(EPOLLIN) : 0U;
    watch.data.u32 = static_cast<std::uint32_t>(WaitSource::terminal_input);
    if (::epoll_ctl(m_events.get(), EPOLL_CTL_MOD, m_terminal->fd(), &watch) != 0) {
        fault("cannot watch the terminal");
    }
    m_in_background = !foreground;
    if (foreground) {
        m_taken_back_due = false;
        take_terminal_back();
    }
}

void HostPc::take_terminal_back() {
    if (!m_terminal->enter_raw_mode()) {
        fault("cannot take the terminal back into raw mode");
    }
    m_restart_due = true;
    m_repaint_due = true;
}

// -- Screen output

// An idle wake, with nothing changed and nothing to ring, ends at the
// first test.
[[gnu::hot]] void HostPc::present() {
    if (!m_repaint_due && !m_screen_changed.load(std::memory_order_acquire) &&
        !m_sound_bytes_waiting.load(std::memory_order_acquire)) {
        return;
    }
    std::string out;
    bool draw = m_screen_changed.exchange(false, std::memory_order_acq_rel);
    bool modes_written = false;
    if (m_repaint_due) {
        draw = true;
        m_repaint_due = false;
        m_size = m_terminal->size();
        m_renderer.invalidate();
        if (std::exchange(m_restart_due, false)) {
            out += m_modes.enter();
            modes_written = true;
        }
    }
    if (m_sound_bytes_waiting.load(std::memory_order_acquire)) {
        out += take_terminal_bytes();
    }
    if (draw) {
        std::string frame = m_renderer.frame(screen_image(), m_size);
        // A frame that repaints everything (the lock screen's every ten
        // seconds) first puts the terminal back on the alternate screen and
        // in the lock's modes, whatever took it off meanwhile: a reset, a
        // `tput rmcup` from another process.
        if (m_renderer.repainted_all() && !modes_written) {
            out += m_modes.enter_again();
        }
        out += frame;
    }
    if (!out.empty()) {
        write_out(std::move(out));
    }
}

void HostPc::write_out(std::string bytes) {
    std::string_view rest = bytes;
    m_output_broken_off = true;
    for (;;) {
        switch (m_terminal->write(rest, m_signals.fd())) {
        case Terminal::WriteResult::written:
            m_output_broken_off = false;
            return;
        case Terminal::WriteResult::interrupted:
            note_signals(m_signals.take());
            if (m_in_background) {
                // The rest is drawn again once the terminal is back.
                return;
            }
            break;
        case Terminal::WriteResult::gone:
        case Terminal::WriteResult::stalled:
            throw TerminalGone{};
        }
    }
}

// From any thread; the program's thread wakes and writes them out.
void HostPc::queue_terminal_bytes(std::string bytes) {
    {
        std::lock_guard lock(m_sound_bytes_lock);
        m_sound_bytes += bytes;
        m_sound_bytes_waiting.store(true, std::memory_order_release);
    }
    wake_program();
}

// A full counter (EAGAIN) already wakes the program.
void HostPc::wake_program() {
    const std::uint64_t one = 1;
    if (::write(m_wake.get(), &one, sizeof one) < 0 && errno != EAGAIN) {
        m_wake_failed.store(true);
    }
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
        m_error_report = cursor_row_text();
    }
    throw ProgramExit{exit_code};
}

void HostPc::error_reported() {
    m_error_reported = true;
}

std::string HostPc::cursor_row_text() const {
    const ScreenImage image = screen_image();
    const std::size_t row_bytes = 2 * static_cast<std::size_t>(image.columns);
    const std::size_t start = image.cursor.row * row_bytes;
    std::string text;
    for (std::size_t offset = start; offset + 1 < start + row_bytes && offset < image.cells.size();
         offset += 2) {
        const std::uint8_t character = image.cells[offset];
        text += (character >= 32 && character <= 126) ? static_cast<char>(character) : ' ';
    }
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

} // namespace pc::host
