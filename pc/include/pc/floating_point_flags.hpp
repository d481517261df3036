// The numeric unit of the machines that compute with the host processor's
// own arithmetic (the simulated PC and the host): its sticky flags are the
// floating-point environment's. Hosted, unlike the rest of pc/.
#pragma once

#include "pc/text_adapter.hpp"

#include <cfenv>

namespace pc {

inline NumericStatus take_floating_point_flags() {
    const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    // Clearing costs many times what testing does, and the console asks at
    // every step.
    if (raised != 0) {
        std::feclearexcept(raised);
    }
    return numeric_status_from_bits(
        ((raised & FE_INVALID) != 0 ? numeric_invalid_bit : 0u) |
        ((raised & FE_DIVBYZERO) != 0 ? numeric_divide_by_zero_bit : 0u) |
        ((raised & FE_OVERFLOW) != 0 ? numeric_overflow_bit : 0u));
}

inline void reset_floating_point_flags() {
    std::feclearexcept(FE_ALL_EXCEPT);
}

} // namespace pc
