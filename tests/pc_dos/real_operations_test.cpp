// The software arithmetic against the x87 of the machine running the tests,
// bit for bit and flag for flag: every pair of a table of hard operands,
// then a seeded sweep of random ones. Where the co-processor's double result
// is subnormal (it rounds twice there), the software result is held to the
// processor's SSE arithmetic instead, which rounds once.
#include "pc/dos/arithmetic/real_operations.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using pc::dos::Comparison;
using pc::dos::DoubleBits;
using pc::dos::Order;
using pc::dos::SingleBits;
const pc::dos::RealOperations& coprocessor = pc::dos::coprocessor_operations;
const pc::dos::RealOperations& software = pc::dos::software_operations;

std::string flags(pc::NumericStatus status) {
    std::string text;
    text += status.invalid ? "I" : "-";
    text += status.divide_by_zero ? "Z" : "-";
    text += status.overflow ? "O" : "-";
    return text;
}

std::string hex(std::uint64_t bits) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(bits));
    return buffer;
}

// Runs the co-processor with the control word the DOS build sets, and puts
// the host's own back afterwards.
class RealOperations : public ::testing::Test {
protected:
    void SetUp() override {
        asm volatile("fnstcw %0" : "=m"(m_host_control));
        coprocessor.reset();
        software.reset();
    }
    void TearDown() override { asm volatile("fninit\n\tfldcw %0" : : "m"(m_host_control)); }

private:
    std::uint16_t m_host_control = 0;
};

struct Outcome {
    std::uint64_t bits;
    pc::NumericStatus status;
};

bool subnormal_double(std::uint64_t bits) {
    return ((bits >> 52) & 0x7FF) == 0 && (bits & ((std::uint64_t{1} << 52) - 1)) != 0;
}

// SSE's double result, for where the co-processor rounds twice.
std::uint64_t sse_double(int operation, std::uint64_t a, std::uint64_t b) {
    double x = std::bit_cast<double>(a);
    const double y = std::bit_cast<double>(b);
    switch (operation) {
    case 0:
        asm volatile("addsd %1, %0" : "+x"(x) : "x"(y));
        break;
    case 1:
        asm volatile("subsd %1, %0" : "+x"(x) : "x"(y));
        break;
    case 2:
        asm volatile("mulsd %1, %0" : "+x"(x) : "x"(y));
        break;
    default:
        asm volatile("divsd %1, %0" : "+x"(x) : "x"(y));
        break;
    }
    return std::bit_cast<std::uint64_t>(x);
}

const char* const operation_names[] = {"add", "subtract", "multiply", "divide"};

Outcome run(const pc::dos::RealOperations& path, int operation, SingleBits a, SingleBits b) {
    using Entry = SingleBits (*)(SingleBits, SingleBits);
    const Entry entries[] = {path.add_single, path.subtract_single, path.multiply_single,
                             path.divide_single};
    path.take_status();
    const SingleBits result = entries[operation](a, b);
    return {result, path.take_status()};
}

Outcome run(const pc::dos::RealOperations& path, int operation, DoubleBits a, DoubleBits b) {
    using Entry = DoubleBits (*)(DoubleBits, DoubleBits);
    const Entry entries[] = {path.add_double, path.subtract_double, path.multiply_double,
                             path.divide_double};
    path.take_status();
    const DoubleBits result = entries[operation](a, b);
    return {result, path.take_status()};
}

template <typename Bits>
Outcome on_coprocessor(int operation, Bits a, Bits b) {
    return run(coprocessor, operation, a, b);
}

template <typename Bits>
Outcome in_software(int operation, Bits a, Bits b) {
    return run(software, operation, a, b);
}

Order compare(const pc::dos::RealOperations& path, SingleBits a, SingleBits b, Comparison kind) {
    return path.compare_single(a, b, kind);
}
Order compare(const pc::dos::RealOperations& path, DoubleBits a, DoubleBits b, Comparison kind) {
    return path.compare_double(a, b, kind);
}

