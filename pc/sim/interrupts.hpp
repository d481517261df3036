// The interrupt side of the simulated PC: the vectors, CLI and STI, and
// the interrupt controller's in-service flag, which holds a further request
// off until the handler in service acknowledges.
#pragma once

#include "pc/pc.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc::sim {

class Interrupts {
public:
    Interrupts() = default;
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

    // Once, before the program: every vector to the platform's own handler,
    // the timer's and the keyboard's as given, a trap's DOS's way out.
    void install_platform_handlers(InterruptHandler timer, InterruptHandler keyboard);

    InterruptHandler vector(Vector which) const { return m_vectors[index(which)]; }
    void set_vector(Vector which, InterruptHandler handler) { m_vectors[index(which)] = handler; }
    bool platform_handler_installed(Vector which) const {
        return m_vectors[index(which)] == m_platform_handlers[index(which)];
    }

    void disable() { m_enabled = false; }
    void enable() { m_enabled = true; }
    bool enabled() const { return m_enabled; }
    void end_of_interrupt() { m_in_service = false; }

    // The interrupt controller holds a request off while a handler is in
    // service, until it acknowledges.
    bool in_service() const { return m_in_service; }
    void miss_timer_interrupt() { ++m_timer_interrupts_missed; }
    // A request from the timer or the keyboard, with none in service: its
    // vector runs with interrupts held off.
    void run(Vector source) {
        m_in_service = true;
        m_enabled = false;
        m_vectors[index(source)]();
        m_enabled = true;
    }
    // A processor trap or a DOS critical error: its vector runs at once.
    void raise(Vector which) { m_vectors[index(which)](); }

    std::uint64_t timer_interrupts_missed() const { return m_timer_interrupts_missed; }

private:
    static constexpr std::size_t index(Vector which) { return static_cast<std::size_t>(which); }
    static void platform_trap(void* self);

    std::array<InterruptHandler, vector_count> m_vectors{};
    std::array<InterruptHandler, vector_count> m_platform_handlers{};
    bool m_enabled = true;
    bool m_in_service = false;
    std::uint64_t m_timer_interrupts_missed = 0;
};

} // namespace pc::sim
