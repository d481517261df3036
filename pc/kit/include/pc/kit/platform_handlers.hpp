// The platform's own handler of each vector, as the machines that keep a
// vector table of their own (the simulated PC and the host) install it.
//
// Builds freestanding, like pc.hpp.
#pragma once

#include "pc/pc.hpp"

#include <cstdint>

namespace pc::kit {

// What the platform's own handler of each vector does: the BIOS's timer
// and keyboard service, or, for the traps and DOS's critical-error
// handler, a way out the console never lets the program reach.
enum class PlatformHandler : std::uint8_t { timer, keyboard, trap };

constexpr PlatformHandler platform_handler(Vector which) {
    switch (which) {
    case Vector::timer:
        return PlatformHandler::timer;
    case Vector::keyboard:
        return PlatformHandler::keyboard;
    case Vector::divide_error:
    case Vector::overflow:
    case Vector::critical_error:
        break;
    }
    return PlatformHandler::trap;
}

} // namespace pc::kit
