#include "input_decoder.hpp"

#include "pc/kit/keyboard_layout.hpp"
#include "pc/kit/utf8.hpp"
#include "pc/kit/wipe.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace pc::host {

namespace {

using kit::key_named;

constexpr std::uint8_t escape_byte = 0x1B;
// A key that gives no PC character: character code 0 and scan code 0, as a
// PC's BIOS gives Ctrl-Break. The program reads it as two NUL characters,
// which no password holds, and counts it like any key.
constexpr Keystroke characterless_key{0, 0};

constexpr Keystroke enter_key = key_named("Enter");
constexpr Keystroke escape_key = key_named("Esc");
constexpr Keystroke backspace_key = key_named("BS");
constexpr Keystroke tab_key = key_named("Tab");

// The key each byte 00h to 7Fh gives on its own. ESC (1Bh) starts a
// sequence and has no entry.
//
//   00h      Ctrl-@ (Ctrl-2)              1Ch      Ctrl-\      .
//   01h-1Ah  Ctrl-A to Ctrl-Z, but:       1Dh      Ctrl-]
//   08h      Backspace (^H)               1Eh      Ctrl-^
//   09h      Tab                          1Fh      Ctrl-_
//   0Dh      Enter                        20h-7Eh  the printable characters
//                                         7Fh      Backspace (DEL)
constexpr std::array<Keystroke, 128> byte_keys = [] {
    std::array<Keystroke, 128> keys{};
    keys[0x00] = Keystroke{0x00, 0x03};
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        keys[static_cast<std::size_t>(letter - 'A' + 1)] = kit::control_key(letter);
    }
    keys[0x08] = backspace_key;
    keys[0x09] = tab_key;
    keys[0x0D] = enter_key;
    keys[0x1C] = Keystroke{0x1C, 0x2B};
    keys[0x1D] = Keystroke{0x1D, 0x1B};
    keys[0x1E] = Keystroke{0x1E, 0x07};
    keys[0x1F] = Keystroke{0x1F, 0x0C};
    for (char character = ' '; character <= '~'; ++character) {
        keys[static_cast<std::size_t>(character)] = kit::printable_key(character);
    }
    keys[0x7F] = backspace_key;
    return keys;
}();
// Every byte but ESC gives a key with its scan code.
static_assert([] {
    for (std::size_t byte = 0; byte < byte_keys.size(); ++byte) {
        if ((byte_keys[byte].scan == 0) != (byte == escape_byte)) {
            return false;
        }
    }
    return true;
}());
static_assert(byte_keys['a'] == Keystroke{'a', 0x1E});
static_assert(byte_keys[0x03] == Keystroke{0x03, 0x2E});

// Alt with the key of a byte: character code 0 and the key's scan code, but
// the digit row has scan codes of its own under Alt (78h to 83h).
constexpr Keystroke alt_with(std::uint8_t byte) {
    constexpr std::string_view digit_row = "1234567890-=";
    const auto position = digit_row.find(static_cast<char>(byte));
    if (position != std::string_view::npos) {
        return Keystroke{0, static_cast<std::uint8_t>(0x78 + position)};
    }
    return Keystroke{0, byte_keys[byte & 0x7F].scan};
}
static_assert(alt_with('x') == kit::alt_key('X'));
static_assert(alt_with('X') == kit::alt_key('X'));
static_assert(alt_with('1') == Keystroke{0, 0x78});
static_assert(alt_with('=') == Keystroke{0, 0x83});

// Escape sequences by their introducer ('[' for CSI, 'O' for SS3, 'L' for
// the Linux console's ESC [ [), the number before the final byte, which
// counts only for the '~' forms (the others carry at most a modifier, which
// is let go), and the final byte. rxvt's '$', '^' and '@' finals (Shift,
// Ctrl, both) count as '~'.
struct SequenceKey {
    char introducer;
    std::uint16_t number;
    char final_byte;
    Keystroke key;
};

