/*
 * Checks the keys InputDecoder gives for terminal bytes against the keys a PC keyboard would give.
 * Two tables run through decode(), which feeds the bytes in one read, lets the wait pass and
 * requires an idle decoder. The separate tests after them drive a Decoded directly, because they
 * depend on when bytes arrive or on the sinks for terminal answers. Times are passed in as
 * numbers, so no test sleeps. Key lists are mostly compared as text made by describe(), so that a
 * failure shows the codes.
 */
#include "pc/host/input_decoder.hpp"

#include "pc/kit/keyboard_layout.hpp"
#include "pc/kit/utf8.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace pc::host {
namespace {

using namespace std::chrono_literals;
using kit::alt_key;
using kit::control_key;
using kit::printable_key;

// An unknown name is recorded as a failure and a default keystroke returned, so the caller carries
// on. key_cases calls this while it is being initialised, before any test body runs.
Keystroke named(std::string_view name) {
    for (const auto& key : kit::named_keys) {
        if (key.name == name) {
            return key.key;
        }
    }
    ADD_FAILURE() << "no key named " << name;
    return {};
}

// Character first, then scan code, both in hex: Keystroke{0x1C, 0x2B} becomes "1C:2B ". That is
// six characters and a terminator, well within the buffer. No keys give an empty string.
std::string describe(const std::vector<Keystroke>& keys) {
    std::string text;
    char part[16];
    for (const auto key : keys) {
        std::snprintf(part, sizeof part, "%02X:%02X ", key.character, key.scan);
        text += part;
    }
    return text;
}

// A decoder with the list its keys are collected in. Keys pile up over several calls, so a test
// that wants only the later ones must clear the list first.
struct Decoded {
    std::vector<Keystroke> keys;
    InputDecoder decoder;

    void feed(std::string_view bytes, MonotonicClock::time_point at) {
        // The length comes from the view, not from a terminator, so a NUL byte inside it reaches
        // the decoder as input.
        decoder.feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                     at, [this](Keystroke key) { keys.push_back(key); });
    }
    void expire(MonotonicClock::time_point at) {
        decoder.expire(at, [this](Keystroke key) { keys.push_back(key); });
    }
};

// A fixed starting point instead of the real clock keeps offsets such as 24ms and 25ms exact on a
// slow machine.
const MonotonicClock::time_point t0{};

std::vector<Keystroke> decode(std::string_view bytes) {
    Decoded decoded;
    decoded.feed(bytes, t0);
    // A second is far beyond the 25 ms wait, so a lone escape or an unfinished sequence is settled
    // before the idle check and before the keys are returned.
    decoded.expire(t0 + 1s);
    EXPECT_TRUE(decoded.decoder.idle());
    return decoded.keys;
}

// A bytes literal ends at its first NUL unless its length is given, as the ctrl-at case does.
struct Case {
    const char* name;
    std::string_view bytes;
    std::vector<Keystroke> keys;
};

// GoogleTest finds this by argument type and prints the name in place of the raw bytes.
void PrintTo(const Case& key_case, std::ostream* out) {
    *out << key_case.name;
}

class InputDecoderCase : public testing::TestWithParam<Case> {};

TEST_P(InputDecoderCase, GivesTheKeysThePcKeyboardWould) {
    const Case& c = GetParam();
    EXPECT_EQ(describe(decode(c.bytes)), describe(c.keys)) << c.name;
}

