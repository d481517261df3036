// The longest text, in a string space with room for it and its operands.
#include "tests/console/text_test_support.hpp"
#include "tests/support/sim_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kestra::testing;

// With 16384 bytes in front, the second length decides the case: 16383 more make 32767, which is
// 2^15 - 1, and 16384 more make 32768, one too many.
TEST(TextLength, ResultsOf32767BytesAreTextsAndOf32768Error15) {
    struct Case {
        std::size_t second_length;
        bool made;
    } const cases[] = {{16383, true}, {16384, false}};
    for (const auto& c : cases) {
        SimulatedPc machine;
        // Stays 0 when the error ends the body inside concatenate, so the check after the run
        // tells the two outcomes apart. The byte comparison is reached only when the text was
        // made.
        std::size_t length = 0;
        run_console(machine, [&] {
            const console::Text first = text_of(std::string(16384, 'f'));
            const console::Text second = text_of(std::string(c.second_length, 's'));
            console::at(console::ProgramLocation{15});
            const console::Text joined = console::concatenate(first, second);
            length = joined.length();
            EXPECT_EQ(bytes_of(joined),
                      std::string(16384, 'f') + std::string(c.second_length, 's'));
        });
        EXPECT_EQ(length, c.made ? 32767u : 0u) << c.second_length;
        EXPECT_EQ(row_starting_with(machine.screen(), "Error 15  at pgm-ctr: 15 ") != 0, !c.made)
            << c.second_length;
    }
}

} // namespace
