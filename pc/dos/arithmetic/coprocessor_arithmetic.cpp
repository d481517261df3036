// Real arithmetic on the numeric co-processor: each operation loads its
// first operand, takes the second from memory and stores the result at its
// own width, so every result is rounded to single or double as on a machine
// with IEEE arithmetic. The precision control at 53 bits (reset()) keeps a
// double result from being rounded twice, except where it falls below the
// smallest normal double.
#include "pc/dos/real_operations.hpp"
#include "pc/kit/numeric_status_bits.hpp"

namespace pc::dos {

namespace {

constexpr std::uint16_t round_toward_zero = 0x0C00;

constexpr std::uint16_t c0 = 0x0100;
constexpr std::uint16_t c2 = 0x0400;
constexpr std::uint16_t c3 = 0x4000;

Order order_from(std::uint16_t status_word) {
    switch (status_word & (c0 | c2 | c3)) {
    case 0:
        return Order::greater;
    case c0:
        return Order::less;
    case c3:
        return Order::equal;
    default:
        return Order::unordered;
    }
}

// FNSTCW, FLDCW with rounding toward zero, and back, around a store as a
// whole number.
class TruncatingControl {
public:
    TruncatingControl() {
        asm volatile("fnstcw %0" : "=m"(m_saved));
        const std::uint16_t truncating = m_saved | round_toward_zero;
        asm volatile("fldcw %0" : : "m"(truncating));
    }
    ~TruncatingControl() { asm volatile("fldcw %0" : : "m"(m_saved)); }
    TruncatingControl(const TruncatingControl&) = delete;
    TruncatingControl& operator=(const TruncatingControl&) = delete;

private:
    std::uint16_t m_saved = 0;
};

} // namespace

namespace coprocessor {

NumericStatus take_status() {
    std::uint16_t status_word = 0;
    asm volatile("fnstsw %0\n\tfnclex" : "=m"(status_word));
    return kit::numeric_status_from_bits(status_word);
}

// Each case loads the first operand, takes the second from memory and stores
// the result at its own width: a single into the low half of the result.
std::uint64_t run(RealOperation operation, std::uint64_t a, std::uint64_t b) {
    using enum RealOperation;
    std::uint64_t result = 0;
    // A single result, widened below: an asm output is taken as written
    // whole, so a store into half of `result` would leave the rest unset.
    std::uint32_t single = 0;
    std::uint16_t status_word = 0;
    switch (operation) {
    case add_single:
        asm volatile("flds %1\n\tfadds %2\n\tfstps %0" : "=m"(single) : "m"(a), "m"(b));
        break;
    case subtract_single:
        asm volatile("flds %1\n\tfsubs %2\n\tfstps %0" : "=m"(single) : "m"(a), "m"(b));
        break;
    case multiply_single:
        asm volatile("flds %1\n\tfmuls %2\n\tfstps %0" : "=m"(single) : "m"(a), "m"(b));
        break;
    case add_double:
        asm volatile("fldl %1\n\tfaddl %2\n\tfstpl %0" : "=m"(result) : "m"(a), "m"(b));
        break;
    case subtract_double:
        asm volatile("fldl %1\n\tfsubl %2\n\tfstpl %0" : "=m"(result) : "m"(a), "m"(b));
        break;
    case multiply_double:
        asm volatile("fldl %1\n\tfmull %2\n\tfstpl %0" : "=m"(result) : "m"(a), "m"(b));
        break;
    case widen:
        asm volatile("flds %1\n\tfstpl %0" : "=m"(result) : "m"(a));
        break;
    case narrow:
        asm volatile("fldl %1\n\tfstps %0" : "=m"(single) : "m"(a));
        break;
    case double_from_int64:
    case double_from_uint32:
        // A uint32 arrives zero-extended: a 64-bit whole number like any.
        asm volatile("fildll %1\n\tfstpl %0" : "=m"(result) : "m"(a));
        break;
    case single_from_uint32:
        asm volatile("fildll %1\n\tfstps %0" : "=m"(single) : "m"(a));
        break;
    case truncate_to_int64: {
        const TruncatingControl truncating;
        asm volatile("fldl %1\n\tfistpll %0" : "=m"(result) : "m"(a));
        break;
    }
    case truncate_to_int32: {
        const TruncatingControl truncating;
        std::int32_t whole;
        asm volatile("fldl %1\n\tfistpl %0" : "=m"(whole) : "m"(a));
        result = static_cast<std::uint64_t>(std::int64_t{whole});
        break;
    }
    case compare_single_quiet:
        asm volatile("flds %2\n\tflds %1\n\tfucompp\n\tfnstsw %0"
                     : "=a"(status_word)
                     : "m"(a), "m"(b));
        break;
    case compare_single_signalling:
        asm volatile("flds %1\n\tfcomps %2\n\tfnstsw %0" : "=a"(status_word) : "m"(a), "m"(b));
        break;
    case compare_double_quiet:
        asm volatile("fldl %2\n\tfldl %1\n\tfucompp\n\tfnstsw %0"
                     : "=a"(status_word)
                     : "m"(a), "m"(b));
        break;
    case compare_double_signalling:
        asm volatile("fldl %1\n\tfcompl %2\n\tfnstsw %0" : "=a"(status_word) : "m"(a), "m"(b));
        break;
    }
    if (operation <= multiply_single || operation == narrow || operation == single_from_uint32) {
        result = single;
    }
    if (operation >= compare_single_quiet) {
        result = static_cast<std::uint64_t>(static_cast<std::int64_t>(order_from(status_word)));
    }
    return result;
}

} // namespace coprocessor

} // namespace pc::dos
