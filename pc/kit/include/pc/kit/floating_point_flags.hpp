// The numeric unit of the machines that compute with the host processor's
// own arithmetic (the simulated PC and the host): its sticky flags are the
// floating-point environment's. Hosted, unlike the rest of pc/.
#pragma once

#include "pc/kit/numeric_status_bits.hpp"
#include "pc/pc.hpp"

#include <cfenv>
#include <cstdint>

namespace pc::kit {

// The console asks at every step, and at every wake of an idle lock: on
// x86-64 the two status registers fetestexcept reads are read here, with no
// call into the maths library. Their flag bits are the FE_ values.
inline int raised_floating_point_flags(int flags) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    std::uint16_t x87_status = 0;
    asm volatile("fnstsw %0" : "=am"(x87_status));
    return static_cast<int>((x87_status | __builtin_ia32_stmxcsr()) & static_cast<unsigned>(flags));
#else
    return std::fetestexcept(flags);
#endif
}

// As glibc's feclearexcept, on x86-64 without a call into libm, so that
// the host's program needs no maths library from the dynamic loader: the
// x87 status word through its environment, then MXCSR.
inline void clear_floating_point_flags(int flags) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    flags &= FE_ALL_EXCEPT;
    std::fenv_t environment;
    asm volatile("fnstenv %0" : "=m"(environment));
    environment.__status_word &= static_cast<unsigned short>(~flags);
    asm volatile("fldenv %0" : : "m"(environment));
    __builtin_ia32_ldmxcsr(__builtin_ia32_stmxcsr() & ~static_cast<unsigned>(flags));
#else
    std::feclearexcept(flags);
#endif
}

inline NumericStatus take_floating_point_flags() {
    const int raised = raised_floating_point_flags(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    // Clearing costs many times what testing does, and the console asks at
    // every step.
    if (raised != 0) {
        clear_floating_point_flags(raised);
    }
    return numeric_status_from_bits(
        ((raised & FE_INVALID) != 0 ? numeric_invalid_bit : 0u) |
        ((raised & FE_DIVBYZERO) != 0 ? numeric_divide_by_zero_bit : 0u) |
        ((raised & FE_OVERFLOW) != 0 ? numeric_overflow_bit : 0u));
}

inline void reset_floating_point_flags() {
    clear_floating_point_flags(FE_ALL_EXCEPT);
}

} // namespace pc::kit