constexpr auto sequence_keys = std::to_array<SequenceKey>({
    // Cursor keys: xterm, Linux console, rxvt (lower case with Shift or Ctrl).
    {'[', 0, 'A', key_named("Up")},
    {'[', 0, 'B', key_named("Down")},
    {'[', 0, 'C', key_named("Right")},
    {'[', 0, 'D', key_named("Left")},
    {'O', 0, 'A', key_named("Up")},
    {'O', 0, 'B', key_named("Down")},
    {'O', 0, 'C', key_named("Right")},
    {'O', 0, 'D', key_named("Left")},
    {'[', 0, 'a', key_named("Up")},
    {'[', 0, 'b', key_named("Down")},
    {'[', 0, 'c', key_named("Right")},
    {'[', 0, 'd', key_named("Left")},
    {'O', 0, 'a', key_named("Up")},
    {'O', 0, 'b', key_named("Down")},
    {'O', 0, 'c', key_named("Right")},
    {'O', 0, 'd', key_named("Left")},
    // Home and End: xterm.
    {'[', 0, 'H', key_named("Home")},
    {'[', 0, 'F', key_named("End")},
    {'O', 0, 'H', key_named("Home")},
    {'O', 0, 'F', key_named("End")},
    // F1 to F4: xterm (SS3, or CSI when modified).
    {'O', 0, 'P', key_named("F1")},
    {'O', 0, 'Q', key_named("F2")},
    {'O', 0, 'R', key_named("F3")},
    {'O', 0, 'S', key_named("F4")},
    {'[', 0, 'P', key_named("F1")},
    {'[', 0, 'Q', key_named("F2")},
    {'[', 0, 'R', key_named("F3")},
    {'[', 0, 'S', key_named("F4")},
    // F1 to F5: Linux console.
    {'L', 0, 'A', key_named("F1")},
    {'L', 0, 'B', key_named("F2")},
    {'L', 0, 'C', key_named("F3")},
    {'L', 0, 'D', key_named("F4")},
    {'L', 0, 'E', key_named("F5")},
    // The editing keys as VT220 numbers, as xterm, rxvt and the Linux
    // console send them (Home and End also as 1 and 4, or rxvt's 7 and 8).
    {'[', 1, '~', key_named("Home")},
    {'[', 2, '~', key_named("Ins")},
    {'[', 3, '~', key_named("Del")},
    {'[', 4, '~', key_named("End")},
    {'[', 5, '~', key_named("PgUp")},
    {'[', 6, '~', key_named("PgDn")},
    {'[', 7, '~', key_named("Home")},
    {'[', 8, '~', key_named("End")},
    // F1 to F12 as VT220 numbers: rxvt, the Linux console from F6, xterm
    // from F5.
    {'[', 11, '~', key_named("F1")},
    {'[', 12, '~', key_named("F2")},
    {'[', 13, '~', key_named("F3")},
    {'[', 14, '~', key_named("F4")},
    {'[', 15, '~', key_named("F5")},
    {'[', 17, '~', key_named("F6")},
    {'[', 18, '~', key_named("F7")},
    {'[', 19, '~', key_named("F8")},
    {'[', 20, '~', key_named("F9")},
    {'[', 21, '~', key_named("F10")},
    {'[', 23, '~', key_named("F11")},
    {'[', 24, '~', key_named("F12")},
    // Shift-Tab, and the keypad's Enter in application keypad mode.
    {'[', 0, 'Z', Keystroke{0, 0x0F}},
    {'O', 0, 'M', enter_key},
});
// Each of F1 to F12 has its VT220 number, and each key a sequence names is
// a key of the PC keyboard.
static_assert([] {
    int function_keys = 0;
    for (const auto& entry : sequence_keys) {
        if (entry.final_byte == '~' && entry.number >= 11 && entry.key.scan != 0) {
            ++function_keys;
        }
        if (entry.key.character != 0 && entry.key != enter_key) {
            return false;
        }
    }
    return function_keys == 12;
}());

std::optional<Keystroke> sequence_key(char introducer, std::uint16_t number, char final_byte) {
    const bool numbered = final_byte == '~';
    auto matches = [&](const SequenceKey& entry) {
        return entry.introducer == introducer && entry.final_byte == final_byte &&
               (!numbered || entry.number == number);
    };
    for (const auto& entry : sequence_keys) {
        if (matches(entry)) {
            return entry.key;
        }
    }
    return std::nullopt;
}