// Counts and describes the first few disagreements.
class Mismatches {
public:
    void add(const std::string& what) {
        if (m_count++ < 10) {
            m_first += what + "\n";
        }
    }
    void expect_none() const { EXPECT_EQ(m_count, 0) << m_first; }

private:
    int m_count = 0;
    std::string m_first;
};

template <typename Bits>
void check_arithmetic(Bits a, Bits b, Mismatches& mismatches) {
    for (int operation = 0; operation < 4; ++operation) {
        const Outcome expected = on_coprocessor(operation, a, b);
        const Outcome actual = in_software(operation, a, b);
        std::uint64_t wanted = expected.bits;
        if constexpr (sizeof(Bits) == 8) {
            if (subnormal_double(expected.bits) || subnormal_double(actual.bits)) {
                wanted = sse_double(operation, a, b);
            }
        }
        if (actual.bits != wanted || flags(actual.status) != flags(expected.status)) {
            mismatches.add(std::string(sizeof(Bits) == 4 ? "single " : "double ") +
                           operation_names[operation] + " " + hex(a) + " " + hex(b) + ": x87 " +
                           hex(wanted) + " " + flags(expected.status) + ", software " +
                           hex(actual.bits) + " " + flags(actual.status));
        }
    }
}

template <typename Bits>
void check_comparisons(Bits a, Bits b, Mismatches& mismatches) {
    for (const Comparison kind : {Comparison::quiet, Comparison::signalling}) {
        coprocessor.take_status();
        software.take_status();
        const Order expected = compare(coprocessor, a, b, kind);
        const pc::NumericStatus expected_status = coprocessor.take_status();
        const Order actual = compare(software, a, b, kind);
        const pc::NumericStatus actual_status = software.take_status();
        if (actual != expected || flags(actual_status) != flags(expected_status)) {
            mismatches.add("compare " + hex(a) + " " + hex(b) + ": x87 " +
                           std::to_string(int(expected)) + " " + flags(expected_status) +
                           ", software " + std::to_string(int(actual)) + " " +
                           flags(actual_status));
        }
    }
}

void check_conversions(DoubleBits a, Mismatches& mismatches) {
    coprocessor.take_status();
    software.take_status();
    const auto single = coprocessor.narrow(a);
    const auto whole = coprocessor.truncate_to_int64(a);
    const auto whole32 = coprocessor.truncate_to_int32(a);
    const auto status = coprocessor.take_status();
    const auto soft_single = software.narrow(a);
    const auto soft_whole = software.truncate_to_int64(a);
    const auto soft_whole32 = software.truncate_to_int32(a);
    const auto soft_status = software.take_status();
    if (single != soft_single || whole != soft_whole || whole32 != soft_whole32 ||
        flags(status) != flags(soft_status)) {
        mismatches.add("from double " + hex(a) + ": x87 " + hex(single) + " " + hex(whole) + " " +
                       hex(std::uint32_t(whole32)) + " " + flags(status) + ", software " +
                       hex(soft_single) + " " + hex(soft_whole) + " " +
                       hex(std::uint32_t(soft_whole32)) + " " + flags(soft_status));
    }
}

void check_conversions(SingleBits a, Mismatches& mismatches) {
    coprocessor.take_status();
    software.take_status();
    const auto wide = coprocessor.widen(a);
    const auto from_whole = coprocessor.single_from_uint32(a);
    const auto double_from_whole = coprocessor.double_from_uint32(a);
    const auto status = coprocessor.take_status();
    const auto soft_wide = software.widen(a);
    const auto soft_from_whole = software.single_from_uint32(a);
    const auto soft_double_from_whole = software.double_from_uint32(a);
    const auto soft_status = software.take_status();
    if (wide != soft_wide || from_whole != soft_from_whole ||
        double_from_whole != soft_double_from_whole || flags(status) != flags(soft_status)) {
        mismatches.add("from single / whole " + hex(a) + ": x87 " + hex(wide) + " " +
                       hex(from_whole) + " " + flags(status) + ", software " + hex(soft_wide) +
                       " " + hex(soft_from_whole) + " " + flags(soft_status));
    }
}

