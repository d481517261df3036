// Real arithmetic in integer code, for a PC without a numeric co-processor.
//
// Each operand is unpacked into a sign, an exponent and a 64-bit
// significand whose leading one sits at bit 62 (bit 63 takes a carry); the
// bits below the result's last place keep a sticky one for whatever was
// shifted out, so one rounding to nearest even at packing gives the
// correctly rounded result. Single and double reals share the code: the
// format is a value, not a template, which keeps the DOS binary small.
//
// Where IEEE arithmetic leaves a choice (which NaN an operation passes on),
// the choice is the x87's, so that both paths show the same bits.
#include "pc/dos/real_operations.hpp"

#include <bit>

namespace pc::dos {

namespace {

// A format's constants, worked out once: the DOS build keeps them in a table
// rather than shifting 64-bit values at every use.
struct Format {
    int fraction_bits;
    int bias;
    int biased_infinity;
    std::uint64_t sign_bit;
    std::uint64_t infinity;
    std::uint64_t quiet_bit;
    std::uint64_t fraction_mask;
};

constexpr Format make_format(int fraction_bits, int exponent_bits) {
    const std::uint64_t one = 1;
    return {fraction_bits,
            (1 << (exponent_bits - 1)) - 1,
            (1 << exponent_bits) - 1,
            one << (fraction_bits + exponent_bits),
            std::uint64_t((1 << exponent_bits) - 1) << fraction_bits,
            one << (fraction_bits - 1),
            (one << fraction_bits) - 1};
}

constexpr Format single_format = make_format(23, 8);
constexpr Format double_format = make_format(52, 11);

enum class Kind : std::uint8_t { zero, finite, infinity, nan };

struct Real {
    bool negative = false;
    Kind kind = Kind::zero;
    int exponent = 0;
    // Finite: leading one at bit 62. NaN: the fraction left-aligned, so bit
    // 63 is the quiet bit.
    std::uint64_t significand = 0;

