// The GNU screen window the program runs in, and its scrollback.
//
// screen keeps each window's scrollback itself and does not act on ED 3,
// and its ED 2 moves the cleared screen into that scrollback: the shell's
// line that gave a password on the command line would stay there, to be
// read in copy mode or with `hardcopy -h` while locked. screen takes
// commands for a window of its own, so the scrollback is emptied there,
// its size kept:
//
//   screen -S STY -p WINDOW -Q info                       the size (+N)
//   screen -S STY -p WINDOW -X eval 'scrollback 0' 'scrollback N'
//
// screen is run from a fixed path with a fixed argument list, no shell;
// STY and WINDOW only name the session and the window, and are taken only
// when well formed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pc::host {

inline constexpr std::string_view gnu_screen_program = "/usr/bin/screen";

struct ScreenWindow {
    std::string session; // STY
    std::string window;  // WINDOW
};

// The window named by STY and WINDOW, when both are set and well formed.
std::optional<ScreenWindow> screen_window(const char* session, const char* window);
std::optional<ScreenWindow> screen_window_from_environment();

// The scrollback size in what `screen -Q info` writes ("(1,5)/(80,24)+100
// +flow ..."), if it is there.
std::optional<unsigned> scrollback_lines_of_info(std::string_view info);

// Empties the window's scrollback and gives it back its size (screen's
// default, 100 lines, when the size cannot be read). False when screen
// could not be run or said no; each run of screen is given a second.
bool erase_screen_scrollback(const ScreenWindow& window,
                             std::string_view program = gnu_screen_program);

} // namespace pc::host
