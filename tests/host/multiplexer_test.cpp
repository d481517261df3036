// kestra as the lock command of tmux and GNU screen, end to end: the
// multiplexer's client runs on a pseudo-terminal, the session is locked from
// outside as an idle timeout would lock it, and kestra takes the client's
// terminal until the password is typed, after which the session comes back.
#include "tests/host/program_texts.hpp"
#include "tests/host/pty_session.hpp"
#include "tests/support/temporary_directory.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <unistd.h>

namespace kestra::testing {
namespace {

constexpr const char* kestra = KESTRA_BINARY;
constexpr const char* tmux = "/usr/bin/tmux";

// A tmux server of the test's own, its socket and configuration in a
// directory of the test's own, with only the lines README gives for kestra
// in its configuration.
class TmuxLock : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(tmux, X_OK) != 0) {
            GTEST_SKIP() << "tmux is not installed (scripts/setup.sh installs it)";
        }
        m_directory.emplace("kestra-tmux-");
        m_socket = (m_directory->path() / "socket").string();
        m_config = (m_directory->path() / "tmux.conf").string();
        std::ofstream config(m_config);
        config << "set -g lock-command '" << kestra << "'\n"
               << "set -g lock-after-time 600\n"
               << "set -g status off\n";
    }
    void TearDown() override {
        if (m_directory) {
            tmux_command("kill-server");
        }
    }

    SessionOptions client(int rows, int columns) const {
        return SessionOptions{{tmux, "-S", m_socket, "-f", m_config, "new-session", "sh", "-c",
                               "echo PANE-MARKER; exec cat"},
                              rows,
                              columns,
                              {}};
    }

    int tmux_command(const std::string& command) const {
        const std::string line = std::string(tmux) + " -S '" + m_socket + "' " + command;
        return std::system(line.c_str());
    }

    std::string tmux_output(const std::string& command) const {
        const std::string line = std::string(tmux) + " -S '" + m_socket + "' " + command;
        std::string output;
        if (FILE* pipe = ::popen(line.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
                output += buffer;
            }
            ::pclose(pipe);
        }
        return output;
    }

    std::optional<TemporaryDirectory> m_directory;
    std::string m_socket;
    std::string m_config;
};

TEST_F(TmuxLock, LocksTheWholeClientCountsKeysAndGivesTheSessionBackOnThePassword) {
    PtySession session(client(30, 100));
    ASSERT_TRUE(session.wait_for_text("PANE-MARKER"));
    ASSERT_EQ(tmux_command("lock-session"), 0);
    // Asked twice, then locked.
    ASSERT_TRUE(session.wait_for_text("Enter password     : ", 20s));
    // An entry at a time, as a person types: 16 keys at once would lose the
    // last, as the PC's 15-key buffer does.
    session.type("hunter2\r");
    ASSERT_TRUE(session.wait_for_text("Re-enter to verify : ", 20s));
    session.type("hunter2\r");
    ASSERT_TRUE(session.wait_for_text(notice, 20s));
    EXPECT_FALSE(session.screen().shows("PANE-MARKER"));
    session.type("xyz");
    ASSERT_TRUE(session.wait_for_text("Keys pressed while you were gone :  3 "));
    // tmux's own keys are kestra's keys while locked.
    session.type("\x02"
                 "c");
    ASSERT_TRUE(session.wait_for_text("Keys pressed while you were gone :  5 "));
    session.type("hunter2");
    ASSERT_TRUE(session.wait_until(
        [&] { return session.screen().shows("PANE-MARKER") && !session.screen().shows(notice); },
        10s));
    // The session is as it was: C-b c opened no window, and the pane still
    // reads keys.
    EXPECT_EQ(tmux_output("list-windows -F x"), "x\n");
    session.type("typed-after\r");
    EXPECT_TRUE(session.wait_for_text("typed-after"));
    EXPECT_TRUE(session.running());
}

