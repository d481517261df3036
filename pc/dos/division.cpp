// The 64-bit division helpers GCC calls in 32-bit code, which the 32-bit
// libgcc (protected-mode code) cannot bring into a .COM. Plain C++, so the
// host's tests check them against the host's own division.
#include <cstdint>

extern "C" {

// Unsigned 64-bit division: one 32-bit divide when both fit, else shift
// and subtract. Division by zero traps, as the processor's own divide does.
std::uint64_t __udivmoddi4(std::uint64_t dividend, std::uint64_t divisor,
                           std::uint64_t* remainder) {
    if (divisor == 0) {
        __builtin_trap();
    }
    if ((dividend >> 32) == 0 && (divisor >> 32) == 0) {
        const auto n = static_cast<std::uint32_t>(dividend);
        const auto d = static_cast<std::uint32_t>(divisor);
        if (remainder != nullptr) {
            *remainder = n % d;
        }
        return n / d;
    }
    std::uint64_t quotient = 0;
    std::uint64_t rest = 0;
    for (int bit = 63; bit >= 0; --bit) {
        rest = (rest << 1) | ((dividend >> bit) & 1);
        if (rest >= divisor) {
            rest -= divisor;
            quotient |= std::uint64_t{1} << bit;
        }
    }
    if (remainder != nullptr) {
        *remainder = rest;
    }
    return quotient;
}

std::uint64_t __udivdi3(std::uint64_t dividend, std::uint64_t divisor) {
    return __udivmoddi4(dividend, divisor, nullptr);
}

std::uint64_t __umoddi3(std::uint64_t dividend, std::uint64_t divisor) {
    std::uint64_t remainder = 0;
    __udivmoddi4(dividend, divisor, &remainder);
    return remainder;
}

// Signed: the quotient truncates toward zero, the remainder takes the
// dividend's sign, as C++ defines them.
std::int64_t __divdi3(std::int64_t dividend, std::int64_t divisor) {
    const bool negative = (dividend < 0) != (divisor < 0);
    const std::uint64_t n =
        dividend < 0 ? -static_cast<std::uint64_t>(dividend) : static_cast<std::uint64_t>(dividend);
    const std::uint64_t d =
        divisor < 0 ? -static_cast<std::uint64_t>(divisor) : static_cast<std::uint64_t>(divisor);
    const std::uint64_t quotient = __udivmoddi4(n, d, nullptr);
    return static_cast<std::int64_t>(negative ? -quotient : quotient);
}

std::int64_t __moddi3(std::int64_t dividend, std::int64_t divisor) {
    const std::uint64_t n =
        dividend < 0 ? -static_cast<std::uint64_t>(dividend) : static_cast<std::uint64_t>(dividend);
    const std::uint64_t d =
        divisor < 0 ? -static_cast<std::uint64_t>(divisor) : static_cast<std::uint64_t>(divisor);
    std::uint64_t remainder = 0;
    __udivmoddi4(n, d, &remainder);
    return static_cast<std::int64_t>(dividend < 0 ? -remainder : remainder);
}

} // extern "C"
