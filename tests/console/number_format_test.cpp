// The standard number format, checked against a table of hard cases and
// against the standard library's correctly rounded digits for many values.
#include "console/internal.hpp"
#include "tests/console/number_format_reference.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace {

using kestra::testing::expected_form;

// Takes exactly number.length bytes, so the spaces at both ends stay in the result and are
// compared too.
std::string formatted(double value) {
    const auto number = console::detail::format_number(value);
    return std::string(reinterpret_cast<const char*>(number.bytes.data()), number.length);
}

struct Case {
    const char* name;
    double value;
    const char* written;
};

// The expected texts are written out by hand, so they also hold the format to account where
// expected_form could share a mistake with it. 0x1p-24 is exactly 5.9604644775390625E-8, one digit
// too many; the tie leaves the even 2 in the last place.
const Case hard_cases[] = {
    {"zero", 0.0, " 0 "},
    {"negative zero", -0.0, " 0 "},
    {"seven", 7.0, " 7 "},
    {"minus twelve", -12.0, "-12 "},
    {"one half", 0.5, " .5 "},
    {"one and a half", 1.5, " 1.5 "},
    {"a sixteenth", 0.0625, " 6.25E-002 "},
    {"two to the sixtieth", 1152921504606846976.0, " 1.152921504606847E+018 "},
    {"ten to the sixteenth", 1e16, " 1E+016 "},
    {"largest whole below 10^16", 9999999999999998.0, " 9999999999999998 "},
    {"ten to the fifteenth", 1e15, " 1000000000000000 "},
    {"one tenth", 0.1, " .1 "},
    {"just below one tenth", 0.09999999999999999, " 9.999999999999999E-002 "},
    {"three tenths rounds up", 0.3, " .3 "},
    {"two thirds", 2.0 / 3.0, " .6666666666666666 "},
    {"tie to even stays", 0x1p-24, " 5.960464477539062E-008 "},
    {"tie to even goes up", 3 * 0x1p-24, " 1.788139343261719E-007 "},
    {"largest double", std::numeric_limits<double>::max(), " 1.797693134862316E+308 "},
    {"smallest normal", std::numeric_limits<double>::min(), " 2.225073858507201E-308 "},
    {"smallest denormal", std::numeric_limits<double>::denorm_min(), " 4.940656458412465E-324 "},
    {"single-precision tenth", static_cast<double>(0.1f), " .1000000014901161 "},
    {"a key count", 12345.0, " 12345 "},
    {"negative fraction", -123456.789, "-123456.789 "},
};

TEST(NumberFormat, HardCases) {
    for (const auto& c : hard_cases) {
        EXPECT_EQ(formatted(c.value), c.written) << c.name;
    }
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) about "x" + string
// in optimised builds.
std::string signed_whole(char sign, long long whole) {
    std::string written(1, sign);
    written += std::to_string(whole);
    written += ' ';
    return written;
}

TEST(NumberFormat, WholeNumbersBelowTenToTheSixteenthKeepEveryDigit) {
    // The values run 1, 17, 177 and so on up to sixteen digits. They all lie below 2^53, where a
    // double holds every whole number exactly, so the cast to long long loses nothing and
    // std::to_string gives the digits to expect.
    for (double value = 1; value < 1e16; value = value * 10 + 7) {
        const auto whole = static_cast<long long>(value);
        EXPECT_EQ(formatted(value), signed_whole(' ', whole));
        EXPECT_EQ(formatted(-value), signed_whole('-', whole));
    }
}

TEST(NumberFormat, AgreesWithCorrectlyRoundedDigitsOnRandomBitPatterns) {
    // The seed is fixed and the standard defines this generator's output, so a failure comes back
    // on each run.
    std::mt19937_64 random(20261222);
    int checked = 0;
    while (checked < 200000) {
        const double value = std::bit_cast<double>(random());
        // Infinities and NaNs are drawn again without being counted, so 200000 finite values are
        // really compared. They must not reach formatted(), because format_number stops the
        // program on them.
        if (!std::isfinite(value)) {
            continue;
        }
        // ASSERT ends the test at the first difference instead of flooding the log, and the
        // hexfloat output names the exact double.
        ASSERT_EQ(formatted(value), expected_form(value)) << std::hexfloat << value;
        ++checked;
    }
}

TEST(NumberFormat, AgreesWithCorrectlyRoundedDigitsAtTheFormBoundaries) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (int exponent = -30; exponent <= 30; ++exponent) {
        const double scale = std::pow(10.0, exponent);
        // The neighbours one step below and above each power of ten catch a wrong choice of form.
        // Below 1e16 comes 9999999999999998, still written plainly, while 1e16 itself is written "
        // 1E+016 ".
        for (const double edge :
             {scale, std::nextafter(scale, 0.0), std::nextafter(scale, 1e300)}) {
            ASSERT_EQ(formatted(edge), expected_form(edge)) << std::hexfloat << edge;
            ASSERT_EQ(formatted(-edge), expected_form(-edge)) << std::hexfloat << edge;
        }
        for (int i = 0; i < 200; ++i) {
            // The draws are spread evenly over plus and minus scale, so about nine in ten have the
            // magnitude just below that power of ten.
            const double value = unit(random) * scale;
            ASSERT_EQ(formatted(value), expected_form(value)) << std::hexfloat << value;
        }
    }
}

TEST(NumberFormat, NeverLongerThanTheLongestForm) {
    // The largest double with a minus sign needs 24 bytes: the sign, sixteen digits, the point,
    // five for E+308 and the closing space.
    for (const double value : {-std::numeric_limits<double>::max(), -1.0 / 3.0 * 1e-300,
                               -std::numeric_limits<double>::denorm_min(), -0.1234567890123456}) {
        EXPECT_LE(formatted(value).size(), console::detail::longest_number) << value;
    }
}

// 0.49999999999999994 is the double just below one half; adding 0.5 to it and cutting off the
// fraction would give 1, not 0. 2.5000000000000004 is the double just above the tie and must go
// up. The comparison treats -0.0 and 0 as equal, so the sign of a zero result is not tested.
TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
    struct {
        double value;
        double rounded;
    } const cases[] = {{0.5, 0},
                       {1.5, 2},
                       {2.5, 2},
                       {-0.5, 0},
                       {-1.5, -2},
                       {-2.5, -2},
                       {0.49999999999999994, 0},
                       {2.5000000000000004, 3},
                       {160.0, 160},
                       {0.32, 0},
                       {-7.75, -8}};
    for (const auto& c : cases) {
        EXPECT_EQ(console::detail::round_half_even(c.value), c.rounded) << c.value;
    }
}

// A check that fails inside the console names itself, its file and its line
// on stderr before the program stops.
TEST(FailedCheckDeathTest, SaysWhichCheckFailedAndWhere) {
    // The threadsafe style runs the test binary again for the dying child rather than only
    // forking, which matters once a process has more than one thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        console::detail::format_number(std::numeric_limits<double>::quiet_NaN()),
        "^KESTRA_VERIFY\\(is_finite\\(value\\)\\) failed at console/number_format\\.cpp:[0-9]+\n");
}

} // namespace
