// Key scripts: what each literal character and key name types.
#include "pc/sim/key_script.hpp"

#include <gtest/gtest.h>

namespace {

using namespace pc::sim;

// Checks both directions of the key script language: text parsed into keystrokes, and keystrokes
// named as text. A keystroke is a pair of character byte and scan code, and the parser returns a
// key list together with an error text that is empty on success. The tables cover chosen spellings
// and mistakes, while the round trip runs through all pairs.
TEST(KeyScript, CharactersAndNamedKeys) {
    struct Case {
        const char* script;
        std::vector<pc::Keystroke> keys;
    } const cases[] = {
        {"aZ1 ", {{'a', 0x1E}, {'Z', 0x2C}, {'1', 0x02}, {' ', 0x39}}},
        {"<Enter><Esc><BS><Tab>", {{13, 0x1C}, {27, 0x01}, {8, 0x0E}, {9, 0x0F}}},
        {"<Left><Right><Up><Down>", {{0, 0x4B}, {0, 0x4D}, {0, 0x48}, {0, 0x50}}},
        {"<Home><End><PgUp><PgDn><Ins><Del>",
         {{0, 0x47}, {0, 0x4F}, {0, 0x49}, {0, 0x51}, {0, 0x52}, {0, 0x53}}},
        {"<F1><F10><F11><F12>", {{0, 0x3B}, {0, 0x44}, {0, 0x85}, {0, 0x86}}},
        {"<Ctrl-A><Ctrl-C><Ctrl-Z>", {{1, 0x1E}, {3, 0x2E}, {26, 0x2C}}},
        {"<NUL><LT>>", {{0, 0}, {'<', 0x33}, {'>', 0x34}}},
        {"<e9:00><0D:1C>", {{0xE9, 0}, {0x0D, 0x1C}}},
        {"\xc3\xa9\xe2\x96\x88", {{0x82, 0}, {0xDB, 0}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        const KeyScript parsed = parse_key_script(c.script);
        EXPECT_EQ(parsed.error, "") << c.script;
        EXPECT_EQ(parsed.keys, c.keys) << c.script;
    }
}

TEST(KeyScript, EveryKeystrokeIsNamedAsTheScriptThatTypesIt) {
    // All 65536 pairs are named and parsed back. The name must give exactly one keystroke with
    // both bytes unchanged, so no pair may borrow the name of another.
    for (unsigned character = 0; character < 256; ++character) {
        for (unsigned scan = 0; scan < 256; ++scan) {
            const pc::Keystroke key{static_cast<std::uint8_t>(character),
                                    static_cast<std::uint8_t>(scan)};
            const std::string name = key_script_name(key);
            const KeyScript parsed = parse_key_script(name);
            ASSERT_EQ(parsed.keys, std::vector<pc::Keystroke>{key})
                << name << " for " << character << ":" << scan << " " << parsed.error;
        }
    }
    EXPECT_EQ(key_script_name({'a', 0x1E}), "a");
    EXPECT_EQ(key_script_name({'<', 0x33}), "<LT>");
    EXPECT_EQ(key_script_name({13, 0x1C}), "<Enter>");
    EXPECT_EQ(key_script_name({3, 0x2E}), "<Ctrl-C>");
    EXPECT_EQ(key_script_name({0x82, 0}), "\xc3\xa9");
    // The letter alone stands for scan code 1Eh. With scan code 0 it is a different keystroke, so
    // it needs the hex form.
    EXPECT_EQ(key_script_name({'a', 0}), "<61:00>");
}

TEST(KeyScript, MistakesAreNamed) {
    struct Case {
        const char* script;
        const char* error_mentions;
    } const cases[] = {
        {"ab<Enter", "unclosed"}, {"<Return>", "<Return>"},    {"<Ctrl-1>", "<Ctrl-1>"},
        {"<G1:00>", "<G1:00>"},   {"\xe2\x82\xac", "<XX:YY>"}, {"a\tb", "<XX:YY>"},
        {"\xc3", "<XX:YY>"},      {"\xc0\xaf", "<XX:YY>"},
    };
    // The last three scripts in the table fail as characters: a tab typed raw, a UTF-8 sequence
    // cut short and an overlong one. Their error points to the hex form.
    for (const auto& c : cases) {
        const KeyScript parsed = parse_key_script(c.script);
        EXPECT_NE(parsed.error.find(c.error_mentions), std::string::npos)
            << c.script << ": " << parsed.error;
    }
}

} // namespace
