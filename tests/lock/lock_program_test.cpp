// The lock program as a passer-by and its owner meet it: scenarios run on
// the simulated PC in virtual time, keys scripted in, screens and tones out.
#include "tests/support/screen_texts.hpp"
#include "tests/support/sim_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace kestra::testing;
using pc::sim::ToneStretch;

// The label already ends in a blank and count_line adds another, so a count of 3 reads "gone :  3"
// with two blanks after the colon.
const std::string count_label = "Keys pressed while you were gone : ";
const std::string mismatch = "The passwords don't match...please re-enter!";
const std::string too_long = "Password too long!!  A maximum of 10 characters is allowed!";

// Thirty-two steps make the 65536 cycles of one clock tick: 160 steps are 5 ticks and 320 steps
// are 10. Tone lengths below are compared exactly in these units.
constexpr Cycles tone_step = 2048;
// The title screen's 3 seconds: 55 tick boundaries from the start.
constexpr double title_ends = 55 * 65536.0 / 1193182;
// A redraw comes at the first clock reading more than 10 s after the last.
constexpr double draw_interval = 183 * 65536.0 / 1193182;

// What a finished run leaves behind, copied out of the machine, so the tests can examine it after
// the machine itself is gone.
struct LockRun {
    RunResult result;
    // The screen as each set_colours found it: the restart, every draw and
    // the unlock. The one before draw n + 1 shows draw n as it ended.
    std::vector<Screen> before_colours;
    // In the order of the capture_times handed to run_lock, so captures[i] belongs to the i-th
    // time.
    std::vector<Screen> captures;
    std::vector<ToneStretch> tones;
    // The screen when the run ended, whether the program exited or the time limit stopped it.
    Screen last;
};

// Runs the lock program on a fresh machine up to `until` seconds of virtual time. Observers and
// captures have to be set up before the run starts, and the results are read only after it.
LockRun run_lock(Config config, double until, std::vector<double> capture_times = {}) {
    SimulatedPc machine(std::move(config));
    LockRun run;
    // The observer holds a reference to the local `run`, which outlives every call because the
    // program runs to its end inside this function.
    machine.observe_border_sets(
        [&run](const Screen& screen) { run.before_colours.push_back(screen); });
    for (const double t : capture_times) {
        machine.capture_at(at_seconds(t));
    }
    run.result = run_kestra_program(machine, until);
    run.captures = machine.captures();
    run.tones = machine.tones();
    run.last = machine.screen();
    return run;
}

Config with_tail(std::string tail) {
    Config config;
    config.command_tail = std::move(tail);
    return config;
}

// Rows count from 1, and 0 means the notice is nowhere on the screen. Screen::row_text and the
// cursor count from 0, hence the r - 1 and + 1 in the tests.
int notice_row(const Screen& screen) {
    return row_starting_with(screen, notice);
}

// The cast to a whole number keeps std::to_string from writing decimals: 4 gives "4", not
// "4.000000".
std::string count_line(double count) {
    return count_label + " " + std::to_string(static_cast<long long>(count));
}

// Both halves are needed: the program must have ended by itself and left the confirmation on row
// 2. A run cut off during the closing pause or while tones still play does not count, so `until`
// has to leave room for both.
bool unlocks(const LockRun& run) {
    return run.result.outcome == Outcome::exited && row(run.last, 2) == unlocked;
}

// Picks out the three pitches of the alarm figure: 1193182 divided by 100, 200 and 300 Hz, rounded
// down. The mismatch tone shares the 100 Hz divisor, so use this only on runs without a password
// mismatch.
std::vector<ToneStretch> alarm_tones(const LockRun& run) {
    std::vector<ToneStretch> tones;
    for (const auto& tone : run.tones) {
        if (tone.divisor == 11931 || tone.divisor == 5965 || tone.divisor == 3977) {
            tones.push_back(tone);
        }
    }
    return tones;
}

// -- Title screen and password setup

