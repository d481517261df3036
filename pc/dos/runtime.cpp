// What the compiler calls on its own, which on a real PC no library brings:
// the byte-block functions and the 64-bit division helpers. The 32-bit
// libgcc is protected-mode code and cannot be linked into a .COM.
//
// This file is built without loop-to-call rewriting, so none of these
// loops turns back into a call of itself.
#include <cstddef>
#include <cstdint>

extern "C" {

void* memcpy(void* destination, const void* source, std::size_t count) {
    auto* to = static_cast<unsigned char*>(destination);
    const auto* from = static_cast<const unsigned char*>(source);
    while (count-- != 0) {
        *to++ = *from++;
    }
    return destination;
}

void* memmove(void* destination, const void* source, std::size_t count) {
    auto* to = static_cast<unsigned char*>(destination);
    const auto* from = static_cast<const unsigned char*>(source);
    if (to <= from) {
        while (count-- != 0) {
            *to++ = *from++;
        }
    } else {
        while (count-- != 0) {
            to[count] = from[count];
        }
    }
    return destination;
}

void* memset(void* destination, int value, std::size_t count) {
    auto* to = static_cast<unsigned char*>(destination);
    while (count-- != 0) {
        *to++ = static_cast<unsigned char>(value);
    }
    return destination;
}

int memcmp(const void* first, const void* second, std::size_t count) {
    const auto* a = static_cast<const unsigned char*>(first);
    const auto* b = static_cast<const unsigned char*>(second);
    for (; count != 0; --count, ++a, ++b) {
        if (*a != *b) {
            return *a < *b ? -1 : 1;
        }
    }
    return 0;
}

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

// A pure virtual call cannot happen in a program that compiles; should one
// come anyway, stop rather than jump through nothing.
void __cxa_pure_virtual() {
    __builtin_trap();
}

} // extern "C"
