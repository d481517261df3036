/*
 * Each row of a table feeds its mode reports, in order, to a fresh TerminalModes, then compares
 * the exact bytes it returns for entering again, entering and handing back. The reports go in
 * first because the later strings depend on them. No state passes from one row to the next.
 */
#include "pc/host/terminal_modes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pc::host {
namespace {

struct Answers {
    const char* name;
    std::vector<InputDecoder::ModeReport> reports;
    // Written at once on the answers, then before a full repaint, then at
    // the end.
    std::string at_once;
    std::string again;
    std::string at_the_end;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Answers;
// a failure then shows the row's name.
void PrintTo(const Answers& answers, std::ostream* out) {
    *out << answers.name;
}

class TerminalModesCase : public testing::TestWithParam<Answers> {};

TEST_P(TerminalModesCase, PutsBackWhatTheTerminalSaidAndLeavesAloneWhatItDidNot) {
    const Answers& c = GetParam();
    TerminalModes modes;
    std::string at_once;
    for (const auto report : c.reports) {
        at_once += modes.note(report);
    }
    EXPECT_EQ(at_once, c.at_once) << c.name;
    EXPECT_EQ(modes.enter_again(), c.again) << c.name;
    // The first 8 bytes of again are "\x1b[?1047h"; enter() must differ only there, with 1049 for
    // 1047, and share the rest.
    EXPECT_EQ(modes.enter(), "\x1b[?1049h" + c.again.substr(8)) << c.name;
    EXPECT_EQ(modes.hand_back(), c.at_the_end) << c.name;
}

// A report is a mode and its state: 1 set, 2 reset, 0 unknown, 4 permanently reset. So {1007, 2}
// is switched on at once and ends with 1007l, while {1007, 1} writes nothing at once and ends with
// 1007h. Without an answer, 7 and 25 end switched on.
const Answers answer_cases[] = {
    {"no answer", {}, "", "\x1b[?1047h\x1b[?7l", "\x1b[?7h\x1b[?25h"},
    {"xterm as it starts",
     {{7, 1}, {25, 1}, {1007, 2}},
     "\x1b[?1007h",
     "\x1b[?1047h\x1b[?7l\x1b[?1007h",
     "\x1b[?1007l\x1b[?7h\x1b[?25h"},
    {"alternate scroll on before",
     {{7, 1}, {25, 1}, {1007, 1}},
     "",
     "\x1b[?1047h\x1b[?7l\x1b[?1007h",
     "\x1b[?1007h\x1b[?7h\x1b[?25h"},
    {"autowrap and the cursor off before",
     {{7, 2}, {25, 2}, {1007, 0}},
     "",
     "\x1b[?1047h\x1b[?7l",
     "\x1b[?7l\x1b[?25l"},
    {"alternate scroll unknown to the terminal",
     {{1007, 0}},
     "",
     "\x1b[?1047h\x1b[?7l",
     "\x1b[?7h\x1b[?25h"},
    {"alternate scroll reset for good",
     {{1007, 4}},
     "",
     "\x1b[?1047h\x1b[?7l",
     "\x1b[?7h\x1b[?25h"},
    {"only the first answer counts",
     {{7, 2}, {7, 1}, {1007, 2}, {1007, 1}},
     "\x1b[?1007h",
     "\x1b[?1047h\x1b[?7l\x1b[?1007h",
     "\x1b[?1007l\x1b[?7l\x1b[?25h"},
    {"modes it never asked about",
     {{2004, 1}, {1049, 2}},
     "",
     "\x1b[?1047h\x1b[?7l",
     "\x1b[?7h\x1b[?25h"},
};

INSTANTIATE_TEST_SUITE_P(Answers, TerminalModesCase, testing::ValuesIn(answer_cases),
                         [](const testing::TestParamInfo<Answers>& case_info) {
                             // Test names allow only letters, digits and underscores and must be
                             // unique, so "no answer" becomes "no_answer"; rows differing only in
                             // punctuation would clash.
                             std::string name = case_info.param.name;
                             for (char& character : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(character))) {
                                     character = '_';
                                 }
                             }
                             return name;
                         });

} // namespace
} // namespace pc::host
