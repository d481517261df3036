// Texts: byte strings of 0 to 32767 bytes, one code page 437 character a
// byte, any value including 0. Texts are values: copying gives the copy its
// own bytes, and no operation changes its operands.
//
// The bytes live in the console's string space, a fixed number of bytes set
// when the console is built. A text that finds no room ends the program with
// error 14, never with a crash.
#pragma once

#include <cstddef>
#include <cstdint>

namespace console {

inline constexpr std::uint16_t longest_text = 32767;

// Bytes that are not a text of the string space: constant texts of the
// program, a line being typed. Read-only; never outlives its bytes.
class TextView {
public:
    constexpr TextView() = default;
    // A constant text written in the program, such as "Error"_text.
    constexpr TextView(const char* characters, std::uint16_t length)
        : m_characters(characters), m_length(length) {}
    TextView(const std::uint8_t* bytes, std::uint16_t length)
        : m_characters(reinterpret_cast<const char*>(bytes)), m_length(length) {}

    const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(m_characters); }
    constexpr std::uint16_t length() const { return m_length; }
    constexpr bool empty() const { return m_length == 0; }
    constexpr std::uint8_t operator[](std::uint16_t index) const {
        return static_cast<std::uint8_t>(m_characters[index]);
    }
    const std::uint8_t* begin() const { return data(); }
    const std::uint8_t* end() const { return data() + m_length; }

private:
    const char* m_characters = nullptr;
    std::uint16_t m_length = 0;
};

consteval TextView operator""_text(const char* characters, std::size_t length) {
    return TextView(characters, static_cast<std::uint16_t>(length));
}

class Text {
public:
    Text() = default;
    // A new text holding a copy of bytes that lie outside the string space.
    explicit Text(TextView bytes);
    Text(const Text& other);
    Text(Text&& other) noexcept;
    Text& operator=(const Text& other);
    Text& operator=(Text&& other) noexcept;
    ~Text();

    std::uint16_t length() const { return m_length; }
    bool empty() const { return m_length == 0; }
    std::uint8_t operator[](std::uint16_t index) const { return m_bytes[index]; }
    // The bytes as they stand. A new text may move them: use the view
    // before making another text.
    TextView view() const { return TextView(m_bytes, m_length); }

private:
    friend class StringSpace;
    friend Text concatenate(const Text& a, const Text& b);

    std::uint8_t* m_bytes = nullptr;
    std::uint16_t m_length = 0;
};

// length: the number of bytes, 0 to 32767.
inline std::uint16_t length(const Text& text) {
    return text.length();
}

// compare: equal when of the same length with the same byte at every
// position. Otherwise ordered by the first differing byte, taken unsigned;
// a text that begins another comes first. Negative, zero or positive.
int compare(const Text& a, const Text& b);
bool operator==(const Text& a, const Text& b);

// concatenate: a followed by b. Error 15 when the result would reach 32768
// bytes.
Text concatenate(const Text& a, const Text& b);

// find: the position, from 1, of the first occurrence of `sought` in
// `searched`; 0 when there is none. An empty searched text gives 0; an empty
// sought text gives 1 in any other.
std::uint16_t find(const Text& searched, const Text& sought);

} // namespace console