constexpr bool is_final_byte(std::uint8_t byte) {
    return byte >= 0x40 && byte <= 0x7E;
}

// Longest run of parameter bytes a sequence may have before it counts as
// garbage; it is still read to its end, so that none of it becomes keys.
constexpr std::uint8_t longest_sequence = 24;

// A character code page 437 lacks (the euro sign, an emoji, CJK) is still
// a key pressed.
void deliver_character(char32_t character, const InputDecoder::KeySink& deliver) {
    const int byte = kit::cp437_from_unicode(character);
    deliver(byte > 0 ? Keystroke{static_cast<std::uint8_t>(byte), 0} : characterless_key);
}

// DECRQM's answer for a DEC private mode: CSI ? mode ; state $ y.
constexpr char mode_report_final = 'y';
constexpr char attributes_final = 'c';

} // namespace

InputDecoder::~InputDecoder() {
    kit::wipe(&m_character, sizeof m_character);
    kit::wipe(&m_number, sizeof m_number);
}

void InputDecoder::feed(std::span<const std::uint8_t> bytes, MonotonicClock::time_point now,
                        const KeySink& deliver) {
    expire(now, deliver);
    m_now = now;
    for (const std::uint8_t byte : bytes) {
        take(byte, deliver);
    }
}

[[gnu::hot]] std::optional<MonotonicClock::time_point> InputDecoder::deadline() const {
    if (m_state == State::ground) {
        return std::nullopt;
    }
    return m_held_since + escape_wait;
}

void InputDecoder::expire(MonotonicClock::time_point now, const KeySink& deliver) {
    if (m_state == State::ground || now < m_held_since + escape_wait) {
        return;
    }
    const bool nothing_after_introducer = m_sequence_length == 0;
    const State state = m_state;
    reset();
    switch (state) {
    case State::escape:
        deliver(escape_key);
        return;
    case State::csi:
        if (nothing_after_introducer) {
            deliver(alt_with('['));
        }
        return;
    case State::ss3:
        if (nothing_after_introducer) {
            deliver(alt_with('O'));
        }
        return;
    case State::utf8:
        // A character cut off: still a key pressed.
        deliver(characterless_key);
        return;
    case State::ground:
    case State::linux_function:
        return;
    }
}

void InputDecoder::hold(State state) {
    m_state = state;
    m_held_since = m_now;
}

void InputDecoder::reset() {
    m_state = State::ground;
    m_number = 0;
    m_second_number = 0;
    m_numbers = 0;
    m_sequence_length = 0;
    m_too_long = false;
    m_private = false;
    m_intermediate = 0;
    m_character = 0;
    m_continuations_left = 0;
    m_utf8_length = 0;
}

void InputDecoder::take(std::uint8_t byte, const KeySink& deliver) {
    switch (m_state) {
    case State::ground:
        ground(byte, deliver);
        return;
    case State::escape:
        if (byte == '[') {
            m_state = State::csi;
        } else if (byte == 'O') {
            m_state = State::ss3;
        } else if (byte == escape_byte) {
            deliver(escape_key);
            hold(State::escape);
        } else if (byte < 0x80) {
            reset();
            deliver(alt_with(byte));
        } else {
            reset();
            deliver(escape_key);
            ground(byte, deliver);
        }
        return;
    case State::csi:
    case State::ss3:
    case State::linux_function:
        sequence_byte(byte, deliver);
        return;
    case State::utf8:
        utf8_byte(byte, deliver);
        return;
    }
}

void InputDecoder::ground(std::uint8_t byte, const KeySink& deliver) {
    if (byte == escape_byte) {
        hold(State::escape);
        return;
    }
    if (byte < 0x80) {
        deliver(byte_keys[byte]);
        return;
    }
    const std::uint8_t continuations = kit::utf8::continuations_after(byte);
    if (continuations == 0) {
        // A byte that starts no character: a key all the same.
        deliver(characterless_key);
        return;
    }
    hold(State::utf8);
    m_utf8_length = static_cast<std::uint8_t>(continuations + 1);
    m_continuations_left = continuations;
    m_character = kit::utf8::lead_bits(byte, m_utf8_length);
}

