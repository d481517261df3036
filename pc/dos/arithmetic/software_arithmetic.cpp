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
#include "pc/dos/arithmetic/real_operations.hpp"

namespace pc::dos::software {

namespace {

struct Format {
    int fraction_bits;
    int exponent_bits;

    constexpr int bias() const { return (1 << (exponent_bits - 1)) - 1; }
    constexpr int biased_infinity() const { return (1 << exponent_bits) - 1; }
    constexpr std::uint64_t sign_bit() const {
        return std::uint64_t{1} << (fraction_bits + exponent_bits);
    }
    constexpr std::uint64_t quiet_bit() const { return std::uint64_t{1} << (fraction_bits - 1); }
};

constexpr Format single_format{23, 8};
constexpr Format double_format{52, 11};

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

int leading_zeros(std::uint64_t value) {
    int count = 0;
    for (int step = 32; step != 0; step /= 2) {
        if ((value >> (64 - step)) == 0) {
            count += step;
            value <<= step;
        }
    }
    return count;
}

// Brings a nonzero significand's leading one to bit 62, shifting right with
// a sticky bit where it stands higher.
void normalise(Real& real) {
    if ((real.significand >> 63) != 0) {
        real.significand = (real.significand >> 1) | (real.significand & 1);
        ++real.exponent;
        return;
    }
    const int shift = leading_zeros(real.significand) - 1;
    real.significand <<= shift;
    real.exponent -= shift;
}

std::uint64_t shift_right_sticky(std::uint64_t value, int count) {
    if (count <= 0) {
        return value;
    }
    if (count >= 64) {
        return value != 0 ? 1 : 0;
    }
    const bool lost = (value & ((std::uint64_t{1} << count) - 1)) != 0;
    return (value >> count) | (lost ? 1 : 0);
}

Real unpack(std::uint64_t bits, Format format) {
    Real real;
    real.negative = (bits & format.sign_bit()) != 0;
    const int biased =
        static_cast<int>((bits >> format.fraction_bits) & ((1u << format.exponent_bits) - 1));
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << format.fraction_bits) - 1);
    if (biased == format.biased_infinity()) {
        real.kind = fraction == 0 ? Kind::infinity : Kind::nan;
        real.significand = fraction << (64 - format.fraction_bits);
        return real;
    }
    if (biased == 0 && fraction == 0) {
        return real;
    }
    real.kind = Kind::finite;
    if (biased == 0) {
        real.exponent = 1 - format.bias();
        real.significand = fraction;
    } else {
        real.exponent = biased - format.bias();
        real.significand = fraction | (std::uint64_t{1} << format.fraction_bits);
    }
    real.significand <<= leading_bit - format.fraction_bits;
    normalise(real);
    return real;
}

std::uint64_t sign_of(bool negative, Format format) {
    return negative ? format.sign_bit() : 0;
}

std::uint64_t infinity(bool negative, Format format) {
    return sign_of(negative, format) |
           (std::uint64_t(format.biased_infinity()) << format.fraction_bits);
}

// The x87's real indefinite: the NaN an invalid operation gives.
std::uint64_t default_nan(Format format) {
    return infinity(true, format) | format.quiet_bit();
}

std::uint64_t pack_nan(const Real& nan, Format format) {
    return infinity(nan.negative, format) | (nan.significand >> (64 - format.fraction_bits)) |
           format.quiet_bit();
}

