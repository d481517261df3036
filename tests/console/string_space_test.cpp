// A small string space: texts that find no room end the program with error
// 14, and released room is found again by compaction.
#include "console/internal.hpp"
#include "tests/console/text_test_support.hpp"
#include "tests/support/sim_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

using namespace kestra::testing;
using console::Text;

// Eight texts of 40 bytes take 8 × 56 = 448 bytes of the 512-byte space and leave 64 above them.
// Releasing every other one frees 224 more, but in separate holes of 56, so the 150-byte text fits
// only once the live blocks have been moved together.
TEST(StringSpace, CompactionFindsReleasedRoomAndKeepsEveryText) {
    SimulatedPc machine;
    std::vector<std::string> survivors;
    run_console(machine, [&] {
        std::vector<Text> texts;
        texts.reserve(8);
        for (int i = 0; i < 8; ++i) {
            texts.push_back(text_of(std::string(40, static_cast<char>('a' + i))));
        }
        for (int i = 0; i < 8; i += 2) {
            texts[static_cast<std::size_t>(i)] = Text();
        }
        const Text large = text_of(std::string(150, 'L'));
        for (const auto& text : texts) {
            survivors.push_back(bytes_of(text));
        }
        survivors.push_back(bytes_of(large));
    });
    // An error 14 would end the body before the first push_back and leave the list empty, so the
    // count is checked before anything is indexed.
    ASSERT_EQ(survivors.size(), 9u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(survivors[static_cast<std::size_t>(i)],
                  i % 2 == 0 ? "" : std::string(40, static_cast<char>('a' + i)));
    }
    EXPECT_EQ(survivors[8], std::string(150, 'L'));
}

bool string_space_is_zero() {
    const auto space = console::detail::string_space_contents();
    return std::all_of(space.begin(), space.end(), [](std::uint8_t byte) { return byte == 0; });
}

// The lock program's first step, with texts already made (as after a
// restart): each becomes empty, nothing of them stays, and the space works
// as new: texts made afterwards survive the compactions that follow.
TEST(StringSpace, StartProgramEmptiesEveryTextAndLeavesTheSpaceAsNew) {
    SimulatedPc machine;
    std::vector<std::size_t> lengths_after_start;
    bool zero_after_start = false;
    std::vector<std::string> kept;
    run_console(machine, [&] {
        std::vector<Text> before;
        before.reserve(6);
        for (int i = 0; i < 6; ++i) {
            before.push_back(text_of(std::string(30 + i, static_cast<char>('A' + i))));
        }
        // A released block among the live ones.
        before[2] = Text();
        console::start_program();
        for (const auto& text : before) {
            lengths_after_start.push_back(text.length());
        }
        zero_after_start = string_space_is_zero();

        std::vector<Text> after;
        after.reserve(4);
        for (int i = 0; i < 4; ++i) {
            after.push_back(text_of(std::string(40, static_cast<char>('a' + i))));
        }
        // The four blocks of 56 leave 512 - 224 = 288 bytes at the top, too few for 300; with this
        // one released, compaction brings the room to 344.
        after[1] = Text();
        // Too big for the room above the last text: the space is compacted.
        const Text large = text_of(std::string(300, 'L'));
        for (const auto& text : after) {
            kept.push_back(bytes_of(text));
        }
        kept.push_back(bytes_of(large));
    });
    EXPECT_EQ(lengths_after_start, std::vector<std::size_t>(6, 0));
    EXPECT_TRUE(zero_after_start);
    const std::vector<std::string> expected{std::string(40, 'a'), "", std::string(40, 'c'),
                                            std::string(40, 'd'), std::string(300, 'L')};
    EXPECT_EQ(kept, expected);
}

// Counts the offsets at which the bytes occur, overlapping ones included. Adding the needle's
// length to i, instead of subtracting it from the size, keeps the unsigned arithmetic from
// wrapping when the needle is longer than the space.
int copies_in_string_space(const std::string& needle) {
    const auto space = console::detail::string_space_contents();
    int copies = 0;
    for (std::size_t i = 0; i + needle.size() <= space.size(); ++i) {
        if (std::equal(needle.begin(), needle.end(),
                       space.begin() + static_cast<std::ptrdiff_t>(i))) {
            ++copies;
        }
    }
    return copies;
}

TEST(StringSpace, NothingOfAReleasedOrMovedTextStays) {
    const std::string secret = "s3cr3t-pa55";
    SimulatedPc machine;
    int copies_while_live = 0;
    int copies_after_release = 0;
    run_console(machine, [&] {
        // With 200 and 11 bytes of text below it, the room at the top is 512 - 211 = 301 bytes
        // less what the blocks add, so the 300-byte text forces the move.
        Text filler = text_of(std::string(200, 'f'));
        Text password = text_of(secret);
        filler = Text();
        // Too big for the room above the password: the space is compacted
        // and the password slides down over the filler's old block.
        const Text big = text_of(std::string(300, 'b'));
        copies_while_live = copies_in_string_space(secret);
        password = Text();
        copies_after_release = copies_in_string_space(secret);
    });
    EXPECT_EQ(copies_while_live, 1);
    EXPECT_EQ(copies_after_release, 0);
}

