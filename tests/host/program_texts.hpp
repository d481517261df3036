// What kestra shows, as the end-to-end tests and the benchmarks read it off
// a terminal. Written out here, apart from the program's own texts, so that
// a change to those shows as a failure.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace kestra::testing {

inline constexpr std::string_view title =
    "KESTRA Ver 1.0 Screen Saver  -  Copyright (C) Tolmaren.  All rights reserved.";
inline constexpr std::string_view notice =
    "This computer is being protected by the KESTRA Ver 1.0 Screen Saver by Tolmaren";
inline constexpr std::string_view unlocked = "Password correct - ending program...";
inline constexpr std::string_view warning =
    "SOMEONE HAS BEEN ATTEMPTING ACCESS TO YOUR COMPUTER!!!!!  WARNING WARNING!!!!!!";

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