TEST(Title, BrightWhiteOnBlueForThreeSecondsThenTheLockScreen) {
    // The last two captures lie 2 ms either side of the title's end, far less than a tick of about
    // 55 ms, so a title one tick too short or too long fails.
    const LockRun run =
        run_lock(with_tail("secret"), 12, {1, title_ends - 0.002, title_ends + 0.002});
    // An assertion, not an expectation: the indexing below would run past the end if a capture
    // were absent.
    ASSERT_EQ(run.captures.size(), 3u);
    const Screen& title_screen = run.captures[0];
    EXPECT_EQ(row(title_screen, 3), title);
    // The title fits its row: nothing wraps onto the next.
    EXPECT_EQ(row(title_screen, 4), "");
    for (int r = 1; r <= 25; ++r) {
        EXPECT_TRUE(row_attribute_is(title_screen, r, 0x1F)) << r;
    }
    EXPECT_EQ(title_screen.border, 1);
    EXPECT_FALSE(title_screen.cursor.visible);
    // The title stays until the 55th tick boundary, and the lock screen
    // follows at once.
    EXPECT_EQ(row(run.captures[1], 3), title);
    EXPECT_EQ(notice_row(run.captures[2]), 1);
    // With a password on the command line no prompt may come between the title and the lock
    // screen.
    EXPECT_EQ(row_starting_with(run.captures[2], "Enter password"), 0);
}

TEST(Setup, AnEmptyOrBlankCommandLineAsksTwiceWithMaskedEcho) {
    for (const char* tail : {"", "   "}) {
        Config config = with_tail(tail);
        // The first capture, at 3.5 s, falls between the title's end at about 3.02 s and the first
        // key at 4 s, so it shows the untouched prompt. The second finds the verifying entry still
        // open, as no final Enter is typed.
        type_keys(config, 4, "Pa55<Enter>Pa5");
        const LockRun run = run_lock(config, 8, {3.5, 7});
        const Screen& prompts = run.captures[0];
        EXPECT_EQ(row(prompts, 4), "Please note : Passwords are case sensitive.") << tail;
        EXPECT_EQ(row(prompts, 8), "Enter password     :") << tail;
        EXPECT_TRUE(prompts.cursor.visible);
        // Counted from 0, this is screen row 8. The prompt fills columns 0 to 19 and a blank
        // follows, so typing starts in column 21.
        EXPECT_EQ(prompts.cursor.row, 7);
        EXPECT_EQ(prompts.cursor.column, 21);
        const Screen& typing = run.captures[1];
        EXPECT_EQ(row(typing, 8), "Enter password     : ****") << tail;
        EXPECT_EQ(row(typing, 9), "Re-enter to verify : ***") << tail;
        // Looks through the whole screen, so that the typed text cannot show up outside the prompt
        // rows either.
        for (int r = 1; r <= 25; ++r) {
            EXPECT_EQ(typing.row_text(r - 1).find("Pa5"), std::string::npos);
        }
    }
}

// Tries both sides of the length limit: eleven characters are refused though the entries agree,
// while ten are accepted and then unlock.
TEST(Setup, EqualEntriesLockTheScreenAndTheTypedPasswordUnlocks) {
    Config config;
    type_keys(config, 4, "Open Sesame<Enter>Open Sesame<Enter>");
    type_keys(config, 12, "Open Sesame");
    const LockRun run = run_lock(config, 60, {10});
    EXPECT_EQ(notice_row(run.captures[0]), 0) << "eleven characters are too long";
    EXPECT_EQ(row(run.captures[0], 4), too_long);

    Config ten;
    type_keys(ten, 4, "Open Sesam<Enter>Open Sesam<Enter>");
    // At 12 s the first draw is still up, and typing the password again needs no Enter.
    type_keys(ten, 12, "Open Sesam");
    const LockRun accepted = run_lock(ten, 60, {10});
    EXPECT_EQ(notice_row(accepted.captures[0]), 1);
    EXPECT_TRUE(unlocks(accepted));
}