void check_whole_to_double(std::int64_t a, Mismatches& mismatches) {
    const auto expected = coprocessor.double_from_int64(a);
    const auto actual = software.double_from_int64(a);
    if (expected != actual) {
        mismatches.add("from int64 " + hex(std::uint64_t(a)) + ": x87 " + hex(expected) +
                       ", software " + hex(actual));
    }
}

// Zeros, the smallest and largest subnormals and normals, ones and their
// neighbours, halfway cases, infinities, and quiet and signalling NaNs of
// both signs and two payloads.
std::vector<DoubleBits> hard_doubles() {
    std::vector<DoubleBits> values = {
        0x0000000000000000, 0x0000000000000001, 0x000FFFFFFFFFFFFF, 0x0010000000000000,
        0x0010000000000001, 0x001FFFFFFFFFFFFF, 0x3FF0000000000000, 0x3FF0000000000001,
        0x3FEFFFFFFFFFFFFF, 0x3FF8000000000000, 0x4000000000000000, 0x4008000000000000,
        0x3CA0000000000000, 0x3CA0000000000001, 0x7FEFFFFFFFFFFFFF, 0x7FE0000000000000,
        0x7FF0000000000000, 0x7FF8000000000000, 0x7FF8000000000001, 0x7FF4000000000000,
        0x7FF0000000000001, 0x7FFFFFFFFFFFFFFF, 0x43E0000000000000, 0x43DFFFFFFFFFFFFF,
        0x41E0000000000000, 0x41DFFFFFFFC00000, 0xC1E0000000000000, 0xC1E0000000200000,
        0x4330000000000000, 0x4330000000000001, 0x3FE0000000000000, 0x4004000000000000,
        0x4062000000000000, 0x40F5180000000000, 0x4032345678000000, 0x36A0000000000000,
        0x47EFFFFFE0000000, 0x47EFFFFFF0000000, 0x3810000000000000, 0x380FFFFFF0000000,
    };
    const std::size_t positive = values.size();
    for (std::size_t i = 0; i < positive; ++i) {
        values.push_back(values[i] | (std::uint64_t{1} << 63));
    }
    return values;
}

std::vector<SingleBits> hard_singles() {
    std::vector<SingleBits> values = {
        0x00000000, 0x00000001, 0x007FFFFF, 0x00800000, 0x00800001, 0x3F800000, 0x3F800001,
        0x3F7FFFFF, 0x3FC00000, 0x40000000, 0x33800000, 0x33800001, 0x7F7FFFFF, 0x7F000000,
        0x7F800000, 0x7FC00000, 0x7FC00001, 0x7FA00000, 0x7F800001, 0x7FFFFFFF, 0x4B000000,
        0x4B000001, 0x4F800000, 0x4F7FFFFF, 0x41200000, 0x461C4000, 0x47A8C000, 0x3DCCCCCD,
    };
    const std::size_t positive = values.size();
    for (std::size_t i = 0; i < positive; ++i) {
        values.push_back(values[i] | 0x80000000u);
    }
    return values;
}

TEST_F(RealOperations, HardOperandsAgreeWithTheCoprocessor) {
    Mismatches mismatches;
    const auto doubles = hard_doubles();
    for (const DoubleBits a : doubles) {
        check_conversions(a, mismatches);
        for (const DoubleBits b : doubles) {
            check_arithmetic(a, b, mismatches);
            check_comparisons(a, b, mismatches);
        }
    }
    const auto singles = hard_singles();
    for (const SingleBits a : singles) {
        check_conversions(a, mismatches);
        for (const SingleBits b : singles) {
            check_arithmetic(a, b, mismatches);
            check_comparisons(a, b, mismatches);
        }
    }
    for (const std::int64_t whole :
         {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1}, std::int64_t{1} << 53,
          (std::int64_t{1} << 53) + 1, (std::int64_t{1} << 53) + 3, INT64_MAX, INT64_MIN,
          INT64_MIN + 1, std::int64_t{-9007199254740993}}) {
        check_whole_to_double(whole, mismatches);
    }
    mismatches.expect_none();
}

