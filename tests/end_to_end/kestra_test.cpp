// kestra end to end: the real program on a pseudo-terminal, keys typed in,
// the screen read back as a terminal shows it.
#include "tests/support/child_run.hpp"
#include "tests/support/program_texts.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/refused_calls.hpp"
#include "tests/support/refused_set_user_id.hpp"
#include "tests/support/temporary_directory.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace kestra::testing {
namespace {

constexpr const char* kestra = KESTRA_BINARY;

constexpr int blue = ansi_index_of_pc_colour(1);
constexpr int green = ansi_index_of_pc_colour(2);
constexpr int bright_white = ansi_index_of_pc_colour(15);

SessionOptions run_kestra(std::vector<std::string> arguments, int rows = 25, int columns = 80) {
    arguments.insert(arguments.begin(), kestra);
    return SessionOptions{std::move(arguments), rows, columns, {}};
}

// kestra run from a plain /bin/sh, which reports the terminal's mode before
// and after and how kestra ended.
SessionOptions run_from_shell(const std::string& password, int rows = 25, int columns = 80,
                              const std::string& first = "") {
    const std::string script = first + "echo \"BEFORE=$(stty -g)\"; '" + kestra + "' " + password +
                               "; echo \"EXIT=$?\"; echo \"AFTER=$(stty -g)\"; sleep 30";
    return SessionOptions{{"/bin/sh", "-c", script}, rows, columns, {}};
}

void expect_row_colours(const TerminalEmulator& screen, int row, int first_column, int count,
                        int foreground, int background) {
    for (int column = first_column; column < first_column + count; ++column) {
        const EmulatedCell cell = screen.cell(row, column);
        ASSERT_EQ(cell.background, background) << "row " << row << " column " << column;
        if (cell.character != U' ') {
            ASSERT_EQ(cell.foreground, foreground) << "row " << row << " column " << column;
        }
    }
}

bool at_lock_screen(const PtySession& session) {
    return session.screen().shows(notice);
}

TEST(Kestra, ShowsTheTitleInBrightWhiteOnBlueWithTheCursorHidden) {
    PtySession session(run_kestra({"secret"}));
    ASSERT_TRUE(session.wait_for_text(title));
    EXPECT_EQ(session.screen().row_text(2).substr(0, title.size()), title);
    for (int row = 0; row < 25; ++row) {
        expect_row_colours(session.screen(), row, 0, 80, bright_white, blue);
    }
    EXPECT_FALSE(session.screen().cursor().visible);
}

TEST(Kestra, PromptsShowOnlyAsterisksAndThePasswordNeverReachesTheTerminal) {
    PtySession session(run_kestra({}));
    ASSERT_TRUE(session.wait_for_text("Enter password     : ", past_title));
    EXPECT_TRUE(session.screen().cursor().visible);
    session.type("hunter2\r");
    ASSERT_TRUE(session.wait_for_text("Re-enter to verify : "));
    EXPECT_EQ(session.screen().row_text(7).substr(0, 28), "Enter password     : *******");
    session.type("hunter2\r");
    ASSERT_TRUE(session.wait_until([&] { return at_lock_screen(session); }, 10s));
    session.type("hunter2");
    const auto end = session.wait_for_end(10s);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exit_code, 0);
    EXPECT_EQ(session.transcript().find("hunter2"), std::string::npos);
    EXPECT_EQ(session.transcript().find("hunter"), std::string::npos);
}

TEST(Kestra, KeysTypedDuringTheTitleAreKeptForThePrompts) {
    PtySession session(run_kestra({}));
    ASSERT_TRUE(session.wait_for_text(title));
    session.type("ab\rab\r");
    ASSERT_TRUE(session.wait_until([&] { return at_lock_screen(session); }, past_title));
    session.type("ab");
    const auto end = session.wait_for_end(10s);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exit_code, 0);
}

