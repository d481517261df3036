// A small string space: texts that find no room end the program with error
// 14, and released room is found again by compaction.
#include "console/internal.hpp"
#include "tests/console/text_test_support.hpp"
#include "tests/support/sim_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace kestra::testing;
using console::Text;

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
    ASSERT_EQ(survivors.size(), 9u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(survivors[static_cast<std::size_t>(i)],
                  i % 2 == 0 ? "" : std::string(40, static_cast<char>('a' + i)));
    }
    EXPECT_EQ(survivors[8], std::string(150, 'L'));
}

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

const NoRoomCase no_room_cases[] = {
    {"concatenate",
     [] {
         Text growing = text_of("x");
         console::at(console::ProgramLocation{41});
         for (;;) {
             growing = console::concatenate(growing, growing);
         }
     }},
    {"copy",
     [] {
         const Text big = text_of(std::string(300, 'b'));
         console::at(console::ProgramLocation{41});
         const Text copy = big;
     }},
    {"read_line",
     [] {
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
         console::pause_seconds(1);
         console::at(console::ProgramLocation{41});
         const Text key = console::poll_key();
     }},
};

TEST(StringSpace, NoRoomForANewTextIsError14) {
    for (const auto& c : no_room_cases) {
        Config config;
        config.command_tail = std::string(126, 't');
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

} // namespace
