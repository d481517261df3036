// Real arithmetic on the numeric co-processor: each operation loads its
// first operand, takes the second from memory and stores the result at its
// own width, so every result is rounded to single or double as on a machine
// with IEEE arithmetic. The precision control at 53 bits (reset()) keeps a
// double result from being rounded twice, except where it falls below the
// smallest normal double.
#include "pc/dos/arithmetic/real_operations.hpp"

namespace pc::dos {

namespace {

constexpr std::uint16_t invalid_flag = 0x01;
constexpr std::uint16_t divide_by_zero_flag = 0x04;
constexpr std::uint16_t overflow_flag = 0x08;

// All exceptions masked, precision 53 bits, rounding to nearest.
constexpr std::uint16_t control_word = 0x027F;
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

void reset() {
    asm volatile("fninit\n\tfldcw %0" : : "m"(control_word));
}

NumericStatus take_status() {
    std::uint16_t status_word = 0;
    asm volatile("fnstsw %0\n\tfnclex" : "=m"(status_word));
    return {.invalid = (status_word & invalid_flag) != 0,
            .divide_by_zero = (status_word & divide_by_zero_flag) != 0,
            .overflow = (status_word & overflow_flag) != 0};
}

SingleBits add_single(SingleBits a, SingleBits b) {
    SingleBits result;
    asm volatile("flds %1\n\tfadds %2\n\tfstps %0" : "=m"(result) : "m"(a), "m"(b));
    return result;
}
SingleBits subtract_single(SingleBits a, SingleBits b) {
    SingleBits result;
    asm volatile("flds %1\n\tfsubs %2\n\tfstps %0" : "=m"(result) : "m"(a), "m"(b));
    return result;
}
SingleBits multiply_single(SingleBits a, SingleBits b) {
    SingleBits result;
    asm volatile("flds %1\n\tfmuls %2\n\tfstps %0" : "=m"(result) : "m"(a), "m"(b));
    return result;
}
SingleBits divide_single(SingleBits a, SingleBits b) {
    SingleBits result;
    asm volatile("flds %1\n\tfdivs %2\n\tfstps %0" : "=m"(result) : "m"(a), "m"(b));
    return result;
}
DoubleBits add_double(DoubleBits a, DoubleBits b) {
    DoubleBits result;
    asm volatile("fldl %1\n\tfaddl %2\n\tfstpl %0" : "=m"(result) : "m"(a), "m"(b));
    return result;
}
DoubleBits subtract_double(DoubleBits a, DoubleBits b) {
    DoubleBits result;
    asm volatile("fldl %1\n\tfsubl %2\n\tfstpl %0" : "=m"(result) : "m"(a), "m"(b));
    return result;
}
DoubleBits multiply_double(DoubleBits a, DoubleBits b) {
    DoubleBits result;
    asm volatile("fldl %1\n\tfmull %2\n\tfstpl %0" : "=m"(result) : "m"(a), "m"(b));
    return result;
}
DoubleBits divide_double(DoubleBits a, DoubleBits b) {
    DoubleBits result;
    asm volatile("fldl %1\n\tfdivl %2\n\tfstpl %0" : "=m"(result) : "m"(a), "m"(b));
    return result;
}

DoubleBits widen(SingleBits a) {
    DoubleBits result;
    asm volatile("flds %1\n\tfstpl %0" : "=m"(result) : "m"(a));
    return result;
}
SingleBits narrow(DoubleBits a) {
    SingleBits result;
    asm volatile("fldl %1\n\tfstps %0" : "=m"(result) : "m"(a));
    return result;
}

DoubleBits double_from_int64(std::int64_t a) {
    DoubleBits result;
    asm volatile("fildll %1\n\tfstpl %0" : "=m"(result) : "m"(a));
    return result;
}
DoubleBits double_from_uint32(std::uint32_t a) {
    return double_from_int64(std::int64_t{a});
}
SingleBits single_from_uint32(std::uint32_t a) {
    const std::int64_t whole = a;
    SingleBits result;
    asm volatile("fildll %1\n\tfstps %0" : "=m"(result) : "m"(whole));
    return result;
}

std::int64_t truncate_to_int64(DoubleBits a) {
    const TruncatingControl truncating;
    std::int64_t result;
    asm volatile("fldl %1\n\tfistpll %0" : "=m"(result) : "m"(a));
    return result;
}
std::int32_t truncate_to_int32(DoubleBits a) {
    const TruncatingControl truncating;
    std::int32_t result;
    asm volatile("fldl %1\n\tfistpl %0" : "=m"(result) : "m"(a));
    return result;
}

Order compare_single(SingleBits a, SingleBits b, Comparison kind) {
    std::uint16_t status_word;
    if (kind == Comparison::signalling) {
        asm volatile("flds %1\n\tfcomps %2\n\tfnstsw %0" : "=a"(status_word) : "m"(a), "m"(b));
    } else {
        asm volatile("flds %2\n\tflds %1\n\tfucompp\n\tfnstsw %0"
                     : "=a"(status_word)
                     : "m"(a), "m"(b));
    }
    return order_from(status_word);
}
Order compare_double(DoubleBits a, DoubleBits b, Comparison kind) {
    std::uint16_t status_word;
    if (kind == Comparison::signalling) {
        asm volatile("fldl %1\n\tfcompl %2\n\tfnstsw %0" : "=a"(status_word) : "m"(a), "m"(b));
    } else {
        asm volatile("fldl %2\n\tfldl %1\n\tfucompp\n\tfnstsw %0"
                     : "=a"(status_word)
                     : "m"(a), "m"(b));
    }
    return order_from(status_word);
}

} // namespace

const RealOperations coprocessor_operations = {
    &reset,
    &take_status,
    &add_single,
    &subtract_single,
    &multiply_single,
    &divide_single,
    &add_double,
    &subtract_double,
    &multiply_double,
    &divide_double,
    &widen,
    &narrow,
    &double_from_int64,
    &double_from_uint32,
    &single_from_uint32,
    &truncate_to_int64,
    &truncate_to_int32,
    &compare_single,
    &compare_double,
};

} // namespace pc::dos