TEST(Setup, EntriesThatDifferOnlyInCaseAreAMismatchAndSetupStartsAgain) {
    Config config;
    type_keys(config, 4, "abc<Enter>ABC<Enter>");
    // After the mismatch (2 s), the title (3 s) and the prompts again.
    type_keys(config, 14, "xyz<Enter>xyz<Enter>xyz");
    // The entries end at 4.7 s, so the message stands until about 6.7 s and the title until about
    // 9.7 s. The three captures fall one in each stage: message, title, new prompts.
    const LockRun run = run_lock(config, 30, {5.5, 7.5, 10.5});
    const Screen& message = run.captures[0];
    EXPECT_EQ(row(message, 9), "Re-enter to verify : ***");
    EXPECT_EQ(row(message, 10), "");
    EXPECT_EQ(row(message, 11), mismatch);
    EXPECT_EQ(row(run.captures[1], 3), title);
    EXPECT_TRUE(row_attribute_is(run.captures[1], 1, 0x1F));
    EXPECT_EQ(row(run.captures[2], 8), "Enter password     :");

    // The mismatch tone: 100 Hz for 5 ticks, queued before the pause.
    ASSERT_FALSE(run.tones.empty());
    // The first tone with this divisor can only be the mismatch's: the alarm needs more than 3 x 3
    // = 9 keys against "xyz", and only three are pressed while locked.
    const auto mismatch_tone =
        std::find_if(run.tones.begin(), run.tones.end(),
                     [](const ToneStretch& t) { return t.divisor == 11931; });
    ASSERT_NE(mismatch_tone, run.tones.end());
    // 160 steps of 2048 cycles are 327680 cycles, exactly 5 ticks of 65536.
    EXPECT_EQ(mismatch_tone->end - mismatch_tone->start, 160 * tone_step);
    EXPECT_TRUE(unlocks(run));
}

// An empty password is legal, and then any key at all unlocks, even one such as F7 that has no
// character.
TEST(Setup, EnterAtBothPromptsGivesTheEmptyPasswordAndTheFirstKeyUnlocks) {
    Config config;
    type_keys(config, 4, "<Enter><Enter>");
    type_keys(config, 8, "<F7>");
    const LockRun run = run_lock(config, 30);
    ASSERT_TRUE(unlocks(run));
    // The unlock's colours found the count line already showing the key.
    const Screen& before_unlock = run.before_colours.back();
    EXPECT_EQ(row(before_unlock, 2), count_line(1));
    // One key is already more than three times a length of 0, so the alarm would be due at once.
    // The unlock has to win, and no alarm tone may sound.
    EXPECT_TRUE(alarm_tones(run).empty());
}

// Only the blanks before the password are dropped from the command line; everything after the
// first other character belongs to it.
TEST(Setup, TheCommandLinePasswordIsTakenUnchangedTrailingBlanksIncluded) {
    struct Case {
        const char* name;
        const char* tail;
        const char* typed;
        bool unlocks;
    } const cases[] = {
        {"leading blanks are not part of it", "  pw", "pw", true},
        {"trailing blanks are", "pw  ", "pw", false},
        {"and must be typed", "pw  ", "pw  ", true},
        {"letter case counts", "PassWd", "passwd", false},
        {"inner blanks count", "a b", "a b", true},
    };
    for (const auto& c : cases) {
        Config config = with_tail(c.tail);
        type_keys(config, 5, c.typed);
        const LockRun run = run_lock(config, 20);
        EXPECT_EQ(unlocks(run), c.unlocks) << c.name;
    }
}

TEST(Setup, ATooLongTypedPasswordShowsTheTooLongScreenThenTheTitleAndThePrompts) {
    Config config;
    type_keys(config, 4, "elevenchars<Enter>elevenchars<Enter>");
    // The entries end at 6.3 s: the too-long screen for 4 s, the title for 3.
    const LockRun run = run_lock(config, 20, {9, 12, 14});
    // The too-long screen lasts until about 10.3 s and the title until about 13.3 s, so the
    // captures at 9, 12 and 14 s show one stage each.
    const Screen& screen = run.captures[0];
    EXPECT_EQ(row(screen, 4), too_long);
    EXPECT_EQ(row(screen, 1), "");
    for (int r = 1; r <= 25; ++r) {
        EXPECT_TRUE(row_attribute_is(screen, r, 0x1F)) << r;
    }
    EXPECT_EQ(screen.border, 1);
    EXPECT_EQ(row(run.captures[1], 3), title);
    EXPECT_EQ(row(run.captures[2], 8), "Enter password     :");
}

TEST(Setup, ATooLongCommandLinePasswordIsTypedInsteadAfterTheTooLongScreen) {
    Config config = with_tail("much too long");
    type_keys(config, 11, "short<Enter>short<Enter>");
    type_keys(config, 16, "short");
    // The title ends at about 3 s, the too-long screen at 7, the second title at 10, and the
    // prompts take the keys from 11 s. Typing ends at 12.1 s, so the capture at 14 s already shows
    // the lock screen.
    const LockRun run = run_lock(config, 40, {5, 9, 10.5, 14});
    EXPECT_EQ(row(run.captures[0], 4), too_long);
    EXPECT_EQ(row(run.captures[1], 3), title);
    EXPECT_EQ(row(run.captures[2], 8), "Enter password     :");
    EXPECT_EQ(notice_row(run.captures[3]), 1);
    EXPECT_TRUE(unlocks(run));
}

