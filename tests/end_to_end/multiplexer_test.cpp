// kestra as the lock command of tmux and GNU screen, end to end: the
// multiplexer's client runs on a pseudo-terminal, the session is locked from
// outside as an idle timeout would lock it, and kestra takes the client's
// terminal until the password is typed, after which the session comes back.
#include "tests/support/no_key_lock.hpp"
#include "tests/support/program_texts.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/set_password.hpp"
#include "tests/support/temporary_directory.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kestra::testing {
namespace {

constexpr const char* kestra = KESTRA_BINARY;
constexpr const char* tmux = "/usr/bin/tmux";

// A tmux server of the test's own, its socket and configuration in a
// directory of the test's own, with kestra as its lock command and nothing
// else of note in its configuration.
class TmuxLock : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(tmux, X_OK) != 0) {
            FAIL() << "tmux is not installed: scripts/setup.sh test installs it";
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

// A password typed on the shell's command line: the pane's screen and
// history no longer hold it once kestra runs, even when something takes
// the terminal off the alternate screen from outside (`tput rmcup` written
// to the pane's terminal); and the next redraw, within 10 s, is back on it.
TEST_F(TmuxLock, ACommandLinePasswordIsErasedAndTheLockComesBackToTheAlternateScreen) {
    ASSERT_EQ(tmux_command("-f " + m_config + " new-session -d -x 100 -y 30 sh"), 0);
    ASSERT_EQ(tmux_command("send-keys 'for i in $(seq 60); do echo private-$i; done' Enter"), 0);
    ASSERT_EQ(
        tmux_command("send-keys 'KESTRA_SPEAKER=none " + std::string(kestra) + " secret' Enter"),
        0);
    const auto pane_shows = [&](std::string_view text, std::chrono::seconds timeout) {
        const auto give_up_at = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < give_up_at) {
            if (tmux_output("capture-pane -p").find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    ASSERT_TRUE(pane_shows(notice, 20s));

    const std::string pane_tty = tmux_output("display-message -p '#{pane_tty}'");
    ASSERT_FALSE(pane_tty.empty());
    const std::string rmcup =
        "TERM=xterm-256color tput rmcup > '" + pane_tty.substr(0, pane_tty.size() - 1) + "'";
    ASSERT_EQ(std::system(rmcup.c_str()), 0);
    ASSERT_EQ(tmux_output("display-message -p '#{alternate_on}'"), "0\n");
    const std::string everything = tmux_output("capture-pane -p -S -");
    EXPECT_EQ(everything.find("secret"), std::string::npos) << everything;
    EXPECT_EQ(everything.find("private-"), std::string::npos) << everything;

    const auto forced_off_at = std::chrono::steady_clock::now();
    bool back = false;
    while (!back && std::chrono::steady_clock::now() < forced_off_at + 15s) {
        std::this_thread::sleep_for(100ms);
        back = tmux_output("display-message -p '#{alternate_on}'") == "1\n";
    }
    ASSERT_TRUE(back) << "not back on the alternate screen";
    // At the redraw, within its 10 s and a tick (a slow build may take longer
    // to notice, never to send).
    EXPECT_LE(std::chrono::steady_clock::now() - forced_off_at, 11s);
    EXPECT_TRUE(pane_shows(notice, 5s));
    ASSERT_EQ(tmux_command("send-keys secret"), 0);
    EXPECT_TRUE(pane_shows("Password correct - ending program...", 10s));
}

// What a passer-by tries at an idle lock (Enter, Enter, other keys, nearly
// the password) leaves it locked; the owner's stored password, "hunter2",
// opens it onto the pane again.
void only_the_owners_password_unlocks(PtySession& session) {
    session.type("\r");
    session.type("\r");
    ASSERT_TRUE(session.wait_for_text("Keys pressed while you were gone :  2 "));
    session.type("x\t\x7f");
    ASSERT_TRUE(session.wait_for_text("Keys pressed while you were gone :  5 "));
    session.type("hunter");
    ASSERT_TRUE(session.wait_for_text("Keys pressed while you were gone :  11 "));
    EXPECT_TRUE(session.screen().shows(notice));
    EXPECT_FALSE(session.screen().shows("PANE-MARKER"));
    session.type("hunter2");
    ASSERT_TRUE(session.wait_until(
        [&] { return session.screen().shows("PANE-MARKER") && !session.screen().shows(notice); },
        30s));
}

// The lock tmux starts on its own after a time without keys, as README
// gives it: nobody is there, so nobody may choose the password.
TEST_F(TmuxLock, AnIdleLockWithTheStoredPasswordOpensOnlyToTheOwnersPassword) {
    const TemporaryDirectory home;
    const std::string config_home = (home.path() / "config").string();
    ASSERT_TRUE(set_password_at_prompts(kestra, config_home, "hunter2"));
    {
        std::ofstream config(m_config);
        config << "set -g lock-command 'XDG_CONFIG_HOME=" << config_home << " " << kestra
               << " --stored'\n"
               << "set -g lock-after-time 1\n"
               << "set -g status off\n";
    }
    PtySession session(client(30, 100));
    ASSERT_TRUE(session.wait_for_text("PANE-MARKER"));
    // Nothing typed: tmux locks by itself, straight to the lock screen.
    ASSERT_TRUE(session.wait_for_text(notice, 30s));
    EXPECT_FALSE(session.screen().shows("Enter password"));
    // No second idle lock after the unlock.
    ASSERT_EQ(tmux_command("set -g lock-after-time 0"), 0);
    only_the_owners_password_unlocks(session);
}

constexpr const char* gnu_screen = "/usr/bin/screen";

// GNU screen with LOCKPRG set in the environment it was started from, and
// `defbce on`, as README gives them.
class ScreenLock : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(gnu_screen, X_OK) != 0) {
            FAIL() << "GNU screen is not installed: scripts/setup.sh test installs it";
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

    std::string screen_output(const std::string& command) const {
        const std::string line =
            "SCREENDIR='" + m_directory + "' " + gnu_screen + " -S " + m_name + " " + command;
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

    // What `hardcopy -h` writes of window 0: its scrollback, then its screen.
    std::string window_history() const {
        const std::filesystem::path copy = m_temporary->path() / "hardcopy";
        std::filesystem::remove(copy);
        if (screen_command("-p 0 -X hardcopy -h '" + copy.string() + "'") != 0) {
            return "hardcopy refused";
        }
        // screen writes it after the command has returned.
        for (int wait = 0; wait < 100 && !std::filesystem::exists(copy); ++wait) {
            std::this_thread::sleep_for(50ms);
        }
        std::this_thread::sleep_for(100ms);
        std::ifstream file(copy);
        return std::string(std::istreambuf_iterator<char>(file), {});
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

// A password given on the command line in a screen window: screen keeps
// a scrollback of its own, which ED 3 does not reach and into which ED 2
// moves the cleared screen. Once locked, it holds nothing of the shell's
// line or what came before, and it has its size back.
TEST_F(ScreenLock, ACommandLinePasswordLeavesNothingInTheWindowsScrollback) {
    {
        std::ofstream config(m_config, std::ios::app);
        config << "defscrollback 400\n";
    }
    const std::string script = "for i in $(seq 60); do echo private-$i; done; "
                               "echo '$ kestra Hunter2pw'; KESTRA_SPEAKER=none exec '" +
                               std::string(kestra) + "' Hunter2pw";
    PtySession session(SessionOptions{
        {gnu_screen, "-c", m_config, "-S", m_name, "sh", "-c", script}, 30, 100, environment()});
    ASSERT_TRUE(session.wait_for_text(notice, 20s));
    const std::string history = window_history();
    ASSERT_NE(history.find(notice), std::string::npos) << history;
    EXPECT_EQ(history.find("Hunter2pw"), std::string::npos) << history;
    EXPECT_EQ(history.find("private-"), std::string::npos) << history;
    EXPECT_NE(screen_output("-p 0 -Q info").find(")+400 "), std::string::npos)
        << screen_output("-p 0 -Q info");
    session.type("Hunter2pw");
    EXPECT_TRUE(session.wait_until([&] { return !session.screen().shows(notice); }, 10s));
}

// GNU screen's `idle` lock, with LOCKPRG a script that runs kestra --stored
// (screen passes its lock program no arguments), as README gives it.
TEST_F(ScreenLock, AnIdleLockWithTheStoredPasswordOpensOnlyToTheOwnersPassword) {
    const TemporaryDirectory home;
    const std::string config_home = (home.path() / "config").string();
    ASSERT_TRUE(set_password_at_prompts(kestra, config_home, "hunter2"));
    const std::string script = (home.path() / "kestra-stored").string();
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nXDG_CONFIG_HOME='" << config_home << "' exec '" << kestra
            << "' --stored\n";
    }
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
    {
        std::ofstream config(m_config, std::ios::app);
        config << "idle 1 lockscreen\n";
    }
    std::vector<std::string> variables = environment();
    variables[0] = "LOCKPRG=" + script;
    PtySession session(SessionOptions{
        {gnu_screen, "-c", m_config, "-S", m_name, "sh", "-c", "echo PANE-MARKER; exec cat"},
        30,
        100,
        variables});
    ASSERT_TRUE(session.wait_for_text("PANE-MARKER"));
    ASSERT_TRUE(session.wait_for_text(notice, 30s));
    EXPECT_FALSE(session.screen().shows("Enter password"));
    ASSERT_EQ(screen_command("-X idle off"), 0);
    only_the_owners_password_unlocks(session);
}

// -- A lock that starts while nobody is there, with no stored password fit
// to use

// The unattended recipes of README, each as it is set up there.
enum class Recipe { tmux_lock_command, screen_lockprg, zsh_trapalrm };
// What makes the stored password unfit, each a misstep a user makes.
enum class Cause { another_config_home, file_others_may_read, folder_group_may_write, malformed };

std::string name_of(Recipe recipe) {
    switch (recipe) {
    case Recipe::tmux_lock_command:
        return "tmux";
    case Recipe::screen_lockprg:
        return "screen";
    case Recipe::zsh_trapalrm:
        return "zsh";
    }
    return "";
}

std::string name_of(Cause cause) {
    switch (cause) {
    case Cause::another_config_home:
        return "AnotherConfigHome";
    case Cause::file_others_may_read:
        return "FileOthersMayRead";
    case Cause::folder_group_may_write:
        return "FolderTheGroupMayWrite";
    case Cause::malformed:
        return "Malformed";
    }
    return "";
}

void PrintTo(Recipe recipe, std::ostream* out) {
    *out << name_of(recipe);
}

void PrintTo(Cause cause, std::ostream* out) {
    *out << name_of(cause);
}

constexpr const char* zsh = "/usr/bin/zsh";
constexpr const char* zsh_prompt = "zsh-prompt% ";

class UnattendedLock : public ::testing::TestWithParam<std::tuple<Recipe, Cause>> {
protected:
    void SetUp() override {
        const char* program = recipe() == Recipe::tmux_lock_command ? tmux
                              : recipe() == Recipe::screen_lockprg  ? gnu_screen
                                                                    : zsh;
        if (::access(program, X_OK) != 0) {
            GTEST_SKIP() << program << " is not installed (scripts/setup.sh installs it)";
        }
        m_home.emplace("kestra-unattended-");
        const std::string config_home = path("config");
        const std::string file = config_home + "/kestra/password";
        m_config_home = config_home;
        switch (std::get<Cause>(GetParam())) {
        case Cause::another_config_home:
            // The password was stored, but the lock is started with
            // another XDG_CONFIG_HOME (a tmux server started elsewhere).
            ASSERT_TRUE(set_password_at_prompts(kestra, config_home, "hunter2"));
            m_config_home = path("elsewhere");
            m_reason = "no stored password in " + m_config_home +
                       "/kestra/password: set one with kestra --set-password";
            break;
        case Cause::file_others_may_read:
            ASSERT_TRUE(set_password_at_prompts(kestra, config_home, "hunter2"));
            ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
            m_reason = file + " can be read or written by other users: set the password again "
                              "with kestra --set-password";
            break;
        case Cause::folder_group_may_write:
            ASSERT_TRUE(set_password_at_prompts(kestra, config_home, "hunter2"));
            ASSERT_EQ(::chmod(config_home.c_str(), 0775), 0);
            m_reason = config_home +
                       " can be written by other users: chmod go-w it, then kestra --set-password";
            break;
        case Cause::malformed:
            ASSERT_TRUE(set_password_at_prompts(kestra, config_home, "hunter2"));
            std::ofstream(file) << "hunter2\n";
            m_reason = file + " holds no password kestra stored: set the password again with "
                              "kestra --set-password";
            break;
        }
    }
    void TearDown() override {
        if (m_home && recipe() == Recipe::tmux_lock_command) {
            multiplexer("kill-server");
        } else if (m_home && recipe() == Recipe::screen_lockprg) {
            multiplexer("-X quit");
        }
    }

    Recipe recipe() const { return std::get<Recipe>(GetParam()); }
    std::string path(const std::string& name) const { return (m_home->path() / name).string(); }
    // README's command, in the environment the case gives it: `exec` for
    // the script that screen runs.
    std::string lock_command(const char* exec = "") const {
        return "XDG_CONFIG_HOME='" + m_config_home + "' KESTRA_SPEAKER=none " + exec + "'" +
               kestra + "' --stored";
    }

    int multiplexer(const std::string& command) const {
        const std::string line = recipe() == Recipe::tmux_lock_command
                                     ? std::string(tmux) + " -S '" + path("socket") + "' " + command
                                     : "SCREENDIR='" + path("screens") + "' " + gnu_screen +
                                           " -S kestra-test " + command;
        return std::system(line.c_str());
    }

    // The session, set up as README gives it, with the lock started.
    std::unique_ptr<PtySession> start_locked() {
        const std::vector<std::string> pane = {"sh", "-c", "echo PANE-MARKER; exec cat"};
        std::unique_ptr<PtySession> session;
        if (recipe() == Recipe::tmux_lock_command) {
            std::ofstream(path("tmux.conf"))
                << "set -g lock-command \"" << lock_command() << "\"\nset -g status off\n";
            std::vector<std::string> arguments = {
                tmux, "-S", path("socket"), "-f", path("tmux.conf"), "new-session"};
            arguments.insert(arguments.end(), pane.begin(), pane.end());
            session = std::make_unique<PtySession>(SessionOptions{arguments, 30, 100, {}});
            EXPECT_TRUE(session->wait_for_text("PANE-MARKER"));
            EXPECT_EQ(multiplexer("lock-session"), 0);
        } else if (recipe() == Recipe::screen_lockprg) {
            // screen passes its lock program no arguments: a script.
            std::ofstream(path("kestra-stored")) << "#!/bin/sh\n" << lock_command("exec ") << "\n";
            ::chmod(path("kestra-stored").c_str(), 0700);
            ::mkdir(path("screens").c_str(), 0700);
            std::ofstream(path("screenrc")) << "defbce on\nstartup_message off\n";
            std::vector<std::string> arguments = {gnu_screen, "-c", path("screenrc"), "-S",
                                                  "kestra-test"};
            arguments.insert(arguments.end(), pane.begin(), pane.end());
            session = std::make_unique<PtySession>(SessionOptions{
                arguments,
                30,
                100,
                {"LOCKPRG=" + path("kestra-stored"), "SCREENDIR=" + path("screens")}});
            EXPECT_TRUE(session->wait_for_text("PANE-MARKER"));
            EXPECT_EQ(multiplexer("-X lockscreen"), 0);
        } else {
            // An idle shell at its prompt locks after TMOUT seconds, and
            // again TMOUT seconds after the lock ends: time enough to type.
            ::mkdir(path("zsh").c_str(), 0700);
            std::ofstream(path("zsh/.zshrc")) << "PS1='zsh-prompt%% '\nTMOUT=3\nTRAPALRM() { "
                                              << lock_command() << "; zle && zle reset-prompt }\n";
            session = std::make_unique<PtySession>(
                SessionOptions{{zsh, "-i"}, 30, 100, {"ZDOTDIR=" + path("zsh")}});
        }
        return session;
    }

    std::optional<TemporaryDirectory> m_home;
    std::string m_config_home;
    std::string m_reason;
};

// The lock holds, says why on stderr and on its screen, counts what a
// passer-by types (the password that was stored among it) and opens to
// none of it; the signal that its screen names ends it, and the session
// or the shell's prompt is back.
TEST_P(UnattendedLock, StaysLockedSaysWhyAndEndsOnlyByTheSignalItNames) {
    const std::unique_ptr<PtySession> session = start_locked();
    ASSERT_TRUE(session->wait_for_text(notice, 30s));
    EXPECT_NE(session->transcript().find("kestra: " + m_reason), std::string::npos)
        << session->transcript();
    EXPECT_NE(screen_words(session->screen()).find(m_reason), std::string::npos)
        << screen_words(session->screen());
    const pid_t lock = pid_to_kill(session->screen());
    ASSERT_GT(lock, 0);

    session->type("\r");
    session->type("\r");
    ASSERT_TRUE(session->wait_for_text("Keys pressed while you were gone :  2 "));
    session->type("x\t\x7f");
    ASSERT_TRUE(session->wait_for_text("Keys pressed while you were gone :  5 "));
    session->type("hunter2");
    ASSERT_TRUE(session->wait_for_text("Keys pressed while you were gone :  12 "));
    session->settle(300ms);
    EXPECT_TRUE(session->screen().shows(notice));
    EXPECT_FALSE(session->screen().shows(unlocked));
    EXPECT_FALSE(session->screen().shows("PANE-MARKER"));

    ASSERT_EQ(::kill(lock, SIGTERM), 0);
    if (recipe() == Recipe::zsh_trapalrm) {
        // The last screen stands on the shell's own screen below its lines.
        ASSERT_TRUE(
            session->wait_until([&] { return !session->screen().on_alternate_screen(); }, 10s));
        // The prompt is back: what is typed next stands after it.
        session->type("TMOUT=0\r");
        ASSERT_TRUE(session->wait_until(
            [&] {
                const auto& screen = session->screen();
                for (int row = 0; row < screen.rows(); ++row) {
                    if (screen.row_text(row).starts_with(std::string(zsh_prompt) + "TMOUT=0")) {
                        return true;
                    }
                }
                return false;
            },
            10s))
            << screen_words(session->screen());
    } else {
        ASSERT_TRUE(session->wait_until(
            [&] {
                return session->screen().shows("PANE-MARKER") && !session->screen().shows(notice);
            },
            10s));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Recipes, UnattendedLock,
    ::testing::Combine(::testing::Values(Recipe::tmux_lock_command, Recipe::screen_lockprg,
                                         Recipe::zsh_trapalrm),
                       ::testing::Values(Cause::another_config_home, Cause::file_others_may_read,
                                         Cause::folder_group_may_write, Cause::malformed)),
    [](const ::testing::TestParamInfo<std::tuple<Recipe, Cause>>& row) {
        return name_of(std::get<Recipe>(row.param)) + name_of(std::get<Cause>(row.param));
    });

} // namespace
} // namespace kestra::testing
