// The standard number format built another way, for the tests and the
// fuzzer: from std::to_chars' correctly rounded 16 significant digits.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kestra::testing {

// Pass only finite values: for an infinity std::to_chars writes "inf", which has no exponent for
// std::stoi to read. Both zeros leave at the first test, so -0.0 gets no minus sign.
inline std::string expected_form(double value) {
    if (value == 0) {
        return " 0 ";
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                      std::chars_format::scientific, 15);
    const std::string scientific(buffer, result.ptr);
    std::string digits(1, scientific[0]);
    // Starting at index 2 skips the decimal point, so one leading digit and fifteen more make
    // sixteen.
    digits.append(scientific, 2, 15);
    const int exponent = std::stoi(scientific.substr(scientific.find('e') + 1));
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }
    std::string out(1, value < 0 ? '-' : ' ');
    const int count = static_cast<int>(digits.size());
    // Exponents -1 to 15 are written plainly: 0.1 has exponent -1 and gives " .1 ", and 1e15 has
    // the single digit 1 and is padded with fifteen zeros. 0.0625 has exponent -2 and becomes "
    // 6.25E-002 ".
    if (exponent >= -1 && exponent <= 15) {
        if (exponent == -1) {
            out += '.';
            out += digits;
        } else {
            for (int i = 0; i <= exponent; ++i) {
                out += i < count ? digits[static_cast<std::size_t>(i)] : '0';
            }
            if (count > exponent + 1) {
                out += '.';
                out.append(digits, static_cast<std::size_t>(exponent + 1));
            }
        }
    } else {
        out += digits.substr(0, 1);
        if (count > 1) {
            out += '.';
            out.append(digits, 1);
        }
        char tail[16];
        std::snprintf(tail, sizeof tail, "E%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += tail;
    }
    return out + " ";
}

} // namespace kestra::testing
