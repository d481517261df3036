// The software arithmetic against the x87 of the machine running the tests,
// bit for bit and flag for flag: every pair of a table of hard operands,
// then a seeded sweep of random ones. Where the co-processor's double result
// is subnormal (it rounds twice there), the software result is held to the
// processor's SSE arithmetic instead, which rounds once.
#include "pc/dos/real_operations.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using pc::dos::DoubleBits;
using pc::dos::RealOperation;
using pc::dos::SingleBits;
using enum pc::dos::RealOperation;

// One way of doing the arithmetic, held as function pointers so that the same checks can drive
// either. A reset comes first, and then each operation is run between two takes of the status.
struct Path {
    pc::dos::RealRun run;
    void (*reset)();
    pc::NumericStatus (*take_status)();
};
const Path coprocessor{&pc::dos::coprocessor::run, &pc::dos::coprocessor::reset,
                       &pc::dos::coprocessor::take_status};
const Path software{&pc::dos::software::run, &pc::dos::software::reset,
                    &pc::dos::software::take_status};

// Gives one fixed place to each flag, so that a whole status compares and prints as one string:
// overflow alone is "--O".
std::string flags(pc::NumericStatus status) {
    std::string text;
    text += status.invalid ? "I" : "-";
    text += status.divide_by_zero ? "Z" : "-";
    text += status.overflow ? "O" : "-";
    return text;
}

std::string hex(std::uint64_t bits) {
    // Sixteen digits and the terminating null need 17 of these bytes. A single's pattern prints
    // with eight leading zeros.
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(bits));
    return buffer;
}

// Runs the co-processor with the control word the DOS build sets, and puts
// the host's own back afterwards.
class RealOperations : public ::testing::Test {
protected:
    void SetUp() override {
        // The host's control word must be stored before the co-processor's reset replaces it.
        asm volatile("fnstcw %0" : "=m"(m_host_control));
        coprocessor.reset();
        software.reset();
    }
    // The order matters: fninit clears the flags and empties the register stack but also loads a
    // default control word, which fldcw then replaces with the host's.
    void TearDown() override { asm volatile("fninit\n\tfldcw %0" : : "m"(m_host_control)); }

private:
    std::uint16_t m_host_control = 0;
};

struct Outcome {
    // Kept as bits because comparing values would call a NaN unequal to itself and would not tell
    // 0 from -0.
    std::uint64_t bits;
    pc::NumericStatus status;
};

// One operation alone, with the flags it raised.
Outcome outcome(const Path& path, RealOperation operation, std::uint64_t a, std::uint64_t b = 0) {
    // Throws away the flags of whatever ran before, so the second take sees only this run's.
    path.take_status();
    const std::uint64_t bits = path.run(operation, a, b);
    return {bits, path.take_status()};
}

bool subnormal_double(std::uint64_t bits) {
    // The exponent field is zero and the fraction is not; the sign is ignored. 0x000FFFFFFFFFFFFF
    // qualifies, while zero and 0x0010000000000000, the smallest normal, do not.
    return ((bits >> 52) & 0x7FF) == 0 && (bits & ((std::uint64_t{1} << 52) - 1)) != 0;
}

// SSE's double result, for where the co-processor rounds twice.
std::uint64_t sse_double(RealOperation operation, std::uint64_t a, std::uint64_t b) {
    double x = std::bit_cast<double>(a);
    const double y = std::bit_cast<double>(b);
    switch (operation) {
    case add_double:
        asm volatile("addsd %1, %0" : "+x"(x) : "x"(y));
        break;
    case subtract_double:
        asm volatile("subsd %1, %0" : "+x"(x) : "x"(y));
        break;
    // The caller passes only the three double operations, so what remains here is multiplication.
    // Another operation would be multiplied too, without notice.
    default:
        asm volatile("mulsd %1, %0" : "+x"(x) : "x"(y));
        break;
    }
    return std::bit_cast<std::uint64_t>(x);
}

// The comparisons come in two forms because they differ in flags: against a quiet NaN the
// signalling one raises invalid and the quiet one does not.
constexpr RealOperation single_pairs[] = {add_single, subtract_single, multiply_single,
                                          compare_single_quiet, compare_single_signalling};
constexpr RealOperation double_pairs[] = {add_double, subtract_double, multiply_double,
                                          compare_double_quiet, compare_double_signalling};
// The two conversions from uint32 take the single's bit pattern as the whole number, so
// 0x80000000, minus zero as a single, is 2^31 to them.
constexpr RealOperation from_single[] = {widen, single_from_uint32, double_from_uint32};
// The conversion from int64 is not listed here, since its operand is a whole number and not a
// double; the tests give it operands of its own.
constexpr RealOperation from_double[] = {narrow, truncate_to_int64, truncate_to_int32};

