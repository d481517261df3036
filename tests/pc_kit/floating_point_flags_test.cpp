#include "pc/kit/floating_point_flags.hpp"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>

namespace pc::kit {
namespace {

struct RaisingCase {
    const char* name;
    void (*raise)();
    int flag;
};

volatile double zero = 0;
volatile double huge = std::numeric_limits<double>::max();
volatile long double long_zero = 0;
volatile long double long_huge = std::numeric_limits<long double>::max();

// Flags raised by real arithmetic, in SSE registers and on the x87 stack.
const RaisingCase raising_cases[] = {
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

constexpr int watched = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// Each read as fetestexcept reads it and then taken, which clears it.
TEST(FloatingPointFlags, ReadAsTheEnvironmentHasThemAndTakenOnce) {
    for (const RaisingCase& c : raising_cases) {
        SCOPED_TRACE(c.name);
        std::feclearexcept(FE_ALL_EXCEPT);
        EXPECT_EQ(raised_floating_point_flags(watched), 0);
        c.raise();
        EXPECT_EQ(raised_floating_point_flags(watched), std::fetestexcept(watched) & watched);
        EXPECT_NE(raised_floating_point_flags(watched) & c.flag, 0);
        const NumericStatus taken = take_floating_point_flags();
        EXPECT_EQ(taken.invalid, c.flag == FE_INVALID);
        EXPECT_EQ(taken.divide_by_zero, c.flag == FE_DIVBYZERO);
        EXPECT_EQ(taken.overflow, c.flag == FE_OVERFLOW);
        EXPECT_FALSE(take_floating_point_flags().any());
    }
}

// A reset at the start: a flag raised before it must not be taken for a
// fault of the program's first step.
TEST(FloatingPointFlags, AResetLeavesNoFlagRaised) {
    for (const RaisingCase& c : raising_cases) {
        SCOPED_TRACE(c.name);
        c.raise();
        ASSERT_NE(std::fetestexcept(c.flag), 0);
        reset_floating_point_flags();
        EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
        EXPECT_EQ(raised_floating_point_flags(watched), 0);
        EXPECT_FALSE(take_floating_point_flags().any());
    }
}

#if defined(__x86_64__)
// As feclearexcept: bits that are no exception flag change nothing, so the
// SSE unit's rounding mode and the exceptions' masks stay as they were.
TEST(FloatingPointFlags, ClearingTouchesOnlyTheExceptionFlags) {
    std::fenv_t before{};
    ASSERT_EQ(std::fegetenv(&before), 0);
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    const unsigned control_before =
        __builtin_ia32_stmxcsr() & ~static_cast<unsigned>(FE_ALL_EXCEPT);
    clear_floating_point_flags(~0);
    const int rounding = std::fegetround();
    const unsigned control_after = __builtin_ia32_stmxcsr() & ~static_cast<unsigned>(FE_ALL_EXCEPT);
    std::fesetenv(&before);
    EXPECT_EQ(rounding, FE_UPWARD);
    EXPECT_EQ(control_after, control_before);
}
#endif

} // namespace
} // namespace pc::kit
