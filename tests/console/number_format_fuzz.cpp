// The standard number format against std::to_chars: every finite double
// the input's bytes spell, and its float rounding (the lock program's
// numbers are single precision), written the same both ways.
#include "console/internal.hpp"
#include "tests/console/number_format_reference.hpp"
#include "tests/support/fuzz_check.hpp"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Counted for the fuzzing run's report: an input holds many values.
struct ComparedValues {
    unsigned long long count = 0;
    ~ComparedValues() { std::fprintf(stderr, "number format values compared: %llu\n", count); }
};
ComparedValues compared;

void compare(double value) {
    if (!std::isfinite(value)) {
        return;
    }
    ++compared.count;
    const auto number = console::detail::format_number(value);
    const std::string written(reinterpret_cast<const char*>(number.bytes.data()), number.length);
    kestra::testing::check(written == kestra::testing::expected_form(value),
                           "the number format differs from std::to_chars");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (std::size_t at = 0; at + sizeof(std::uint64_t) <= size; at += sizeof(std::uint64_t)) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, data + at, sizeof bits);
        const double value = std::bit_cast<double>(bits);
        compare(value);
        if (std::fabs(value) <= std::numeric_limits<float>::max()) {
            compare(static_cast<double>(static_cast<float>(value)));
        }
        compare(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits))));
    }
    return 0;
}