// Rounds to nearest even and packs; raises overflow where the rounded value
// has no finite representation.
std::uint64_t pack(const Real& real, Format format, NumericStatus& status) {
    if (real.kind == Kind::zero) {
        return sign_of(real.negative, format);
    }
    if (real.kind == Kind::infinity) {
        return infinity(real.negative, format);
    }
    if (real.kind == Kind::nan) {
        return pack_nan(real, format);
    }
    const int biased = real.exponent + format.bias();
    int dropped = leading_bit - format.fraction_bits;
    std::uint64_t base = 0;
    if (biased >= 1) {
        base = std::uint64_t(biased - 1) << format.fraction_bits;
    } else {
        dropped += 1 - biased;
    }
    std::uint64_t kept = 0;
    if (dropped < 64) {
        kept = real.significand >> dropped;
        const std::uint64_t rest = real.significand & ((std::uint64_t{1} << dropped) - 1);
        const std::uint64_t half = std::uint64_t{1} << (dropped - 1);
        if (rest > half || (rest == half && (kept & 1) != 0)) {
            ++kept;
        }
    }
    // The leading one of `kept` adds the last exponent step (or, from a
    // subnormal rounded up, makes the smallest normal).
    const std::uint64_t magnitude = base + kept;
    if ((magnitude >> format.fraction_bits) >= std::uint64_t(format.biased_infinity())) {
        status.overflow = true;
        return infinity(real.negative, format);
    }
    return sign_of(real.negative, format) | magnitude;
}

// The NaN an operation with a NaN operand gives, as the x87 chooses it when
// the first operand is loaded (and so made quiet) before the second is
// taken from memory.
Real propagate_nan(Real a, Real b, NumericStatus& status) {
    if (a.signalling_nan() || b.signalling_nan()) {
        status.invalid = true;
    }
    if (a.kind == Kind::nan) {
        a.significand |= std::uint64_t{1} << 63;
        if (b.kind != Kind::nan || b.signalling_nan()) {
            return a;
        }
        if (b.significand > a.significand) {
            return b;
        }
        if (b.significand == a.significand && !b.negative) {
            return b;
        }
        return a;
    }
    b.significand |= std::uint64_t{1} << 63;
    return b;
}

std::uint64_t invalid(Format format, NumericStatus& status) {
    status.invalid = true;
    return default_nan(format);
}

std::uint64_t add(std::uint64_t a_bits, std::uint64_t b_bits, bool subtract, Format format,
                  NumericStatus& status) {
    Real a = unpack(a_bits, format);
    Real b = unpack(b_bits, format);
    if (a.kind == Kind::nan || b.kind == Kind::nan) {
        return pack_nan(propagate_nan(a, b, status), format);
    }
    b.negative = b.negative != subtract;
    if (a.kind == Kind::infinity || b.kind == Kind::infinity) {
        if (a.kind == Kind::infinity && b.kind == Kind::infinity && a.negative != b.negative) {
            return invalid(format, status);
        }
        return infinity(a.kind == Kind::infinity ? a.negative : b.negative, format);
    }
    if (a.kind == Kind::zero && b.kind == Kind::zero) {
        return sign_of(a.negative && b.negative, format);
    }
    if (b.kind == Kind::zero) {
        return a_bits;
    }
    if (a.kind == Kind::zero) {
        return b_bits ^ (subtract ? format.sign_bit() : 0);
    }

    if (a.exponent < b.exponent || (a.exponent == b.exponent && a.significand < b.significand)) {
        const Real larger = b;
        b = a;
        a = larger;
    }
    b.significand = shift_right_sticky(b.significand, a.exponent - b.exponent);
    Real sum = a;
    if (a.negative == b.negative) {
        sum.significand = a.significand + b.significand;
    } else {
        sum.significand = a.significand - b.significand;
        if (sum.significand == 0) {
            return 0;
        }
    }
    normalise(sum);
    return pack(sum, format, status);
}

// The 128-bit product of two significands, high half, with a sticky bit
// for the low half.
std::uint64_t multiply_high(std::uint64_t a, std::uint64_t b, std::uint64_t& low) {
    const std::uint64_t a_low = a & 0xFFFFFFFF;
    const std::uint64_t a_high = a >> 32;
    const std::uint64_t b_low = b & 0xFFFFFFFF;
    const std::uint64_t b_high = b >> 32;
    const std::uint64_t low_low = a_low * b_low;
    const std::uint64_t high_low = a_high * b_low;
    const std::uint64_t low_high = a_low * b_high;
    const std::uint64_t high_high = a_high * b_high;
    const std::uint64_t middle =
        (low_low >> 32) + (high_low & 0xFFFFFFFF) + (low_high & 0xFFFFFFFF);
    low = (middle << 32) | (low_low & 0xFFFFFFFF);
    return high_high + (high_low >> 32) + (low_high >> 32) + (middle >> 32);
}

