#include "pc/host/front_door.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace pc::host {
namespace {

// An argument vector laid out as the kernel lays it out: the strings one
// after another, each closed by a NUL.
struct ArgumentMemory {
    std::string bytes;
    std::vector<char*> argv;

    explicit ArgumentMemory(const std::vector<std::string>& arguments) {
        for (const auto& argument : arguments) {
            bytes += argument;
            bytes += '\0';
        }
        std::size_t offset = 0;
        for (const auto& argument : arguments) {
            argv.push_back(bytes.data() + offset);
            offset += argument.size() + 1;
        }
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(argv.size()) - 1; }
};

std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(CommandTail, JoinsTheArgumentsBySingleBlanksAndWipesThem) {
    ArgumentMemory memory({"kestra", "my", "pass"});
    EXPECT_EQ(as_text(take_command_tail(memory.argc(), memory.argv.data())), "my pass");
    EXPECT_EQ(memory.bytes, std::string("kestra\0\0\0\0\0\0\0\0", 15));
}

TEST(CommandTail, KeepsBlanksWithinArgumentsAndIsEmptyWithoutThem) {
    ArgumentMemory spaced({"kestra", " a  b "});
    EXPECT_EQ(as_text(take_command_tail(spaced.argc(), spaced.argv.data())), " a  b ");
    ArgumentMemory bare({"kestra"});
    EXPECT_EQ(as_text(take_command_tail(bare.argc(), bare.argv.data())), "");
}

TEST(CommandTail, IsInTheCharacterSetTheKeyboardTypes) {
    ArgumentMemory memory({"kestra", "caf\xc3\xa9", "\xe2\x82\xac"});
    EXPECT_EQ(as_text(take_command_tail(memory.argc(), memory.argv.data())), "caf\x82 ");
}

TEST(CommandTail, HoldsWhatTheProgramSegmentPrefixHolds) {
    ArgumentMemory memory({"kestra", std::string(200, 'x')});
    EXPECT_EQ(take_command_tail(memory.argc(), memory.argv.data()).size(), longest_command_tail);
    EXPECT_EQ(memory.bytes.find('x'), std::string::npos);
}

} // namespace
} // namespace pc::host
