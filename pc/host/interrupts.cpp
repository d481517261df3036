#include "interrupts.hpp"

#include "event_set.hpp"
#include "pc/kit/platform_handlers.hpp"
#include "ways_out.hpp"

#include <utility>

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

} // namespace

Interrupts::Interrupts(EventSet& events)
    : m_events(events), m_timer([this] { stand_in_for_program(); }) {}

void Interrupts::install_platform_handlers(InterruptHandler keyboard) {
    std::lock_guard lock(m_state);
    for (std::size_t i = 0; i < vector_count; ++i) {
        switch (kit::platform_handler(static_cast<Vector>(i))) {
        case kit::PlatformHandler::timer:
            m_vectors[i] = InterruptHandler{&platform_timer_interrupt, this};
            break;
        case kit::PlatformHandler::keyboard:
            m_vectors[i] = keyboard;
            break;
        case kit::PlatformHandler::trap:
            m_vectors[i] = InterruptHandler{&platform_trap, this};
            break;
        }
    }
}

void Interrupts::attach_speaker(std::unique_ptr<Speaker> speaker) {
    std::lock_guard lock(m_state);
    m_speaker = std::move(speaker);
}

// The tick count comes from the real clock, so the platform's timer
// handler has nothing to count: it only acknowledges.
void Interrupts::platform_timer_interrupt(void* self) {
    static_cast<Interrupts*>(self)->end_of_interrupt();
}

void Interrupts::platform_trap(void*) {
    throw HostFault("a trap or critical error reached the platform's own handler");
}

// -- The timer chip

void Interrupts::set_timer_divisor(TimerChannel channel, TimerDivisor divisor) {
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

void Interrupts::set_speaker_gate(SpeakerGate gate) {
    std::lock_guard lock(m_state);
    note_handler_change();
    m_speaker_gate = gate;
    speaker_changed(stamp_now());
}

void Interrupts::speaker_changed(MonotonicTime at) {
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

// -- The interrupt controller and the processor's flag

void Interrupts::end_of_interrupt() {
    std::lock_guard lock(m_state);
    m_timer_in_service = false;
}

InterruptHandler Interrupts::vector(Vector which) {
    std::lock_guard lock(m_state);
    return m_vectors[vector_index(which)];
}

void Interrupts::set_vector(Vector which, InterruptHandler handler) {
    std::lock_guard lock(m_state);
    note_handler_change();
    m_vectors[vector_index(which)] = handler;
}

// Inside a handler, a machine call that changes what the program may be
// waiting for: the tone queue moves only together with the speaker.
void Interrupts::note_handler_change() {
    if (t_interrupt.active) {
        m_handler_changed = true;
    }
}

void Interrupts::disable() {
    if (t_interrupt.active) {
        return;
    }
    if (m_program_holds_interrupts) {
        fault("interrupts held off twice");
    }
    std::unique_lock interrupts(m_interrupt_lock);
    // As on a PC, the interrupts due before the program holds them off have
    // run: what it reads now is as the handler has left it by now.
    run_due();
    check_fault();
    interrupts.release();
    m_program_holds_interrupts = true;
}

void Interrupts::enable() {
    if (t_interrupt.active || !m_program_holds_interrupts) {
        return;
    }
    m_program_holds_interrupts = false;
    m_interrupt_lock.unlock();
}

bool Interrupts::inside_handler() {
    return t_interrupt.active;
}

void Interrupts::run_keyboard_interrupt() {
    std::lock_guard interrupts(m_interrupt_lock);
    InsideHandler inside;
    InterruptHandler handler;
    {
        std::lock_guard lock(m_state);
        handler = m_vectors[vector_index(Vector::keyboard)];
    }
    handler();
}

// -- Timer interrupts

// Called with the interrupt lock held, by the program's thread or the timer
// thread: whichever holds the lock runs every call due, in order.
bool Interrupts::run_due() {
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

[[gnu::hot]] bool Interrupts::run_due_now() {
    // Idle, the timer has nothing to run; a schedule begun meanwhile is
    // run at the next wake, or by the stand-in.
    if (!m_timer.running()) {
        return false;
    }
    std::lock_guard interrupts(m_interrupt_lock);
    return run_due();
}

bool Interrupts::timer_interrupt(const IntervalTimer::Call& call) {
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

void Interrupts::stand_in_for_program() {
    if (run_due_now()) {
        m_events.wake();
    }
}

[[gnu::hot]] void Interrupts::check_fault() {
    if (m_events.wake_failed()) {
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

void Interrupts::shut_down() {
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
}

} // namespace pc::host
