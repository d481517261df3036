// The standard number format: a sign position (blank or minus), the digits,
// one trailing blank.
//
// Digits are exact: the binary value m x 2^e is turned into a whole number
// of decimal digits (m << e, or m x 5^-e shifted by -e decimal places) in a
// small big-number, so rounding to 16 significant digits sees every digit
// and ties go to even for certain.
#include "internal.hpp"
#include "verify.hpp"

#include <bit>

namespace console::detail {

namespace {

// Sixteen digits are kept and one more is read to decide the rounding, so the digit buffers hold
// significant_digits + 1 entries.
constexpr int significant_digits = 16;

// Enough 32-bit limbs for m x 5^1074, the largest product a double needs.
class BigNumber {
public:
    // Limbs are stored least significant first and the top one in use is not zero. Zero uses no
    // limb at all, which is what is_zero() tests.
    explicit BigNumber(std::uint64_t value) {
        while (value != 0) {
            m_limbs[m_used++] = static_cast<std::uint32_t>(value);
            value >>= 32;
        }
    }

    bool is_zero() const { return m_used == 0; }

    // A 32-bit limb times a 32-bit factor plus a 32-bit carry still fits in 64 bits, so nothing is
    // lost. The factor must not be 0: that would leave zero limbs in use and is_zero() would miss
    // them.
    void multiply(std::uint32_t factor) {
        std::uint64_t carry = 0;
        for (std::size_t i = 0; i < m_used; ++i) {
            const std::uint64_t product = std::uint64_t{m_limbs[i]} * factor + carry;
            m_limbs[i] = static_cast<std::uint32_t>(product);
            carry = product >> 32;
        }
        if (carry != 0) {
            KESTRA_VERIFY(m_used < limb_count);
            m_limbs[m_used++] = static_cast<std::uint32_t>(carry);
        }
    }

    void multiply_by_power_of_five(int exponent) {
        // 5^13 is the largest power of five that fits in 32 bits, so each pass takes off as many
        // factors as one limb multiplication can. For 1074 that makes 82 passes, and the last 8
        // factors go in together as 390625.
        constexpr std::uint32_t five_to_13 = 1220703125;
        for (; exponent >= 13; exponent -= 13) {
            multiply(five_to_13);
        }
        std::uint32_t rest = 1;
        for (; exponent > 0; --exponent) {
            rest *= 5;
        }
        multiply(rest);
    }

    void shift_left(int bits) {
        if (is_zero()) {
            return;
        }
        const std::size_t words = static_cast<std::size_t>(bits / 32);
        const int remainder = bits % 32;
        KESTRA_VERIFY(m_used + words + 1 <= limb_count);
        // Limbs move from the top down because each target lies at or above its source; going
        // upwards would overwrite limbs not yet moved.
        for (std::size_t i = m_used; i-- > 0;) {
            m_limbs[i + words] = m_limbs[i];
        }
        for (std::size_t i = 0; i < words; ++i) {
            m_limbs[i] = 0;
        }
        m_used += words;
        // A shift by whole limbs is already complete here, and the code below would then shift a
        // 32-bit value by 32, which C++ leaves undefined.
        if (remainder != 0) {
            std::uint32_t carry = 0;
            for (std::size_t i = words; i < m_used; ++i) {
                const std::uint32_t limb = m_limbs[i];
                m_limbs[i] = (limb << remainder) | carry;
                carry = limb >> (32 - remainder);
            }
            if (carry != 0) {
                m_limbs[m_used++] = carry;
            }
        }
    }

