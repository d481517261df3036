// What kestra shows, as the end-to-end tests and the benchmarks read it off
// a terminal (the lock's texts in tests/support/screen_texts.hpp), and how
// long they wait for it.
#pragma once

#include "tests/support/screen_texts.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace kestra::testing {

// Sanitizer builds start slower and run slower; every wait is generous,
// and nothing a test waits with is a measure of speed.
inline constexpr std::chrono::seconds past_title{15};

// The rest of the line after "NAME=" in what a shell wrote.
inline std::string marker(const std::string& transcript, const std::string& name) {
    const auto start = transcript.find(name + "=");
    if (start == std::string::npos) {
        return {};
    }
    const auto value = start + name.size() + 1;
    const auto end = transcript.find_first_of("\r\n", value);
    return end == std::string::npos ? std::string() : transcript.substr(value, end - value);
}

} // namespace kestra::testing