// Counts and describes the first few disagreements.
class Mismatches {
public:
    void add(const std::string& what) {
        // Each mismatch is counted but only the first ten are described, so that one broken
        // operation does not flood the output of a long sweep.
        if (m_count++ < 10) {
            m_first += what + "\n";
        }
    }
    void expect_none() const { EXPECT_EQ(m_count, 0) << m_first; }

private:
    int m_count = 0;
    std::string m_first;
};

// Both paths on one operation; a double result the co-processor rounds
// twice is held to SSE.
void check(RealOperation operation, std::uint64_t a, std::uint64_t b, Mismatches& mismatches) {
    const Outcome expected = outcome(coprocessor, operation, a, b);
    const Outcome actual = outcome(software, operation, a, b);
    std::uint64_t wanted = expected.bits;
    // The range takes in whatever the enumeration has from add_double to multiply_double, so its
    // order matters here. One subnormal result of the two is enough, because rounding twice can
    // carry a value across the edge to zero or to the smallest normal.
    if (operation >= add_double && operation <= multiply_double &&
        (subnormal_double(expected.bits) || subnormal_double(actual.bits))) {
        wanted = sse_double(operation, a, b);
    }
    // The flags are held to the co-processor's even where the wanted bits came from SSE.
    if (actual.bits != wanted || flags(actual.status) != flags(expected.status)) {
        mismatches.add("operation " + std::to_string(int(operation)) + " on " + hex(a) + " " +
                       hex(b) + ": x87 " + hex(wanted) + " " + flags(expected.status) +
                       ", software " + hex(actual.bits) + " " + flags(actual.status));
    }
}

void check_singles(SingleBits a, SingleBits b, Mismatches& mismatches) {
    for (const RealOperation operation : single_pairs) {
        check(operation, a, b, mismatches);
    }
    for (const RealOperation operation : from_single) {
        // These take one operand, so b is passed as 0.
        check(operation, a, 0, mismatches);
    }
}

void check_doubles(DoubleBits a, DoubleBits b, Mismatches& mismatches) {
    for (const RealOperation operation : double_pairs) {
        check(operation, a, b, mismatches);
    }
    for (const RealOperation operation : from_double) {
        check(operation, a, 0, mismatches);
    }
}

// Zeros, the smallest and largest subnormals and normals, ones and their
// neighbours, halfway cases, infinities, and quiet and signalling NaNs of
// both signs and two payloads.
std::vector<DoubleBits> hard_doubles() {
    // Several entries sit at the limits of the conversions: 0x43E0000000000000 is 2^63 and
    // 0x41DFFFFFFFC00000 is 2^31 - 1. 0x47EFFFFFE0000000 is the largest single, and
    // 0x47EFFFFFF0000000 lies halfway to the next step, so rounding to nearest narrows it to
    // infinity.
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
    // Taken before the loop, which makes the vector grow; testing against the current size would
    // never end. The 40 values become 80, and the two that are negative already are merely
    // repeated.
    const std::size_t positive = values.size();
    for (std::size_t i = 0; i < positive; ++i) {
        values.push_back(values[i] | (std::uint64_t{1} << 63));
    }
    return values;
}

std::vector<SingleBits> hard_singles() {
    // 0x33800000 is 2^-24, half of the last place of 1. Rounded to nearest, adding it to
    // 0x3F800000 is a tie that stays at 0x3F800000, while 0x33800001 is just over half and gives
    // 0x3F800001.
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
        for (const DoubleBits b : doubles) {
            check_doubles(a, b, mismatches);
        }
    }
    const auto singles = hard_singles();
    for (const SingleBits a : singles) {
        for (const SingleBits b : singles) {
            check_singles(a, b, mismatches);
        }
    }
    // A double has 53 significant bits, so 2^53 + 1 is a tie that goes down to 2^53 and 2^53 + 3
    // one that goes up to 2^53 + 4. The last entry is the first of these ties negated.
    for (const std::int64_t whole :
         {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1}, std::int64_t{1} << 53,
          (std::int64_t{1} << 53) + 1, (std::int64_t{1} << 53) + 3, INT64_MAX, INT64_MIN,
          INT64_MIN + 1, std::int64_t{-9007199254740993}}) {
        check(double_from_int64, static_cast<std::uint64_t>(whole), 0, mismatches);
    }
    mismatches.expect_none();
}

