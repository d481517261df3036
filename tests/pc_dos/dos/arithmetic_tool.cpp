// ARITH.COM: every case of arithmetic_cases.hpp as C++ expressions, which
// the DOS build turns into calls of the compiler's real-arithmetic helpers,
// one line each on standard output. "ARITH S" runs them in software,
// "ARITH C" on the co-processor.
#include "arithmetic_cases.hpp"
#include "pc/dos/arithmetic/arithmetic.hpp"

#include <bit>
#include <cstdint>

// The first byte is the length of the tail, and its text starts at the second.
extern "C" const std::uint8_t psp_command_tail[];

namespace {

using arithmetic_cases::Line;

void write(const Line& line) {
    // DOS function 40h writes CX bytes from DX to the handle in BX, where 1 is standard output.
    // The memory clobber makes the compiler store the line's characters before the interrupt reads
    // them.
    asm volatile("int $0x21"
                 :
                 : "a"(std::uint16_t{0x4000}), "b"(std::uint16_t{1}),
                   "c"(static_cast<std::uint16_t>(line.length())), "d"(line.data())
                 : "memory", "cc");
}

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
    if constexpr (sizeof(Real) == 4) {
        // A single's pattern is widened with zeros, so both sizes go through the same 64-bit
        // value.
        return std::bit_cast<std::uint32_t>(value);
    } else {
        return std::bit_cast<std::uint64_t>(value);
    }
}

template <typename Real>
void binary(const char* tag, Real a, Real b) {
    // Two hexadecimal digits a byte: 8 for a single, 16 for a double.
    constexpr int digits = sizeof(Real) * 2;
    const char* const names[] = {"add", "sub", "mul", "div"};
    for (int i = 0; i < 4; ++i) {
        // The flags of each operation alone.
        pc::dos::take_numeric_status();
        // Volatile forces the result out to memory at Real's own size, so the line shows a stored
        // value and not one still held in a wider register.
        volatile Real result = 0;
        switch (i) {
        case 0:
            result = a + b;
            break;
        case 1:
            result = a - b;
            break;
        case 2:
            result = a * b;
            break;
        default:
            result = a / b;
            break;
        }
        Line line;
        line.tag(tag).tag(names[i]).value(bits_of(a), digits).value(bits_of(b), digits);
        line.value(bits_of(Real{result}), digits).flags(pc::dos::take_numeric_status());
        write(line);
    }
    pc::dos::take_numeric_status();
    // One bit for each comparison, so a single wrong relation shows. 1 against 2 gives 1 + 8 + 32
    // = 41, equal values give 4 + 8 + 16 = 28, and a NaN on either side leaves only 32.
    const unsigned order = (a < b ? 1u : 0u) | (a > b ? 2u : 0u) | (a == b ? 4u : 0u) |
                           (a <= b ? 8u : 0u) | (a >= b ? 16u : 0u) | (a != b ? 32u : 0u);
    Line line;
    line.tag(tag).tag("cmp").value(bits_of(a), digits).value(bits_of(b), digits);
    line.value(order, 2).flags(pc::dos::take_numeric_status());
    write(line);
}

void conversions(double value) {
    // The flags are taken once after all four conversions, so the "dcv" line shows them combined.
    pc::dos::take_numeric_status();
    const volatile float narrow = static_cast<float>(value);
    const volatile long long whole = static_cast<long long>(value);
    const volatile int whole32 = static_cast<int>(value);
    const volatile unsigned whole_unsigned = static_cast<unsigned>(value);
    Line line;
    line.tag("dcv").value(bits_of(value), 16).value(bits_of(float{narrow}), 8);
    line.value(static_cast<std::uint64_t>(whole), 16).value(static_cast<std::uint32_t>(whole32), 8);
    line.value(whole_unsigned, 8).flags(pc::dos::take_numeric_status());
    write(line);

    // The double's bit pattern serves as a 64-bit whole number, so one table feeds both
    // directions: the bits of 1.0 would be 4607182418800017408. The flags were taken for the line
    // before, so these are this conversion's own.
    const volatile double back = static_cast<double>(static_cast<long long>(bits_of(value)));
    line.clear();
    line.tag("i2d").value(bits_of(value), 16).value(bits_of(double{back}), 16);
    line.flags(pc::dos::take_numeric_status());
    write(line);
}

void conversions(float value) {
    pc::dos::take_numeric_status();
    const volatile double wide = value;
    // The single's bits serve as an unsigned operand, so a pattern with the sign bit set becomes a
    // whole number of 2^31 or more.
    const std::uint32_t whole = std::bit_cast<std::uint32_t>(value);
    const volatile float from_whole = static_cast<float>(whole);
    const volatile double double_from_whole = static_cast<double>(whole);
    Line line;
    line.tag("scv").value(whole, 8).value(bits_of(double{wide}), 16);
    line.value(bits_of(float{from_whole}), 8).value(bits_of(double{double_from_whole}), 16);
    line.flags(pc::dos::take_numeric_status());
    write(line);
}

} // namespace

extern "C" int main() {
    // The tail is " S" or " C", as DOS hands it over.
    const bool software = psp_command_tail[0] >= 2 && (psp_command_tail[2] | 0x20) == 's';
    if (software) {
        pc::dos::use_software_arithmetic();
    }
    // The path is chosen before this reset and before the first operation, so that the whole table
    // runs on one path.
    pc::dos::reset_numeric_unit();
    for (std::size_t i = 0; i < arithmetic_cases::double_count; ++i) {
        conversions(double_at(i));
        // Each ordered pair is run, so both a - b and b - a appear, and each value also meets
        // itself.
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
    pc::dos::use_coprocessor_arithmetic();
    return 0;
}
