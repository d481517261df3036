// The cases the DOS arithmetic tool runs, shared with the host test that
// checks its output: operand bit patterns, and the one line each result is
// written as. Freestanding, so the 16-bit tool can include it.
#pragma once

#include "pc/pc.hpp"

#include <cstddef>
#include <cstdint>

namespace arithmetic_cases {

// Zeros, subnormals, the edges of the normal range, ties, values the lock
// program uses (a clock reading, ticks per second), infinities and NaNs.
inline constexpr std::uint64_t doubles[] = {
    0x0000000000000000, 0x8000000000000000, 0x0000000000000001, 0x000FFFFFFFFFFFFF,
    0x0010000000000000, 0x3FF0000000000000, 0xBFF0000000000000, 0x3FF0000000000001,
    0x3CA0000000000000, 0x3CA0000000000001, 0x7FEFFFFFFFFFFFFF, 0x7FF0000000000000,
    0xFFF0000000000000, 0x7FF8000000000000, 0x7FF4000000000000, 0x43E0000000000000,
    0xC3E0000000000000, 0x41E0000000000000, 0x40F5180000000000, 0x4032346DC5D63886,
    0x40E5180000000000, 0x3FE0000000000000, 0x4004000000000000, 0x3FB999999999999A,
};

inline constexpr std::uint32_t singles[] = {
    0x00000000, 0x80000000, 0x00000001, 0x007FFFFF, 0x00800000, 0x3F800000, 0xBF800000,
    0x3F800001, 0x33800000, 0x33800001, 0x7F7FFFFF, 0x7F800000, 0xFF800000, 0x7FC00000,
    0x7FA00000, 0x41200000, 0x47A8C000, 0x3DCCCCCD, 0x4B000001, 0x4F800000,
};

inline constexpr std::size_t double_count = sizeof doubles / sizeof doubles[0];
inline constexpr std::size_t single_count = sizeof singles / sizeof singles[0];

// One line of output: a tag, the operands, the result and the flags, in
// hexadecimal. Each value is written with as many digits as its width.
class Line {
public:
    Line& tag(const char* text) {
        while (*text != 0) {
            put(*text++);
        }
        return *this;
    }
    Line& value(std::uint64_t bits, int digits) {
        put(' ');
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
            put("0123456789abcdef"[(bits >> shift) & 0xF]);
        }
        return *this;
    }
    Line& flags(pc::NumericStatus status) {
        put(' ');
        put(status.invalid ? 'I' : '-');
        put(status.divide_by_zero ? 'Z' : '-');
        put(status.overflow ? 'O' : '-');
        put('\r');
        put('\n');
        return *this;
    }
    const char* data() const { return m_text; }
    std::size_t length() const { return m_length; }
    void clear() { m_length = 0; }

private:
    void put(char c) {
        if (m_length < sizeof m_text) {
            m_text[m_length++] = c;
        }
    }
    char m_text[96] = {};
    std::size_t m_length = 0;
};

} // namespace arithmetic_cases
