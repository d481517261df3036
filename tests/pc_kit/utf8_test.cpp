/*
 * Feeds byte sequences to the UTF-8 decoder, sends valid characters back through the encoder, and
 * runs whole texts through the conversion to code page 437. A caller steps through text by the
 * decoder's length, so that length is checked for malformed input too. The conversion skips what
 * it cannot express and counts it, so bytes written and characters left out are checked together.
 */
#include "pc/kit/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace pc::kit {
namespace {

// A view, not a copy: good only while the text lives.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(Utf8, DecodesWhatUtf8AllowsAndNothingElse) {
    struct Case {
        const char* name;
        std::string_view bytes;
        bool valid;
        char32_t character;
        std::size_t length;
    };
    // In C3 A9 the lead gives 3 and the next byte 29h, so 3 * 64 + 41 = 233, U+00E9. An invalid
    // row's length is how far to step: C1 can begin no character and takes 1, while E2 96 before
    // an A takes 2, leaving the A to be decoded.
    const Case cases[] = {
        {"ascii", "A", true, U'A', 1},
        {"two bytes", "\xc3\xa9", true, U'\u00e9', 2},
        {"three bytes", "\xe2\x96\x91", true, U'\u2591', 3},
        {"four bytes", "\xf0\x9f\x98\x80", true, U'\U0001F600', 4},
        {"the first of four bytes", "\xf0\x90\x80\x80", true, U'\U00010000', 4},
        {"a plane past the fourth", "\xf1\x80\x80\x80", true, U'\U00040000', 4},
        {"the last character", "\xf4\x8f\xbf\xbf", true, U'\U0010FFFF', 4},
        {"the last of three bytes", "\xef\xbf\xbf", true, U'\uFFFF', 3},
        {"the last of two bytes", "\xdf\xbf", true, U'\u07FF', 2},
        {"overlong two", "\xc1\xbf", false, 0, 1},
        {"overlong three", "\xe0\x80\xaf", false, 0, 3},
        {"surrogate", "\xed\xa0\x80", false, 0, 3},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false, 0, 4},
        {"lone continuation", "\x80", false, 0, 1},
        {"cut off by ASCII",
         "\xe2\x96"
         "A",
         false, 0, 2},
        {"cut off at the end", "\xe2", false, 0, 1},
    };
    for (const auto& c : cases) {
        const utf8::Decoded decoded = utf8::decode(bytes_of(c.bytes));
        EXPECT_EQ(decoded.valid, c.valid) << c.name;
        EXPECT_EQ(decoded.length, c.length) << c.name;
        if (c.valid) {
            EXPECT_EQ(decoded.character, c.character) << c.name;
            EXPECT_EQ(utf8::encode(decoded.character).view(), c.bytes) << c.name;
        }
    }
}

// A character cut off at the end of its span ends there, even when the byte
// just past the span (another field, the rest of a buffer) would go on
// with it: the decoder never reads beyond what it was given.
TEST(Utf8, ACharacterCutOffAtTheEndOfItsSpanTakesNothingPastIt) {
    struct Case {
        const char* name;
        std::string_view bytes; // the span, then what lies beyond it
        std::size_t span;
        std::size_t left_out; // characters code_page_437_from_utf8 leaves out
        std::string_view code_page_437;
    };
    const Case cases[] = {
        {"a two-byte lead alone", "\xc3\xa9", 1, 1, ""},
        {"a three-byte lead alone", "\xe2\x96\x91", 1, 1, ""},
        {"three bytes less one", "\xe2\x96\x91", 2, 1, ""},
        {"four bytes less one", "\xf0\x9f\x98\x80", 3, 1, ""},
        {"after a whole character", "A\xc3\xa9", 2, 1, "A"},
        {"after a whole two-byte one", "\xc3\xa9\xe2\x96\x91", 4, 1, "\x82"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cut from the longer literal, so the bytes that would complete the character really do
        // lie just past the span.
        const std::span<const std::uint8_t> span = bytes_of(c.bytes).first(c.span);
        std::size_t taken = 0;
        while (taken < span.size()) {
            const utf8::Decoded decoded = utf8::decode(span.subspan(taken));
            // A length of 0 would keep this loop from ever ending.
            ASSERT_GE(decoded.length, 1u);
            ASSERT_LE(taken + decoded.length, span.size()) << "read past the span at " << taken;
            taken += decoded.length;
        }
        std::vector<std::uint8_t> out(8);
        const Conversion converted = code_page_437_from_utf8(span, out);
        EXPECT_EQ(converted.left_out, c.left_out);
        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(out.data()), converted.written),
                  c.code_page_437);
    }
}

TEST(Utf8, EveryCodePage437GlyphMakesTheRoundTrip) {
    for (int byte = 1; byte < 256; ++byte) {
        const char32_t glyph = cp437_to_unicode[static_cast<std::size_t>(byte)];
        const std::string encoded(utf8::encode(glyph).view());
        // One byte of room is enough, since a glyph comes back as one byte. The test also needs
        // the table free of repeats: two bytes with one glyph could not both come back.
        std::vector<std::uint8_t> out(1);
        const Conversion converted = code_page_437_from_utf8(bytes_of(encoded), out);
        ASSERT_EQ(converted.written, 1u) << "byte " << byte;
        EXPECT_EQ(out[0], byte) << "byte " << byte;
    }
}

TEST(CodePage437FromUtf8, GivesTheBytesTypingTheSameCharactersGives) {
    struct Case {
        const char* name;
        std::string_view utf8;
        std::string_view code_page_437;
        std::size_t left_out;
    };
    // C3 before b is left out alone and the b kept, then FF is left out: 2 in all. E2 96 at the
    // end counts as one character, not two. The split literals keep the 5 or b from being read as
    // another hex digit of the escape before it.
    const Case cases[] = {
        {"ascii unchanged", "my pass\t~", "my pass\t~", 0},
        {"accented", "caf\xc3\xa9", "caf\x82", 0},
        {"box and greek", "\xe2\x95\x94\xce\xb1", "\xc9\xe0", 0},
        {"not in code page 437",
         "\xe2\x82\xac"
         "5",
         "5", 1},
        {"malformed",
         "a\xc3"
         "b\xff",
         "ab", 2},
        {"cut off at the end", "x\xe2\x96", "x", 1},
    };
    for (const auto& c : cases) {
        // Room for a byte of output per byte of input is enough: a character takes at least one
        // byte of UTF-8 and gives at most one here.
        std::vector<std::uint8_t> out(c.utf8.size());
        const Conversion converted = code_page_437_from_utf8(bytes_of(c.utf8), out);
        EXPECT_EQ(
            std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(converted.written)),
            std::string(c.code_page_437))
            << c.name;
        EXPECT_EQ(converted.left_out, c.left_out) << c.name;
    }
}

} // namespace
} // namespace pc::kit
