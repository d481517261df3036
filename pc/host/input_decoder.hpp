// Terminal input turned into PC keystrokes: the character code and scan
// code that BIOS keyboard function 00h would give for the key.
//
// A terminal sends a key as one byte (printable ASCII, a control code), as a
// UTF-8 character, or as an escape sequence. Which sequence a key sends
// depends on the terminal and its modes, not on TERM, so the xterm, rxvt and
// Linux console forms are all known, in normal and application cursor mode.
// A lone ESC is the Esc key only once nothing has followed it for
// escape_wait; ESC followed by a key is Alt with that key.
//
//   state   byte                         next
//   ground  ESC                          escape  (the wait begins)
//   ground  UTF-8 lead byte              utf8
//   ground  any other                    ground  (the key of that byte)
//   escape  '['                          csi
//   escape  'O'                          ss3
//   escape  ESC                          escape  (Esc; the wait begins again)
//   escape  any other                    ground  (Alt with the key of that byte)
//   csi     parameter or intermediate    csi
//   csi     '[' as the first byte        linux   (Linux console F1 to F5)
//   csi     final                        ground  (the key of the sequence; a
//                                                terminal's answer is no key)
//   ss3     parameter                    ss3
//   ss3     final                        ground  (the key of the sequence)
//   linux   final                        ground  (F1 to F5 for 'A' to 'E')
//   utf8    continuation byte            utf8 or ground (the character)
//   any     the wait runs out            ground  (Esc, Alt-[ or Alt-O; a cut-off
//                                                character is a key, a cut-off
//                                                sequence is dropped)
//
// Every key pressed gives a keystroke. A key the PC keyboard lacks (a
// character code page 437 has not, F13 and above, the keys of the kitty
// and CSI-u keyboard protocols) and a byte that starts no character give
// character code 0 and scan code 0, a key with no character, as the BIOS
// gives it for Ctrl-Break. A terminal's answers (a private marker or an
// intermediate byte in a CSI sequence) give no key; its answers to DECRQM
// go to the mode report sink, and its answers to DA (device attributes) to
// the attributes sink.
//
// A control code inside a sequence drops what came before and counts
// afresh; a byte that breaks a UTF-8 character off counts the character
// as one key and then counts afresh. Time is passed in, so that the wait
// can be tested to the millisecond.
#pragma once

#include "pc/host/monotonic_clock.hpp"
#include "pc/pc.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace pc::host {

class InputDecoder {
public:
    static constexpr std::chrono::milliseconds escape_wait{25};

    using KeySink = std::function<void(Keystroke)>;

    // A terminal's answer to DECRQM for a DEC private mode: 0 the mode is
    // not known, 1 set, 2 reset, 3 set for good, 4 reset for good.
    struct ModeReport {
        std::uint16_t mode;
        std::uint8_t state;
    };
    using ModeReportSink = std::function<void(ModeReport)>;
    // The terminal answered DA: everything written before the question has
    // been through it.
    using AttributesSink = std::function<void()>;

    InputDecoder() = default;
    InputDecoder(const InputDecoder&) = delete;
    InputDecoder& operator=(const InputDecoder&) = delete;
    ~InputDecoder();

    // Bytes read from the terminal at `now`. Keys whose wait ran out before
    // `now` come out first.
    void feed(std::span<const std::uint8_t> bytes, MonotonicClock::time_point now,
              const KeySink& deliver);

    // When the bytes held back become keys of their own, if any are held.
    std::optional<MonotonicClock::time_point> deadline() const;
    // Gives the held-back bytes as keys once their wait has run out.
    void expire(MonotonicClock::time_point now, const KeySink& deliver);

    // Nothing is held back.
    bool idle() const { return m_state == State::ground; }

    // Where the terminal's DECRQM answers go; they are dropped without one.
    void set_mode_report_sink(ModeReportSink sink) { m_mode_reports = std::move(sink); }
    void set_attributes_sink(AttributesSink sink) { m_attributes = std::move(sink); }

private:
    enum class State : std::uint8_t { ground, escape, csi, ss3, linux_function, utf8 };

    void take(std::uint8_t byte, const KeySink& deliver);
    void ground(std::uint8_t byte, const KeySink& deliver);
    void sequence_byte(std::uint8_t byte, const KeySink& deliver);
    void utf8_byte(std::uint8_t byte, const KeySink& deliver);
    void finish_sequence(char final_byte, const KeySink& deliver);
    // Leaves the ground state: the wait for what follows begins now.
    void hold(State state);
    void reset();

    State m_state = State::ground;
    MonotonicClock::time_point m_now{};
    MonotonicClock::time_point m_held_since{};
    // The sequence so far: its first two numbers and how many separators
    // came, whether it ran past the longest a key sends, whether it began
    // with a private marker, and its intermediate byte (0xFF for several).
    std::uint16_t m_number = 0;
    std::uint16_t m_second_number = 0;
    std::uint8_t m_numbers = 0;
    std::uint8_t m_sequence_length = 0;
    bool m_too_long = false;
    bool m_private = false;
    std::uint8_t m_intermediate = 0;
    // A UTF-8 character so far.
    char32_t m_character = 0;
    std::uint8_t m_continuations_left = 0;
    std::uint8_t m_utf8_length = 0;
    ModeReportSink m_mode_reports;
    AttributesSink m_attributes;
};

} // namespace pc::host
