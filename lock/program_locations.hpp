// Program locations: the number the error report gives for each step of the
// lock program where an operation can fail. Stable and distinct; new steps
// take new numbers.
#pragma once

#include "console/console.hpp"

namespace lock::location {

using console::ProgramLocation;

// Main sequence and title screen
inline constexpr ProgramLocation start{1};
inline constexpr ProgramLocation title_colours{2};
inline constexpr ProgramLocation title_pause{3};

// Password setup
inline constexpr ProgramLocation read_command_tail{10};
inline constexpr ProgramLocation take_command_tail{11};
inline constexpr ProgramLocation first_prompt{12};
inline constexpr ProgramLocation second_prompt{13};
inline constexpr ProgramLocation accept_entries{14};
inline constexpr ProgramLocation mismatch_tone{15};
inline constexpr ProgramLocation mismatch_pause{16};
inline constexpr ProgramLocation too_long_pause{17};

// Lock screen draw
inline constexpr ProgramLocation draw_colours{20};
inline constexpr ProgramLocation advance_notice_row{21};
inline constexpr ProgramLocation notice_position{22};
inline constexpr ProgramLocation count_position{23};
inline constexpr ProgramLocation count_number{24};
inline constexpr ProgramLocation advance_backdrop{25};
inline constexpr ProgramLocation take_redraw_time{26};

// Key watch, alarm and unlock
inline constexpr ProgramLocation read_clock{30};
inline constexpr ProgramLocation redraw_test{31};
inline constexpr ProgramLocation alarm_test{32};
inline constexpr ProgramLocation alarm_low_tone{33};
inline constexpr ProgramLocation alarm_middle_tone{34};
inline constexpr ProgramLocation alarm_high_tone{35};
inline constexpr ProgramLocation warning_position{36};
inline constexpr ProgramLocation take_key{37};
inline constexpr ProgramLocation count_key{38};
inline constexpr ProgramLocation key_line_position{39};
inline constexpr ProgramLocation key_line_number{40};
inline constexpr ProgramLocation append_key{41};
inline constexpr ProgramLocation limit_buffer{42};
inline constexpr ProgramLocation search_buffer{43};
inline constexpr ProgramLocation unlock_colours{44};
inline constexpr ProgramLocation unlock_pause{45};
inline constexpr ProgramLocation end{46};

} // namespace lock::location