struct NoRoomCase {
    const char* name;
    void (*body)();
};

// Each body marks location 41 shortly before the step that must run out of room. An earlier
// failure, while a filler is being made, would report another location and the case would not
// pass.
const NoRoomCase no_room_cases[] = {
    {"concatenate",
     [] {
         Text growing = text_of("x");
         console::at(console::ProgramLocation{41});
         // The length doubles from 1, and the error is the only way out of the loop: at the
         // latest, a 256-byte text cannot be joined to 512 bytes in a space of 512. That is far
         // below the length at which error 15 takes over.
         for (;;) {
             growing = console::concatenate(growing, growing);
         }
     }},
    {"copy",
     [] {
         // The copy needs a block of its own, and 300 + 300 bytes exceed 512.
         const Text big = text_of(std::string(300, 'b'));
         console::at(console::ProgramLocation{41});
         const Text copy = big;
     }},
    {"read_line",
     [] {
         // Two lines of 255 bytes are 510 of the 512, and what their blocks add takes them past
         // it.
         const Text first = console::read_line("1 "_text, console::Echo::masked);
         console::at(console::ProgramLocation{41});
         const Text second = console::read_line("2 "_text, console::Echo::masked);
     }},
    {"command_tail",
     [] {
         const Text filler = text_of(std::string(400, 'f'));
         console::at(console::ProgramLocation{41});
         const Text tail = console::command_tail();
     }},
    {"poll_key",
     [] {
         const Text filler = text_of(std::string(488, 'f'));
         // Typing starts at 0.5 s, so after this pause a key is waiting to be made into a text.
         console::pause_seconds(1);
         console::at(console::ProgramLocation{41});
         const Text key = console::poll_key();
     }},
};

TEST(StringSpace, NoRoomForANewTextIsError14) {
    for (const auto& c : no_room_cases) {
        Config config;
        config.command_tail = std::string(126, 't');
        // The first line takes about 255 × 0.01 = 2.55 s from 0.5 s on, so it is complete before
        // the second starts at 4 s.
        type_keys(config, 0.5, std::string(255, 'k') + "<Enter>", 0.01);
        type_keys(config, 4, std::string(255, 'm') + "<Enter>", 0.01);
        SimulatedPc machine(config);
        const RunResult result = run_console(machine, c.body);
        EXPECT_EQ(result.exit_code, 0) << c.name;
        EXPECT_NE(row_starting_with(machine.screen(), "Error 14  at pgm-ctr: 41 "), 0)
            << c.name << "\n"
            << machine.screen().row_text(0) << "\n"
            << machine.screen().row_text(1);
    }
}

// A DOS with less memory than the program asks for: the start runs in what
// there is beyond the code, data and stack, with that little room for texts.
TEST(StringSpace, LessMemoryThanAskedForLeavesLessRoom) {
    constexpr std::uint32_t beside = console::detail::memory_beside_string_space_bytes;
    // Nine blocks take 504 of 512 bytes, and a tenth would need 560. With 111 bytes, one short of
    // two blocks, a single text fits. One byte below the fixed part, the program is not started at
    // all.
    struct Case {
        const char* name;
        std::optional<std::uint32_t> memory_bytes;
        int texts; // of 40 bytes, each in a block of 56
        bool ran;
    } const cases[] = {
        {"all it asks for", std::nullopt, 9, true},
        {"exactly the string space", beside + 512, 9, true},
        {"room for one", beside + 111, 1, true},
        {"no room at all", beside, 0, true},
        {"not even the program", beside - 1, 0, false},
    };
    for (const auto& c : cases) {
        Config config;
        config.memory_bytes = c.memory_bytes;
        SimulatedPc machine(config);
        // Both variables live outside the body because the error ends it midway: made then holds
        // the number of texts that fitted, and ran tells a start without room from no start.
        int made = 0;
        bool ran = false;
        const RunResult result = run_console(machine, [&] {
            ran = true;
            std::vector<Text> texts;
            texts.reserve(20);
            console::at(console::ProgramLocation{41});
            for (int i = 0; i < 20; ++i) {
                texts.push_back(text_of(std::string(40, 'x')));
                ++made;
            }
        });
        EXPECT_EQ(result.exit_code, 0) << c.name;
        EXPECT_EQ(ran, c.ran) << c.name;
        EXPECT_EQ(made, c.texts) << c.name;
        const Screen screen = machine.screen();
        if (c.ran) {
            EXPECT_NE(row_starting_with(screen, "Error 14  at pgm-ctr: 41 "), 0) << c.name;
        } else {
            EXPECT_TRUE(row(screen, 1).starts_with("Program too big to fit in memory")) << c.name;
        }
    }
}

} // namespace
