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

// The operations the DOS build's code performs: exactly those its
// compiler helpers need (there is no division: nothing divides reals).
// Operands and results travel as 64-bit values: a single in the low half,
// a whole number as its two's complement, a comparison as its Order. The
// numbers are fixed: the helpers' entry code (compiler_helpers.S) uses them.
enum class RealOperation : std::uint8_t {
    add_single = 0,
    subtract_single = 1,
    multiply_single = 2,
    add_double = 3,
    subtract_double = 4,
    multiply_double = 5,
    // single to double, double to single
    widen = 6,
    narrow = 7,
    double_from_int64 = 8,
    double_from_uint32 = 9,
    single_from_uint32 = 10,
    // Rounding toward zero, as C++ converts; a real out of range (or a NaN)
    // raises invalid operation and gives the integer indefinite (the lowest
    // value of the type).
    truncate_to_int64 = 11,
    truncate_to_int32 = 12,
    // Equality is a quiet comparison, the order (<, <=, >, >=) a signalling
    // one: that raises invalid operation for any NaN, this only for a
    // signalling NaN.
    compare_single_quiet = 13,
    compare_single_signalling = 14,
    compare_double_quiet = 15,
    compare_double_signalling = 16,
};

// Each path: the operation itself, and its sticky flags, which are the
// co-processor's status word or the software path's copy of it (operations
// only ever set them). reset() is FNINIT for the co-processor, with the
// precision control at 53 bits so that each double result is rounded once,
// as with IEEE double arithmetic; for the software path it clears the flags.
using RealRun = std::uint64_t (*)(RealOperation operation, std::uint64_t a, std::uint64_t b);

// Integer code, for a PC without a co-processor.
namespace software {
std::uint64_t run(RealOperation operation, std::uint64_t a, std::uint64_t b);
void reset();
NumericStatus take_status();
} // namespace software

// One short x87 sequence per operation, as GCC's own x87 code would run it.
// KESTRA.COM's machine reads the unit's flags itself, with the errors its
// signal handler kept; take_status() serves the tests and tools.
namespace coprocessor {
// All exceptions masked, precision 53 bits, rounding to nearest: reals come
// out as on the machines that compute in SSE.
inline constexpr std::uint16_t control_word = 0x027F;

std::uint64_t run(RealOperation operation, std::uint64_t a, std::uint64_t b);
inline void reset() {
    asm volatile("fninit\n\tfldcw %0" ::"m"(control_word) : "memory");
}
NumericStatus take_status();
} // namespace coprocessor

} // namespace pc::dos