// -- The lock screen

TEST(LockScreen, EachDrawOneRowLowerInTheNextBackdropColour) {
    // Rows repeat after 16 draws and colours after 5. Draw 17 is therefore back on row 1, but in
    // colour (17 - 1) % 5 + 1 = 2, giving attribute 0x2F.
    struct Draw {
        int number;
        int row;
        std::uint8_t attribute;
    } const draws[] = {{1, 1, 0x1F}, {2, 2, 0x2F}, {3, 3, 0x3F},   {4, 4, 0x4F},
                       {5, 5, 0x5F}, {6, 6, 0x1F}, {16, 16, 0x1F}, {17, 1, 0x2F}};
    // Draw 18 comes 17 intervals after the title. It has to begin, because its set_colours call is
    // what records the finished draw 17.
    const LockRun run = run_lock(with_tail("pw"), 3 + 17 * draw_interval + 1);
    // Restart, then draws 1 to 18.
    ASSERT_GE(run.before_colours.size(), 19u);
    for (const auto& draw : draws) {
        const Screen& screen = run.before_colours[static_cast<std::size_t>(draw.number) + 1];
        EXPECT_EQ(notice_row(screen), draw.row) << "draw " << draw.number;
        EXPECT_EQ(row(screen, draw.row), notice) << "draw " << draw.number;
        for (int r = 1; r <= 25; ++r) {
            EXPECT_TRUE(row_attribute_is(screen, r, draw.attribute)) << "draw " << draw.number;
            // Every other row must be blank, or the notice of an earlier draw was left standing.
            if (r != draw.row) {
                EXPECT_EQ(row(screen, r), "") << "draw " << draw.number << " row " << r;
            }
        }
        // With no key pressed the cursor waits three rows below the notice.
        EXPECT_TRUE(screen.cursor.visible);
        EXPECT_EQ(screen.cursor.row + 1, draw.row + 3) << "draw " << draw.number;
        EXPECT_EQ(screen.cursor.column, 0);
    }
}

// The clock moves in ticks: 182 of them are 9.996 s, not yet more than 10, so the redraw waits for
// the 183rd at 10.051 s. The captures lie 20 ms either side, closer than one tick.
TEST(LockScreen, RedrawsComeAtTheFirstClockReadingMoreThanTenSecondsOld) {
    const LockRun run =
        run_lock(with_tail("pw"), 3 + 4 * draw_interval + 0.5,
                 {title_ends + draw_interval - 0.02, title_ends + draw_interval + 0.02});
    EXPECT_EQ(notice_row(run.captures[0]), 1);
    EXPECT_EQ(notice_row(run.captures[1]), 2);
    EXPECT_EQ(run.captures[1].border, 2);
}

TEST(LockScreen, TheBorderFollowsTheBackdropOnAColourAdapter) {
    Config config = with_tail("pw");
    config.adapter = pc::sim::Adapter::cga;
    // The first three draws start at about 3.0, 13.1 and 23.1 s, so each capture falls within a
    // different one.
    const LockRun run = run_lock(config, 30, {5, 15, 25});
    EXPECT_EQ(run.captures[0].border, 1);
    EXPECT_EQ(run.captures[1].border, 2);
    EXPECT_EQ(run.captures[2].border, 3);
}

TEST(LockScreen, TheKeyCountCarriesOverEveryDraw) {
    // One key is the least a draw shows; the count is the same text at any
    // size.
    for (const int keys : {1, 3}) {
        Config config = with_tail("secret");
        type_keys(config, 4, std::string(static_cast<std::size_t>(keys), 'x'));
        // The second capture comes about a second after draw 3 starts. The count has to reappear
        // there although no further key was pressed.
        const LockRun run = run_lock(config, 3 + 3 * draw_interval, {5, 4 + 2 * draw_interval});
        EXPECT_EQ(row(run.captures[0], 2), count_line(keys)) << keys;
        const Screen& later = run.captures[1];
        EXPECT_EQ(notice_row(later), 3) << keys;
        EXPECT_EQ(row(later, 4), count_line(keys)) << keys;
        // The label's colon is at index 33, so this takes the colon, two blanks, the number and
        // the blank after it. It fails if the number is shifted or a digit follows it.
        EXPECT_EQ(later.row_text(3).substr(33, 5), ":  " + std::to_string(keys) + " ") << keys;
        // Once a count is shown, the cursor waits on the row below it, two below the notice, not
        // three as on a screen without a count.
        EXPECT_EQ(later.cursor.row + 1, 5) << keys;
        EXPECT_EQ(later.cursor.column, 0) << keys;
    }
}

