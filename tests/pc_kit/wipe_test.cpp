#include "pc/kit/wipe.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>

namespace pc::kit {
namespace {

// Every byte asked for is cleared, one byte (a one-key password) as much as
// many, and not one byte beyond them.
TEST(Wipe, ClearsExactlyTheBytesAskedFor) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{15}}) {
        std::array<unsigned char, 17> bytes{};
        bytes.fill(0xA5);
        wipe(bytes.data() + 1, size);
        EXPECT_EQ(bytes[0], 0xA5) << size;
        for (std::size_t i = 1; i <= size; ++i) {
            EXPECT_EQ(bytes[i], 0) << size << " bytes, byte " << i;
        }
        for (std::size_t i = size + 1; i < bytes.size(); ++i) {
            EXPECT_EQ(bytes[i], 0xA5) << size << " bytes, byte " << i;
        }
    }
}

} // namespace
} // namespace pc::kit
