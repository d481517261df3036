// ARITH.COM in DOSBox: the compiler's real-arithmetic helpers as the 16-bit
// DOS build runs them, once in software and once on DOSBox's co-processor.
//
// The software path must give every line exactly as the host's software
// path does, flags included; the host test holds that path to a real x87,
// so this closes the chain to the 16-bit code. DOSBox's own co-processor
// keeps no exception flags and answers a comparison with a NaN as if
// ordered, so its run is held to the same bits everywhere else.
#include "pc/dos/real_operations.hpp"
#include "tests/dosbox/dosbox.hpp"
#include "tools/arithmetic_cases.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kestra::testing::read_all;
using kestra::testing::run_dosbox;

using arithmetic_cases::Line;
using enum pc::dos::RealOperation;

// One-operand operations leave b at 0, so conversions and two-operand arithmetic go through the
// same call.
std::uint64_t run(pc::dos::RealOperation operation, std::uint64_t a, std::uint64_t b = 0) {
    return pc::dos::software::run(operation, a, b);
}

pc::NumericStatus take_status() {
    return pc::dos::software::take_status();
}

// The order comes from the signalling comparison, the equality from the quiet one, and each bit is
// one relation: 1 less, 2 greater, 4 equal, 8 less or equal, 16 greater or equal, 32 not equal. A
// smaller a gives 1 + 8 + 32 = 41, equal operands give 4 + 8 + 16 = 28. An order that is none of
// the three leaves only 32.
unsigned order_mask(std::uint64_t order_bits, std::uint64_t equality_bits) {
    using pc::dos::Order;
    const auto order = static_cast<Order>(order_bits);
    const auto equality = static_cast<Order>(equality_bits);
    return (order == Order::less ? 1u : 0u) | (order == Order::greater ? 2u : 0u) |
           (equality == Order::equal ? 4u : 0u) |
           (order == Order::less || order == Order::equal ? 8u : 0u) |
           (order == Order::greater || order == Order::equal ? 16u : 0u) |
           (equality != Order::equal ? 32u : 0u);
}

struct Expected {
    std::string text;
    // Nothing is put between lines here, so the line end must already be in the Line for lines_of
    // to split the text again.
    void add(const Line& line) { text.append(line.data(), line.length()); }
};

// Adds four lines for a pair of operands: three for the arithmetic, one for the comparison.
void binary(Expected& out, bool single, std::uint64_t a, std::uint64_t b) {
    const int digits = single ? 8 : 16;
    const char* const tag = single ? "s" : "d";
    const char* const names[] = {"add", "sub", "mul"};
    for (int i = 0; i < 3; ++i) {
        // The result is dropped on purpose: flags still pending from earlier work must not show in
        // this operation's line.
        take_status();
        // This relies on the enumeration starting with add, sub and mul for singles (0 to 2), then
        // for doubles (3 to 5): the double mul is 3 + 2 = 5. Another order there would put results
        // under the wrong tag.
        const auto operation = static_cast<pc::dos::RealOperation>((single ? 0 : 3) + i);
        const std::uint64_t result = run(operation, a, b);
        Line line;
        line.tag(tag).tag(names[i]).value(a, digits).value(b, digits).value(result, digits);
        out.add(line.flags(take_status()));
    }
    const auto order = run(single ? compare_single_signalling : compare_double_signalling, a, b);
    const auto equality = run(single ? compare_single_quiet : compare_double_quiet, a, b);
    Line line;
    line.tag(tag).tag("cmp").value(a, digits).value(b, digits).value(order_mask(order, equality),
                                                                     2);
    // The status is taken once after both comparisons, so the flags printed are those of the two
    // together.
    out.add(line.flags(take_status()));
}

// What ARITH.COM writes, worked out with the host's software path.
std::string expected_output() {
    // Lines are later matched by position, so the nesting and order of these loops must be those
    // of ARITH.COM's output.
    Expected out;
    pc::dos::software::reset();
    for (const std::uint64_t a : arithmetic_cases::doubles) {
        const auto narrowed = run(narrow, a);
        const auto whole = run(truncate_to_int64, a);
        const auto whole32 = run(truncate_to_int32, a);
        // The unsigned result is the low half of the 64-bit one: 4294967295.0, too large for a
        // signed 32-bit integer, still gives ffffffff.
        const auto whole_unsigned = static_cast<std::uint32_t>(run(truncate_to_int64, a));
        Line line;
        line.tag("dcv").value(a, 16).value(narrowed, 8).value(whole, 16).value(whole32, 8);
        // These flags gather all four conversions above, since the status is not taken between
        // them.
        out.add(line.value(whole_unsigned, 8).flags(take_status()));
        line.clear();
        // The same bit pattern now serves as an integer, not as a real.
        const auto back = run(double_from_int64, a);
        out.add(line.tag("i2d").value(a, 16).value(back, 16).flags(take_status()));
        for (const std::uint64_t b : arithmetic_cases::doubles) {
            binary(out, false, a, b);
        }
    }
    for (const std::uint32_t a : arithmetic_cases::singles) {
        const auto wide = run(widen, a);
        // Here too the bits are reread as a whole number: 3f800000, which is 1.0 as a single,
        // counts as 1065353216.
        const auto from_whole = run(single_from_uint32, a);
        const auto double_from_whole = run(double_from_uint32, a);
        Line line;
        line.tag("scv").value(a, 8).value(wide, 16).value(from_whole, 8);
        out.add(line.value(double_from_whole, 16).flags(take_status()));
        for (const std::uint32_t b : arithmetic_cases::singles) {
            binary(out, true, a, b);
        }
    }
    return out.text;
}

