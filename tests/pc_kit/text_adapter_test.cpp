#include "pc/kit/numeric_status_bits.hpp"
#include "pc/kit/platform_handlers.hpp"
#include "pc/kit/text_adapter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace pc::kit {
namespace {

// Each text mode's page: 40 columns and 2048-byte pages in modes 0 and 1,
// 80 and 4096 in the others, mode 7 alone in the monochrome segment; the
// last of the eight pages ends inside the segment.
TEST(TextAdapter, PlacesEachModesPagesInItsSegment) {
    const struct {
        std::uint8_t mode;
        std::uint8_t page;
        std::uint8_t columns;
        DisplaySegment segment;
        std::size_t start;
    } cases[] = {
        {0, 0, 40, DisplaySegment::colour, 0},     {1, 7, 40, DisplaySegment::colour, 7 * 2048},
        {2, 1, 80, DisplaySegment::colour, 4096},  {3, 7, 80, DisplaySegment::colour, 7 * 4096},
        {7, 0, 80, DisplaySegment::monochrome, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " page " + std::to_string(c.page));
        const TextPage page = text_page(c.mode, c.page);
        EXPECT_EQ(page.columns, c.columns);
        EXPECT_EQ(page.segment, c.segment);
        EXPECT_EQ(page.start, c.start);
        EXPECT_EQ(page.bytes, std::size_t{25} * c.columns * 2);
        EXPECT_LE(page.start + page.bytes, display_segment_bytes);
    }
}

// Blanks in attribute 07h, cell by cell; a byte left over is no cell.
TEST(TextAdapter, AModeSetLeavesBlanksInAttribute07) {
    std::vector<std::uint8_t> memory(6, 0xAA);
    blank_text_memory(memory);
    EXPECT_EQ(memory, (std::vector<std::uint8_t>{' ', 0x07, ' ', 0x07, ' ', 0x07}));
    std::vector<std::uint8_t> odd(7, 0xAA);
    blank_text_memory(odd);
    EXPECT_EQ(odd, (std::vector<std::uint8_t>{' ', 0x07, ' ', 0x07, ' ', 0x07, 0xAA}));
}

// A place for each of the eight pages, a page number taken round them, one
// shape for all; bit 5 of the start line hides the cursor.
TEST(TextAdapter, TheCursorRecordKeepsAPlaceForEachPage) {
    CursorRecord record;
    EXPECT_TRUE(record.visible());
    record.set_position(2, {4, 5});
    record.set_position(10, {6, 7}); // page 2 again
    record.set_position(7, {1, 2});
    EXPECT_EQ(record.position(2), (CursorPosition{6, 7}));
    EXPECT_EQ(record.position(7), (CursorPosition{1, 2}));
    EXPECT_EQ(record.position(0), (CursorPosition{0, 0}));
    EXPECT_EQ(record.read(7).position, (CursorPosition{1, 2}));
    record.set_shape({0x26, 7});
    EXPECT_FALSE(record.visible());
    EXPECT_EQ(record.read(0).shape, (CursorShape{0x26, 7}));
    record.home_all();
    EXPECT_EQ(record.position(2), (CursorPosition{0, 0}));
    EXPECT_EQ(record.position(7), (CursorPosition{0, 0}));
    EXPECT_EQ(record.shape(), (CursorShape{0x26, 7}));
}

// Out of a retrace, then in: a wait for one ends after two reads.
TEST(TextAdapter, TheRetraceBitAlternatesFromOutOfOne) {
    AlternatingRetrace retrace;
    const std::array<bool, 4> reads{retrace.read(), retrace.read(), retrace.read(), retrace.read()};
    EXPECT_EQ(reads, (std::array<bool, 4>{false, true, false, true}));
}

TEST(NumericStatusBits, ReadsEachFlagFromItsOwnBit) {
    const struct {
        unsigned bits;
        bool invalid, divide_by_zero, overflow;
    } cases[] = {
        {0x00, false, false, false}, {0x01, true, false, false},  {0x04, false, true, false},
        {0x08, false, false, true},  {0x02, false, false, false}, {0x10, false, false, false},
        {0x0D, true, true, true},
    };
    for (const auto& c : cases) {
        const NumericStatus status = numeric_status_from_bits(c.bits);
        EXPECT_EQ(status.invalid, c.invalid) << c.bits;
        EXPECT_EQ(status.divide_by_zero, c.divide_by_zero) << c.bits;
        EXPECT_EQ(status.overflow, c.overflow) << c.bits;
    }
}

TEST(PlatformHandlers, TheTimerAndKeyboardAreServedAndTheRestTrap) {
    EXPECT_EQ(platform_handler(Vector::timer), PlatformHandler::timer);
    EXPECT_EQ(platform_handler(Vector::keyboard), PlatformHandler::keyboard);
    for (const Vector trap : {Vector::divide_error, Vector::overflow, Vector::critical_error}) {
        EXPECT_EQ(platform_handler(trap), PlatformHandler::trap);
    }
}

} // namespace
} // namespace pc::kit
