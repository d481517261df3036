// The interrupt side of the PC: the vectors, CLI and STI, the interrupt
// controller's in-service flag, and the timer chip's channels, channel 0
// (the timer interrupt) and channel 2 with the speaker gate.
//
// Two threads meet here, the program's and the timer's:
//
//   held by                    what it guards
//   interrupt lock             the program between disable() and enable(),
//                              and whichever thread runs the due timer
//                              interrupts, for the whole run: so CLI and
//                              STI keep the handler out, as on a PC, and
//                              the steps run in order; the program while
//                              it runs the keyboard vector
//   state mutex (briefly)      vectors, timer channels, speaker, in-service
//                              flag: what a handler may touch from either
//                              thread
//
// The lock order is interrupt lock, then state mutex, then the interval
// timer's own. A thread inside a handler marks itself, so that machine
// calls made there never take the interrupt lock again.
//
// While channel 0 runs fast, the program's thread itself runs the timer
// interrupts that fell due, each stamped with its own due time: whenever it
// wakes from a wait, and whenever it holds interrupts off, so what it reads
// is as the handler left it by then. The timer thread stands in only when
// the program's thread has not run a due interrupt for 75 ms (it is busy,
// or its terminal is slow), and wakes it only when a handler changed the
// speaker, a timer or a vector: what the program may be waiting for. A
// handler that throws stops the timer; the program's thread raises the
// exception at its next check.
#pragma once

#include "interval_timer.hpp"
#include "pc/host/speaker/speaker.hpp"
#include "pc/pc.hpp"

#include <array>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

namespace pc::host {

class EventSet;

class Interrupts {
public:
    explicit Interrupts(EventSet& events);
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

    // Every vector to the platform's own handler; the keyboard's is the
    // keyboard's, which keeps the type-ahead.
    void install_platform_handlers(InterruptHandler keyboard);
    void attach_speaker(std::unique_ptr<Speaker> speaker);

    // -- Machine calls, from the program or from inside a handler
    void set_timer_divisor(TimerChannel channel, TimerDivisor divisor);
    void set_speaker_gate(SpeakerGate gate);
    void end_of_interrupt();
    InterruptHandler vector(Vector which);
    void set_vector(Vector which, InterruptHandler handler);
    void disable();
    void enable();

    // -- The program's thread
    // Whether the running code may wait for an interrupt to come in.
    static bool inside_handler();
    bool held_off() const { return m_program_holds_interrupts; }
    // Runs the timer interrupts due by now. True when a handler changed the
    // speaker, a timer or a vector.
    bool run_due_now();
    // Raises what went wrong on the timer thread.
    void check_fault();
    // Runs the keyboard vector, as the keyboard's interrupt would.
    void run_keyboard_interrupt();
    // The way out: interrupts let go, the timer thread stopped, the speaker
    // silenced and closed.
    void shut_down();

private:
    static void platform_timer_interrupt(void* self);
    static void platform_trap(void* self);

    // With the interrupt lock held.
    bool run_due();
    bool timer_interrupt(const IntervalTimer::Call& call);
    // On the timer thread, when the program's thread has fallen behind.
    void stand_in_for_program();

    // With m_state held.
    void speaker_changed(MonotonicTime at);
    void note_handler_change();

    EventSet& m_events;

    std::mutex m_interrupt_lock;
    bool m_program_holds_interrupts = false;
    // Under the interrupt lock: the handler running changed something.
    bool m_handler_changed = false;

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

    // Last: the timer thread stops before anything it uses goes.
    IntervalTimer m_timer;
};

} // namespace pc::host