TEST(Kestra, CentresTheLockScreenInItsBorderAndMovesItOnEachRedraw) {
    PtySession session(run_kestra({"secret"}, 31, 100));
    const int top = 3;
    const int left = 10;
    ASSERT_TRUE(session.wait_until([&] { return at_lock_screen(session); }, past_title));
    const auto& screen = session.screen();
    EXPECT_EQ(screen.row_text(top).substr(left, notice.size()), notice);
    expect_row_colours(screen, top, left, static_cast<int>(notice.size()), bright_white, blue);
    // The border: every cell around the screen, in the backdrop colour.
    for (int row = 0; row < 31; ++row) {
        for (int column = 0; column < 100; ++column) {
            const bool inside =
                row >= top && row < top + 25 && column >= left && column < left + 80;
            if (!inside) {
                ASSERT_EQ(screen.cell(row, column).background, blue) << row << "," << column;
                ASSERT_EQ(screen.cell(row, column).character, U' ') << row << "," << column;
            }
        }
    }
    // The cursor, shown, at column 1 of the row three below the notice.
    EXPECT_TRUE(screen.cursor().visible);
    EXPECT_EQ(screen.cursor().row, top + 3);
    EXPECT_EQ(screen.cursor().column, left);

    // More than 10 s later: one row lower, on green, border and all.
    ASSERT_TRUE(session.wait_until(
        [&] { return screen.row_text(top + 1).substr(left, notice.size()) == notice; }, 15s));
    expect_row_colours(screen, top + 1, left, static_cast<int>(notice.size()), bright_white, green);
    EXPECT_EQ(screen.cell(0, 0).background, green);
    EXPECT_EQ(screen.cell(30, 99).background, green);
    EXPECT_EQ(screen.row_text(top).find_first_not_of(' '), std::string::npos);
}

TEST(Kestra, CountsCtrlCCtrlZCtrlBackslashAndALoneEscapeAsKeysAndKeepsRunning) {
    PtySession session(run_kestra({"secret"}));
    ASSERT_TRUE(session.wait_until([&] { return at_lock_screen(session); }, past_title));
    session.type("\x03\x1a\x1c");
    ASSERT_TRUE(session.wait_for_text("Keys pressed while you were gone :  3 "));
    // Escape could start a sequence: it counts once nothing has followed it
    // for a moment, without another key to push it through.
    session.type("\x1b");
    ASSERT_TRUE(session.wait_for_text("Keys pressed while you were gone :  4 "));
    session.settle(300ms);
    EXPECT_TRUE(session.running());
    session.type("secret");
    const auto end = session.wait_for_end(10s);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exit_code, 0);
}

// Keys the PC keyboard lacks count one each, and type nothing that could
// stand in the password: the password typed after them still unlocks.
TEST(Kestra, CountsEveryKeyThePcKeyboardLacksOnce) {
    constexpr std::string_view non_pc_keys[] = {
        "\xe2\x82\xac",     // the euro sign
        "\xf0\x9f\x98\x80", // an emoji
        "\xe4\xb8\xad",     // CJK
        "\xff",             // a byte that starts no character
        "\x1b[25~",         // F13, rxvt and the Linux console
        "\x1b[34~",         // F20
        "\x1b[57376u",      // F13, kitty's keyboard protocol
        "\x1b[97;5u",       // Ctrl-A as CSI u
        "\x1b[27;5;97~",    // Ctrl-A, xterm's modifyOtherKeys
        "\x1b[13u",         // Enter as CSI u
        "\x1bOp",           // the keypad's 0 in application mode
        "\xe0\x80\xa0",     // an overlong form
    };
    PtySession session(run_kestra({"opensesame"}));
    ASSERT_TRUE(session.wait_until([&] { return at_lock_screen(session); }, past_title));
    std::string typed;
    for (const auto key : non_pc_keys) {
        typed += key;
    }
    session.type(typed);
    ASSERT_TRUE(session.wait_for_text(
        "Keys pressed while you were gone :  " + std::to_string(std::size(non_pc_keys)) + " "));
    session.settle(300ms);
    EXPECT_TRUE(session.screen().shows(
        "Keys pressed while you were gone :  " + std::to_string(std::size(non_pc_keys)) + " "));
    session.type("opensesame");
    const auto end = session.wait_for_end(10s);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exit_code, 0);
}