// Modifiers on cursor and function keys are dropped: ESC [1;5C is plain Right. ESC [ alone is
// Alt-[ only because decode() lets the wait pass. In the malformed case C3 is broken off by "(",
// which still counts as a key itself; 80 and FF count one each; E2 96, cut short by "b", counts
// once for both bytes. Literals are split where a hex digit follows an escape, since "\x1b1" would
// be read as a single escape.
const Case key_cases[] = {
    {"printable",
     "aZ5 ~",
     {printable_key('a'), printable_key('Z'), printable_key('5'), printable_key(' '),
      printable_key('~')}},
    {"enter", "\r", {named("Enter")}},
    {"backspace as DEL", "\x7f", {named("BS")}},
    {"backspace as ctrl-h", "\x08", {named("BS")}},
    {"tab", "\t", {named("Tab")}},
    {"ctrl letters", "\x01\x03\x1a", {control_key('A'), control_key('C'), control_key('Z')}},
    {"ctrl-j is not enter", "\n", {control_key('J')}},
    {"ctrl backslash and friends",
     "\x1c\x1d\x1e\x1f",
     {Keystroke{0x1C, 0x2B}, Keystroke{0x1D, 0x1B}, Keystroke{0x1E, 0x07}, Keystroke{0x1F, 0x0C}}},
    {"ctrl-at", std::string_view("\0", 1), {Keystroke{0, 0x03}}},
    {"lone escape", "\x1b", {named("Esc")}},
    {"escape escape", "\x1b\x1b", {named("Esc"), named("Esc")}},
    {"alt letter", "\x1bx\x1bQ", {alt_key('X'), alt_key('Q')}},
    {"alt digits",
     "\x1b"
     "1\x1b"
     "0\x1b=",
     {Keystroke{0, 0x78}, Keystroke{0, 0x81}, Keystroke{0, 0x83}}},
    {"alt bracket after wait", "\x1b[", {Keystroke{0, 0x1A}}},
    {"arrows xterm",
     "\x1b[A\x1b[B\x1b[C\x1b[D",
     {named("Up"), named("Down"), named("Right"), named("Left")}},
    {"arrows application mode", "\x1bOA\x1bOD", {named("Up"), named("Left")}},
    {"arrows with modifiers", "\x1b[1;5C\x1b[1;2A", {named("Right"), named("Up")}},
    {"arrows rxvt shifted", "\x1b[a\x1bOd", {named("Up"), named("Left")}},
    {"home end xterm",
     "\x1b[H\x1b[F\x1bOH\x1bOF",
     {named("Home"), named("End"), named("Home"), named("End")}},
    {"home end vt220 and linux", "\x1b[1~\x1b[4~", {named("Home"), named("End")}},
    {"home end rxvt", "\x1b[7~\x1b[8~", {named("Home"), named("End")}},
    {"editing keys",
     "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
     {named("Ins"), named("Del"), named("PgUp"), named("PgDn")}},
    {"editing keys rxvt modified",
     "\x1b[3$\x1b[5^\x1b[6@",
     {named("Del"), named("PgUp"), named("PgDn")}},
    {"f1 to f4 xterm",
     "\x1bOP\x1bOQ\x1bOR\x1bOS",
     {named("F1"), named("F2"), named("F3"), named("F4")}},
    {"f1 modified xterm", "\x1b[1;2P", {named("F1")}},
    {"f1 to f5 linux console", "\x1b[[A\x1b[[B\x1b[[E", {named("F1"), named("F2"), named("F5")}},
    {"f1 to f4 rxvt", "\x1b[11~\x1b[14~", {named("F1"), named("F4")}},
    {"f5 to f12",
     "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
     {named("F5"), named("F6"), named("F7"), named("F8"), named("F9"), named("F10"), named("F11"),
      named("F12")}},
    {"f12 with ctrl", "\x1b[24;5~", {named("F12")}},
    {"shift tab", "\x1b[Z", {Keystroke{0, 0x0F}}},
    {"terminal answers give nothing",
     "\x1b[?1;2c\x1b[>0q\x1b[?1007;1$y\x1b[?0u\x1b[1 qx",
     {printable_key('x')}},
    {"sequence broken off by a control code", "\x1b[1\r", {named("Enter")}},
    {"utf-8 in code page 437",
     "\xc3\xa9\xe2\x96\x91\xc3\x87",
     {Keystroke{0x82, 0}, Keystroke{0xB0, 0}, Keystroke{0x80, 0}}},
    {"utf-8 beside characters code page 437 lacks",
     "\xe2\x82\xac"
     "a\xf0\x9f\x98\x80",
     {Keystroke{0, 0}, printable_key('a'), Keystroke{0, 0}}},
    {"malformed utf-8 counts each broken character once",
     "\xc3(\x80\xff\xe2\x96"
     "b",
     {Keystroke{0, 0}, printable_key('('), Keystroke{0, 0}, Keystroke{0, 0}, Keystroke{0, 0},
      printable_key('b')}},
    {"overlong utf-8 counts",
     "\xc0\xa0\xe0\x80\xa0"
     "c",
     {Keystroke{0, 0}, Keystroke{0, 0}, Keystroke{0, 0}, printable_key('c')}},
};

INSTANTIATE_TEST_SUITE_P(Keys, InputDecoderCase, testing::ValuesIn(key_cases),
                         [](const testing::TestParamInfo<Case>& case_info) {
                             std::string name = case_info.param.name;
                             for (char& character : name) {
                                 // GoogleTest accepts only letters, digits and underscores here,
                                 // and names must still differ after the replacement. The cast
                                 // matters because isalnum is undefined for negative char values.
                                 if (!std::isalnum(static_cast<unsigned char>(character))) {
                                     character = '_';
                                 }
                             }
                             return name;
                         });

// Every key the PC keyboard lacks is one key with no character (codes 0
// and 0), as the BIOS gives for Ctrl-Break: counted, and never a
// password's character.
struct CharacterlessCase {
    const char* name;
    std::string_view bytes;
};

void PrintTo(const CharacterlessCase& characterless, std::ostream* out) {
    *out << characterless.name;
}

