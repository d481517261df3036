/*
 * Checks that the flag functions agree with the floating-point environment. A table pairs
 * captureless lambdas, each doing one faulty operation in double or long double, with the single
 * flag it should leave. Each round resets, confirms nothing is raised, runs the operation, reads
 * the flags, then takes them. The order matters because the flags are sticky and shared by the
 * whole thread.
 */
#include "pc/kit/floating_point_flags.hpp"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>

namespace pc {
namespace {

// Flags raised by real arithmetic, in SSE registers and on the x87 stack,
// each read as fetestexcept reads it and then taken, which clears it.
TEST(FloatingPointFlags, ReadAsTheEnvironmentHasThemAndTakenOnce) {
    struct Case {
        const char* name;
        void (*raise)();
        int flag;
    };
    // Volatile operands and results keep the compiler from folding the arithmetic or dropping it,
    // either of which would raise no flag at run time.
    static volatile double zero = 0;
    static volatile double huge = std::numeric_limits<double>::max();
    static volatile long double long_zero = 0;
    static volatile long double long_huge = std::numeric_limits<long double>::max();
    const Case cases[] = {
        {"SSE invalid",
         [] {
             volatile double r = zero / zero;
             (void)r;
         },
         FE_INVALID},
        {"SSE divide by zero",
         [] {
             volatile double r = 1 / zero;
             (void)r;
         },
         FE_DIVBYZERO},
        {"SSE overflow",
         [] {
             volatile double r = huge * huge;
             (void)r;
         },
         FE_OVERFLOW},
        {"x87 invalid",
         [] {
             volatile long double r = long_zero / long_zero;
             (void)r;
         },
         FE_INVALID},
        {"x87 divide by zero",
         [] {
             volatile long double r = 1 / long_zero;
             (void)r;
         },
         FE_DIVBYZERO},
        {"x87 overflow",
         [] {
             volatile long double r = long_huge * long_huge;
             (void)r;
         },
         FE_OVERFLOW},
    };
    // Inexact is left out because an overflow raises it too.
    const int watched = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_floating_point_flags();
        EXPECT_EQ(raised_floating_point_flags(watched), 0);
        c.raise();
        EXPECT_EQ(raised_floating_point_flags(watched), std::fetestexcept(watched) & watched);
        // Without this, the comparison above would also pass if both sides read 0.
        EXPECT_NE(raised_floating_point_flags(watched) & c.flag, 0);
        const NumericStatus taken = take_floating_point_flags();
        EXPECT_EQ(taken.invalid, c.flag == FE_INVALID);
        EXPECT_EQ(taken.divide_by_zero, c.flag == FE_DIVBYZERO);
        EXPECT_EQ(taken.overflow, c.flag == FE_OVERFLOW);
        // The first take was kept in a variable because it clears the flags; a second must find
        // none.
        EXPECT_FALSE(take_floating_point_flags().any());
    }
}

} // namespace
} // namespace pc