TEST(Kestra, UnlocksWithExitCodeZeroLeavingTheLastScreenAndTheTerminalsMode) {
    PtySession session(run_from_shell("secret", 40, 100));
    ASSERT_TRUE(session.wait_until([&] { return at_lock_screen(session); }, past_title));
    session.type("secret");
    ASSERT_TRUE(
        session.wait_until([&] { return !marker(session.transcript(), "AFTER").empty(); }, 10s));
    const auto& transcript = session.transcript();
    EXPECT_EQ(marker(transcript, "EXIT"), "0");
    EXPECT_EQ(marker(transcript, "AFTER"), marker(transcript, "BEFORE"));
    EXPECT_FALSE(marker(transcript, "BEFORE").empty());
    // Below what the shell wrote before, the unlock screen from the left
    // margin; the shell goes on at column 1 of the line after its 25 rows,
    // in the terminal's own colours.
    // The normal screen was erased before the lock (the password came from
    // the command line): the unlock screen stands from the top.
    const auto& screen = session.screen();
    const int unlocked_row = screen.row_showing(unlocked);
    ASSERT_EQ(unlocked_row, 1);
    EXPECT_EQ(screen.row_text(unlocked_row).substr(0, unlocked.size()), unlocked);
    EXPECT_EQ(screen.cell(unlocked_row, 0).background, blue);
    EXPECT_EQ(screen.cell(unlocked_row, 80).background, -1);
    EXPECT_EQ(screen.cell(unlocked_row + 23, 79).background, blue);
    EXPECT_EQ(screen.row_text(unlocked_row + 24).substr(0, 6), "EXIT=0");
    EXPECT_EQ(screen.cell(unlocked_row + 24, 0).background, -1);
    EXPECT_EQ(screen.cell(unlocked_row + 24, 0).foreground, -1);
    EXPECT_TRUE(screen.cursor().visible);
    EXPECT_FALSE(screen.on_alternate_screen());
}

std::string sixty_private_lines() {
    std::string history;
    for (int line = 1; line <= 60; ++line) {
        history += "echo private-" + std::to_string(line) + "; ";
    }
    return history;
}

// What the terminal showed before the lock is out of reach of its
// scrollback while locked, and, with the password typed at the prompts,
// all there again afterwards.
TEST(Kestra, LocksOnTheAlternateScreenAndKeepsTheHistoryForAfterwards) {
    PtySession session(run_from_shell("", 25, 80, sixty_private_lines()));
    ASSERT_TRUE(session.wait_for_text("Enter password     : ", past_title));
    session.type("secret\r");
    ASSERT_TRUE(session.wait_for_text("Re-enter to verify : "));
    session.type("secret\r");
    ASSERT_TRUE(session.wait_until([&] { return at_lock_screen(session); }, past_title));
    const auto& screen = session.screen();
    EXPECT_TRUE(screen.on_alternate_screen());
    EXPECT_FALSE(screen.shows("private-"));
    const std::size_t scrolled_before = screen.scrollback().size();
    // A full redraw, keys and the count line: nothing reaches the scrollback.
    session.type("abc");
    ASSERT_TRUE(session.wait_for_text("Keys pressed while you were gone :  3 "));
    session.settle(200ms);
    EXPECT_EQ(screen.scrollback().size(), scrolled_before);
    EXPECT_TRUE(screen.on_alternate_screen());

    session.type("secret");
    ASSERT_TRUE(
        session.wait_until([&] { return !marker(session.transcript(), "AFTER").empty(); }, 10s));
    const std::vector<std::string> lines = screen.every_line();
    int next = 1;
    std::size_t line = 0;
    for (; line < lines.size() && next <= 60; ++line) {
        if (lines[line].rfind("private-", 0) == 0) {
            ASSERT_EQ(lines[line], "private-" + std::to_string(next)) << "line " << line;
            ++next;
        }
    }
    EXPECT_EQ(next, 61);
    // Then the shell's line (which may wrap), then the unlock screen.
    EXPECT_EQ(lines[line].rfind("BEFORE=", 0), 0u);
    std::size_t unlocked_line = line;
    while (unlocked_line < lines.size() && lines[unlocked_line].rfind(unlocked, 0) != 0) {
        ++unlocked_line;
    }
    ASSERT_LT(unlocked_line + 24, lines.size());
    EXPECT_LE(unlocked_line, line + 3);
    EXPECT_EQ(lines[unlocked_line + 24].rfind("EXIT=0", 0), 0u);
}

// A password given on the command line stands in the shell's line on the
// normal screen: that screen and its scrollback are erased before the
// lock, and stay so afterwards.
TEST(Kestra, ErasesTheNormalScreenAndItsHistoryForACommandLinePassword) {
    PtySession session(
        run_from_shell("secret", 25, 80, sixty_private_lines() + "echo '$ kestra secret'; "));
    ASSERT_TRUE(session.wait_until([&] { return at_lock_screen(session); }, past_title));
    session.type("secret");
    ASSERT_TRUE(
        session.wait_until([&] { return !marker(session.transcript(), "AFTER").empty(); }, 10s));
    const std::vector<std::string> lines = session.screen().every_line();
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("private-"), std::string::npos) << line;
        EXPECT_EQ(line.find("kestra secret"), std::string::npos) << line;
    }
    // What is left begins with the unlock screen.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], unlocked);
}

