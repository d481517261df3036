// KESTRA.COM's own 64-bit division helpers against the host's division: the
// number format on DOS divides through them.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

extern "C" {
std::uint64_t __udivmoddi4(std::uint64_t dividend, std::uint64_t divisor, std::uint64_t* remainder);
std::uint64_t __udivdi3(std::uint64_t dividend, std::uint64_t divisor);
std::uint64_t __umoddi3(std::uint64_t dividend, std::uint64_t divisor);
std::int64_t __divdi3(std::int64_t dividend, std::int64_t divisor);
std::int64_t __moddi3(std::int64_t dividend, std::int64_t divisor);
}

namespace {

// The divisor must not be 0, since the host's own division is undefined there. The quotient and
// remainder are checked from the combined helper and again from the separate ones.
void expect_unsigned(std::uint64_t n, std::uint64_t d) {
    std::uint64_t remainder = 0;
    EXPECT_EQ(__udivmoddi4(n, d, &remainder), n / d) << n << " / " << d;
    EXPECT_EQ(remainder, n % d) << n << " % " << d;
    EXPECT_EQ(__udivdi3(n, d), n / d) << n << " / " << d;
    EXPECT_EQ(__umoddi3(n, d), n % d) << n << " % " << d;
}

// C++ division truncates toward zero and the remainder takes the dividend's sign: -10 / 7 gives -1
// and -3. Callers must keep out a zero divisor and lowest / -1, whose quotient does not fit.
void expect_signed(std::int64_t n, std::int64_t d) {
    EXPECT_EQ(__divdi3(n, d), n / d) << n << " / " << d;
    EXPECT_EQ(__moddi3(n, d), n % d) << n << " % " << d;
}

constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();

TEST(DosDivision, EdgesOfBothWidths) {
    // Values cluster where a 32-bit half fills or carries, and near the top, where bit 63 is set.
    const std::vector<std::uint64_t> values = {1,
                                               2,
                                               3,
                                               7,
                                               10,
                                               0xFFFF'FFFF,
                                               0x1'0000'0000,
                                               0x1'0000'0001,
                                               10'000'000'000'000'000,
                                               top / 2,
                                               top - 1,
                                               top};
    for (const auto n : values) {
        for (const auto d : values) {
            expect_unsigned(n, d);
        }
        // Zero is tried only as a dividend.
        expect_unsigned(0, n);
    }
    // Starting at lowest + 1, which is -highest, lets every pairing with -1 fit.
    const std::vector<std::int64_t> signed_values = {
        1, -1, 7, -7, 10, -10, 0x1'0000'0000, -0x1'0000'0000, highest, lowest + 1};
    for (const auto n : signed_values) {
        for (const auto d : signed_values) {
            expect_signed(n, d);
        }
    }
    expect_signed(lowest, 1);
    expect_signed(lowest, 7);
    expect_signed(lowest, highest);
}

TEST(DosDivision, RandomDividendsAndDivisorsOfEveryLength) {
    // The fixed seed repeats the same sequence on each run.
    std::mt19937_64 random(13);
    for (int i = 0; i < 20000; ++i) {
        // Shifting by 0 to 63 varies the bit length, so short operands turn up as often as long
        // ones.
        const std::uint64_t n = random() >> (random() % 64);
        // Setting the low bit rules out a zero divisor.
        const std::uint64_t d = (random() >> (random() % 64)) | 1;
        expect_unsigned(n, d);
        // Halving clears bit 63, so the casts stay non-negative and negation cannot overflow. The
        // low two bits of i step through all four sign pairings: i = 1 negates the dividend, 2 the
        // divisor, 3 both.
        expect_signed(static_cast<std::int64_t>(n >> 1) * ((i & 1) != 0 ? -1 : 1),
                      static_cast<std::int64_t>(d >> 1 | 1) * ((i & 2) != 0 ? -1 : 1));
    }
}

} // namespace