// Splits at the line feed only, so a carriage return before it stays in the line and takes part in
// an exact comparison.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool dosbox_available() {
    return std::system("command -v dosbox > /dev/null 2>&1") == 0;
}

// Runs ARITH.COM both ways in one headless DOSBox session.
class DosboxArithmetic : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!dosbox_available()) {
            return;
        }
        // The process id keeps test processes running side by side out of each other's directory.
        s_directory = std::filesystem::temp_directory_path() /
                      ("kestra-dosbox-arith-" + std::to_string(::getpid()));
        std::filesystem::create_directories(s_directory);
        std::filesystem::copy_file(KESTRA_ARITHMETIC_TOOL, s_directory / "ARITH.COM",
                                   std::filesystem::copy_options::overwrite_existing);
        // The unnamed stream is destroyed at the end of the statement, which closes the file
        // before DOSBox reads it.
        std::ofstream(s_directory / "T.BAT", std::ios::binary)
            << "@echo off\r\nARITH C > COP.TXT\r\nARITH S > SOFT.TXT\r\n";
        std::ofstream(s_directory / "DOSBOX.CNF")
            << "[cpu]\ncore=normal\ncycles=max\n[dosbox]\nmachine=svga_s3\n";
        // Only remembered here; SetUp turns a failed run into a failure of each test, with
        // DOSBox's log.
        s_ran = run_dosbox(s_directory) == 0;
    }
    static void TearDownTestSuite() {
        // The path is still empty when DOSBox was missing and nothing was created.
        if (!s_directory.empty()) {
            std::filesystem::remove_all(s_directory);
        }
    }
    void SetUp() override {
        if (!dosbox_available()) {
            FAIL() << "dosbox is not installed: scripts/setup.sh test installs it";
        }
        ASSERT_TRUE(s_ran) << read_all(s_directory / "dosbox.log");
    }

    static std::vector<std::string> output(const char* name) {
        return lines_of(read_all(s_directory / name));
    }

    static inline std::filesystem::path s_directory;
    static inline bool s_ran = false;
};

TEST_F(DosboxArithmetic, SoftwarePathGivesEveryBitAndFlagOfTheHost) {
    const auto expected = lines_of(expected_output());
    const auto actual = output("SOFT.TXT");
    // Must stay fatal: the loop indexes both lists by the length of one.
    ASSERT_EQ(actual.size(), expected.size());
    int mismatches = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Every differing line is counted but only the first ten are printed: 25 differences give
        // ten messages and a final count of 25.
        if (actual[i] != expected[i] && ++mismatches <= 10) {
            ADD_FAILURE() << "line " << i + 1 << ": DOS " << actual[i] << ", host " << expected[i];
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Everything but the flags, which DOSBox's co-processor does not keep, and
// comparisons with a NaN, which it orders.
TEST_F(DosboxArithmetic, CoprocessorPathGivesTheSameResults) {
    const auto software_lines = output("SOFT.TXT");
    const auto coprocessor_lines = output("COP.TXT");
    ASSERT_EQ(coprocessor_lines.size(), software_lines.size());
    const auto without_flags = [](const std::string& line) {
        // The flags are the last field, so cutting at the last blank removes them and anything
        // after them.
        return line.substr(0, line.rfind(' '));
    };
    int compared = 0;
    for (std::size_t i = 0; i < software_lines.size(); ++i) {
        const std::string& line = software_lines[i];
        // The leading blank ties each pattern to the start of a field, so the same digits inside
        // an operand do not match.
        const bool nan_comparison =
            line.find("cmp") != std::string::npos &&
            (line.find(" 7ff8") != std::string::npos || line.find(" 7ff4") != std::string::npos ||
             line.find(" 7fc0") != std::string::npos || line.find(" 7fa0") != std::string::npos);
        if (nan_comparison) {
            continue;
        }
        ++compared;
        EXPECT_EQ(without_flags(coprocessor_lines[i]), without_flags(line)) << "line " << i + 1;
    }
    // Two empty outputs would agree in length and skip the loop; this minimum makes such a run
    // fail.
    EXPECT_GT(compared, 3000);
}

} // namespace
