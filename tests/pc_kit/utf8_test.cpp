#include "pc/kit/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace pc::kit {
namespace {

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
    const Case cases[] = {
        {"ascii", "A", true, U'A', 1},
        {"two bytes", "\xc3\xa9", true, U'\u00e9', 2},
        {"three bytes", "\xe2\x96\x91", true, U'\u2591', 3},
        {"four bytes", "\xf0\x9f\x98\x80", true, U'\U0001F600', 4},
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

TEST(Utf8, EveryCodePage437GlyphMakesTheRoundTrip) {
    for (int byte = 1; byte < 256; ++byte) {
        const char32_t glyph = cp437_to_unicode[static_cast<std::size_t>(byte)];
        const std::string encoded(utf8::encode(glyph).view());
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
