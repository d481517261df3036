/*
 * Fills the vector table and a second copy of it, the copy being what platform_handler_installed()
 * later compares a vector with.
 */
#include "interrupts.hpp"

#include "pc/kit/platform_handlers.hpp"
#include "pc/sim/simulated_pc.hpp"

namespace pc::sim {

void Interrupts::install_platform_handlers(InterruptHandler timer, InterruptHandler keyboard) {
    for (std::size_t i = 0; i < vector_count; ++i) {
        // Kept for a vector classed as a trap: running it throws MachineFault, so a trap that the
        // program left unhooked surfaces as an exception.
        InterruptHandler handler{&platform_trap, this};
        switch (kit::platform_handler(static_cast<Vector>(i))) {
        case kit::PlatformHandler::timer:
            handler = timer;
            break;
        case kit::PlatformHandler::keyboard:
            handler = keyboard;
            break;
        case kit::PlatformHandler::trap:
            break;
        }
        m_platform_handlers[i] = handler;
        m_vectors[i] = handler;
    }
}

void Interrupts::platform_trap(void*) {
    throw MachineFault("a trap or critical error reached the platform's own handler");
}

} // namespace pc::sim