std::uint64_t multiply(std::uint64_t a_bits, std::uint64_t b_bits, Format format,
                       NumericStatus& status) {
    const Real a = unpack(a_bits, format);
    const Real b = unpack(b_bits, format);
    if (a.kind == Kind::nan || b.kind == Kind::nan) {
        return pack_nan(propagate_nan(a, b, status), format);
    }
    const bool negative = a.negative != b.negative;
    if (a.kind == Kind::infinity || b.kind == Kind::infinity) {
        if (a.kind == Kind::zero || b.kind == Kind::zero) {
            return invalid(format, status);
        }
        return infinity(negative, format);
    }
    if (a.kind == Kind::zero || b.kind == Kind::zero) {
        return sign_of(negative, format);
    }
    // Both significands lie in [2^62, 2^63): the product in [2^124, 2^126).
    std::uint64_t low = 0;
    const std::uint64_t high = multiply_high(a.significand, b.significand, low);
    Real product;
    product.negative = negative;
    product.kind = Kind::finite;
    product.exponent = a.exponent + b.exponent;
    product.significand = (high << 2) | (low >> 62) | ((low << 2) != 0 ? 1 : 0);
    normalise(product);
    return pack(product, format, status);
}

std::uint64_t divide(std::uint64_t a_bits, std::uint64_t b_bits, Format format,
                     NumericStatus& status) {
    const Real a = unpack(a_bits, format);
    const Real b = unpack(b_bits, format);
    if (a.kind == Kind::nan || b.kind == Kind::nan) {
        return pack_nan(propagate_nan(a, b, status), format);
    }
    const bool negative = a.negative != b.negative;
    if (a.kind == Kind::infinity) {
        return b.kind == Kind::infinity ? invalid(format, status) : infinity(negative, format);
    }
    if (b.kind == Kind::infinity) {
        return sign_of(negative, format);
    }
    if (b.kind == Kind::zero) {
        if (a.kind == Kind::zero) {
            return invalid(format, status);
        }
        status.divide_by_zero = true;
        return infinity(negative, format);
    }
    if (a.kind == Kind::zero) {
        return sign_of(negative, format);
    }
    // Long division, one quotient bit a step: 63 bits with the leading one
    // at bit 62 or 61, the remainder kept as the sticky bit.
    std::uint64_t remainder = a.significand;
    std::uint64_t quotient = 0;
    for (int bit = 0; bit < 63; ++bit) {
        quotient <<= 1;
        if (remainder >= b.significand) {
            remainder -= b.significand;
            quotient |= 1;
        }
        remainder <<= 1;
    }
    Real result;
    result.negative = negative;
    result.kind = Kind::finite;
    result.exponent = a.exponent - b.exponent;
    result.significand = quotient | (remainder != 0 ? 1 : 0);
    // A quotient below one has its leading one at bit 61.
    if ((result.significand >> leading_bit) == 0) {
        result.significand <<= 1;
        --result.exponent;
    }
    return pack(result, format, status);
}

std::uint64_t convert(std::uint64_t bits, Format from, Format to, NumericStatus& status) {
    const Real real = unpack(bits, from);
    if (real.signalling_nan()) {
        status.invalid = true;
    }
    return pack(real, to, status);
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
    if ((magnitude >> 63) != 0) {
        normalise(real);
    } else {
        const int shift = leading_zeros(magnitude) - 1;
        real.significand <<= shift;
        real.exponent -= shift;
    }
    return real;
}

