/*
 * Turns a text of keys into keystrokes, and a keystroke back into such text. parse_key_script()
 * eats the script from the front, one bracketed name or one UTF-8 character at a time, and at the
 * first thing it cannot read it returns with the error set and the earlier keys kept.
 * key_script_name() tries the readable spellings first and falls back on the hexadecimal form,
 * which can spell any keystroke.
 */
#include "pc/sim/key_script.hpp"

#include "pc/kit/cp437.hpp"
#include "pc/kit/keyboard_layout.hpp"
#include "pc/kit/utf8.hpp"

#include <charconv>
#include <cstdio>
#include <optional>

namespace pc::sim {

namespace {

// Takes exactly two hexadecimal digits and leaves value alone on failure. The check on end refuses
// text such as "4G", where from_chars stops after the 4 without reporting an error.
bool parse_hex_byte(std::string_view text, std::uint8_t& value) {
    if (text.size() != 2) {
        return false;
    }
    unsigned parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, 16);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return false;
    }
    value = static_cast<std::uint8_t>(parsed);
    return true;
}

std::optional<Keystroke> named_key(std::string_view name) {
    for (const auto& named : kit::named_keys) {
        if (named.name == name) {
            return named.key;
        }
    }
    if (name == "NUL") {
        return Keystroke{0, 0};
    }
    if (name == "LT") {
        return kit::printable_key('<');
    }
    if (name.size() == 6 && name.substr(0, 5) == "Ctrl-" && name[5] >= 'A' && name[5] <= 'Z') {
        return kit::control_key(name[5]);
    }
    // The form XX:YY gives the character and then the scan code: "1B:01" becomes character 0x1B
    // with scan code 0x01.
    std::uint8_t character = 0;
    std::uint8_t scan = 0;
    if (name.size() == 5 && name[2] == ':' && parse_hex_byte(name.substr(0, 2), character) &&
        parse_hex_byte(name.substr(3, 2), scan)) {
        return Keystroke{character, scan};
    }
    return std::nullopt;
}

} // namespace

KeyScript parse_key_script(std::string_view script) {
    KeyScript parsed;
    while (!script.empty()) {
        if (script[0] == '<') {
            const auto close = script.find('>');
            if (close == std::string_view::npos) {
                parsed.error = "unclosed key name in keys: " + std::string(script);
                return parsed;
            }
            const std::string_view name = script.substr(1, close - 1);
            const auto key = named_key(name);
            if (!key) {
                parsed.error = "unknown key name <" + std::string(name) + ">";
                return parsed;
            }
            parsed.keys.push_back(*key);
            script.remove_prefix(close + 1);
            continue;
        }
        const kit::utf8::Decoded decoded = kit::utf8::decode(script);
        const char32_t character = decoded.character;
        if (decoded.valid && character >= 0x20 && character < 0x7F) {
            parsed.keys.push_back(kit::printable_key(static_cast<char>(character)));
            script.remove_prefix(decoded.length);
            continue;
        }
        // Control characters, 0x7F and malformed UTF-8 become -1 here, so they meet the same error
        // as a character for which the code page lookup answers below zero.
        const int byte =
            decoded.valid && character >= 0x80 ? kit::cp437_from_unicode(character) : -1;
        if (byte < 0) {
            parsed.error = "keys hold a character no key types; name it as <XX:YY>";
            return parsed;
        }
        parsed.keys.push_back(Keystroke{static_cast<std::uint8_t>(byte), 0});
        script.remove_prefix(decoded.length);
    }
    return parsed;
}

std::string key_script_name(Keystroke key) {
    // The whole keystroke must match, so a printable character with another scan code goes on to
    // the later forms. A bare '<' would open a name when parsed, hence <LT>.
    if (key.character >= 0x20 && key.character < 0x7F &&
        key == kit::printable_key(static_cast<char>(key.character))) {
        return key.character == '<' ? "<LT>" : std::string(1, static_cast<char>(key.character));
    }
    for (const auto& named : kit::named_keys) {
        if (named.key == key) {
            std::string name = "<";
            name += named.name;
            name += '>';
            return name;
        }
    }
    if (key == Keystroke{0, 0}) {
        return "<NUL>";
    }
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (key == kit::control_key(letter)) {
            return std::string("<Ctrl-") + letter + ">";
        }
    }
    if (key.character >= 0x80 && key.scan == 0) {
        return std::string(kit::utf8::encode(kit::cp437_to_unicode[key.character]).view());
    }
    // Eight bytes are just enough: seven characters, as in "<1B:01>", and the terminating zero.
    char name[8];
    std::snprintf(name, sizeof name, "<%02X:%02X>", key.character, key.scan);
    return name;
}

} // namespace pc::sim
