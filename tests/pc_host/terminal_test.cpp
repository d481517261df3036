// The window size the kernel reports, as the host draws on it.
#include "pc/host/terminal.hpp"

#include <gtest/gtest.h>

namespace pc::host {
namespace {

// A size the kernel does not know (a side of 0) is the PC's 25 x 80; no
// side is taken larger than any real terminal's, so that a forged size
// cannot make the picture huge.
TEST(TerminalSize, IsTheKernelsMadeSafeToDrawOn) {
    const struct {
        unsigned rows, columns;
        TerminalSize size;
    } cases[] = {
        {0, 0, {25, 80}},         {0, 132, {25, 80}},          {40, 0, {25, 80}},
        {1, 1, {1, 1}},           {24, 80, {24, 80}},          {500, 1000, {500, 1000}},
        {501, 1001, {500, 1000}}, {65535, 65535, {500, 1000}},
    };
    for (const auto& c : cases) {
        const TerminalSize size = terminal_size_from_kernel(c.rows, c.columns);
        EXPECT_EQ(size, c.size) << c.rows << " x " << c.columns << ": " << size.rows << " x "
                                << size.columns;
    }
}

} // namespace
} // namespace pc::host
