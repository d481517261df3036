// The lock that no key opens, as the end-to-end tests read it off a
// terminal: the reason and the way it ends, on the lock screen's bottom
// rows, wrapped at blanks.
#pragma once

#include "tests/support/terminal_emulator.hpp"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace kestra::testing {

inline constexpr std::string_view no_key_opens = "No key opens this lock: only kill ";
inline constexpr std::string_view ends_it = " from another terminal ends it.";

// The screen's rows, blanks at either end left off, joined by one blank:
// a line wrapped at a blank reads whole again.
inline std::string screen_words(const TerminalEmulator& screen) {
    std::string words;
    for (int row = 0; row < screen.rows(); ++row) {
        const std::string text = screen.row_text(row);
        const std::size_t first = text.find_first_not_of(' ');
        if (first == std::string::npos) {
            continue;
        }
        if (!words.empty()) {
            words += ' ';
        }
        words.append(text, first, text.find_last_not_of(' ') + 1 - first);
    }
    return words;
}

// The process the lock screen says to kill, or -1 when it says none.
inline pid_t pid_to_kill(const TerminalEmulator& screen) {
    const std::string words = screen_words(screen);
    const std::size_t start = words.find(no_key_opens);
    if (start == std::string::npos) {
        return -1;
    }
    const std::size_t digits = start + no_key_opens.size();
    const std::size_t end = words.find(ends_it, digits);
    if (end == std::string::npos || end == digits) {
        return -1;
    }
    return static_cast<pid_t>(std::stol(words.substr(digits, end - digits)));
}

} // namespace kestra::testing
