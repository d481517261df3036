// The compiler's real-arithmetic helpers for the DOS build, each sending the
// operation to the co-processor or to the software path, whichever the
// start-up chose. The names and conventions are GCC's (libgcc's soft-float
// routines): reals travel as their bit patterns, and a comparison answers
// with an int whose sign carries the order.
#include "pc/dos/arithmetic/arithmetic.hpp"

#include <bit>
#include <cstdint>

namespace pc::dos {

namespace {

constinit const RealOperations* g_path = &coprocessor_operations;

std::uint8_t first_letter(Machine& machine) {
    static constexpr std::uint8_t name[] = {'8', '7'};
    const EnvironmentValue value = machine.environment(name);
    if (!value.present || value.value.empty()) {
        return 0;
    }
    const std::uint8_t letter = value.value[0];
    return (letter >= 'a' && letter <= 'z') ? static_cast<std::uint8_t>(letter - 'a' + 'A')
                                            : letter;
}

} // namespace

bool coprocessor_to_be_used(Machine& machine) {
    switch (first_letter(machine)) {
    case 'F':
        return false;
    case 'Y':
    case 'T':
        return true;
    default:
        return machine.coprocessor_fitted();
    }
}

void use_software_arithmetic() {
    g_path = &software_operations;
    g_path->reset();
}

void use_coprocessor_arithmetic() {
    g_path = &coprocessor_operations;
}

bool software_arithmetic_in_use() {
    return g_path == &software_operations;
}

NumericStatus take_numeric_status() {
    return g_path->take_status();
}

void reset_numeric_unit() {
    g_path->reset();
}

const RealOperations& real_operations() {
    return *g_path;
}

} // namespace pc::dos

namespace {

using pc::dos::Comparison;
using pc::dos::Order;
using pc::dos::real_operations;

template <typename To, typename From>
To as(From value) {
    return std::bit_cast<To>(value);
}

// What libgcc's comparisons answer: the order as -1, 0 or 1, and for an
// unordered pair whatever makes the asked relation false. Equality is a
// quiet comparison, the order a signalling one.
int equality(Order order) {
    return order == Order::equal ? 0 : 1;
}
int order_or(Order order, int when_unordered) {
    return order == Order::unordered ? when_unordered : static_cast<int>(order);
}
Order compare_singles(float a, float b, Comparison kind) {
    return real_operations().compare_single(as<std::uint32_t>(a), as<std::uint32_t>(b), kind);
}
Order compare_doubles(double a, double b, Comparison kind) {
    return real_operations().compare_double(as<std::uint64_t>(a), as<std::uint64_t>(b), kind);
}

} // namespace

// Each helper hands its operands, as they lie, to the path in force.
#define KESTRA_REAL_OPERATION(helper, Real, Bits, entry)                                           \
    extern "C" Real helper(Real a, Real b) {                                                       \
        return as<Real>(real_operations().entry(as<Bits>(a), as<Bits>(b)));                        \
    }

KESTRA_REAL_OPERATION(__addsf3, float, std::uint32_t, add_single)
KESTRA_REAL_OPERATION(__subsf3, float, std::uint32_t, subtract_single)
KESTRA_REAL_OPERATION(__mulsf3, float, std::uint32_t, multiply_single)
KESTRA_REAL_OPERATION(__divsf3, float, std::uint32_t, divide_single)
KESTRA_REAL_OPERATION(__adddf3, double, std::uint64_t, add_double)
KESTRA_REAL_OPERATION(__subdf3, double, std::uint64_t, subtract_double)
KESTRA_REAL_OPERATION(__muldf3, double, std::uint64_t, multiply_double)
KESTRA_REAL_OPERATION(__divdf3, double, std::uint64_t, divide_double)

#undef KESTRA_REAL_OPERATION

extern "C" double __extendsfdf2(float a) {
    return as<double>(real_operations().widen(as<std::uint32_t>(a)));
}
extern "C" float __truncdfsf2(double a) {
    return as<float>(real_operations().narrow(as<std::uint64_t>(a)));
}
extern "C" double __floatdidf(long long a) {
    return as<double>(real_operations().double_from_int64(a));
}
extern "C" double __floatsidf(int a) {
    return as<double>(real_operations().double_from_int64(a));
}
extern "C" double __floatunsidf(unsigned a) {
    return as<double>(real_operations().double_from_uint32(a));
}
extern "C" float __floatunsisf(unsigned a) {
    return as<float>(real_operations().single_from_uint32(a));
}
extern "C" long long __fixdfdi(double a) {
    return real_operations().truncate_to_int64(as<std::uint64_t>(a));
}
extern "C" int __fixdfsi(double a) {
    return real_operations().truncate_to_int32(as<std::uint64_t>(a));
}
// As GCC's own x87 code converts to unsigned: through a 64-bit whole number.
extern "C" unsigned __fixunsdfsi(double a) {
    return static_cast<unsigned>(real_operations().truncate_to_int64(as<std::uint64_t>(a)));
}

extern "C" int __eqsf2(float a, float b) {
    return equality(compare_singles(a, b, Comparison::quiet));
}
extern "C" int __nesf2(float a, float b) {
    return equality(compare_singles(a, b, Comparison::quiet));
}
extern "C" int __ltsf2(float a, float b) {
    return order_or(compare_singles(a, b, Comparison::signalling), 1);
}
extern "C" int __lesf2(float a, float b) {
    return order_or(compare_singles(a, b, Comparison::signalling), 1);
}
extern "C" int __gtsf2(float a, float b) {
    return order_or(compare_singles(a, b, Comparison::signalling), -1);
}
extern "C" int __gesf2(float a, float b) {
    return order_or(compare_singles(a, b, Comparison::signalling), -1);
}

extern "C" int __eqdf2(double a, double b) {
    return equality(compare_doubles(a, b, Comparison::quiet));
}
extern "C" int __nedf2(double a, double b) {
    return equality(compare_doubles(a, b, Comparison::quiet));
}
extern "C" int __ltdf2(double a, double b) {
    return order_or(compare_doubles(a, b, Comparison::signalling), 1);
}
extern "C" int __ledf2(double a, double b) {
    return order_or(compare_doubles(a, b, Comparison::signalling), 1);
}
extern "C" int __gtdf2(double a, double b) {
    return order_or(compare_doubles(a, b, Comparison::signalling), -1);
}
extern "C" int __gedf2(double a, double b) {
    return order_or(compare_doubles(a, b, Comparison::signalling), -1);
}