// The modes kestra changes are put back as the terminal had them, not as
// a shell usually has them: here autowrap and the cursor were off.
TEST(Kestra, PutsBackTheTerminalsModesAsItFoundThem) {
    PtySession session(run_from_shell("secret", 25, 80, "printf '\\033[?7l\\033[?25l'; "));
    ASSERT_TRUE(session.wait_until([&] { return at_lock_screen(session); }, past_title));
    session.type("secret");
    ASSERT_TRUE(
        session.wait_until([&] { return !marker(session.transcript(), "AFTER").empty(); }, 10s));
    TerminalEmulator& screen = session.screen();
    EXPECT_EQ(screen.dec_mode_state(7), 2) << "autowrap";
    EXPECT_EQ(screen.dec_mode_state(25), 2) << "the cursor shown";
    EXPECT_FALSE(screen.on_alternate_screen());
}

TEST(Kestra, IgnoresInterruptAndQuitSignalsFromOutside) {
    PtySession session(run_kestra({"secret"}));
    ASSERT_TRUE(session.wait_until([&] { return at_lock_screen(session); }, past_title));
    for (const int ignored : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}) {
        ::kill(session.pid(), ignored);
    }
    session.settle(300ms);
    ASSERT_TRUE(session.running());
    session.type("x");
    EXPECT_TRUE(session.wait_for_text("Keys pressed while you were gone :  1 "));
}