Order compare(std::uint64_t a_bits, std::uint64_t b_bits, Format format, Comparison kind,
              NumericStatus& status) {
    const Real a = unpack(a_bits, format);
    const Real b = unpack(b_bits, format);
    if (a.kind == Kind::nan || b.kind == Kind::nan) {
        if (kind == Comparison::signalling || a.signalling_nan() || b.signalling_nan()) {
            status.invalid = true;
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
    const std::uint64_t magnitude_mask = format.sign_bit() - 1;
    const bool a_larger = (a_bits & magnitude_mask) > (b_bits & magnitude_mask);
    return a_larger != a.negative ? Order::greater : Order::less;
}

} // namespace

SingleBits Unit::add(SingleBits a, SingleBits b) {
    return static_cast<SingleBits>(software::add(a, b, false, single_format, status));
}
SingleBits Unit::subtract(SingleBits a, SingleBits b) {
    return static_cast<SingleBits>(software::add(a, b, true, single_format, status));
}
SingleBits Unit::multiply(SingleBits a, SingleBits b) {
    return static_cast<SingleBits>(software::multiply(a, b, single_format, status));
}
SingleBits Unit::divide(SingleBits a, SingleBits b) {
    return static_cast<SingleBits>(software::divide(a, b, single_format, status));
}
DoubleBits Unit::add(DoubleBits a, DoubleBits b) {
    return software::add(a, b, false, double_format, status);
}
DoubleBits Unit::subtract(DoubleBits a, DoubleBits b) {
    return software::add(a, b, true, double_format, status);
}
DoubleBits Unit::multiply(DoubleBits a, DoubleBits b) {
    return software::multiply(a, b, double_format, status);
}
DoubleBits Unit::divide(DoubleBits a, DoubleBits b) {
    return software::divide(a, b, double_format, status);
}

DoubleBits Unit::widen(SingleBits a) {
    return convert(a, single_format, double_format, status);
}
SingleBits Unit::narrow(DoubleBits a) {
    return static_cast<SingleBits>(convert(a, double_format, single_format, status));
}

DoubleBits Unit::double_from(std::int64_t a) {
    const bool negative = a < 0;
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(a) : a;
    return pack(from_magnitude(negative, magnitude), double_format, status);
}
DoubleBits Unit::double_from(std::uint32_t a) {
    return pack(from_magnitude(false, a), double_format, status);
}
SingleBits Unit::single_from(std::uint32_t a) {
    return static_cast<SingleBits>(pack(from_magnitude(false, a), single_format, status));
}

std::int64_t Unit::truncate_to_int64(DoubleBits a) {
    constexpr std::uint64_t indefinite = std::uint64_t{1} << 63;
    const Real real = unpack(a, double_format);
    if (real.kind == Kind::zero || (real.kind == Kind::finite && real.exponent < 0)) {
        return 0;
    }
    if (real.kind != Kind::finite || real.exponent > 63 ||
        (real.exponent == 63 && !(real.negative && real.significand == (indefinite >> 1)))) {
        status.invalid = true;
        return static_cast<std::int64_t>(indefinite);
    }
    const std::uint64_t magnitude = real.exponent >= leading_bit
                                        ? real.significand << (real.exponent - leading_bit)
                                        : real.significand >> (leading_bit - real.exponent);
    return static_cast<std::int64_t>(real.negative ? 0 - magnitude : magnitude);
}

std::int32_t Unit::truncate_to_int32(DoubleBits a) {
    constexpr std::int32_t indefinite = static_cast<std::int32_t>(0x80000000u);
    const NumericStatus before = status;
    const std::int64_t whole = truncate_to_int64(a);
    if (status.invalid != before.invalid || whole < indefinite || whole > 0x7FFFFFFF) {
        status.invalid = true;
        return indefinite;
    }
    return static_cast<std::int32_t>(whole);
}

Order Unit::compare(SingleBits a, SingleBits b, Comparison kind) {
    return software::compare(a, b, single_format, kind, status);
}
Order Unit::compare(DoubleBits a, DoubleBits b, Comparison kind) {
    return software::compare(a, b, double_format, kind, status);
}

} // namespace pc::dos::software
