#include "terminal_modes.hpp"

namespace pc::host {

namespace {

constexpr std::uint16_t autowrap_mode = 7;
constexpr std::uint16_t cursor_shown_mode = 25;
constexpr std::uint16_t alternate_scroll_mode = 1007;

constexpr std::uint8_t answered_set = 1;
constexpr std::uint8_t answered_reset = 2;

// DECSET or DECRST for `mode`.
std::string set_mode(std::uint16_t mode, bool on) {
    return "\x1b[?" + std::to_string(mode) + (on ? 'h' : 'l');
}

// A mode the terminal can change: it said set or reset.
constexpr bool changeable(std::uint8_t answer) {
    return answer == answered_set || answer == answered_reset;
}

} // namespace

std::string_view TerminalModes::question() {
    return "\x1b[?7$p\x1b[?25$p\x1b[?1007$p";
}

std::string TerminalModes::enter() const {
    // The alternate screen's lines never reach the scrollback; without
    // autowrap, writing the last column never wraps or scrolls.
    return "\x1b[?1049h\x1b[?7l" + std::string(changeable(m_alternate_scroll) ? "\x1b[?1007h" : "");
}

std::string TerminalModes::enter_again() const {
    return "\x1b[?1047h\x1b[?7l" + std::string(changeable(m_alternate_scroll) ? "\x1b[?1007h" : "");
}

std::string TerminalModes::hand_back() const {
    std::string out;
    if (changeable(m_alternate_scroll)) {
        out += set_mode(alternate_scroll_mode, m_alternate_scroll == answered_set);
    }
    out += set_mode(autowrap_mode, m_autowrap != answered_reset);
    out += set_mode(cursor_shown_mode, m_cursor_shown != answered_reset);
    return out;
}

// Only the first answer for a mode counts: it tells the mode as it was
// before the lock changed anything.
std::string TerminalModes::note(InputDecoder::ModeReport report) {
    std::uint8_t* answer = nullptr;
    switch (report.mode) {
    case autowrap_mode:
        answer = &m_autowrap;
        break;
    case cursor_shown_mode:
        answer = &m_cursor_shown;
        break;
    case alternate_scroll_mode:
        answer = &m_alternate_scroll;
        break;
    default:
        return {};
    }
    if (*answer != unanswered) {
        return {};
    }
    *answer = report.state;
    // xterm scrolls from the alternate screen into the normal screen's
    // saved lines (Shift-PgUp, the wheel); with alternate scroll on, those
    // send cursor keys instead, which count.
    if (answer == &m_alternate_scroll && report.state == answered_reset) {
        return set_mode(alternate_scroll_mode, true);
    }
    return {};
}

} // namespace pc::host