    // Divides in place; gives the remainder.
    std::uint32_t divide(std::uint32_t divisor) {
        // Long division from the top limb down. The remainder carried along is smaller than the
        // divisor, so each quotient fits in one limb.
        std::uint64_t remainder = 0;
        for (std::size_t i = m_used; i-- > 0;) {
            const std::uint64_t current = (remainder << 32) | m_limbs[i];
            m_limbs[i] = static_cast<std::uint32_t>(current / divisor);
            remainder = current % divisor;
        }
        // Dropping the emptied top limbs restores the rule is_zero() relies on; without it the
        // loop that peels off digit groups would not end.
        while (m_used > 0 && m_limbs[m_used - 1] == 0) {
            --m_used;
        }
        return static_cast<std::uint32_t>(remainder);
    }

private:
    // 5^1074 takes 2494 bits and the mantissa at most 53, together 2547 bits or 80 limbs.
    static constexpr std::size_t limb_count = 84;
    std::uint32_t m_limbs[limb_count] = {};
    std::size_t m_used = 0;
};

// A positive value as d0.d1d2... x 10^exponent, rounded to 16 significant
// digits and with trailing zeros dropped.
struct Significand {
    std::uint8_t digits[significant_digits + 1] = {};
    int count = 0;
    int exponent = 0;
};

// Gives 1 for 0 as well.
int decimal_length(std::uint32_t value) {
    int length = 1;
    while (value >= 10) {
        value /= 10;
        ++length;
    }
    return length;
}

// Uses m x 2^-k = m x 5^k / 10^k, so a negative binary exponent needs no division, only a decimal
// shift of k. For 0.5, m is 2^52 and k is 53: the product is 5 x 10^52, 53 digits long, and the
// exponent becomes 53 - 1 - 53 = -1. The mantissa must not be 0, as there would be no digit to
// give.
Significand round_to_significant(std::uint64_t mantissa, int binary_exponent) {
    BigNumber number(mantissa);
    int decimal_shift = 0;
    if (binary_exponent >= 0) {
        number.shift_left(binary_exponent);
    } else {
        number.multiply_by_power_of_five(-binary_exponent);
        decimal_shift = -binary_exponent;
    }

    // Groups of nine digits, least significant first.
    constexpr std::uint32_t group = 1000000000;
    // The longest product has 767 digits, which fill 86 groups.
    std::uint32_t groups[96] = {};
    std::size_t group_count = 0;
    while (!number.is_zero()) {
        KESTRA_VERIFY(group_count < 96);
        groups[group_count++] = number.divide(group);
    }
    KESTRA_VERIFY(group_count > 0);

    const int top_length = decimal_length(groups[group_count - 1]);
    const int total_digits = top_length + 9 * static_cast<int>(group_count - 1);

    // The first 17 digits, and whether any digit after them is not zero.
    Significand result;
    std::uint8_t leading[significant_digits + 1] = {};
    int taken = 0;
    bool rest_nonzero = false;
    for (std::size_t g = group_count; g-- > 0;) {
        // Only the top group is free of leading zeros. In a lower group they are digits of the
        // number: 5 there stands for 000000005.
        const int width = (g == group_count - 1) ? top_length : 9;
        std::uint32_t divisor = 1;
        for (int i = 1; i < width; ++i) {
            divisor *= 10;
        }
        std::uint32_t value = groups[g];
        for (; divisor != 0; divisor /= 10) {
            const std::uint8_t digit = static_cast<std::uint8_t>(value / divisor);
            value %= divisor;
            // The 17th digit decides the rounding; of those after it, only whether one is not zero
            // matters, to tell a tie from more than half.
            if (taken < significant_digits + 1) {
                leading[taken++] = digit;
            } else if (digit != 0) {
                rest_nonzero = true;
            }
        }
    }

    result.exponent = total_digits - 1 - decimal_shift;
    const int kept = total_digits < significant_digits ? total_digits : significant_digits;
    for (int i = 0; i < kept; ++i) {
        result.digits[i] = leading[i];
    }
    if (total_digits > significant_digits) {
        const std::uint8_t next = leading[significant_digits];
        const bool odd = (leading[significant_digits - 1] & 1) != 0;
        // A 5 with only zeros after it is an exact tie and goes up only if the 16th digit is odd:
        // a final 2 stays 2, a final 3 becomes 4.
        const bool round_up = next > 5 || (next == 5 && (rest_nonzero || odd));
        if (round_up) {
            int i = significant_digits - 1;
            // The carry runs left through nines. If all 16 are nines they have become zeros, so
            // the first is set to 1 and the exponent goes up by one: 9.99... becomes 1 x 10^1.
            while (i >= 0 && result.digits[i] == 9) {
                result.digits[i--] = 0;
            }
            if (i >= 0) {
                ++result.digits[i];
            } else {
                result.digits[0] = 1;
                ++result.exponent;
            }
        }
    }
    result.count = kept;
    // At least one digit stays, so callers can read digits[0] without a test.
    while (result.count > 1 && result.digits[result.count - 1] == 0) {
        --result.count;
    }
    return result;
}

// Appends to the caller's FormattedNumber, which must outlive it. The longest text is 24 bytes:
// sign, 16 digits, point, E, exponent sign, three exponent digits and the trailing blank.
class Writer {
public:
    explicit Writer(FormattedNumber& out) : m_out(out) {}
    void put(char c) {
        KESTRA_VERIFY(m_out.length < m_out.bytes.size());
        m_out.bytes[m_out.length++] = static_cast<std::uint8_t>(c);
    }
    void digit(std::uint8_t d) { put(static_cast<char>('0' + d)); }

private:
    FormattedNumber& m_out;
};

} // namespace

// An exponent field of all ones marks infinities and NaNs in an IEEE 754 double.
bool is_finite(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return ((bits >> 52) & 0x7FF) != 0x7FF;
}

// The cast cuts towards zero, so the fraction has the sign of the value: 2.5 gives 2, 3.5 gives 4
// and -3.5 gives -4. The value must fit in 64 bits, which whole_number() makes sure of beforehand;
// it checks again afterwards because 32767.5 rounds to 32768.
double round_half_even(double value) {
    const auto whole = static_cast<std::int64_t>(value);
    const double fraction = value - static_cast<double>(whole);
    std::int64_t rounded = whole;
    if (fraction > 0.5 || (fraction == 0.5 && (whole & 1) != 0)) {
        ++rounded;
    } else if (fraction < -0.5 || (fraction == -0.5 && (whole & 1) != 0)) {
        --rounded;
    }
    return static_cast<double>(rounded);
}

FormattedNumber format_number(double value) {
    KESTRA_VERIFY(is_finite(value));
    FormattedNumber out;
    Writer writer(out);

    const auto bits = std::bit_cast<std::uint64_t>(value);
    const bool negative = (bits >> 63) != 0;
    const int biased_exponent = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);