// What another process on the terminal writes, as the shell would.
void write_as_another_process(const PtySession& session, std::string_view bytes) {
    const int slave = ::open(session.device().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    ASSERT_EQ(::write(slave, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(slave);
}

TEST(Kestra, TakesTheTerminalBackAfterAStopAndContinue) {
    PtySession session(run_kestra({"secret"}));
    ASSERT_TRUE(session.wait_until([&] { return at_lock_screen(session); }, past_title));
    ::kill(session.pid(), SIGSTOP);
    // Meanwhile the shell puts the terminal in its own mode, on the normal
    // screen with autowrap on, and writes.
    {
        const int slave = ::open(session.device().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        termios cooked{};
        ::tcgetattr(slave, &cooked);
        cooked.c_lflag |= ICANON | ECHO | ISIG;
        ::tcsetattr(slave, TCSANOW, &cooked);
        ::close(slave);
    }
    write_as_another_process(session, "\x1b[?1049l\x1b[?7h\x1b[H$ prompt");
    ASSERT_TRUE(session.wait_for_text("$ prompt", 2s));
    const auto& screen = session.screen();
    ASSERT_FALSE(screen.on_alternate_screen());
    const std::size_t scrolled_before = screen.scrollback().size();
    ::kill(session.pid(), SIGCONT);
    ASSERT_TRUE(session.wait_until(
        [&] { return screen.row_text(0).substr(0, notice.size()) == notice; }, 2s));
    // Locked on the alternate screen again, with nothing scrolled back.
    EXPECT_TRUE(screen.on_alternate_screen());
    EXPECT_EQ(screen.scrollback().size(), scrolled_before);
    // Raw again: Ctrl-C is a key, not a signal.
    session.type("\x03");
    EXPECT_TRUE(session.wait_for_text("Keys pressed while you were gone :  1 "));
    // Autowrap off again: a character past the last column stays on its row.
    write_as_another_process(session, "\x1b[1;80HXY");
    ASSERT_TRUE(session.wait_until(
        [&] { return screen.cell(0, 79).character == U'Y' || screen.cell(1, 0).character == U'Y'; },
        2s));
    EXPECT_EQ(screen.cell(0, 79).character, U'Y') << "autowrap is on";
}

// The foreground moved away and back without a stop, as a shell or a
// multiplexer may move it: kestra leaves the terminal alone while another
// group has it (a key typed then waits in the terminal), then takes it back
// by itself, counts that key and still opens only for the password.
TEST(Kestra, LetsTheForegroundGoAndTakesItBackWithoutAStop) {
    PtySession session(SessionOptions{{KESTRA_FOREGROUND_SHELL, kestra, "secret"}, 25, 80, {}});
    ASSERT_TRUE(session.wait_until([&] { return at_lock_screen(session); }, past_title));
    ::kill(session.pid(), SIGUSR1);
    // About a second passes before kestra looks at the foreground again.
    session.settle(2s);
    session.type("x");
    session.settle(1s);
    ASSERT_TRUE(session.running());
    EXPECT_FALSE(session.screen().shows("Keys pressed while you were gone"));
    ::kill(session.pid(), SIGUSR2);
    ASSERT_TRUE(session.wait_for_text("Keys pressed while you were gone :  1 ", 5s));
    session.type("secret");
    const auto end = session.wait_for_end(10s);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exit_code, 0);
}

TEST(Kestra, EndsPromptlyWhenTheTerminalHangsUp) {
    PtySession session(run_kestra({"secret"}));
    ASSERT_TRUE(session.wait_until([&] { return at_lock_screen(session); }, past_title));
    const auto hung_up_at = std::chrono::steady_clock::now();
    session.hang_up();
    const auto end = session.wait_for_end(5s);
    ASSERT_TRUE(end.has_value()) << "still running 5 s after the hang-up";
    EXPECT_LT(std::chrono::steady_clock::now() - hung_up_at, 3s);
}

TEST(Kestra, WipesThePasswordFromItsCommandLine) {
    PtySession session(run_kestra({"hunter2", "x"}));
    ASSERT_TRUE(session.wait_for_text(title));
    std::ifstream file("/proc/" + std::to_string(session.pid()) + "/cmdline");
    const std::string command_line((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
    // The name alone: not even the password's length shows. The process
    // goes by kestra's name too, for ps and killall.
    EXPECT_EQ(command_line, std::string(kestra) + '\0');
    std::ifstream name_file("/proc/" + std::to_string(session.pid()) + "/comm");
    std::string name;
    std::getline(name_file, name);
    EXPECT_EQ(name, "kestra");
    // The password still works: it was copied before the wipe.
    ASSERT_TRUE(session.wait_until([&] { return at_lock_screen(session); }, past_title));
    session.type("hunter2 x");
    const auto end = session.wait_for_end(10s);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exit_code, 0);
}

TEST(Kestra, RepaintsAtOnceWhenTheTerminalIsResized) {
    PtySession session(run_kestra({"secret"}));
    ASSERT_TRUE(session.wait_until([&] { return at_lock_screen(session); }, past_title));
    EXPECT_EQ(session.screen().row_text(0).substr(0, notice.size()), notice);
    session.resize(30, 100);
    const auto& screen = session.screen();
    ASSERT_TRUE(session.wait_until(
        [&] { return screen.row_text(2).substr(10, notice.size()) == notice; }, 2s));
    EXPECT_EQ(screen.cell(0, 0).background, blue);
    EXPECT_EQ(screen.cell(29, 99).background, blue);
    EXPECT_EQ(screen.row_text(0).find_first_not_of(' '), std::string::npos);
}

TEST(Kestra, WorksClippedOnATerminalSmallerThanTheScreen) {
    PtySession session(run_kestra({"secret"}, 20, 60));
    const auto& screen = session.screen();
    ASSERT_TRUE(session.wait_until(
        [&] { return screen.row_text(0) == std::string(notice.substr(0, 60)); }, past_title));
    session.type("secret");
    const auto end = session.wait_for_end(10s);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exit_code, 0);
}

// The console ends an error report with exit code 0, as DOS wants it; on
// Linux that would read as an unlock.
TEST(Kestra, EndsWithExitCode70AndTheReportOnStandardErrorAfterAnErrorReport) {
    PtySession session(SessionOptions{{KESTRA_WITH_FAILING_PROGRAM}, 25, 80, {}});
    const auto end = session.wait_for_end(10s);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exit_code, 70);
    // On the screen, and on standard error after the terminal is handed back.
    EXPECT_NE(session.transcript().find("kestra: Error 5  at pgm-ctr: 24\r\n"), std::string::npos)
        << session.transcript();
    EXPECT_TRUE(session.screen().shows("Error 5  at pgm-ctr: 24 "));
}

TEST(Kestra, RefusesWithOneLineWhenThereIsNoTerminal) {
    const DetachedRun run = run_without_terminal({kestra, "secret"});
    EXPECT_EQ(run.end.exit_code, 1);
    EXPECT_TRUE(run.standard_output.empty());
    ASSERT_FALSE(run.standard_error.empty());
    EXPECT_EQ(run.standard_error.find('\n'), run.standard_error.size() - 1);
    EXPECT_EQ(run.standard_error.rfind("kestra: ", 0), 0u) << run.standard_error;
}

// -h, --help, -V and --version answer on standard output and need no
// terminal.
TEST(KestraCommandLine, AnswersHelpAndVersionWithoutATerminal) {
    for (const std::string option : {"-h", "--help"}) {
        const DetachedRun run = run_without_terminal({kestra, option});
        EXPECT_EQ(run.end.exit_code, 0) << option;
        EXPECT_EQ(run.standard_output.rfind("Usage: kestra [OPTION]... [--] [PASSWORD]...\n", 0),
                  0u)
            << option;
        EXPECT_NE(run.standard_output.find("kestra -- --help"), std::string::npos) << option;
        EXPECT_TRUE(run.standard_error.empty()) << option;
    }
    for (const std::string option : {"-V", "--version"}) {
        const DetachedRun run = run_without_terminal({kestra, option});
        EXPECT_EQ(run.end.exit_code, 0) << option;
        EXPECT_EQ(run.standard_output.rfind("kestra 1.", 0), 0u) << option;
        EXPECT_NE(run.standard_output.find("\nspeaker here: "), std::string::npos) << option;
        EXPECT_TRUE(run.standard_error.empty()) << option;
    }
}

// --version names the speaker a lock would sound through on this terminal.
TEST(KestraCommandLine, VersionNamesTheSpeakerThatWouldSoundHere) {
    const struct {
        std::string choice;
        std::string speaker;
    } cases[] = {{"KESTRA_SPEAKER=bell", "bell"}, {"KESTRA_SPEAKER=none", "none"}};
    for (const auto& test : cases) {
        PtySession session(SessionOptions{{kestra, "--version"}, 25, 80, {test.choice}});
        const auto end = session.wait_for_end(10s);
        ASSERT_TRUE(end.has_value()) << test.choice;
        EXPECT_EQ(end->exit_code, 0) << test.choice;
        EXPECT_TRUE(session.screen().shows("speaker here: " + test.speaker)) << test.choice;
    }
    // With no terminal there is no bell to ring.
    const DetachedRun run = run_without_terminal({kestra, "--version"}, {"KESTRA_SPEAKER=bell"});
    EXPECT_NE(run.standard_output.find("speaker here: none"), std::string::npos)
        << run.standard_output;
}

// Before the first word of the password, a word beginning with "-" is an
// option or a mistake; a mistake locks nothing, since the terminal would
// otherwise lock with the misspelt option as its password.
TEST(KestraCommandLine, RefusesAnUnknownOptionBeforeAnythingIsLocked) {
    const struct {
        std::vector<std::string> arguments;
        std::string named;
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"-a"}, "-a"},
        {{"--verison"}, "--verison"},
        {{"-"}, "-"},
        {{"-hV"}, "-hV"},
        {{"--help=1"}, "--help=1"},
        {{"--bogus", "secret"}, "--bogus"},
        {{"--stored", "-x", "--", "secret"}, "-x"},
    };
    for (const auto& test : cases) {
        std::vector<std::string> arguments = test.arguments;
        arguments.insert(arguments.begin(), kestra);
        const DetachedRun run = run_without_terminal(arguments);
        EXPECT_EQ(run.end.exit_code, 2) << test.named;
        EXPECT_TRUE(run.standard_output.empty()) << test.named;
        EXPECT_EQ(run.standard_error,
                  "kestra: unknown option " + test.named + "\nTry 'kestra --help'\n");
    }
    // On a terminal too: nothing is drawn.
    PtySession session(run_kestra({"--verison"}));
    const auto end = session.wait_for_end(10s);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exit_code, 2);
    EXPECT_FALSE(session.screen().shows(title));
}

