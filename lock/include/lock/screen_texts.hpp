// The texts the lock program shows, exactly, and the numbers that shape it.
#pragma once

#include "console/console.hpp"
#include "lock/lock.hpp"

namespace lock {

using console::operator""_text;

inline constexpr console::TextView title_line =
    "KESTRA Ver 1.0 Screen Saver  -  Copyright (C) Tolmaren.  All rights reserved."_text;
inline constexpr console::TextView case_note = "Please note : Passwords are case sensitive."_text;
inline constexpr console::TextView first_prompt = "Enter password     : "_text;
inline constexpr console::TextView second_prompt = "Re-enter to verify : "_text;
inline constexpr console::TextView mismatch_message =
    "The passwords don't match...please re-enter!"_text;
inline constexpr console::TextView too_long_message =
    "Password too long!!  A maximum of 10 characters is allowed!"_text;
inline constexpr console::TextView protection_notice =
    "This computer is being protected by the KESTRA Ver 1.0 Screen Saver by Tolmaren"_text;
inline constexpr console::TextView keys_pressed_label = "Keys pressed while you were gone : "_text;
inline constexpr console::TextView warning_line =
    "SOMEONE HAS BEEN ATTEMPTING ACCESS TO YOUR COMPUTER!!!!!  WARNING WARNING!!!!!!"_text;
inline constexpr console::TextView unlock_message = "Password correct - ending program..."_text;

inline constexpr std::int16_t text_colour = 15;
inline constexpr std::int16_t blue = 1;
inline constexpr float last_backdrop_colour = 5;
inline constexpr float last_notice_row = 16;
inline constexpr std::uint16_t longest_key_buffer = 40;
inline constexpr float alarm_factor = 3;
inline constexpr float redraw_after_seconds = 10;
inline constexpr float seconds_per_day = 86400;

inline constexpr double title_pause_seconds = 3;
inline constexpr double mismatch_pause_seconds = 2;
inline constexpr double too_long_pause_seconds = 4;
inline constexpr double unlock_pause_seconds = 2;

inline constexpr std::int16_t mismatch_tone_hz = 100;
inline constexpr double mismatch_tone_ticks = 5;
inline constexpr std::int16_t alarm_tones_hz[3] = {100, 200, 300};
inline constexpr double alarm_tone_ticks = 10;

} // namespace lock
