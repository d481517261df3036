// What the lock program shows, as the tests read it off a screen, a
// terminal or a console. Written out here, apart from the program's own
// texts, so that a change to those shows as a failure.
#pragma once

#include <string_view>

namespace kestra::testing {

inline constexpr std::string_view title =
    "KESTRA Ver 1.0 Screen Saver  -  Copyright (C) Tolmaren.  All rights reserved.";
inline constexpr std::string_view notice =
    "This computer is being protected by the KESTRA Ver 1.0 Screen Saver by Tolmaren";
inline constexpr std::string_view unlocked = "Password correct - ending program...";
inline constexpr std::string_view warning =
    "SOMEONE HAS BEEN ATTEMPTING ACCESS TO YOUR COMPUTER!!!!!  WARNING WARNING!!!!!!";

} // namespace kestra::testing