// The stored password is the only password of a --stored lock, and one to
// store is asked for, never taken from the command line.
TEST(KestraCommandLine, RefusesAPasswordBesideTheStoredPasswordsOptions) {
    const struct {
        std::vector<std::string> arguments;
        std::string refusal;
    } cases[] = {
        {{"--stored", "secret"}, "kestra: --stored takes no password on the command line"},
        {{"--set-password", "--", "secret"},
         "kestra: --set-password takes no password on the command line"},
        {{"--stored", "--set-password"}, "kestra: --set-password and --stored do not go together"},
    };
    for (const auto& test : cases) {
        std::vector<std::string> arguments = test.arguments;
        arguments.insert(arguments.begin(), kestra);
        const DetachedRun run = run_without_terminal(arguments);
        EXPECT_EQ(run.end.exit_code, 2) << test.refusal;
        EXPECT_EQ(run.standard_error, test.refusal + "\nTry 'kestra --help'\n");
    }
}

// The parser's cases are a table in tests/kestra/command_line_test.cpp; one
// run shows kestra locks with what it reads.
TEST(KestraCommandLine, TakesAnOptionAfterDoubleDashOrBesideAnotherWordAsThePassword) {
    const struct {
        std::vector<std::string> arguments;
        std::string password;
    } cases[] = {
        {{"--", "--help"}, "--help"},
    };
    for (const auto& test : cases) {
        PtySession session(run_kestra(test.arguments));
        ASSERT_TRUE(session.wait_until([&] { return at_lock_screen(session); }, past_title))
            << test.password;
        session.type(test.password);
        const auto end = session.wait_for_end(10s);
        ASSERT_TRUE(end.has_value()) << test.password;
        EXPECT_EQ(end->exit_code, 0) << test.password;
    }
}