    // Handled before the sign is written, so negative zero also shows as a plain 0, and
    // round_to_significant() is not given a zero mantissa.
    if (biased_exponent == 0 && fraction == 0) {
        writer.put(' ');
        writer.put('0');
        writer.put(' ');
        return out;
    }
    writer.put(negative ? '-' : ' ');

    // Normal numbers have an implied top bit that is not stored; subnormal ones lack it and share
    // the exponent of the smallest normal ones. For 1.0 the mantissa is 2^52 and the exponent 1023
    // - 1075 = -52.
    const std::uint64_t mantissa =
        biased_exponent == 0 ? fraction : (fraction | (std::uint64_t{1} << 52));
    const int binary_exponent = biased_exponent == 0 ? -1074 : biased_exponent - 1075;
    const Significand s = round_to_significant(mantissa, binary_exponent);

    // The exponent after rounding chooses the form: 0.5 is written as .5 with no leading zero,
    // 0.05 as 5E-002 and 10^16 as 1E+016.
    if (s.exponent >= -1 && s.exponent < significant_digits) {
        // Fixed point, from 0.1 up to 10^16; whole numbers need no point.
        if (s.exponent >= 0) {
            // Puts back the zeros that were dropped: 1500 has the digits 1 and 5 with exponent 3,
            // so two zeros follow.
            for (int i = 0; i <= s.exponent; ++i) {
                writer.digit(i < s.count ? s.digits[i] : 0);
            }
            if (s.count > s.exponent + 1) {
                writer.put('.');
                for (int i = s.exponent + 1; i < s.count; ++i) {
                    writer.digit(s.digits[i]);
                }
            }
        } else {
            writer.put('.');
            for (int i = 0; i < s.count; ++i) {
                writer.digit(s.digits[i]);
            }
        }
    } else {
        writer.digit(s.digits[0]);
        if (s.count > 1) {
            writer.put('.');
            for (int i = 1; i < s.count; ++i) {
                writer.digit(s.digits[i]);
            }
        }
        writer.put('E');
        writer.put(s.exponent < 0 ? '-' : '+');
        const int magnitude = s.exponent < 0 ? -s.exponent : s.exponent;
        writer.digit(static_cast<std::uint8_t>(magnitude / 100));
        writer.digit(static_cast<std::uint8_t>(magnitude / 10 % 10));
        writer.digit(static_cast<std::uint8_t>(magnitude % 10));
    }
    writer.put(' ');
    return out;
}

} // namespace console::detail