constexpr const char* gnu_screen = "/usr/bin/screen";

// GNU screen with LOCKPRG set in the environment it was started from, and
// `defbce on`, as README gives them.
class ScreenLock : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(gnu_screen, X_OK) != 0) {
            GTEST_SKIP() << "GNU screen is not installed (scripts/setup.sh installs it)";
        }
        // screen keeps its sockets in SCREENDIR, which must be private.
        m_temporary.emplace("kestra-screen-");
        m_name = "kestra-test-" + std::to_string(::getpid());
        m_directory = m_temporary->path().string();
        m_config = m_directory + "/screenrc";
        std::ofstream config(m_config);
        config << "defbce on\nstartup_message off\n";
    }
    void TearDown() override {
        if (m_temporary) {
            screen_command("-X quit");
        }
    }

    std::vector<std::string> environment() const {
        return {"LOCKPRG=" + std::string(kestra), "SCREENDIR=" + m_directory};
    }

    int screen_command(const std::string& command) const {
        const std::string line =
            "SCREENDIR='" + m_directory + "' " + gnu_screen + " -S " + m_name + " " + command;
        return std::system(line.c_str());
    }

    std::optional<TemporaryDirectory> m_temporary;
    std::string m_name;
    std::string m_directory;
    std::string m_config;
};

TEST_F(ScreenLock, LocksTheTerminalInTheBackdropColourAndGivesTheWindowBack) {
    PtySession session(SessionOptions{
        {gnu_screen, "-c", m_config, "-S", m_name, "sh", "-c", "echo PANE-MARKER; exec cat"},
        30,
        100,
        environment()});
    ASSERT_TRUE(session.wait_for_text("PANE-MARKER"));
    ASSERT_EQ(screen_command("-X lockscreen"), 0);
    ASSERT_TRUE(session.wait_for_text("Enter password     : ", 20s));
    // An entry at a time, as a person types: 16 keys at once would lose the
    // last, as the PC's 15-key buffer does.
    session.type("hunter2\r");
    ASSERT_TRUE(session.wait_for_text("Re-enter to verify : ", 20s));
    session.type("hunter2\r");
    ASSERT_TRUE(session.wait_for_text(notice, 20s));
    const auto& screen = session.screen();
    // Blank cells and the border in blue, not the terminal's own white.
    const int notice_row = screen.row_showing(notice);
    EXPECT_EQ(screen.cell(notice_row + 5, 40).background, ansi_index_of_pc_colour(1));
    EXPECT_EQ(screen.cell(29, 99).background, ansi_index_of_pc_colour(1));
    session.type("x\x01"
                 "c");
    ASSERT_TRUE(session.wait_for_text("Keys pressed while you were gone :  3 "));
    session.type("hunter2");
    ASSERT_TRUE(session.wait_until(
        [&] { return screen.shows("PANE-MARKER") && !screen.shows(notice); }, 10s));
    session.type("typed-after\r");
    EXPECT_TRUE(session.wait_for_text("typed-after"));
}

// Run as a command in a screen window, kestra is drawn by screen's own
// terminal, which fills erased cells with the backdrop only with defbce.
TEST_F(ScreenLock, DrawsTheBackdropInAWindowWithBackColourErase) {
    PtySession session(SessionOptions{
        {gnu_screen, "-c", m_config, "-S", m_name, kestra, "secret"}, 30, 100, environment()});
    ASSERT_TRUE(session.wait_for_text(notice, 20s));
    const auto& screen = session.screen();
    const int notice_row = screen.row_showing(notice);
    EXPECT_EQ(screen.cell(notice_row + 5, 40).background, ansi_index_of_pc_colour(1));
    EXPECT_EQ(screen.cell(29, 99).background, ansi_index_of_pc_colour(1));
    session.type("secret");
    EXPECT_TRUE(session.wait_until([&] { return !screen.shows(notice); }, 10s));
}

} // namespace
} // namespace kestra::testing
