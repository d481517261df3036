// The terminal's DEC private modes that the lock changes, as it found them.
//
// Before anything is changed the terminal is asked for each (DECRQM,
// CSI ? mode $ p); the answers come back among the keys, whenever the
// terminal sends them, and the input decoder hands them over. Nothing
// waits for them: a terminal that never answers costs no time, and its
// modes are handed back as a shell expects them.
//
//   mode  what                     while locked     at the end, when found  unknown
//   7     autowrap (DECAWM)        off              as found                on
//   25    cursor shown (DECTCEM)   as the screen's  as found                shown
//   1007  xterm's alternate scroll on, once the     as found                left alone
//                                  terminal has
//                                  said it has it
//
// The alternate screen (1049) is entered at the start and left at the end
// whatever it was: the shell's screen and history come back with it.
#pragma once

#include "input_decoder.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace pc::host {

class TerminalModes {
public:
    // DECRQM for each mode the lock changes.
    static std::string_view question();

    // The lock's modes, before the first frame: the alternate screen (with
    // the cursor saved) and autowrap off.
    std::string enter() const;
    // The same again, written before every frame that repaints the whole
    // terminal, in case something took the terminal off the alternate
    // screen or reset it: the alternate screen without saving the cursor
    // again, so the shell's cursor is still the one put back at the end.
    std::string enter_again() const;
    // The modes as found where the terminal said, or as a shell expects
    // them; written at the end, after the alternate screen was left.
    std::string hand_back() const;

    // One of the terminal's answers; what must be written now, if anything.
    std::string note(InputDecoder::ModeReport report);

private:
    // DECRQM's answer: 0 not known to the terminal, 1 set, 2 reset, 3 set
    // for good, 4 reset for good. unanswered before any answer.
    static constexpr std::uint8_t unanswered = 0xFF;
    std::uint8_t m_autowrap = unanswered;
    std::uint8_t m_cursor_shown = unanswered;
    std::uint8_t m_alternate_scroll = unanswered;
};

} // namespace pc::host