// Operands that share an exponent range with each other often enough for
// cancellation, ties and carries to be common, and reach every extreme.
template <typename Bits>
Bits random_operand(std::mt19937_64& random, const std::vector<Bits>& hard) {
    constexpr int width = sizeof(Bits) * 8;
    // Of six equal chances, one takes a table value, one takes arbitrary bits, one builds a value
    // near one, and the remaining three fall to the default and take a neighbour of a table value.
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
        // Moves the exponent by 0 to 15 steps, up or down, so sizes run from 2^-15 to just under
        // 2^16.
        const Bits shifted = static_cast<Bits>((random() % 16) * exponent_step);
        const Bits fraction = static_cast<Bits>(random() & ((Bits{1} << fraction_bits) - 1));
        // Clears a random count of low fraction bits: for a single, a shift of 20 keeps only the
        // top 3 of 23, and a shift of 0 keeps them all.
        const Bits sparse =
            static_cast<Bits>(fraction & ~((Bits{1} << (random() % fraction_bits)) - 1));
        // The fraction fields of one and shifted are empty, so the fraction and sign can be put in
        // with an or, without a carry into the exponent.
        return static_cast<Bits>((random() % 2 ? one + shifted : one - shifted) | sparse |
                                 (random() % 2 ? Bits{1} << (width - 1) : Bits{0}));
    }
    default:
        // Steps the bit pattern by -4 to +4. From infinity, 0x7FF0000000000000, one down is the
        // largest finite double and one up a signalling NaN. Below zero the unsigned pattern wraps
        // round to a NaN, which is an operand like the others.
        return static_cast<Bits>(hard[random() % hard.size()] + (random() % 9) - 4);
    }
}

TEST_F(RealOperations, SeededRandomOperandsAgreeWithTheCoprocessor) {
    // The fixed seed lets a failure be repeated. All operands come from this one sequence, so
    // adding or removing a draw changes those that follow.
    std::mt19937_64 random(20261224);
    Mismatches mismatches;
    const auto doubles = hard_doubles();
    const auto singles = hard_singles();
    for (int i = 0; i < 100000; ++i) {
        const DoubleBits a = random_operand(random, doubles);
        DoubleBits b = random_operand(random, doubles);
        if (i % 3 == 0) {
            // Every third pair differs at most in the sign and the low 20 fraction bits, so that
            // adding or subtracting cancels nearly everything.
            b = a ^ (random() & 0x80000000000FFFFF);
        }
        check_doubles(a, b, mismatches);
        // The shift of 0 to 63 spreads the sizes, so that small whole numbers, which a double
        // holds exactly, come up as well as those that must be rounded.
        const auto whole = static_cast<std::int64_t>(random() >> (random() % 64));
        check(double_from_int64, static_cast<std::uint64_t>(random() % 2 ? whole : -whole), 0,
              mismatches);

        const SingleBits x = random_operand(random, singles);
        SingleBits y = random_operand(random, singles);
        if (i % 3 == 0) {
            // The same for singles, with the sign and the low 10 bits free to differ.
            y = x ^ static_cast<SingleBits>(random() & 0x800003FF);
        }
        check_singles(x, y, mismatches);
    }
    mismatches.expect_none();
}

// The flags the console turns into error numbers, on both paths: a check
// that the oracle itself raises them, not only that both paths agree.
TEST_F(RealOperations, FaultsRaiseTheirFlagsOnBothPaths) {
    const DoubleBits huge = 0x7FEFFFFFFFFFFFFF;
    const DoubleBits infinity = 0x7FF0000000000000;
    const DoubleBits one = 0x3FF0000000000000;
    const DoubleBits quiet_nan = 0x7FF8000000000000;
    const struct {
        const char* name;
        RealOperation operation;
        DoubleBits a, b;
        // The bits as run returns them. A 32-bit whole number comes back sign-extended, so the
        // most negative one is 0xFFFFFFFF80000000; a comparison gives a small code, 2 where an
        // operand is a NaN; and an invalid subtraction or multiplication gives the quiet NaN with
        // its sign set.
        std::uint64_t result;
        const char* flags;
    } cases[] = {
        {"overflow", multiply_double, huge, huge, infinity, "--O"},
        {"infinity minus infinity", subtract_double, infinity, infinity, 0xFFF8000000000000, "I--"},
        {"zero times infinity", multiply_double, 0, infinity, 0xFFF8000000000000, "I--"},
        {"one plus one", add_double, one, one, 0x4000000000000000, "---"},
        {"narrowed beyond the single range", narrow, huge, 0, 0x7F800000, "--O"},
        {"2^31 as a 32-bit whole number", truncate_to_int32, 0x41E0000000000000, 0,
         0xFFFFFFFF80000000, "I--"},
        {"-2.5 as a 64-bit whole number", truncate_to_int64, 0xC004000000000000, 0,
         static_cast<std::uint64_t>(-2), "---"},
        {"ordered against a NaN", compare_double_signalling, one, quiet_nan, 2, "I--"},
        {"equal to a NaN", compare_double_quiet, one, quiet_nan, 2, "---"},
    };
    for (const auto& c : cases) {
        for (const Path* path : {&coprocessor, &software}) {
            // Each path is held to the written result and not to the other path, so an error that
            // both share would still show.
            const Outcome result = outcome(*path, c.operation, c.a, c.b);
            EXPECT_EQ(hex(result.bits), hex(c.result)) << c.name;
            EXPECT_EQ(flags(result.status), c.flags) << c.name;
            EXPECT_EQ(flags(path->take_status()), "---") << "taking the flags clears them";
        }
    }
}

} // namespace