TEST(LockScreen, KeepsMovingThroughMidnight) {
    Config config = with_tail("pw");
    // Midnight falls 20 s into the run, between the second draw at about 13 s and the third.
    config.start_seconds = 86400 - 20;
    const LockRun run = run_lock(config, 60);
    // Index 5 exists only once a fifth draw has begun, and holds the fourth, expected on row 4.
    ASSERT_GE(run.before_colours.size(), 6u);
    EXPECT_EQ(notice_row(run.before_colours[5]), 4);
}

// -- Keys, the alarm and the unlock

TEST(Alarm, SoundsOnThePassAfterKeyThreeTimesTheLengthPlusOne) {
    struct Case {
        const char* password;
        int wrong_keys;
        bool alarm;
    } const cases[] = {{"a", 3, false},           {"a", 4, true},
                       {"abcde", 15, false},      {"abcde", 16, true},
                       {"0123456789", 30, false}, {"0123456789", 31, true}};
    for (const auto& c : cases) {
        Config config = with_tail(c.password);
        // None of the passwords contains '#', so these keys can only add to the count.
        type_keys(config, 4, std::string(static_cast<std::size_t>(c.wrong_keys), '#'), 0.05);
        const LockRun run = run_lock(config, 9, {8.5});
        // Still the first draw: the notice is on row 1, the count on row 2 and the warning on row
        // 4.
        const Screen& screen = run.captures[0];
        EXPECT_EQ(alarm_tones(run).empty(), !c.alarm) << c.password << " " << c.wrong_keys;
        EXPECT_EQ(row(screen, 4) == warning, c.alarm) << c.password << " " << c.wrong_keys;
        EXPECT_EQ(row(screen, 2), count_line(c.wrong_keys)) << c.password;
    }
}

TEST(Alarm, TheRisingFigureWithoutABreakAndOneKeyAPassOnceTheQueueIsFull) {
    Config config = with_tail("a");
    type_keys(config, 4, std::string(30, '#'), 0.05);
    const LockRun run = run_lock(config, 30, {10, 10 + 10 * 1.6478});
    const auto tones = alarm_tones(run);
    ASSERT_GT(tones.size(), 30u);
    const std::uint32_t figure[] = {11931, 5965, 3977};
    for (std::size_t i = 0; i < 30; ++i) {
        EXPECT_EQ(tones[i].divisor, figure[i % 3]) << i;
        // 320 steps are 10 ticks, so the three tones of a figure take 30 ticks, or 1.648 s. That
        // is the 1.6478 used for the second capture, ten figures after the first.
        EXPECT_EQ(tones[i].end - tones[i].start, 320 * tone_step) << i;
        if (i > 0) {
            // Exact equality: even a gap of one cycle between two tones would fail.
            EXPECT_EQ(tones[i].start, tones[i - 1].end) << i;
        }
    }
    // The count lags behind the typing: one key a figure, about 1.65 s.
    const auto count_at = [](const Screen& screen) {
        const int r = row_starting_with(screen, count_label);
        // Without a count line the result is -1, which fails the checks below and avoids asking
        // for row -1.
        return r == 0 ? -1 : std::stoi(screen.row_text(r - 1).substr(count_label.size()));
    };
    const int earlier = count_at(run.captures[0]);
    const int later = count_at(run.captures[1]);
    EXPECT_GT(earlier, 4);
    EXPECT_LT(earlier, 10);
    // Typing ended at about 5.5 s, so the ten keys counted between the captures were all waiting
    // in the type-ahead.
    EXPECT_EQ(later - earlier, 10);
}

