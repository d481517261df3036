// UTF-8, the one codec the machines share: what a terminal, a command line
// and a key script send, and what the renderer and the reports write.
// Decoding is strict: no overlong forms, no surrogates, nothing past
// U+10FFFF, and a character cut off by a byte that is no continuation ends
// at that byte, which starts afresh.
#pragma once

#include "pc/kit/cp437.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace pc::kit::utf8 {

// How many continuation bytes a lead byte announces: 1 to 3, or 0 for a byte
// that starts no character of more than one byte (ASCII, a continuation, or
// a lead of an overlong or out-of-range form).
constexpr std::uint8_t continuations_after(std::uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 1;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 2;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 3;
    }
    return 0;
}

constexpr bool is_continuation(std::uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

// The bits a lead byte of a character of `length` bytes carries.
constexpr char32_t lead_bits(std::uint8_t lead, std::uint8_t length) {
    return lead & (0x7F >> length);
}

constexpr char32_t with_continuation(char32_t character, std::uint8_t byte) {
    return (character << 6) | (byte & 0x3F);
}

// Whether `character`, decoded from `length` bytes, is one UTF-8 allows in
// that many bytes.
constexpr bool valid_character(char32_t character, std::uint8_t length) {
    switch (length) {
    case 1:
        return character < 0x80;
    case 2:
        return character >= 0x80;
    case 3:
        return character >= 0x800 && (character < 0xD800 || character > 0xDFFF);
    case 4:
        return character >= 0x10000 && character <= 0x10FFFF;
    default:
        return false;
    }
}

struct Decoded {
    char32_t character = 0;
    // Bytes taken from the front, at least 1 for non-empty input.
    std::size_t length = 0;
    bool valid = false;
};

// One character from the front of `bytes`. A malformed one takes the bytes
// up to where it broke off, so that decoding goes on after them.
constexpr Decoded decode(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return {};
    }
    const std::uint8_t lead = bytes[0];
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    const std::uint8_t continuations = continuations_after(lead);
    if (continuations == 0) {
        return {0, 1, false};
    }
    const auto length = static_cast<std::uint8_t>(continuations + 1);
    char32_t character = lead_bits(lead, length);
    std::size_t taken = 1;
    for (; taken < length; ++taken) {
        if (taken >= bytes.size() || !is_continuation(bytes[taken])) {
            return {0, taken, false};
        }
        character = with_continuation(character, bytes[taken]);
    }
    return {character, taken, valid_character(character, length)};
}

constexpr Decoded decode(std::string_view text) {
    // A string_view's chars are the bytes; read each as unsigned.
    std::array<std::uint8_t, 4> front{};
    std::size_t count = 0;
    for (; count < front.size() && count < text.size(); ++count) {
        front[count] = static_cast<std::uint8_t>(text[count]);
    }
    return decode(std::span<const std::uint8_t>(front.data(), count));
}

struct Encoded {
    std::array<char, 4> bytes{};
    std::uint8_t length = 0;

    constexpr std::string_view view() const { return std::string_view(bytes.data(), length); }
};

// A character of the Basic Multilingual Plane or beyond, as UTF-8.
constexpr Encoded encode(char32_t character) {
    Encoded encoded;
    auto put = [&encoded](char32_t bits) {
        encoded.bytes[encoded.length++] = static_cast<char>(bits);
    };
    if (character < 0x80) {
        put(character);
    } else if (character < 0x800) {
        put(0xC0 | (character >> 6));
        put(0x80 | (character & 0x3F));
    } else if (character < 0x10000) {
        put(0xE0 | (character >> 12));
        put(0x80 | ((character >> 6) & 0x3F));
        put(0x80 | (character & 0x3F));
    } else {
        put(0xF0 | (character >> 18));
        put(0x80 | ((character >> 12) & 0x3F));
        put(0x80 | ((character >> 6) & 0x3F));
        put(0x80 | (character & 0x3F));
    }
    return encoded;
}

static_assert(encode(U'A').view() == "A");
static_assert(encode(U'\u00E9').view() == "\xC3\xA9");
static_assert(encode(U'\u2591').view() == "\xE2\x96\x91");
static_assert(decode(std::string_view("\xC3\xA9")).character == U'\u00E9');
static_assert(!decode(std::string_view("\xC0\xAF")).valid);     // overlong '/'
static_assert(!decode(std::string_view("\xED\xA0\x80")).valid); // a surrogate

} // namespace pc::kit::utf8

namespace pc::kit {

struct Conversion {
    std::size_t written = 0;
    // Characters left out: malformed, or shown by no code page 437 byte.
    std::size_t left_out = 0;
};

// UTF-8 in the character set the keyboard types: ASCII unchanged, other
// characters as the code page 437 byte that shows them, just as typing them
// gives that key. Malformed input and characters that no byte shows are
// left out and counted; `out` takes at most its size.
constexpr Conversion code_page_437_from_utf8(std::span<const std::uint8_t> text,
                                             std::span<std::uint8_t> out) {
    Conversion conversion;
    while (!text.empty() && conversion.written < out.size()) {
        const utf8::Decoded decoded = utf8::decode(text);
        text = text.subspan(decoded.length);
        const int byte = !decoded.valid             ? -1
                         : decoded.character < 0x80 ? static_cast<int>(decoded.character)
                                                    : cp437_from_unicode(decoded.character);
        if (byte < 0) {
            ++conversion.left_out;
            continue;
        }
        out[conversion.written++] = static_cast<std::uint8_t>(byte);
    }
    return conversion;
}

} // namespace pc::kit
