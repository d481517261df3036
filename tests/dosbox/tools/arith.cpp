// ARITH.COM: every case of arithmetic_cases.hpp as C++ expressions, which
// the DOS build turns into calls of the compiler's real-arithmetic helpers,
// one line each on standard output. "ARITH S" runs them in software,
// "ARITH C" on the co-processor.
#include "arithmetic_cases.hpp"
#include "dos.hpp"
#include "pc/dos/arithmetic.hpp"
#include "pc/dos/real_operations.hpp"

#include <bit>
#include <cstdint>

namespace {

using arithmetic_cases::Line;

void write(const Line& line) {
    tools::write_out(line.data(), line.length());
}

// Reads the flags from whichever arithmetic g_software selected. Callers also use it just to drop
// flags left by earlier work, ignoring the result.
pc::NumericStatus take_status(bool software) {
    return software ? pc::dos::take_software_numeric_status() : pc::dos::coprocessor::take_status();
}

// Set once in kestra_dos_main before the first case; it must match the arithmetic switched on
// there, or flags come from the wrong source.
constinit bool g_software = false;

// Loaded through volatile, so the compiler folds nothing.
double double_at(std::size_t i) {
    const volatile std::uint64_t* bits = arithmetic_cases::doubles;
    return std::bit_cast<double>(std::uint64_t{bits[i]});
}
float single_at(std::size_t i) {
    const volatile std::uint32_t* bits = arithmetic_cases::singles;
    return std::bit_cast<float>(std::uint32_t{bits[i]});
}

template <typename Real>
std::uint64_t bits_of(Real value) {
    // A float's 32 bits are zero-extended, so 1.0f gives 0x3F800000 and both types fit the same
    // value() call.
    if constexpr (sizeof(Real) == 4) {
        return std::bit_cast<std::uint32_t>(value);
    } else {
        return std::bit_cast<std::uint64_t>(value);
    }
}

template <typename Real>
void binary(const char* tag, Real a, Real b) {
    // Two hex digits per byte: 8 for float, 16 for double.
    constexpr int digits = sizeof(Real) * 2;
    const char* const names[] = {"add", "sub", "mul"};
    for (int i = 0; i < 3; ++i) {
        // The flags of each operation alone.
        take_status(g_software);
        // The volatile store makes the co-processor round its wider register value to Real before
        // the flags are taken, so they include that rounding.
        volatile Real result = 0;
        switch (i) {
        case 0:
            result = a + b;
            break;
        case 1:
            result = a - b;
            break;
        default:
            result = a * b;
            break;
        }
        Line line;
        line.tag(tag).tag(names[i]).value(bits_of(a), digits).value(bits_of(b), digits);
        line.value(bits_of(Real{result}), digits).flags(take_status(g_software));
        write(line);
    }
    take_status(g_software);
    // One bit per relation. For 1 and 2 it is 1 + 8 + 32 = 0x29, for equal values 4 + 8 + 16 =
    // 0x1C, and with a NaN on either side just 0x20. The six comparisons share one set of flags.
    const unsigned order = (a < b ? 1u : 0u) | (a > b ? 2u : 0u) | (a == b ? 4u : 0u) |
                           (a <= b ? 8u : 0u) | (a >= b ? 16u : 0u) | (a != b ? 32u : 0u);
    Line line;
    line.tag(tag).tag("cmp").value(bits_of(a), digits).value(bits_of(b), digits);
    line.value(order, 2).flags(take_status(g_software));
    write(line);
}

void conversions(double value) {
    take_status(g_software);
    // All four conversions run before the flags are taken, so the line shows their combined
    // status.
    const volatile float narrow = static_cast<float>(value);
    const volatile long long whole = static_cast<long long>(value);
    const volatile int whole32 = static_cast<int>(value);
    const volatile unsigned whole_unsigned = static_cast<unsigned>(value);
    Line line;
    line.tag("dcv").value(bits_of(value), 16).value(bits_of(float{narrow}), 8);
    line.value(static_cast<std::uint64_t>(whole), 16).value(static_cast<std::uint32_t>(whole32), 8);
    line.value(whole_unsigned, 8).flags(take_status(g_software));
    write(line);

    // The double's bit pattern doubles as a signed 64-bit test integer: 1.0 becomes
    // 0x3FF0000000000000. Taking the status for the line above has already separated its flags
    // from these.
    const volatile double back = static_cast<double>(static_cast<long long>(bits_of(value)));
    line.clear();
    line.tag("i2d").value(bits_of(value), 16).value(bits_of(double{back}), 16);
    line.flags(take_status(g_software));
    write(line);
}

void conversions(float value) {
    take_status(g_software);
    const volatile double wide = value;
    // The same trick with an unsigned 32-bit integer. A negative float sets the top bit, giving
    // values from 2^31 up; double holds each exactly, while float may have to round.
    const std::uint32_t whole = std::bit_cast<std::uint32_t>(value);
    const volatile float from_whole = static_cast<float>(whole);
    const volatile double double_from_whole = static_cast<double>(whole);
    Line line;
    line.tag("scv").value(whole, 8).value(bits_of(double{wide}), 16);
    line.value(bits_of(float{from_whole}), 8).value(bits_of(double{double_from_whole}), 16);
    line.flags(take_status(g_software));
    write(line);
}

} // namespace

extern "C" [[noreturn]] void kestra_dos_main() {
    // The tail is " S" or " C", as DOS hands it over.
    const auto* tail = tools::near_pointer<const std::uint8_t>(0x80);
    // Offset 0x80 of the program segment prefix holds the tail's length, so tail[1] is the space
    // and tail[2] the letter. OR with 0x20 folds 'S' to 's'. A short tail or another letter
    // selects the co-processor.
    g_software = tail[0] >= 2 && (tail[2] | 0x20) == 's';
    if (g_software) {
        pc::dos::use_software_arithmetic();
    } else {
        pc::dos::coprocessor::reset();
    }
    // Pairs run in both orders and with themselves. Ten doubles would give 10 * (2 + 10 * 4) = 420
    // lines.
    for (std::size_t i = 0; i < arithmetic_cases::double_count; ++i) {
        conversions(double_at(i));
        for (std::size_t j = 0; j < arithmetic_cases::double_count; ++j) {
            binary("d", double_at(i), double_at(j));
        }
    }
    for (std::size_t i = 0; i < arithmetic_cases::single_count; ++i) {
        conversions(single_at(i));
        for (std::size_t j = 0; j < arithmetic_cases::single_count; ++j) {
            binary("s", single_at(i), single_at(j));
        }
    }
    tools::exit_with(0);
}