TEST(Alarm, ADrawWipesTheWarningAndTheNextPassWritesItBelowTheMovedNotice) {
    Config config = with_tail("a");
    type_keys(config, 4, "####");
    // While the alarm holds, a pass can take about 1.65 s and delay each redraw by as much. Over
    // 16 draws that adds up to 26.4 s, which the extra 40 s cover.
    const LockRun run = run_lock(config, 3 + 16 * draw_interval + 40);
    // Draws 1 to 16 and the next: the screen before draw 17 shows draw 16.
    ASSERT_GE(run.before_colours.size(), 18u);
    for (std::size_t draw = 2; draw <= 16; ++draw) {
        // The recorded screen is the draw at its end, so the passes after the wipe have had time
        // to write the warning again.
        const Screen& screen = run.before_colours[draw + 1];
        const int r = notice_row(screen);
        ASSERT_EQ(r, static_cast<int>(draw)) << draw;
        EXPECT_EQ(row(screen, r + 1), count_line(4)) << draw;
        EXPECT_EQ(row(screen, r + 2), "") << draw;
        EXPECT_EQ(row(screen, r + 3), warning) << draw;
        EXPECT_EQ(row_starting_with(screen, warning), r + 3) << draw;
    }
    // The lowest position of the notice: count and warning still fit below it, on rows 17 and 19.
    const Screen& sixteenth = run.before_colours[17];
    EXPECT_EQ(row(sixteenth, 17), count_line(4));
    EXPECT_EQ(row(sixteenth, 19), warning);
    EXPECT_EQ(row(sixteenth, 20), "");
}

// The buffer is searched for the password, so what precedes it does not matter, but anything in
// its midst breaks it. Backspace is no correction: it adds a character of its own instead of
// removing one.
TEST(Keys, TypingThePasswordAtAnyMomentUnlocksWithoutEnter) {
    struct Case {
        const char* name;
        const char* typed;
        bool unlocks;
    } const cases[] = {
        {"the password alone", "s3cret", true},
        {"after other keys", "xx<F1><Enter>s3cret", true},
        {"corrected with backspace", "s3crx<BS>et", false},
        {"corrected, then typed whole again", "s3crx<BS>ets3cret", true},
        {"in the wrong case", "S3CRET", false},
        {"broken by another key", "s3c<Left>ret", false},
    };
    for (const auto& c : cases) {
        Config config = with_tail("s3cret");
        type_keys(config, 4.5, c.typed);
        const LockRun run = run_lock(config, 15);
        EXPECT_EQ(unlocks(run), c.unlocks) << c.name;
    }
}

// Characters fill the buffer, while the count goes by keys, so the two drift apart with extended
// keys. 37 x's, F1 and "ab" make 37 + 2 + 2 = 41 characters but 40 keys: the buffer is emptied at
// the password's last letter.
TEST(Keys, TheBufferKeeps40CharactersAndAnExtendedKeyIsTwo) {
    struct Case {
        const char* name;
        std::string typed;
        bool unlocks;
        int keys;
    } const cases[] = {
        {"38 keys and the password make 40", std::string(38, 'x') + "ab", true, 40},
        {"39 keys: the password's last key empties the buffer", std::string(39, 'x') + "ab", false,
         41},
        {"then typed again in full", std::string(39, 'x') + "abab", true, 43},
        {"an extended key is two characters", std::string(37, 'x') + "<F1>ab", false, 40},
        {"one character fewer and it fits", std::string(36, 'x') + "<F1>ab", true, 39},
    };
    for (const auto& c : cases) {
        Config config = with_tail("ab");
        // The alarm holds the loop to a key every 1.65 s: type no faster,
        // so no key is lost from the type-ahead.
        type_keys(config, 4, c.typed, 1.7);
        const LockRun run = run_lock(config, 120, {119.9});
        EXPECT_EQ(unlocks(run), c.unlocks) << c.name;
        // The unlock wipes the count, so a run that unlocks is read from the last screen before
        // its new colours; the others are read near the end of the run.
        const Screen& counted = c.unlocks ? run.before_colours.back() : run.captures.at(0);
        // The row is searched for, not fixed, since the notice has moved down several times by
        // then.
        EXPECT_NE(row_starting_with(counted, count_line(c.keys)), 0) << c.name;
    }
}

// The title does not discard keys typed ahead: one pressed at 1 s waits and is counted once the
// lock screen is up.
TEST(Keys, AKeyTypedDuringTheTitleCountsAsPressedWhileLocked) {
    Config config = with_tail("pw");
    type_keys(config, 1, "q");
    const LockRun run = run_lock(config, 6, {4});
    EXPECT_EQ(row(run.captures[0], 2), count_line(1));
}

