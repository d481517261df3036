// The real operations the DOS build of the console and the lock program
// perform, twice over: once on the numeric co-processor and once in software
// for a PC without one. Both work on the bit patterns of IEEE single and
// double reals and give the same results and the same sticky exception
// flags (invalid operation, division by zero, overflow).
//
// Both build freestanding: no heap, no exceptions, no hosted library.
#pragma once

#include "pc/pc.hpp"

#include <cstdint>

namespace pc::dos {

using SingleBits = std::uint32_t;
using DoubleBits = std::uint64_t;

// The outcome of a comparison. A signalling comparison (<, <=, >, >=)
// raises invalid operation for any NaN; a quiet one (==, !=) only for a
// signalling NaN.
enum class Order : std::int8_t { less = -1, equal = 0, greater = 1, unordered = 2 };
enum class Comparison : std::uint8_t { quiet, signalling };

// One path's entry points. The sticky flags are the path's own: the
// co-processor's status word, or the software path's copy of it; the
// operations only ever set them.
struct RealOperations {
    // FNINIT for the co-processor, with the precision control at 53 bits so
    // that each double result is rounded once, as with IEEE double
    // arithmetic; the software path only clears its flags.
    void (*reset)();
    // Reads the exception flags and clears them.
    NumericStatus (*take_status)();

    SingleBits (*add_single)(SingleBits a, SingleBits b);
    SingleBits (*subtract_single)(SingleBits a, SingleBits b);
    SingleBits (*multiply_single)(SingleBits a, SingleBits b);
    SingleBits (*divide_single)(SingleBits a, SingleBits b);
    DoubleBits (*add_double)(DoubleBits a, DoubleBits b);
    DoubleBits (*subtract_double)(DoubleBits a, DoubleBits b);
    DoubleBits (*multiply_double)(DoubleBits a, DoubleBits b);
    DoubleBits (*divide_double)(DoubleBits a, DoubleBits b);

    DoubleBits (*widen)(SingleBits a);
    SingleBits (*narrow)(DoubleBits a);
    DoubleBits (*double_from_int64)(std::int64_t a);
    DoubleBits (*double_from_uint32)(std::uint32_t a);
    SingleBits (*single_from_uint32)(std::uint32_t a);
    // Rounding toward zero, as C++ converts; a real out of range (or a NaN)
    // raises invalid operation and gives the integer indefinite (the lowest
    // value of the type).
    std::int64_t (*truncate_to_int64)(DoubleBits a);
    std::int32_t (*truncate_to_int32)(DoubleBits a);

    Order (*compare_single)(SingleBits a, SingleBits b, Comparison kind);
    Order (*compare_double)(DoubleBits a, DoubleBits b, Comparison kind);
};

// Integer code, for a PC without a co-processor.
extern const RealOperations software_operations;
// One short x87 sequence per operation, as GCC's own x87 code would run it.
extern const RealOperations coprocessor_operations;

} // namespace pc::dos
