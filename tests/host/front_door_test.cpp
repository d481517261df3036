#include "pc/host/front_door.hpp"
#include "pc/host/secret_memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>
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

// Before anything else runs, the arguments move out of the area the kernel
// shows; the front door still finds them, and then wipes the copies.
TEST(CommandLine, IsHiddenBeforeTheFrontDoorTakesIt) {
    ArgumentMemory memory({"kestra", "my", "pass"});
    hide_command_line(memory.argc(), memory.argv.data(), nullptr);
    EXPECT_EQ(memory.bytes, std::string("kestra\0\0\0\0\0\0\0\0", 15));
    EXPECT_EQ(memory.argv[0], memory.bytes.data());
    ASSERT_STREQ(memory.argv[1], "my");
    ASSERT_STREQ(memory.argv[2], "pass");
    char* copy = memory.argv[1];
    EXPECT_EQ(as_text(take_command_tail(memory.argc(), memory.argv.data())), "my pass");
    EXPECT_EQ(std::string(copy, 8), std::string(8, '\0'));
}

// Arguments too long for the private area stay for the front door to wipe.
TEST(CommandLine, TooLongToMoveIsLeftForTheFrontDoor) {
    ArgumentMemory memory({"kestra", std::string(70 * 1024, 'x')});
    hide_command_line(memory.argc(), memory.argv.data(), nullptr);
    EXPECT_EQ(memory.argv[1], memory.bytes.data() + 7);
    take_command_tail(memory.argc(), memory.argv.data());
    EXPECT_EQ(memory.bytes.find('x'), std::string::npos);
}

// Where the secrets live (the program's data, the stack) is locked, each
// page as it is used.
bool locked_where(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long start = 0;
        unsigned long end = 0;
        char dash = 0;
        std::istringstream fields(line);
        if (fields >> std::hex >> start >> dash >> end && dash == '-') {
            inside = wanted >= start && wanted < end;
        } else if (inside && line.starts_with("VmFlags:")) {
            return line.find(" lo ") != std::string::npos;
        }
    }
    return false;
}

constinit char program_data[4096];

TEST(SecretMemory, LocksTheProgramsDataAndItsStack) {
    char on_stack[64] = {};
    program_data[0] = 1;
    const MemoryLocking locking = lock_secret_regions();
    ASSERT_EQ(locking.locked, MemoryLocked::secrets) << locking.refused;
    EXPECT_TRUE(locked_where(program_data));
    EXPECT_TRUE(locked_where(on_stack));
    munlockall();
}

} // namespace
} // namespace pc::host
