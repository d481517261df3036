// The real operations the DOS build of the console and the lock program
// perform, twice over: once on the numeric co-processor and once in software
// for a PC without one. Both work on the bit patterns of IEEE single and
// double reals and give the same results and the same sticky exception
// flags (invalid operation, division by zero, overflow).
//
// The software side is plain integer code; the co-processor side is one
// short x87 sequence per operation, the one GCC's own x87 code would run,
// with the precision control at 53 bits (reset_coprocessor()).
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

namespace software {

// The flags raised so far; the operations only ever set them.
struct Unit {
    NumericStatus status;

    SingleBits add(SingleBits a, SingleBits b);
    SingleBits subtract(SingleBits a, SingleBits b);
    SingleBits multiply(SingleBits a, SingleBits b);
    SingleBits divide(SingleBits a, SingleBits b);
    DoubleBits add(DoubleBits a, DoubleBits b);
    DoubleBits subtract(DoubleBits a, DoubleBits b);
    DoubleBits multiply(DoubleBits a, DoubleBits b);
    DoubleBits divide(DoubleBits a, DoubleBits b);

    DoubleBits widen(SingleBits a);
    SingleBits narrow(DoubleBits a);
    DoubleBits double_from(std::int64_t a);
    DoubleBits double_from(std::uint32_t a);
    SingleBits single_from(std::uint32_t a);
    // Rounding toward zero, as C++ converts; a real out of range (or a NaN)
    // raises invalid operation and gives the integer indefinite (the lowest
    // value of the type).
    std::int64_t truncate_to_int64(DoubleBits a);
    std::int32_t truncate_to_int32(DoubleBits a);

    Order compare(SingleBits a, SingleBits b, Comparison kind);
    Order compare(DoubleBits a, DoubleBits b, Comparison kind);
};

} // namespace software

namespace coprocessor {

// FNINIT, then the precision control at 53 bits, so that each double
// result is rounded once, as on a machine with IEEE double arithmetic.
void reset();
// Reads the status word's exception flags and clears them (FNCLEX).
NumericStatus take_status();

SingleBits add(SingleBits a, SingleBits b);
SingleBits subtract(SingleBits a, SingleBits b);
SingleBits multiply(SingleBits a, SingleBits b);
SingleBits divide(SingleBits a, SingleBits b);
DoubleBits add(DoubleBits a, DoubleBits b);
DoubleBits subtract(DoubleBits a, DoubleBits b);
DoubleBits multiply(DoubleBits a, DoubleBits b);
DoubleBits divide(DoubleBits a, DoubleBits b);

DoubleBits widen(SingleBits a);
SingleBits narrow(DoubleBits a);
DoubleBits double_from(std::int64_t a);
DoubleBits double_from(std::uint32_t a);
SingleBits single_from(std::uint32_t a);
std::int64_t truncate_to_int64(DoubleBits a);
std::int32_t truncate_to_int32(DoubleBits a);

Order compare(SingleBits a, SingleBits b, Comparison kind);
Order compare(DoubleBits a, DoubleBits b, Comparison kind);

} // namespace coprocessor

} // namespace pc::dos