TEST(KestraCommandLine, RefusesAPasswordWithCharactersNoKeyTypes) {
    for (const std::string password : {"1\xe2\x82\xac", "\xe2\x82\xac\xe2\x82\xac"}) {
        const DetachedRun run = run_without_terminal({kestra, password});
        EXPECT_EQ(run.end.exit_code, 2);
        EXPECT_TRUE(run.standard_output.empty());
        EXPECT_EQ(run.standard_error,
                  "kestra: the password holds characters no key types: \"\xe2\x82\xac\"\n");
    }
    // Bytes that are no character are named in hex.
    const DetachedRun malformed = run_without_terminal({kestra, "a\xe2\x82", "\xff"});
    EXPECT_EQ(malformed.end.exit_code, 2);
    EXPECT_EQ(malformed.standard_error,
              "kestra: the password holds characters no key types: \"\\xE2\\x82\", \"\\xFF\"\n");
    // Before the terminal is touched: nothing is drawn.
    PtySession session(run_kestra({"1\xe2\x82\xac"}));
    const auto end = session.wait_for_end(10s);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exit_code, 2);
    EXPECT_FALSE(session.screen().shows(title));
}

// Locking the whole Linux console needs one of its virtual consoles: on any
// other terminal, or none, it is refused before anything is drawn. (It is
// tested on a real console in tests/vm.)
TEST(KestraCommandLine, RefusesAllConsolesOffTheLinuxConsole) {
    const std::string refusal = "kestra: --all-consoles locks the Linux console and must be "
                                "started on one of its virtual consoles;";
    const DetachedRun run = run_without_terminal({kestra, "--all-consoles", "secret"});
    EXPECT_EQ(run.end.exit_code, 2);
    EXPECT_TRUE(run.standard_output.empty());
    EXPECT_EQ(run.standard_error.rfind(refusal, 0), 0u) << run.standard_error;
    EXPECT_EQ(run.standard_error.find('\n'), run.standard_error.size() - 1);

    PtySession session(run_kestra({"--all-consoles", "secret"}));
    const auto end = session.wait_for_end(10s);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exit_code, 2);
    EXPECT_TRUE(session.screen().shows("in tmux or screen make kestra the lock command"));
    EXPECT_FALSE(session.screen().shows(title));

    // Storing a password locks nothing.
    const DetachedRun storing = run_without_terminal({kestra, "--all-consoles", "--set-password"});
    EXPECT_EQ(storing.end.exit_code, 2);
    EXPECT_EQ(storing.standard_error.rfind(
                  "kestra: --set-password and --all-consoles do not go together\n", 0),
              0u)
        << storing.standard_error;
}

// The options of a lock a system service starts, refused with one line
// before anything is locked. Those that hang on who runs kestra (--user and
// --release-consoles without root) are the qemu guest's; a user the
// password database lacks is refused here too, where the test runs as root.
TEST(KestraCommandLine, RefusesDetachUserAndReleaseConsolesWithOneLine) {
    struct Case {
        std::vector<std::string> arguments;
        std::string refusal;
    };
    std::vector<Case> cases{
        {{"--detach", "--stored"}, "--detach goes with --all-consoles"},
        {{"--all-consoles", "--detach"},
         "--detach needs a password that is not asked for: --stored, or one given"},
        {{"--all-consoles", "--detach", "--user=guest", "secret"},
         "--user goes with --stored: the user's stored password locks, never one asked for"},
        {{"--stored", "--user="}, "--user needs a user's name: --user=NAME"},
        {{"--stored", "--user"}, "--user needs a user's name: --user=NAME"},
        {{"--release-consoles", "--stored"}, "--release-consoles goes alone"},
        {{"--release-consoles", "secret"}, "--release-consoles goes alone"},
    };
    if (::geteuid() == 0) {
        cases.push_back({{"--all-consoles", "--stored", "--detach", "--user=kestra-nobody-here"},
                         "--user: no user kestra-nobody-here in the password database"});
    }
    for (const auto& test : cases) {
        std::vector<std::string> arguments = test.arguments;
        arguments.insert(arguments.begin(), kestra);
        const DetachedRun run = run_without_terminal(arguments);
        EXPECT_EQ(run.end.exit_code, 2) << test.refusal;
        EXPECT_TRUE(run.standard_output.empty()) << test.refusal;
        EXPECT_EQ(run.standard_error, "kestra: " + test.refusal + "\n");
    }

    // Detached, the first process ends with the lock's own refusal and
    // status.
    PtySession session(run_kestra({"--all-consoles", "--detach", "secret"}));
    const auto end = session.wait_for_end(10s);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exit_code, 2);
    EXPECT_TRUE(session.screen().shows("in tmux or screen make kestra the lock command"));
    EXPECT_FALSE(session.screen().shows(title));
}