TEST(Keys, EveryKeyCountsCtrlCIncluded) {
    Config config = with_tail("pw");
    type_keys(config, 4, "<Ctrl-C><Ctrl-Z><1C:2B><NUL><Esc>");
    const LockRun run = run_lock(config, 8, {7});
    EXPECT_EQ(row(run.captures[0], 2), count_line(5));
    // Still running at the time limit: neither Ctrl-C nor any of the other keys ended the program.
    EXPECT_EQ(run.result.outcome, Outcome::stopped);
}

TEST(Unlock, TheConfirmationOnBlueAndTheEndTwoSecondsLater) {
    Config config = with_tail("pw");
    type_keys(config, 5, "pw");
    const LockRun run = run_lock(config, 30, {6.5});
    ASSERT_TRUE(unlocks(run));
    const Screen& screen = run.captures[0];
    EXPECT_EQ(row(screen, 2), unlocked);
    EXPECT_EQ(row(screen, 1), "");
    for (int r = 1; r <= 25; ++r) {
        EXPECT_TRUE(row_attribute_is(screen, r, 0x1F));
    }
    EXPECT_TRUE(screen.cursor.visible);
    EXPECT_EQ(screen.cursor.row + 1, 3);
    EXPECT_EQ(screen.cursor.column, 0);
    EXPECT_EQ(run.result.exit_code, 0);
    // A 2-second pause: 36 tick boundaries, between 1.92 and 1.98 s.
    EXPECT_GE(in_seconds(run.result.end_time), 5.1 + 1.92);
    // The last key comes at 5.1 s, somewhere within a tick. Waiting for 36 boundaries therefore
    // takes between 35 whole ticks, 1.922 s, and 36, 1.977 s.
    EXPECT_LE(in_seconds(run.result.end_time), 5.1 + 1.98);
    // The end leaves the confirmation as it was, with nothing written over it on the way out.
    EXPECT_EQ(run.last.cells, screen.cells);
}

TEST(Unlock, TheEndWaitsForTheQueuedAlarmTones) {
    Config config = with_tail("a");
    type_keys(config, 4, "####");
    type_keys(config, 20, "a");
    const LockRun run = run_lock(config, 60);
    ASSERT_TRUE(unlocks(run));
    const auto tones = alarm_tones(run);
    ASSERT_FALSE(tones.empty());
    // The queued tones outlast the 2-second pause, and the program ends on the very cycle the last
    // one stops.
    EXPECT_EQ(run.result.end_time, tones.back().end);
    // 32 waiting tones and the sounding one, from the unlock on.
    const Cycles unlock_started = at_seconds(20);
    // 33 tones of 10 ticks last about 18.1 s. The bounds leave room for a sounding tone that is
    // partly over and for a key that waits for the current pass.
    EXPECT_GT(in_seconds(run.result.end_time - unlock_started), 16.5);
    EXPECT_LT(in_seconds(run.result.end_time - unlock_started), 20.5);
}

// 80 is the least common multiple of 16 rows and 5 colours, so every pairing appears once before
// draw 81 repeats draw 1.
TEST(LockScreen, EightyDrawsMakeTheWholePictureOnce) {
    Config config = with_tail("a");
    type_keys(config, 4, "#####");
    // Allows each draw a full alarm pass of delay on top of its interval, so that draw 82 begins
    // in time to record draw 81.
    const LockRun run = run_lock(config, 82 * (draw_interval + 1.65));
    ASSERT_GE(run.before_colours.size(), 83u);
    for (std::size_t draw = 1; draw <= 81; ++draw) {
        const Screen& screen = run.before_colours[draw + 1];
        const int r = notice_row(screen);
        EXPECT_EQ(r, static_cast<int>((draw - 1) % 16 + 1)) << draw;
        // The shift binds tighter than the or: the colour goes into the high four bits, with 0x0F
        // below. Draw 80 gives 79 % 5 + 1 = 5, so 0x5F on row 16.
        EXPECT_EQ(attribute(screen, r, 1), 0x0F | ((draw - 1) % 5 + 1) << 4) << draw;
        EXPECT_EQ(row(screen, r + 3), warning) << draw;
    }
}

} // namespace