void InputDecoder::utf8_byte(std::uint8_t byte, const KeySink& deliver) {
    if (!kit::utf8::is_continuation(byte)) {
        // The character so far was cut off, and counts as one key; the
        // byte starts afresh.
        reset();
        deliver(characterless_key);
        ground(byte, deliver);
        return;
    }
    m_character = kit::utf8::with_continuation(m_character, byte);
    if (--m_continuations_left != 0) {
        return;
    }
    const char32_t character = m_character;
    const std::uint8_t length = m_utf8_length;
    reset();
    if (kit::utf8::valid_character(character, length)) {
        deliver_character(character, deliver);
    } else {
        deliver(characterless_key);
    }
}

void InputDecoder::sequence_byte(std::uint8_t byte, const KeySink& deliver) {
    if (byte < 0x20 || byte >= 0x7F) {
        // A control code or a non-ASCII byte breaks the sequence off.
        reset();
        ground(byte, deliver);
        return;
    }
    if (m_state == State::linux_function) {
        const auto key = sequence_key('L', 0, static_cast<char>(byte));
        reset();
        deliver(key.value_or(characterless_key));
        return;
    }
    const bool first = m_sequence_length == 0;
    if (m_sequence_length < longest_sequence) {
        ++m_sequence_length;
    } else {
        m_too_long = true;
    }
    if (m_state == State::csi && first && byte == '[') {
        m_state = State::linux_function;
        return;
    }
    if (byte >= '0' && byte <= '9') {
        std::uint16_t& number = m_numbers == 0 ? m_number : m_second_number;
        if (m_numbers < 2 && number < 1000) {
            number = static_cast<std::uint16_t>(number * 10 + (byte - '0'));
        }
        return;
    }
    if (byte == ';' || byte == ':') {
        // A modifier or a second number: only the first number names a key.
        ++m_numbers;
        return;
    }
    if (first && byte >= '<' && byte <= '?') {
        // A private marker: a terminal's answer, never a key.
        m_private = true;
        return;
    }
    if (byte == '$' && m_number != 0 && !m_private) {
        // rxvt ends a Shift-modified editing key with '$'.
        finish_sequence('~', deliver);
        return;
    }
    if (is_final_byte(byte)) {
        finish_sequence(static_cast<char>(byte), deliver);
        return;
    }
    // An intermediate byte, or a private marker out of place: no key has one.
    m_intermediate = m_intermediate == 0 ? byte : 0xFF;
}

void InputDecoder::finish_sequence(char final_byte, const KeySink& deliver) {
    const char introducer = m_state == State::ss3 ? 'O' : '[';
    const std::uint16_t number = m_number;
    const std::uint16_t second_number = m_second_number;
    const bool answer = m_private || m_intermediate != 0;
    const bool mode_report = m_state == State::csi && m_private && m_intermediate == '$' &&
                             final_byte == mode_report_final && m_numbers == 1 && !m_too_long;
    const bool attributes =
        m_state == State::csi && m_private && m_intermediate == 0 && final_byte == attributes_final;
    const bool too_long = m_too_long;
    reset();
    if (answer) {
        if (attributes && m_attributes) {
            m_attributes();
        }
        if (mode_report && m_mode_reports) {
            m_mode_reports(ModeReport{
                number, static_cast<std::uint8_t>(std::min<std::uint16_t>(second_number, 0xFF))});
        }
        return;
    }
    if (final_byte == '^' || final_byte == '@') {
        final_byte = '~';
    }
    // Any other whole sequence is a key the PC keyboard lacks (F13 to F20,
    // the kitty and CSI-u keyboard protocols' keys, xterm's
    // modifyOtherKeys): it counts, and types nothing.
    const auto key = too_long ? std::nullopt : sequence_key(introducer, number, final_byte);
    deliver(key.value_or(characterless_key));
}

} // namespace pc::host