// Where no process can be made for the lock (a seccomp filter that refuses
// clone stands in for a process limit), --detach says so, ends 70, and
// nothing is locked.
TEST(KestraCommandLine, DetachSaysWhenNoProcessCanBeMadeForTheLock) {
    const ChildEnd end = run_child([] {
        // The leak check at the end needs a thread of its own.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string no_leak_check =
            (asan != nullptr ? std::string(asan) + ":" : std::string()) + "detect_leaks=0";
        ::setenv("ASAN_OPTIONS", no_leak_check.c_str(), 1);
        if (!refuse_calls({SYS_clone, SYS_clone3}, EAGAIN)) {
            ::_exit(77);
        }
        exec_program(kestra, {"--all-consoles", "--detach", "secret"});
    });
    if (end.exited_with(77)) {
        GTEST_SKIP() << "no seccomp filter here";
    }
    EXPECT_TRUE(end.exited_with(70)) << end.status << ": " << end.said;
    EXPECT_EQ(end.said, "kestra: cannot detach: " + std::string(std::strerror(EAGAIN)) + "\n");
}

// A set-user-ID root copy of the lock program, in a folder other users may
// reach.
class SetUserIdLockProgram {
public:
    SetUserIdLockProgram() {
        namespace fs = std::filesystem;
        fs::permissions(m_folder.path(),
                        fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        fs::copy_file(fs::path(kestra).parent_path() / "../libexec/kestra/kestra-lock", m_path);
        fs::permissions(m_path, fs::perms::set_uid | fs::perms::others_exec | fs::perms::owner_all,
                        fs::perm_options::replace);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    TemporaryDirectory m_folder{"kestra-set-user-id-"};
    std::filesystem::path m_path = m_folder.path() / "kestra-lock";
};

// The lock program set-user-ID root, started by another user: it gives the
// set user ID and its capabilities up, then does what it was asked.
TEST(KestraPrivileges, GivesUpTheSetUserIdAndRuns) {
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv")) {
        GTEST_SKIP() << "needs root and setpriv, to make a set-user-ID lock program and run it";
    }
    const SetUserIdLockProgram lock_program;
    const DetachedRun run =
        run_without_terminal({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                              "--clear-groups", lock_program.path().string(), "--version"});
    EXPECT_EQ(run.end.exit_code, 0) << run.standard_error;
    EXPECT_EQ(run.standard_output.rfind("kestra ", 0), 0u) << run.standard_output;
    EXPECT_EQ(run.standard_error, "");
}

// The lock program set-user-ID root, started by another user, where the
// kernel will not let the set user ID go (a seccomp filter stands in for
// it): it stops before anything else, saying why, and ends 70.
TEST(KestraPrivileges, StopsWhereTheSetUserIdCannotBeGivenUp) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to make a set-user-ID lock program and run it";
    }
    const SetUserIdLockProgram lock_program;
    int errors[2];
    ASSERT_EQ(::pipe2(errors, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(errors[1], 2);
        if (!become_nobody_who_cannot_give_up_set_user_id()) {
            ::_exit(77);
        }
        const std::string path = lock_program.path().string();
        char* const argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("secret"),
                              nullptr};
        ::execve(argv[0], argv, environ);
        ::_exit(127);
    }
    ::close(errors[1]);
    std::string said;
    char buffer[512];
    for (ssize_t got; (got = ::read(errors[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(errors[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << said;
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "no seccomp filter or change of user here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 70) << said;
    EXPECT_EQ(said.rfind("kestra: cannot give up set-user-ID: ", 0), 0u) << said;
}

} // namespace
} // namespace kestra::testing
