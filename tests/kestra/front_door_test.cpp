#include "programs/kestra/front_door.hpp"
#include "programs/kestra/secret_memory.hpp"
#include "tests/support/child_run.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace kestra {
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
    // The arguments after the program's name.
    std::span<char* const> after_name() const {
        return std::span(argv).subspan(1, argv.size() - 2);
    }
};

std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string tail_of(const ArgumentMemory& memory) {
    return as_text(take_command_tail(memory.after_name()).bytes);
}

TEST(CommandTail, JoinsTheArgumentsBySingleBlanksAndWipesThem) {
    ArgumentMemory memory({"kestra", "my", "pass"});
    EXPECT_EQ(tail_of(memory), "my pass");
    EXPECT_EQ(memory.bytes, std::string("kestra\0\0\0\0\0\0\0\0", 15));
}

TEST(CommandTail, KeepsBlanksWithinArgumentsAndIsEmptyWithoutThem) {
    ArgumentMemory spaced({"kestra", " a  b "});
    EXPECT_EQ(tail_of(spaced), " a  b ");
    ArgumentMemory bare({"kestra"});
    EXPECT_EQ(tail_of(bare), "");
}

TEST(CommandTail, IsInTheCharacterSetTheKeyboardTypes) {
    ArgumentMemory memory({"kestra", "caf\xc3\xa9", "\xe2\x94\x80"});
    const CommandTail tail = take_command_tail(memory.after_name());
    EXPECT_EQ(as_text(tail.bytes), "caf\x82 \xc4");
    EXPECT_TRUE(tail.untypeable.empty());
}

// What the keyboard cannot type would weaken the password: "1€" would be
// unlocked by "1", "€€" by any key. Each such character is named once.
TEST(CommandTail, NamesEveryCharacterNoKeyTypes) {
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> untypeable;
    } cases[] = {
        {{"1\xe2\x82\xac"}, {"\xe2\x82\xac"}},
        {{"\xe2\x82\xac\xe2\x82\xac", "\xe2\x82\xac"}, {"\xe2\x82\xac"}},
        {{"a\xf0\x9f\x90\xa6"
          "b",
          "\xe2\x9c\x93"},
         {"\xf0\x9f\x90\xa6", "\xe2\x9c\x93"}},
        // Malformed: a lone continuation byte, a cut-off character, the
        // two bytes of an overlong form of '/', neither of which can start
        // a character.
        {{"x\x80y"}, {"\x80"}},
        {{"\xe2\x82"}, {"\xe2\x82"}},
        {{"\xc0\xaf"}, {"\xc0", "\xaf"}},
    };
    for (const auto& test : cases) {
        std::vector<std::string> arguments{"kestra"};
        arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
        ArgumentMemory memory(arguments);
        EXPECT_EQ(take_command_tail(memory.after_name()).untypeable, test.untypeable)
            << test.arguments[0];
    }
}

TEST(CommandTail, HoldsWhatTheProgramSegmentPrefixHolds) {
    ArgumentMemory memory({"kestra", std::string(200, 'x')});
    EXPECT_EQ(take_command_tail(memory.after_name()).bytes.size(), longest_command_tail);
    EXPECT_EQ(memory.bytes.find('x'), std::string::npos);
}

// Before anything else runs, the arguments move out of the area the kernel
// shows; the front door still finds them, and then wipes the copies.
TEST(CommandLine, IsHiddenBeforeTheFrontDoorTakesIt) {
    ArgumentMemory memory({"kestra", "my", "pass"});
    hide_command_line(static_cast<int>(memory.argv.size()) - 1, memory.argv.data(), nullptr);
    EXPECT_EQ(memory.bytes, std::string("kestra\0\0\0\0\0\0\0\0", 15));
    EXPECT_EQ(memory.argv[0], memory.bytes.data());
    ASSERT_STREQ(memory.argv[1], "my");
    ASSERT_STREQ(memory.argv[2], "pass");
    char* copy = memory.argv[1];
    EXPECT_EQ(tail_of(memory), "my pass");
    EXPECT_EQ(std::string(copy, 8), std::string(8, '\0'));
}

// Arguments too long for the private area stay for the front door to wipe.
TEST(CommandLine, TooLongToMoveIsLeftForTheFrontDoor) {
    ArgumentMemory memory({"kestra", std::string(70 * 1024, 'x')});
    hide_command_line(static_cast<int>(memory.argv.size()) - 1, memory.argv.data(), nullptr);
    EXPECT_EQ(memory.argv[1], memory.bytes.data() + 7);
    tail_of(memory);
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
const char program_constant[4096] = "a constant of the program's own";

// The descriptors open in this process.
std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Whether this process may lock as much memory as it asks for.
bool may_lock_any_amount() {
    rlimit limit{};
    return ::geteuid() == 0 ||
           (::getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY);
}

// Locked, and with nothing left open of the kernel's map it read to find
// where. Where no limit stands in the way, nothing is refused: each region
// it asks for is one the process has.
TEST(SecretMemory, LocksTheProgramsDataAndItsStack) {
    // Nothing locked before, by whatever ran earlier in this process.
    munlockall();
    char on_stack[64] = {};
    program_data[0] = 1;
    const std::size_t open_before = open_descriptors();
    const MemoryLocking locking = lock_secret_regions();
    ASSERT_EQ(locking.locked, MemoryLocked::secrets) << locking.refused;
    EXPECT_TRUE(locked_where(program_data));
    EXPECT_TRUE(locked_where(on_stack));
    // The program's code and constants hold no secret.
    EXPECT_FALSE(locked_where(reinterpret_cast<const void*>(&lock_secret_regions)));
    EXPECT_FALSE(locked_where(program_constant));
    EXPECT_EQ(open_descriptors(), open_before);
    if (may_lock_any_amount()) {
        EXPECT_EQ(locking.refused, "");
    }
    munlockall();
}

// Where the limit allows no locked memory at all and the process may not
// pass it, nothing is locked, each refusal is said, and the program runs
// on. In a child, which gives up root (and so the right to lock) first.
TEST(SecretMemory, SaysWhatTheLimitRefusesAndRunsOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers take every memory lock for done";
#endif
    const testing::ChildEnd end = testing::run_child([] {
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_MEMLOCK, &none) != 0 ||
            (::getuid() == 0 && !testing::become_nobody())) {
            ::_exit(77);
        }
        const MemoryLocking locking = lock_secret_memory();
        const std::string said =
            std::to_string(static_cast<int>(locking.locked)) + " " + locking.refused;
        [[maybe_unused]] const ssize_t wrote = ::write(1, said.data(), said.size());
        ::_exit(0);
    });
    if (end.exited_with(77)) {
        GTEST_SKIP() << "cannot give up the right to lock memory here";
    }
    ASSERT_TRUE(end.exited_with(0)) << end.status;
    const std::string& said = end.said;
    const std::string nothing = std::to_string(static_cast<int>(MemoryLocked::nothing)) + " ";
    EXPECT_TRUE(said.starts_with(nothing + "all memory: ")) << said;
    for (const char* region : {"; the program's data: ", "; the stack: ", "; the heap: "}) {
        EXPECT_NE(said.find(region), std::string::npos) << region << " in " << said;
    }
}

} // namespace
} // namespace kestra