// Operands that share an exponent range with each other often enough for
// cancellation, ties and carries to be common, and reach every extreme.
template <typename Bits>
Bits random_operand(std::mt19937_64& random, const std::vector<Bits>& hard) {
    constexpr int width = sizeof(Bits) * 8;
    switch (random() % 6) {
    case 0:
        return hard[random() % hard.size()];
    case 1:
        return static_cast<Bits>(random());
    case 2: {
        // Near one, with a short random fraction: sums and products tie.
        const int fraction_bits = width == 32 ? 23 : 52;
        const Bits one = static_cast<Bits>(width == 32 ? 0x3F800000 : 0x3FF0000000000000);
        const Bits exponent_step = Bits{1} << fraction_bits;
        const Bits shifted = static_cast<Bits>((random() % 16) * exponent_step);
        const Bits fraction = static_cast<Bits>(random() & ((Bits{1} << fraction_bits) - 1));
        const Bits sparse =
            static_cast<Bits>(fraction & ~((Bits{1} << (random() % fraction_bits)) - 1));
        return static_cast<Bits>((random() % 2 ? one + shifted : one - shifted) | sparse |
                                 (random() % 2 ? Bits{1} << (width - 1) : Bits{0}));
    }
    default:
        return static_cast<Bits>(hard[random() % hard.size()] + (random() % 9) - 4);
    }
}

TEST_F(RealOperations, SeededRandomOperandsAgreeWithTheCoprocessor) {
    std::mt19937_64 random(20261224);
    Mismatches mismatches;
    const auto doubles = hard_doubles();
    const auto singles = hard_singles();
    for (int i = 0; i < 100000; ++i) {
        const DoubleBits a = random_operand(random, doubles);
        DoubleBits b = random_operand(random, doubles);
        if (i % 3 == 0) {
            b = a ^ (random() & 0x80000000000FFFFF);
        }
        check_arithmetic(a, b, mismatches);
        check_comparisons(a, b, mismatches);
        check_conversions(a, mismatches);
        check_whole_to_double(static_cast<std::int64_t>(random() >> (random() % 64)) *
                                  (random() % 2 ? 1 : -1),
                              mismatches);

        const SingleBits x = random_operand(random, singles);
        SingleBits y = random_operand(random, singles);
        if (i % 3 == 0) {
            y = x ^ static_cast<SingleBits>(random() & 0x800003FF);
        }
        check_arithmetic(x, y, mismatches);
        check_comparisons(x, y, mismatches);
        check_conversions(x, mismatches);
    }
    mismatches.expect_none();
}

// The flags the console turns into error numbers, on both paths: a check
// that the oracle itself raises them, not only that both paths agree.
TEST_F(RealOperations, FaultsRaiseTheirFlagsOnBothPaths) {
    const DoubleBits huge = 0x7FEFFFFFFFFFFFFF;
    const DoubleBits infinity = 0x7FF0000000000000;
    const DoubleBits one = 0x3FF0000000000000;
    const DoubleBits zero = 0;
    const struct {
        const char* name;
        int operation;
        DoubleBits a, b;
        const char* flags;
    } cases[] = {
        {"overflow", 2, huge, huge, "--O"},
        {"infinity minus infinity", 1, infinity, infinity, "I--"},
        {"zero times infinity", 2, zero, infinity, "I--"},
        {"one over zero", 3, one, zero, "-Z-"},
        {"zero over zero", 3, zero, zero, "I--"},
        {"one plus one", 0, one, one, "---"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(flags(on_coprocessor(c.operation, c.a, c.b).status), c.flags) << c.name;
        EXPECT_EQ(flags(in_software(c.operation, c.a, c.b).status), c.flags) << c.name;
    }
    for (const pc::dos::RealOperations* path : {&coprocessor, &software}) {
        path->take_status();
        EXPECT_EQ(path->truncate_to_int32(0x41E0000000000000), INT32_MIN);
        EXPECT_EQ(flags(path->take_status()), "I--");
        EXPECT_EQ(path->narrow(huge), 0x7F800000u);
        EXPECT_EQ(flags(path->take_status()), "--O");
        EXPECT_EQ(flags(path->take_status()), "---") << "taking the flags clears them";
    }
}

} // namespace