    bool signalling_nan() const { return kind == Kind::nan && (significand >> 63) == 0; }
};

constexpr int leading_bit = 62;

// The sticky flags raised so far.
constinit NumericStatus g_status{};

// Out of line, as the small routines below that build 64-bit values: a
// 64-bit shift by a variable count, or a 64-bit constant, is long in
// 16-bit code.
[[gnu::noinline]] std::uint64_t shifted_left(std::uint64_t value, int count) {
    return value << count;
}
[[gnu::noinline]] std::uint64_t shifted_right(std::uint64_t value, int count) {
    return value >> count;
}

// Brings a nonzero significand's leading one to bit 62, shifting right with
// a sticky bit where it stands higher.
void normalise(Real& real) {
    if ((real.significand >> 63) != 0) {
        real.significand = (real.significand >> 1) | (real.significand & 1);
        ++real.exponent;
        return;
    }
    const int shift = std::countl_zero(real.significand) - 1;
    real.significand = shifted_left(real.significand, shift);
    real.exponent -= shift;
}

std::uint64_t shift_right_sticky(std::uint64_t value, int count) {
    if (count <= 0) {
        return value;
    }
    if (count >= 64) {
        return value != 0 ? 1 : 0;
    }
    const std::uint64_t kept = shifted_right(value, count);
    return kept | (shifted_left(kept, count) != value ? 1 : 0);
}

Real unpack(std::uint64_t bits, const Format& format) {
    Real real;
    real.negative = (bits & format.sign_bit) != 0;
    const std::uint64_t fraction = bits & format.fraction_mask;
    const int biased =
        static_cast<int>(shifted_right(bits & ~format.sign_bit, format.fraction_bits));
    if (biased == format.biased_infinity) {
        real.kind = fraction == 0 ? Kind::infinity : Kind::nan;
        real.significand = shifted_left(fraction, 64 - format.fraction_bits);
        return real;
    }
    if (biased == 0 && fraction == 0) {
        return real;
    }
    real.kind = Kind::finite;
    if (biased == 0) {
        real.exponent = 1 - format.bias;
        real.significand = fraction;
    } else {
        real.exponent = biased - format.bias;
        real.significand = fraction | (format.fraction_mask + 1);
    }
    real.significand = shifted_left(real.significand, leading_bit - format.fraction_bits);
    normalise(real);
    return real;
}

[[gnu::noinline]] std::uint64_t sign_of(bool negative, const Format& format) {
    return negative ? format.sign_bit : 0;
}

[[gnu::noinline]] std::uint64_t infinity(bool negative, const Format& format) {
    return sign_of(negative, format) | format.infinity;
}

// The x87's real indefinite: the NaN an invalid operation gives.
[[gnu::noinline]] std::uint64_t default_nan(const Format& format) {
    return format.sign_bit | format.infinity | format.quiet_bit;
}

std::uint64_t pack_nan(const Real& nan, const Format& format) {
    return infinity(nan.negative, format) |
           shifted_right(nan.significand, 64 - format.fraction_bits) | format.quiet_bit;
}

// Rounds to nearest even and packs; raises overflow where the rounded value
// has no finite representation.
std::uint64_t pack(const Real& real, const Format& format) {
    if (real.kind == Kind::zero) {
        return sign_of(real.negative, format);
    }
    if (real.kind == Kind::infinity) {
        return infinity(real.negative, format);
    }
    if (real.kind == Kind::nan) {
        return pack_nan(real, format);
    }
    const int biased = real.exponent + format.bias;
    int dropped = leading_bit - format.fraction_bits;
    std::uint64_t base = 0;
    if (biased >= 1) {
        base = shifted_left(std::uint64_t(biased - 1), format.fraction_bits);
    } else {
        dropped += 1 - biased;
    }
    std::uint64_t kept = 0;
    if (dropped < 64) {
        kept = shifted_right(real.significand, dropped);
        const std::uint64_t rest = real.significand - shifted_left(kept, dropped);
        const std::uint64_t half = shifted_left(1, dropped - 1);
        if (rest > half || (rest == half && (kept & 1) != 0)) {
            ++kept;
        }
    }
    // The leading one of `kept` adds the last exponent step (or, from a
    // subnormal rounded up, makes the smallest normal).
    const std::uint64_t magnitude = base + kept;
    if (magnitude >= format.infinity) {
        g_status.overflow = true;
        return infinity(real.negative, format);
    }
    return sign_of(real.negative, format) | magnitude;
}

enum class Operation : std::uint8_t { add, subtract, multiply };

// The NaN an operation with a NaN operand gives, as the x87 chooses it when
// the first operand is loaded (and so made quiet) before the second is
// taken from memory.
const Real& propagate_nan(Real& a, Real& b) {
    if (a.signalling_nan() || b.signalling_nan()) {
        g_status.invalid = true;
    }
    constexpr std::uint64_t quiet = std::uint64_t{1} << 63;
    if (a.kind != Kind::nan) {
        b.significand |= quiet;
        return b;
    }
    a.significand |= quiet;
    if (b.kind != Kind::nan || b.signalling_nan() || b.significand < a.significand ||
        (b.significand == a.significand && b.negative)) {
        return a;
    }
    return b;
}

// The 128-bit product of two significands, high half, with a sticky bit
// for the low half.
std::uint64_t multiply_high(std::uint64_t a, std::uint64_t b, std::uint64_t& low) {
    const std::uint32_t a_low = static_cast<std::uint32_t>(a);
    const std::uint32_t a_high = static_cast<std::uint32_t>(a >> 32);
    const std::uint32_t b_low = static_cast<std::uint32_t>(b);
    const std::uint32_t b_high = static_cast<std::uint32_t>(b >> 32);
    const std::uint64_t low_low = std::uint64_t{a_low} * b_low;
    const std::uint64_t high_low = std::uint64_t{a_high} * b_low;
    const std::uint64_t low_high = std::uint64_t{a_low} * b_high;
    const std::uint64_t high_high = std::uint64_t{a_high} * b_high;
    const std::uint64_t middle = (low_low >> 32) + static_cast<std::uint32_t>(high_low) +
                                 static_cast<std::uint32_t>(low_high);
    low = (middle << 32) | static_cast<std::uint32_t>(low_low);
    return high_high + (high_low >> 32) + (low_high >> 32) + (middle >> 32);
}

std::uint64_t operate(Operation operation, std::uint64_t a_bits, std::uint64_t b_bits,
                      const Format& format) {
    Real a = unpack(a_bits, format);
    Real b = unpack(b_bits, format);
    if (a.kind == Kind::nan || b.kind == Kind::nan) {
        return pack_nan(propagate_nan(a, b), format);
    }
    const bool a_infinite = a.kind == Kind::infinity;
    const bool b_infinite = b.kind == Kind::infinity;
    const bool a_zero = a.kind == Kind::zero;
    const bool b_zero = b.kind == Kind::zero;
    Real result;
    result.kind = Kind::finite;

    if (operation == Operation::add || operation == Operation::subtract) {
        b.negative = b.negative != (operation == Operation::subtract);
        if (a_infinite || b_infinite) {
            if (a_infinite && b_infinite && a.negative != b.negative) {
                g_status.invalid = true;
                return default_nan(format);
            }
            return infinity(a_infinite ? a.negative : b.negative, format);
        }
        if (b_zero) {
            return a_zero ? sign_of(a.negative && b.negative, format) : a_bits;
        }
        if (a_zero) {
            return b_bits ^ sign_of(operation == Operation::subtract, format);
        }
        // The larger magnitude first; the smaller shifted to its exponent.
        const bool swap =
            a.exponent < b.exponent || (a.exponent == b.exponent && a.significand < b.significand);
        const Real& larger = swap ? b : a;
        const Real& smaller = swap ? a : b;
        result = larger;
        const std::uint64_t aligned =
            shift_right_sticky(smaller.significand, larger.exponent - smaller.exponent);
        if (larger.negative == smaller.negative) {
            result.significand += aligned;
        } else {
            result.significand -= aligned;
            if (result.significand == 0) {
                return 0;
            }
        }
        normalise(result);
        return pack(result, format);
    }

    result.negative = a.negative != b.negative;
    if ((a_zero && b_infinite) || (a_infinite && b_zero)) {
        g_status.invalid = true;
        return default_nan(format);
    }
    if (a_infinite || b_infinite) {
        return infinity(result.negative, format);
    }
    if (a_zero || b_zero) {
        return sign_of(result.negative, format);
    }
    // Both significands lie in [2^62, 2^63): the product in [2^124, 2^126).
    std::uint64_t low = 0;
    const std::uint64_t high = multiply_high(a.significand, b.significand, low);
    result.exponent = a.exponent + b.exponent;
    result.significand = (high << 2) | (low >> 62) | ((low << 2) != 0 ? 1 : 0);
    normalise(result);
    return pack(result, format);
}

std::uint64_t convert(std::uint64_t bits, const Format& from, const Format& to) {
    const Real real = unpack(bits, from);
    if (real.signalling_nan()) {
        g_status.invalid = true;
    }
    return pack(real, to);
}

Real from_magnitude(bool negative, std::uint64_t magnitude) {
    Real real;
    real.negative = negative;
    if (magnitude == 0) {
        return real;
    }
    real.kind = Kind::finite;
    real.exponent = leading_bit;
    real.significand = magnitude;
    normalise(real);
    return real;
}

Order compare(std::uint64_t a_bits, std::uint64_t b_bits, const Format& format, Comparison kind) {
    const Real a = unpack(a_bits, format);
    const Real b = unpack(b_bits, format);
    if (a.kind == Kind::nan || b.kind == Kind::nan) {
        if (kind == Comparison::signalling || a.signalling_nan() || b.signalling_nan()) {
            g_status.invalid = true;
        }
        return Order::unordered;
    }
    if (a.kind == Kind::zero && b.kind == Kind::zero) {
        return Order::equal;
    }
    if (a_bits == b_bits) {
        return Order::equal;
    }
    if (a.negative != b.negative) {
        return a.negative ? Order::less : Order::greater;
    }
    // Same sign: the bit patterns order the magnitudes.
    const std::uint64_t magnitude_mask = format.sign_bit - 1;
    const bool a_larger = (a_bits & magnitude_mask) > (b_bits & magnitude_mask);
    return a_larger != a.negative ? Order::greater : Order::less;
}

} // namespace

namespace software {

void reset() {
    g_status = NumericStatus{};
}

NumericStatus take_status() {
    const NumericStatus taken = g_status;
    g_status = NumericStatus{};
    return taken;
}

static std::uint64_t truncate(std::uint64_t bits) {
    constexpr std::uint64_t indefinite = std::uint64_t{1} << 63;
    const Real real = unpack(bits, double_format);
    if (real.kind == Kind::zero || (real.kind == Kind::finite && real.exponent < 0)) {
        return 0;
    }
    if (real.kind != Kind::finite || real.exponent > 63 ||
        (real.exponent == 63 && !(real.negative && real.significand == (indefinite >> 1)))) {
        g_status.invalid = true;
        return indefinite;
    }
    const std::uint64_t magnitude =
        real.exponent >= leading_bit ? shifted_left(real.significand, real.exponent - leading_bit)
                                     : shifted_right(real.significand, leading_bit - real.exponent);
    return real.negative ? 0 - magnitude : magnitude;
}

std::uint64_t run(RealOperation operation, std::uint64_t a, std::uint64_t b) {
    using enum RealOperation;
    const auto index = static_cast<std::uint8_t>(operation);
    // add, subtract and multiply, single then double.
    if (operation <= multiply_double) {
        return operate(static_cast<Operation>(index % 3), a, b,
                       operation < add_double ? single_format : double_format);
    }
    if (operation >= compare_single_quiet) {
        const bool single = operation < compare_double_quiet;
        const bool quiet = operation == compare_single_quiet || operation == compare_double_quiet;
        const Order order = compare(a, b, single ? single_format : double_format,
                                    quiet ? Comparison::quiet : Comparison::signalling);
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(order));
    }
    switch (operation) {
    case widen:
        return convert(a, single_format, double_format);
    case narrow:
        return convert(a, double_format, single_format);
    case double_from_int64: {
        const bool negative = static_cast<std::int64_t>(a) < 0;
        return pack(from_magnitude(negative, negative ? 0 - a : a), double_format);
    }
    case double_from_uint32:
        return pack(from_magnitude(false, a), double_format);
    case single_from_uint32:
        return pack(from_magnitude(false, a), single_format);
    case truncate_to_int64:
        return truncate(a);
    default: {
        constexpr std::uint64_t indefinite = 0xFFFFFFFF80000000;
        const auto whole = static_cast<std::int64_t>(truncate(a));
        if (whole < -0x80000000LL || whole > 0x7FFFFFFF) {
            g_status.invalid = true;
            return indefinite;
        }
        return static_cast<std::uint64_t>(whole);
    }
    }
}

} // namespace software

} // namespace pc::dos
