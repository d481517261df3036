// Line input, the command tail and the text operations.
#include "tests/console/text_test_support.hpp"
#include "tests/support/sim_fixture.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace kestra::testing;
using console::Echo;
using console::Text;

// One line read at row 8 with keys typed from `keys_from` seconds, the
// screen captured once the line is complete and, optionally, mid-line.
struct TypedLine {
    std::string value;
    // Taken inside the program, straight after read_line returns.
    Screen after;
    // Empty unless a capture time was given.
    std::optional<Screen> during;
};

// Runs a whole simulated PC for one call of read_line. The default prompt is 21 characters with
// its final blank, and the cell counts in the tests below build on that. Where the keys lack
// <Enter>, the tests look only at `during`.
TypedLine type_line(std::string_view keys, Echo echo = Echo::plain, double keys_from = 1,
                    std::optional<double> capture_during = std::nullopt,
                    console::TextView prompt = console::TextView("Enter password     : ", 21)) {
    Config config;
    // Keys and their times are part of the configuration, so they must be in place before the
    // machine is built from it.
    type_keys(config, keys_from, keys);
    SimulatedPc machine(config);
    if (capture_during) {
        // Asked for before the program starts, because the moment lies in the middle of read_line,
        // where the test's own code has no control.
        machine.capture_at(at_seconds(*capture_during));
    }
    TypedLine typed;
    run_console(machine, [&] {
        console::move_cursor(8, 1, console::CursorShown::no);
        typed.value = bytes_of(console::read_line(prompt, echo));
        typed.after = machine.screen();
    });
    if (capture_during) {
        // One capture was asked for, so it is the first.
        typed.during = machine.captures().at(0);
    }
    return typed;
}

// At 77 characters it fits a row of 80, so the next prompt starts on the row directly below.
constexpr const char* refused_line =
    "Commas only inside quotes, nothing after the closing quote...please re-enter!";

// A line that is its own first field gives that field; a line with more
// after it is refused with a line saying why, and the prompt comes again
// on the row below, where "ok" is typed next.
TEST(ReadLine, TakesALineThatIsItsOwnFirstFieldAndRefusesOneWithMore) {
    // The table pins down the rules. Leading blanks go and trailing ones stay. A quote counts only
    // as the first character after the blanks; elsewhere it is ordinary text. A quoted field may
    // hold commas and may lack its closing quote. A comma outside quotes is refused, and so is
    // anything after a closing quote, even a single blank.
    struct Case {
        const char* keys;
        const char* value; // nullptr: refused
    } const cases[] = {
        {"<Enter>", ""},
        {"     <Enter>", ""},
        {"abc<Enter>", "abc"},
        {"  abc<Enter>", "abc"},
        {"  word <Enter>", "word "},
        {"a b  c<Enter>", "a b  c"},
        {"Secret<Enter>", "Secret"},
        {"ab\"cd<Enter>", "ab\"cd"},
        {"\"my pass\"<Enter>", "my pass"},
        {"  \"a,b\"<Enter>", "a,b"},
        {"  \"quoted  <Enter>", "quoted  "},
        {"\"\"<Enter>", ""},
        {"ab,cdefgh<Enter>", nullptr},
        {"abc,<Enter>", nullptr},
        {" ,abc<Enter>", nullptr},
        {",<Enter>", nullptr},
        {"ab\"cd,e<Enter>", nullptr},
        {"\"q\"uvwxyz<Enter>", nullptr},
        {"\"a,b\" tail<Enter>", nullptr},
        {"\"ab\" <Enter>", nullptr},
        {"\"\"rest<Enter>", nullptr},
        {"\"a\"\"<Enter>", nullptr},
    };
    for (const auto& c : cases) {
        // Every case is followed by a second line. A refused case needs it to complete at all; an
        // accepted one returns before reading it.
        const std::string keys = c.keys + std::string("ok<Enter>");
        const TypedLine typed = type_line(keys, Echo::masked, 0.5);
        if (c.value != nullptr) {
            EXPECT_EQ(typed.value, c.value) << c.keys;
            // An empty row below shows that neither the refusal nor a second prompt was written.
            EXPECT_EQ(row(typed.after, 9), "") << c.keys;
            continue;
        }
        EXPECT_EQ(typed.value, "ok") << c.keys;
        // Cuts the 7 characters of "<Enter>" and leaves what was typed. This works because no
        // refused case names another special key.
        const std::string typed_line = std::string(c.keys).substr(0, std::strlen(c.keys) - 7);
        EXPECT_EQ(row(typed.after, 8),
                  "Enter password     : " + std::string(typed_line.size(), '*'))
            << c.keys;
        // The explanation appears in clear even under masked echo, while the refused line above it
        // stays asterisks.
        EXPECT_EQ(row(typed.after, 9), refused_line) << c.keys;
        EXPECT_EQ(row(typed.after, 10), "Enter password     : **") << c.keys;
        // The cursor's row counts from 0 and row() from 1, so this is the row of the second
        // prompt.
        EXPECT_EQ(typed.after.cursor.row, 9) << c.keys;
    }
}