class CharacterlessKey : public testing::TestWithParam<CharacterlessCase> {};

TEST_P(CharacterlessKey, CountsAsOneKeyWithNoCharacter) {
    const CharacterlessCase& c = GetParam();
    EXPECT_EQ(describe(decode(c.bytes)), describe({Keystroke{0, 0}})) << c.name;
    // And the decoder goes on with the next key.
    std::string then(c.bytes);
    // The extra key arrives in the same read, so a decoder that swallowed one byte too many, or
    // stopped one too early, would give a different list.
    then += 'k';
    EXPECT_EQ(describe(decode(then)), describe({Keystroke{0, 0}, printable_key('k')})) << c.name;
}

// Each entry must count once, however many bytes it has. ED A0 80 would encode D800h, a surrogate,
// and F4 90 80 80 would encode 110000h, one past the last code point. For the number that would
// wrap, 65551 - 65536 = 15, and ESC [15~ is F5.
const CharacterlessCase characterless_cases[] = {
    {"euro sign", "\xe2\x82\xac"},
    {"emoji", "\xf0\x9f\x98\x80"},
    {"cjk", "\xe4\xb8\xad"},
    {"lone invalid byte", "\xff"},
    {"lone continuation byte", "\x80"},
    {"surrogate", "\xed\xa0\x80"},
    {"past the last code point", "\xf4\x90\x80\x80"},
    {"f13 rxvt and linux console", "\x1b[25~"},
    {"f20 rxvt and linux console", "\x1b[34~"},
    {"f15 shifted rxvt", "\x1b[28$"},
    {"unknown function key number", "\x1b[99~"},
    {"kitty f13", "\x1b[57376u"},
    {"kitty ctrl a", "\x1b[97;5u"},
    {"kitty key release", "\x1b[97;1:3u"},
    {"csi u enter", "\x1b[13u"},
    {"xterm modify other keys", "\x1b[27;5;97~"},
    {"keypad in application mode", "\x1bOp"},
    {"linux console unknown function key", "\x1b[[F"},
    {"sequence longer than any key sends", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13u"},
    {"a number past 16 bits, which would wrap round to f5's", "\x1b[65551~"},
};

INSTANTIATE_TEST_SUITE_P(NonPcKeys, CharacterlessKey, testing::ValuesIn(characterless_cases),
                         [](const testing::TestParamInfo<CharacterlessCase>& case_info) {
                             std::string name = case_info.param.name;
                             for (char& character : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(character))) {
                                     character = '_';
                                 }
                             }
                             return name;
                         });

// E2 82 is the start of a three-byte character. The escape wait covers it too: nothing at 24 ms,
// then one key for both bytes at 25 ms.
TEST(InputDecoder, ACharacterCutOffByTheWaitIsOneKey) {
    Decoded decoded;
    decoded.feed("\xe2\x82", t0);
    decoded.expire(t0 + 24ms);
    EXPECT_TRUE(decoded.keys.empty());
    decoded.expire(t0 + 25ms);
    EXPECT_EQ(describe(decoded.keys), describe({Keystroke{0, 0}}));
}

TEST(InputDecoder, HandsTheTerminalsModeReportsToTheSinkAndGivesNoKey) {
    Decoded decoded;
    std::vector<std::pair<int, int>> reports;
    decoded.decoder.set_mode_report_sink(
        [&](InputDecoder::ModeReport report) { reports.emplace_back(report.mode, report.state); });
    // The "a" directly after the second report must come through as a key. The last answer ends in
    // "c" rather than "$y", so it adds no fifth report.
    decoded.feed("\x1b[?1007;1$y\x1b[?7;2$ya\x1b[?2026;0$y\x1b[?25;4$y\x1b[?1;2c", t0);
    EXPECT_EQ(describe(decoded.keys), describe({printable_key('a')}));
    EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{1007, 1}, {7, 2}, {2026, 0}, {25, 4}}));
}

// The answer to DA tells that the terminal has been through all written
// before the question; it is no key, nor a mode report.
TEST(InputDecoder, HandsTheTerminalsAnswersToDaToTheirSinkAndGivesNoKey) {
    Decoded decoded;
    int answers = 0;
    int reports = 0;
    decoded.decoder.set_attributes_sink([&] { ++answers; });
    decoded.decoder.set_mode_report_sink([&](InputDecoder::ModeReport) { ++reports; });
    // The first "c" ends an answer and the "b" after it is a typed key. Two answers end in "c" and
    // one report in "$y", hence the counts below.
    decoded.feed("\x1b[?1;2cb\x1b[?62;22c\x1b[?7;1$y", t0);
    EXPECT_EQ(answers, 2);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(describe(decoded.keys), describe({printable_key('b')}));
}

