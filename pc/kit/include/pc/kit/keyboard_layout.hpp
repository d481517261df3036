// The PC keyboard as BIOS keyboard function 00h reports it: the character
// code and scan code of each key on a US layout, and of the named keys that
// give character code 0.
#pragma once

#include "pc/pc.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace pc::kit {

struct NamedKey {
    std::string_view name;
    Keystroke key;
};

// Keys by the names scripts and people call them.
inline constexpr auto named_keys = std::to_array<NamedKey>({
    {"Enter", {0x0D, 0x1C}}, {"Esc", {0x1B, 0x01}},  {"BS", {0x08, 0x0E}},
    {"Tab", {0x09, 0x0F}},   {"Left", {0x00, 0x4B}}, {"Right", {0x00, 0x4D}},
    {"Up", {0x00, 0x48}},    {"Down", {0x00, 0x50}}, {"Home", {0x00, 0x47}},
    {"End", {0x00, 0x4F}},   {"PgUp", {0x00, 0x49}}, {"PgDn", {0x00, 0x51}},
    {"Ins", {0x00, 0x52}},   {"Del", {0x00, 0x53}},  {"F1", {0x00, 0x3B}},
    {"F2", {0x00, 0x3C}},    {"F3", {0x00, 0x3D}},   {"F4", {0x00, 0x3E}},
    {"F5", {0x00, 0x3F}},    {"F6", {0x00, 0x40}},   {"F7", {0x00, 0x41}},
    {"F8", {0x00, 0x42}},    {"F9", {0x00, 0x43}},   {"F10", {0x00, 0x44}},
    {"F11", {0x00, 0x85}},   {"F12", {0x00, 0x86}},
});
// Enter, Esc, Backspace and Tab; four arrows; six editing keys; F1 to F12.
static_assert(named_keys.size() == 4 + 4 + 6 + 12);

// The key of that name. An unknown name does not compile.
consteval Keystroke key_named(std::string_view name) {
    for (const auto& named : named_keys) {
        if (named.name == name) {
            return named.key;
        }
    }
    throw "no key has this name";
}

// Scan codes of the letter keys A to Z, in alphabetical order: the scan code
// of a letter, of its Ctrl key (character codes 1 to 26) and of Alt with it.
inline constexpr auto letter_scan_codes = std::to_array<std::uint8_t>({
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
});
static_assert(letter_scan_codes.size() == 'Z' - 'A' + 1);

// Scan codes of the printable ASCII characters 32 to 126, shifted or not.
inline constexpr std::array<std::uint8_t, 95> printable_scan_codes = [] {
    std::array<std::uint8_t, 95> codes{};
    auto set = [&codes](char character, std::uint8_t scan) {
        codes[static_cast<std::size_t>(character - ' ')] = scan;
    };
    for (int i = 0; i < 26; ++i) {
        set(static_cast<char>('a' + i), letter_scan_codes[static_cast<std::size_t>(i)]);
        set(static_cast<char>('A' + i), letter_scan_codes[static_cast<std::size_t>(i)]);
    }
    constexpr std::string_view plain = "1234567890-=[];'`\\,./";
    constexpr std::string_view shifted = "!@#$%^&*()_+{}:\"~|<>?";
    constexpr std::array<std::uint8_t, 21> scans{0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                                 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1A, 0x1B,
                                                 0x27, 0x28, 0x29, 0x2B, 0x33, 0x34, 0x35};
    for (std::size_t i = 0; i < scans.size(); ++i) {
        set(plain[i], scans[i]);
        set(shifted[i], scans[i]);
    }
    set(' ', 0x39);
    return codes;
}();

// The keystroke a printable ASCII character's key gives.
constexpr Keystroke printable_key(char character) {
    return Keystroke{static_cast<std::uint8_t>(character),
                     printable_scan_codes[static_cast<std::size_t>(character - ' ')]};
}

// Ctrl with a letter: character codes 1 to 26.
constexpr Keystroke control_key(char letter) {
    const auto index = static_cast<std::size_t>(letter - 'A');
    return Keystroke{static_cast<std::uint8_t>(index + 1), letter_scan_codes[index]};
}

// Alt with a letter: character code 0 and the letter's scan code.
constexpr Keystroke alt_key(char letter) {
    return Keystroke{0, letter_scan_codes[static_cast<std::size_t>(letter - 'A')]};
}

static_assert(printable_key('a') == Keystroke{0x61, 0x1E});
static_assert(key_named("F12") == Keystroke{0x00, 0x86});
static_assert(printable_key('<') == Keystroke{0x3C, 0x33});
static_assert(control_key('C') == Keystroke{0x03, 0x2E});

} // namespace pc::kit
