/*
 * Fills, drains and refills a first-in, first-out key buffer, comparing the keys that come out,
 * then searches the object's own bytes for a key already taken.
 */
#include "pc/kit/type_ahead.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace pc::kit {
namespace {

Keystroke key(char character) {
    return Keystroke{static_cast<std::uint8_t>(character), 0x1E};
}

std::string take_all(TypeAhead& keys) {
    std::string taken;
    while (!keys.empty()) {
        taken += static_cast<char>(keys.take().character);
    }
    return taken;
}

// Room for 15, the 16th lost; the oldest first, across the ring's end.
TEST(TypeAhead, HoldsFifteenOldestFirstAcrossTheRingsEnd) {
    TypeAhead keys;
    for (char c = 'a'; c < 'a' + 15; ++c) {
        EXPECT_TRUE(keys.push(key(c)));
    }
    EXPECT_TRUE(keys.full());
    EXPECT_FALSE(keys.push(key('!')));
    EXPECT_EQ(keys.size(), 15u);
    for (char c = 'a'; c < 'a' + 10; ++c) {
        EXPECT_EQ(keys.take(), key(c));
    }
    // Ten of the fifteen are out, leaving k to o; ten more bring it to 5 + 10 = 15, so the next
    // push is refused again.
    for (char c = 'A'; c < 'A' + 10; ++c) {
        EXPECT_TRUE(keys.push(key(c)));
    }
    EXPECT_FALSE(keys.push(key('!')));
    EXPECT_EQ(take_all(keys), "klmnoABCDEFGHIJ");
    EXPECT_EQ(keys.size(), 0u);
}

// A taken key leaves no copy in the buffer.
TEST(TypeAhead, WipesEachKeyItGivesOut) {
    const auto holds_key = [](const unsigned char* bytes, std::size_t size) {
        for (std::size_t i = 0; i + 1 < size; ++i) {
            if (bytes[i] == 'Z' && bytes[i + 1] == 0x1E) {
                return true;
            }
        }
        return false;
    };
    TypeAhead keys;
    ASSERT_TRUE(keys.push(key('Z')));
    const auto* bytes = reinterpret_cast<const unsigned char*>(&keys);
    // Shows that the search finds the key while it is held; without this, the last check would
    // pass for a layout in which the two bytes never stand side by side.
    ASSERT_TRUE(holds_key(bytes, sizeof keys));
    EXPECT_EQ(keys.take(), key('Z'));
    EXPECT_FALSE(holds_key(bytes, sizeof keys));
}

} // namespace
} // namespace pc::kit
