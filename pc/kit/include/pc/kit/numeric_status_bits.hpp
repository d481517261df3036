// The numeric unit's sticky flags as its status word keeps them: what the
// DOS PC reads from the co-processor and the hosted machines from the
// floating-point environment.
//
// Builds freestanding, like pc.hpp.
#pragma once

#include "pc/pc.hpp"

namespace pc::kit {

// Sticky flags laid out as the numeric unit's status word keeps them:
// invalid operation in bit 0, division by zero in bit 2, overflow in
// bit 3. x86's floating-point environment numbers its flags the same way.
inline constexpr unsigned numeric_invalid_bit = 0x01;
inline constexpr unsigned numeric_divide_by_zero_bit = 0x04;
inline constexpr unsigned numeric_overflow_bit = 0x08;

constexpr NumericStatus numeric_status_from_bits(unsigned bits) {
    return NumericStatus{(bits & numeric_invalid_bit) != 0,
                         (bits & numeric_divide_by_zero_bit) != 0,
                         (bits & numeric_overflow_bit) != 0};
}

} // namespace pc::kit