TEST(InputDecoder, ALoneEscapeWaitsForWhatFollows) {
    Decoded decoded;
    decoded.feed("\x1b", t0);
    // Fatal on purpose: the next line dereferences the optional.
    ASSERT_TRUE(decoded.decoder.deadline().has_value());
    EXPECT_EQ(*decoded.decoder.deadline(), t0 + InputDecoder::escape_wait);
    decoded.expire(t0 + 24ms);
    EXPECT_TRUE(decoded.keys.empty());
    // The deadline itself counts as passed, so the key comes at exactly 25 ms.
    decoded.expire(t0 + 25ms);
    EXPECT_EQ(describe(decoded.keys), describe({named("Esc")}));
    EXPECT_FALSE(decoded.decoder.deadline().has_value());
}

TEST(InputDecoder, ASequenceSplitAcrossReadsWithinTheWaitIsOneKey) {
    Decoded decoded;
    decoded.feed("\x1b", t0);
    decoded.feed("[", t0 + 10ms);
    decoded.feed("A", t0 + 20ms);
    // No expire() is needed: the final "A" completes the sequence, 20 ms after the escape and so
    // inside the wait.
    EXPECT_EQ(describe(decoded.keys), describe({named("Up")}));
}

TEST(InputDecoder, AnEscapeWhoseWaitRanOutBeforeTheNextByteIsTheEscKey) {
    Decoded decoded;
    decoded.feed("\x1b", t0);
    // expire() is not called in between, so feed() itself has to see that the wait ended at 25 ms
    // and give Esc before it takes the new bytes as plain keys.
    decoded.feed("[A", t0 + 30ms);
    EXPECT_EQ(describe(decoded.keys),
              describe({named("Esc"), printable_key('['), printable_key('A')}));
}

TEST(InputDecoder, TheWaitCountsFromTheEscapeNotFromLaterBytes) {
    Decoded decoded;
    decoded.feed("\x1b[", t0);
    // This byte must not move the deadline to 45 ms. It also changes the outcome: ESC [ alone
    // would end as Alt-[, while ESC [1 is dropped without a key.
    decoded.feed("1", t0 + 20ms);
    ASSERT_TRUE(decoded.decoder.deadline().has_value());
    EXPECT_EQ(*decoded.decoder.deadline(), t0 + InputDecoder::escape_wait);
    decoded.expire(t0 + 25ms);
    EXPECT_TRUE(decoded.keys.empty()) << "a cut-off sequence gives no key";
    EXPECT_TRUE(decoded.decoder.idle());
}

// Any bytes at all: no more keys than bytes, nothing held back for ever,
// and a key typed afterwards still comes through.
TEST(InputDecoder, SurvivesRandomInput) {
    // The fixed seed makes every run use the same inputs, so a failing round can be repeated.
    std::mt19937 random(437);
    for (int round = 0; round < 2000; ++round) {
        Decoded decoded;
        // Lengths run from 0 to 39, so empty reads are covered too.
        std::string bytes(random() % 40, '\0');
        for (char& byte : bytes) {
            // Mostly the bytes sequences are made of.
            const char pool[] = "\x1b[O;~$^@0123456789ABPZa\r\x7f\xc3\xa9\xe2\x96";
            // About a third of the bytes are fully random. The - 1 leaves the literal's terminator
            // out of the pool.
            byte = random() % 3 == 0 ? static_cast<char>(random())
                                     : pool[random() % (sizeof pool - 1)];
        }
        decoded.feed(bytes, t0);
        decoded.expire(t0 + 1s);
        ASSERT_TRUE(decoded.decoder.idle());
        ASSERT_LE(decoded.keys.size(), bytes.size());
        decoded.keys.clear();
        // The decoder is idle by now, so "q" must come out at once, without another expire().
        decoded.feed("q", t0 + 2s);
        ASSERT_EQ(describe(decoded.keys), describe({printable_key('q')}));
    }
}

TEST(CodePage437FromUtf8, MatchesWhatTheDecoderGivesForTypedCharacters) {
    const std::string typed = "P\xc3\xa4ss w\xc3\xb6rd\xc2\xa3";
    // The UTF-8 length is room enough, as each character here takes at least one byte and becomes
    // exactly one: 13 bytes shrink to 10. The conversion fills the buffer before resize() trims it
    // to the count written.
    std::vector<std::uint8_t> tail(typed.size());
    tail.resize(
        kit::code_page_437_from_utf8(
            std::span(reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size()), tail)
            .written);
    std::vector<std::uint8_t> keys;
    for (const auto key : decode(typed)) {
        // Scan codes are left out because the conversion gives characters only.
        keys.push_back(key.character);
    }
    EXPECT_EQ(tail, keys);
}

} // namespace
} // namespace pc::host