// Each refusal asks again, as often as it takes; the line typed at the
// prompt that is taken is the one stored.
TEST(ReadLine, AsksAgainAfterEveryRefusal) {
    // Three lines in one go: the first fails on its bare comma, the second on the letter after its
    // closing quote, and the third passes because its comma is quoted. Each refusal uses two rows,
    // hence prompts on 8, 10 and 12.
    const TypedLine typed = type_line("a,b<Enter>\"c\"d<Enter>\"e,f\"<Enter>", Echo::plain, 0.5);
    EXPECT_EQ(typed.value, "e,f");
    EXPECT_EQ(row(typed.after, 8), "Enter password     : a,b");
    EXPECT_EQ(row(typed.after, 9), refused_line);
    EXPECT_EQ(row(typed.after, 10), "Enter password     : \"c\"d");
    EXPECT_EQ(row(typed.after, 11), refused_line);
    EXPECT_EQ(row(typed.after, 12), "Enter password     : \"e,f\"");
    EXPECT_EQ(row(typed.after, 13), "");
}

TEST(ReadLine, EditingKeys) {
    // Left erases just as backspace does: "abc", Left and "d" give "abd", not an insertion. In the
    // last case the value "ab" shows that none of the keys in between adds a character, erases one
    // or ends the line.
    struct Case {
        const char* name;
        const char* keys;
        const char* value;
    } const cases[] = {
        {"backspace", "abc<BS>d<Enter>", "abd"},
        {"ctrl-h", "abc<Ctrl-H><Ctrl-H>x<Enter>", "ax"},
        {"left arrow", "abc<Left>d<Enter>", "abd"},
        {"escape empties the line", "abc<Esc>xy<Enter>", "xy"},
        {"ctrl-[ is escape", "abc<1B:1A>z<Enter>", "z"},
        {"ctrl-m is enter", "ab<Ctrl-M>", "ab"},
        {"erasing an empty line", "<BS><Left><Esc>ok<Enter>", "ok"},
        {"ignored keys",
         "a<Tab><Del><Home><End><Up><Down><Right><PgUp><PgDn><Ins><F1><F12>"
         "<Ctrl-C><NUL><Ctrl-Z><7F:0E><80:00><E1:00>b<Enter>",
         "ab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(type_line(c.keys).value, c.value) << c.name;
    }
}

TEST(ReadLine, ErasingOnAnEmptyLineLeavesThePromptWhole) {
    const TypedLine typed = type_line("<BS><Left><Esc><BS><Enter>");
    EXPECT_EQ(row(typed.after, 8), "Enter password     :");
    // row_text counts rows from 0 and keeps trailing blanks, so all 21 cells of the prompt can be
    // compared, its last blank included.
    EXPECT_EQ(typed.after.row_text(7).substr(0, 21), "Enter password     : ");
}

TEST(ReadLine, IgnoredKeysChangeNothingOnTheScreen) {
    const TypedLine plain = type_line("ab<Enter>", Echo::plain, 1, 1.15);
    const TypedLine ignored = type_line(
        "ab<Tab><Del><Home><Up><Right><F5><Ctrl-C><NUL><FE:00><Enter>", Echo::plain, 1, 1.15);
    // Compares the whole screen and not just the typed row, so a stray character anywhere would
    // show.
    EXPECT_EQ(ignored.after.cells, plain.after.cells);
    EXPECT_EQ(ignored.after.cursor.row, plain.after.cursor.row);
}

TEST(ReadLine, EscapeErasesBackToThePromptAndTypingGoesOnFromTheStart) {
    const TypedLine typed = type_line("abcdef<Esc>xy", Echo::plain, 1, 2.0);
    ASSERT_TRUE(typed.during);
    // Six characters were erased and two typed; had Escape only moved the cursor, "cdef" would
    // still follow.
    EXPECT_EQ(row(*typed.during, 8), "Enter password     : xy");
    // Counted from 0: 21 prompt cells and two typed characters.
    EXPECT_EQ(typed.during->cursor.column, 23);
}

TEST(ReadLine, MaskedEchoShowsOnlyAsterisks) {
    const TypedLine typed = type_line("hunter2<BS>3", Echo::masked, 1, 2.0);
    ASSERT_TRUE(typed.during);
    // Seven characters, one erased and one typed again, leave seven asterisks.
    EXPECT_EQ(row(*typed.during, 8), "Enter password     : *******");
    // Looks through all 25 rows, in case the text is echoed somewhere other than at the prompt.
    for (int r = 1; r <= 25; ++r) {
        EXPECT_EQ(typed.during->row_text(r - 1).find("hunter"), std::string::npos);
    }
}

TEST(ReadLine, TheCursorIsShownWhileTypingAndHiddenAfter) {
    const TypedLine typed = type_line("abc<Enter>", Echo::plain, 1, 1.25);
    ASSERT_TRUE(typed.during);
    EXPECT_TRUE(typed.during->cursor.visible);
    EXPECT_EQ(typed.during->cursor.row, 7);
    // Three cells past the prompt: the capture falls after the third letter, with the line still
    // open.
    EXPECT_EQ(typed.during->cursor.column, 21 + 3);
    EXPECT_FALSE(typed.after.cursor.visible);
    // Hidden once the line ends, the hardware cursor stays on the line's
    // row: the move to the row below is the console's own, and the hardware
    // cursor follows it only when shown (the next test).
    EXPECT_EQ(typed.after.cursor.row, 7);
}

TEST(ReadLine, AfterTheLineTheCursorIsAsCursorVisibleSays) {
    Config config;
    type_keys(config, 1, "ok<Enter>");
    SimulatedPc machine(config);
    run_console(machine, [&] {
        // Differs from type_line in that the cursor is shown before the line is read. It then has
        // to be visible afterwards too, at the start of the row below: row 3 counted from 1 is
        // index 2, and the next one is index 3.
        console::move_cursor(3, 1, console::CursorShown::yes);
        console::read_line("> "_text, Echo::plain);
        EXPECT_TRUE(machine.hardware_cursor().visible);
        EXPECT_EQ(machine.hardware_cursor().row, 3);
        EXPECT_EQ(machine.hardware_cursor().column, 0);
    });
}

TEST(ReadLine, KeysTypedBeforeThePromptAreTheLinesFirstKeys) {
    Config config;
    type_keys(config, 0.1, "early<Enter>");
    SimulatedPc machine(config);
    std::string value;
    run_console(machine, [&] {
        // The keys come at 0.1 s, while the program is still pausing, so they must wait until
        // read_line asks for them.
        console::pause_seconds(3);
        value = bytes_of(console::read_line("? "_text, Echo::plain));
    });
    EXPECT_EQ(value, "early");
    EXPECT_EQ(row(machine.screen(), 1), "? early");
}

TEST(ReadLine, AtMost255CharactersAndBackspaceMakesRoomForOneMore) {
    const std::string full(255, 'k');
    // The two keys past the limit are dropped, yet <Enter> still ends the line.
    const TypedLine refused = type_line(full + "zz<Enter>", Echo::plain, 0.5);
    EXPECT_EQ(refused.value, full);
    const TypedLine replaced = type_line(full + "z<BS>y<Enter>", Echo::plain, 0.5);
    // The "z" was not stored, so the backspace removes the last "k" and "y" takes its place: 254 +
    // 1 = 255 characters.
    EXPECT_EQ(replaced.value, std::string(254, 'k') + "y");
    // The refused keys showed nothing: 21 + 255 cells of prompt and echo.
    const int end = 21 + 255;
    // With end at 276, 276 / 80 = 3 rows down and 276 % 80 = 36: the "y" is in cell 35 and the
    // cell after it is blank. A refused key that was echoed would have shifted both.
    EXPECT_EQ(replaced.after.row_text(7 + end / 80)[end % 80 - 1], 'y');
    EXPECT_EQ(replaced.after.row_text(7 + end / 80)[end % 80], ' ');
}

TEST(ReadLine, AnEraseAtColumnOneReachesTheLastColumnOfTheRowAbove) {
    // 21 prompt cells and 59 characters fill row 8; the 60th starts row 9.
    const std::string line(60, 'w');
    // The first backspace clears the lone character on row 9, the second has to go back across the
    // row's edge.
    const TypedLine typed = type_line(line + "<BS><BS>", Echo::plain, 0.5, 8.0);
    ASSERT_TRUE(typed.during);
    // Of the 59 characters on row 8 the last is now a blank, and the cursor stands on it in column
    // 79.
    EXPECT_EQ(typed.during->row_text(7).substr(21), std::string(58, 'w') + " ");
    EXPECT_EQ(row(*typed.during, 9), "");
    EXPECT_EQ(typed.during->cursor.row, 7);
    EXPECT_EQ(typed.during->cursor.column, 79);
}

TEST(ReadLine, APromptLongerThanTheRowWrapsWhereTheCursorStands) {
    const std::string prompt = std::string(30, 'p');
    Config config;
    type_keys(config, 1, "x<Enter>");
    SimulatedPc machine(config);
    run_console(machine, [&] {
        // From column 60 a row has 21 cells left, so 21 of the 30 prompt characters fit and 9 go
        // on to the next row, with the echo straight after them.
        console::move_cursor(2, 60, console::CursorShown::no);
        console::read_line(console::TextView(prompt.data(), 30), Echo::plain);
    });
    EXPECT_EQ(machine.screen().row_text(1).substr(59), std::string(21, 'p'));
    EXPECT_EQ(row(machine.screen(), 3), std::string(9, 'p') + "x");
}

TEST(ReadLine, TheSameKeystrokesGiveEqualValuesAndCaseCounts) {
    Config config;
    type_keys(config, 1, "Pass word<Enter>Pass word<Enter>pass word<Enter>");
    SimulatedPc machine(config);
    // Both flags start with the value that fails, so the test cannot pass if the comparisons are
    // not reached.
    bool same = false;
    bool different_case = true;
    run_console(machine, [&] {
        // All three lines are typed in one go; each call takes keys up to its own <Enter> and
        // leaves the rest for the next.
        const Text first = console::read_line("1 "_text, Echo::masked);
        const Text second = console::read_line("2 "_text, Echo::masked);
        const Text third = console::read_line("3 "_text, Echo::masked);
        same = first == second;
        different_case = first == third;
    });
    EXPECT_TRUE(same);
    EXPECT_FALSE(different_case);
}

TEST(CommandTail, LessItsLeadingBlanksAndOtherwiseUnchanged) {
    // Only blanks are dropped from the front: a leading tab stays, as do trailing blanks, double
    // blanks inside and the case of letters.
    struct Case {
        const char* tail;
        const char* value;
    } const cases[] = {
        {"", ""},           {"    ", ""},   {"  word ", "word "},
        {"MiXed", "MiXed"}, {"\tx", "\tx"}, {" two  words", "two  words"},
    };
    for (const auto& c : cases) {
        Config config;
        config.command_tail = c.tail;
        SimulatedPc machine(config);
        std::string first;
        std::string second;
        run_console(machine, [&] {
            first = bytes_of(console::command_tail());
            // Asked twice to show that reading the tail does not use it up.
            second = bytes_of(console::command_tail());
        });
        EXPECT_EQ(first, c.value) << "'" << c.tail << "'";
        EXPECT_EQ(second, first);
    }
}

TEST(Texts, CompareByLengthAndUnsignedBytes) {
    SimulatedPc machine;
    run_console(machine, [] {
        EXPECT_TRUE(text_of("abc") == text_of("abc"));
        EXPECT_FALSE(text_of("abc") == text_of("abC"));
        EXPECT_FALSE(text_of("abc") == text_of("abc "));
        // A default-made text equals an empty one.
        EXPECT_TRUE(Text() == text_of(""));
        EXPECT_LT(console::compare(text_of("ab"), text_of("abc")), 0);
        // The first byte that differs decides, and length counts only when one text is the start
        // of the other, as in the line above.
        EXPECT_GT(console::compare(text_of("b"), text_of("abc")), 0);
        // 0xE9 is 233 as an unsigned byte and sorts after "z" at 122; as a signed one it would be
        // negative and come first.
        EXPECT_GT(console::compare(text_of("\xe9"), text_of("z")), 0);
        // A zero byte is ordinary content. The second bytes, 0 and 1, decide, so the longer text
        // is the lesser one. The explicit length 3 is needed because a string built from the
        // literal alone would stop at the zero.
        EXPECT_LT(console::compare(text_of(std::string("a\0b", 3)), text_of("a\x01")), 0);
        EXPECT_EQ(console::compare(Text(), Text()), 0);
    });
}

TEST(Texts, ConcatenateMakesANewTextAndLeavesItsOperands) {
    SimulatedPc machine;
    run_console(machine, [] {
        const Text a = text_of("key");
        const Text b = text_of(std::string("\0;", 2));
        const Text joined = console::concatenate(a, b);
        EXPECT_EQ(bytes_of(joined), std::string("key\0;", 5));
        EXPECT_EQ(bytes_of(a), "key");
        // Three and two bytes, with the zero byte counted.
        EXPECT_EQ(console::length(joined), 5);
        EXPECT_EQ(bytes_of(console::concatenate(Text(), a)), "key");
        EXPECT_EQ(bytes_of(console::concatenate(a, a)), "keykey");
        Text copy = a;
        // The result replaces one of its own operands. That `a` still reads "key" afterwards shows
        // that the copy can change without touching it.
        copy = console::concatenate(copy, text_of("s"));
        EXPECT_EQ(bytes_of(copy), "keys");
        EXPECT_EQ(bytes_of(a), "key");
    });
}

TEST(Texts, FindAtTheBoundaries) {
    // Positions count from 1 and 0 means not found. Empty sought text is found at 1, except in
    // empty text, where the answer is 0. In "aaab" the match for "aab" fails at its third letter
    // and must be tried again one position on, giving 2. The literal with \x08 is split because
    // the escape would otherwise take in the "c" as another hex digit.
    struct Case {
        const char* searched;
        const char* sought;
        std::uint16_t position;
    } const cases[] = {
        {"", "", 0},
        {"", "a", 0},
        {"abc", "", 1},
        {"abc", "abcd", 0},
        {"abc", "abc", 1},
        {"abcabc", "abc", 1},
        {"xxabc", "abc", 3},
        {"ab\x08"
         "c",
         "abc", 0},
        {"xABCabc", "abc", 5},
        {"aaab", "aab", 2},
    };
    SimulatedPc machine;
    run_console(machine, [&] {
        for (const auto& c : cases) {
            EXPECT_EQ(console::find(text_of(c.searched), text_of(c.sought)), c.position)
                << "'" << c.searched << "' '" << c.sought << "'";
        }
    });
}

} // namespace
