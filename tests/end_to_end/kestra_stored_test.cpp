// kestra's stored password end to end: set at the program's own prompts,
// kept as a hash, and used by a lock that never asks for one.
#include "tests/support/no_key_lock.hpp"
#include "tests/support/program_texts.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/set_password.hpp"
#include "tests/support/temporary_directory.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace kestra::testing {
namespace {

constexpr const char* kestra = KESTRA_BINARY;

std::string file_text(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class StoredPassword : public ::testing::Test {
protected:
    SessionOptions run(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), kestra);
        return SessionOptions{std::move(arguments), 25, 80, {"XDG_CONFIG_HOME=" + config_home()}};
    }
    std::string config_home() const { return (m_home.path() / "config").string(); }
    std::filesystem::path password_file() const {
        return m_home.path() / "config" / "kestra" / "password";
    }

    TemporaryDirectory m_home;
};

TEST_F(StoredPassword, IsAskedForTwiceAndStoredAsAHashOnly) {
    PtySession session(run({"--set-password"}));
    ASSERT_TRUE(session.wait_for_text("Enter password     : ", past_title));
    EXPECT_TRUE(session.screen().shows("Please note : Passwords are case sensitive."));
    session.type("hunter2\r");
    ASSERT_TRUE(session.wait_for_text("Re-enter to verify : "));
    EXPECT_TRUE(session.screen().shows("Enter password     : *******"));
    session.type("hunter2\r");
    const auto end = session.wait_for_end(20s);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exit_code, 0);
    EXPECT_NE(session.transcript().find("kestra: password stored in " + password_file().string()),
              std::string::npos);
    EXPECT_EQ(session.transcript().find("hunter"), std::string::npos);
    const std::string stored = file_text(password_file());
    EXPECT_TRUE(stored.starts_with("$y$")) << stored;
    EXPECT_EQ(stored.find("hunter"), std::string::npos);
    struct stat status {};
    ASSERT_EQ(::stat(password_file().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(password_file().parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
}

// --set-password asks as the lock itself asks for a password typed twice:
// the note and the two prompts on the same rows, in the same colours, on
// the same screen, and the same after entries that differ.
TEST_F(StoredPassword, IsAskedForWhereAndAsTheLockAsksForItsPassword) {
    struct Screen {
        int note_row = -1;
        int first_row = -1;
        int second_row = -1;
        int mismatch_row = -1;
        int foreground = -1;
        int background = -1;
        std::string blank_row;
    };
    const auto asked = [](SessionOptions options) {
        PtySession session(std::move(options));
        Screen seen;
        const auto& screen = session.screen();
        if (!session.wait_for_text("Enter password     : ", past_title)) {
            return seen;
        }
        seen.note_row = screen.row_showing("Please note : Passwords are case sensitive.");
        seen.first_row = screen.row_showing("Enter password     : ");
        seen.foreground = screen.cell(seen.first_row, 0).foreground;
        seen.background = screen.cell(seen.first_row, 0).background;
        seen.blank_row = screen.row_text(0);
        session.type("ab\r");
        if (!session.wait_for_text("Re-enter to verify : ")) {
            return seen;
        }
        seen.second_row = screen.row_showing("Re-enter to verify : ");
        session.type("ac\r");
        if (session.wait_for_text("The passwords don't match")) {
            seen.mismatch_row = screen.row_showing("The passwords don't match");
        }
        return seen;
    };
    const Screen lock = asked(run({}));
    const Screen setting = asked(run({"--set-password"}));
    ASSERT_GE(lock.note_row, 0);
    ASSERT_GE(lock.mismatch_row, 0);
    EXPECT_EQ(setting.note_row, lock.note_row);
    EXPECT_EQ(setting.first_row, lock.first_row);
    EXPECT_EQ(setting.second_row, lock.second_row);
    EXPECT_EQ(setting.mismatch_row, lock.mismatch_row);
    EXPECT_EQ(setting.foreground, lock.foreground);
    EXPECT_EQ(setting.background, lock.background);
    EXPECT_EQ(setting.blank_row, lock.blank_row);
}

// A line with more after its first field would store part of it ("q" of
// "\"q\"uvwxyz"): it is refused at the prompt and asked for again.
TEST_F(StoredPassword, ALineWithMoreThanItsFirstFieldIsAskedForAgain) {
    const std::string refused =
        "Commas only inside quotes, nothing after the closing quote...please re-enter!";
    PtySession session(run({"--set-password"}));
    ASSERT_TRUE(session.wait_for_text("Enter password     : ", past_title));
    const int first_row = session.screen().row_showing("Enter password     : ");
    session.type("\"q\"uvwxyz\r");
    ASSERT_TRUE(session.wait_for_text(refused));
    EXPECT_EQ(session.screen().row_showing(refused), first_row + 1);
    ASSERT_TRUE(session.wait_until(
        [&] {
            return session.screen().row_text(first_row + 2).starts_with("Enter password     : ");
        },
        10s));
    EXPECT_FALSE(session.screen().shows("Re-enter to verify : "));
    session.type("hunter2\r");
    ASSERT_TRUE(session.wait_for_text("Re-enter to verify : "));
    EXPECT_EQ(session.screen().row_showing("Re-enter to verify : "), first_row + 3);
    session.type("hunter2\r");
    const auto end = session.wait_for_end(20s);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exit_code, 0);
    EXPECT_NE(session.transcript().find("kestra: password stored in "), std::string::npos);
    EXPECT_EQ(session.transcript().find("uvwxyz"), std::string::npos);
}

// As at the lock's own prompts, entries that differ and a password too
// long are asked for again; Enter at both prompts is the way out, with
// nothing stored.
TEST_F(StoredPassword, ThePromptsAskAgainAsTheLocksOwnDoUntilAPasswordOrNothing) {
    struct Case {
        const char* name;
        const char* first;
        const char* second;
        // What shows before the prompts come again, or nullptr when the
        // entries end it.
        const char* asked_again_after;
    };
    const Case cases[] = {
        {"entries that differ", "hunter2\r", "Hunter2\r",
         "The passwords don't match...please re-enter!"},
        {"twelve characters", "abcdefghijkl\r", "abcdefghijkl\r",
         "Password too long!!  A maximum of 10 characters is allowed!"},
        {"Enter at both prompts", "\r", "\r", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_home.path() / "config");
        PtySession session(run({"--set-password"}));
        ASSERT_TRUE(session.wait_for_text("Enter password     : ", past_title));
        session.type(c.first);
        ASSERT_TRUE(session.wait_for_text("Re-enter to verify : "));
        session.type(c.second);
        if (c.asked_again_after != nullptr) {
            ASSERT_TRUE(session.wait_for_text(c.asked_again_after));
            ASSERT_TRUE(session.wait_until(
                [&] {
                    return session.screen().shows("Enter password     : ") &&
                           !session.screen().shows(c.asked_again_after);
                },
                20s));
            EXPECT_TRUE(session.running());
            EXPECT_FALSE(std::filesystem::exists(password_file()));
            session.type("hunter2\r");
            ASSERT_TRUE(session.wait_for_text("Re-enter to verify : "));
            session.type("hunter2\r");
        }
        const auto end = session.wait_for_end(20s);
        ASSERT_TRUE(end.has_value());
        if (c.asked_again_after != nullptr) {
            EXPECT_EQ(end->exit_code, 0);
            // It ends by the check --stored --check makes.
            EXPECT_NE(session.transcript().find(
                          "kestra: kestra --stored unlocks with the password stored in " +
                          password_file().string()),
                      std::string::npos)
                << session.transcript();
            EXPECT_TRUE(std::filesystem::exists(password_file()));
        } else {
            EXPECT_EQ(end->exit_code, 2);
            EXPECT_NE(session.transcript().find(
                          "kestra: an empty password would unlock on any key: nothing stored"),
                      std::string::npos);
            EXPECT_FALSE(std::filesystem::exists(password_file()));
        }
    }
}

// A folder the group may write (what umask 002 gives ~/.config) would make
// every --stored refuse the password: --set-password refuses it first,
// before it asks, and names the folder to mend.
TEST_F(StoredPassword, IsNotStoredWhereTheLockWouldRefuseIt) {
    ASSERT_EQ(::mkdir(config_home().c_str(), 0775), 0);
    ASSERT_EQ(::chmod(config_home().c_str(), 0775), 0);
    PtySession session(run({"--set-password"}));
    const auto end = session.wait_for_end(10s);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exit_code, 2);
    EXPECT_NE(session.transcript().find("kestra: " + config_home() +
                                        " can be written by other users: chmod go-w it, then "
                                        "kestra --set-password"),
              std::string::npos)
        << session.transcript();
    EXPECT_FALSE(session.screen().shows("Enter password"));
    EXPECT_FALSE(std::filesystem::exists(password_file()));
}

// --stored --check answers without locking, and without a terminal.
TEST_F(StoredPassword, CheckSaysWhetherTheStoredPasswordWouldUnlock) {
    const std::vector<std::string> environment = {"XDG_CONFIG_HOME=" + config_home()};
    const std::string missing = "kestra: no stored password in " + password_file().string() +
                                ": set one with kestra --set-password\n";
    const std::string would_not = "kestra: kestra --stored would lock with no key to open it\n";
    DetachedRun none = run_without_terminal({kestra, "--stored", "--check"}, environment);
    EXPECT_EQ(none.end.exit_code, 2);
    EXPECT_EQ(none.standard_error, missing + would_not);
    EXPECT_EQ(none.standard_output, "");

    ASSERT_TRUE(set_password_at_prompts(kestra, config_home(), "hunter2"));
    DetachedRun fit = run_without_terminal({kestra, "--check", "--stored"}, environment);
    EXPECT_EQ(fit.end.exit_code, 0);
    EXPECT_EQ(fit.standard_output, "kestra: kestra --stored unlocks with the password stored in " +
                                       password_file().string() + "\n");
    EXPECT_EQ(fit.standard_error, "");

    ASSERT_EQ(::chmod(password_file().c_str(), 0644), 0);
    DetachedRun spoilt = run_without_terminal({kestra, "--stored", "--check"}, environment);
    EXPECT_EQ(spoilt.end.exit_code, 2);
    EXPECT_EQ(spoilt.standard_error, "kestra: " + password_file().string() +
                                         " can be read or written by other users: set the "
                                         "password again with kestra --set-password\n" +
                                         would_not);

    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{kestra, "--check"},
          std::vector<std::string>{kestra, "--set-password", "--check"}}) {
        DetachedRun refused = run_without_terminal(wrong, environment);
        EXPECT_EQ(refused.end.exit_code, 2) << wrong.back();
        EXPECT_TRUE(refused.standard_error.starts_with("kestra: --check goes with --stored\n"))
            << refused.standard_error;
        EXPECT_EQ(refused.standard_output, "");
    }
}

// Nobody may be there to type a password, and the one stored cannot be
// used: the lock holds all the same, says why and how it ends, and no key
// opens it.
TEST_F(StoredPassword, WithoutOneFitToUseItLocksAllTheSameAndNoKeyOpensIt) {
    const std::string opening = "no stored password in ";
    // A folder named so that the file's word would end on the 81st column:
    // it goes whole to the next row of the 80.
    const std::size_t word_length = 81 - opening.size();
    const std::string folder_start = m_home.path().string() + "/";
    const std::string tail = "/kestra/password:";
    ASSERT_LT(folder_start.size() + tail.size(), word_length);
    const std::string folder =
        folder_start + std::string(word_length - folder_start.size() - tail.size(), 'p');
    const std::string reason =
        opening + folder + "/kestra/password: set one with kestra --set-password";
    SessionOptions options = run({"--stored"});
    options.environment = {"XDG_CONFIG_HOME=" + folder};
    PtySession session(options);
    ASSERT_TRUE(session.wait_for_text(title));
    // The reason first, on stderr, before anything is drawn.
    const std::string& transcript = session.transcript();
    const std::size_t told = transcript.find("kestra: " + reason + "\r\n");
    ASSERT_NE(told, std::string::npos) << transcript;
    EXPECT_LT(told, transcript.find("KESTRA Ver 1.0"));
    ASSERT_TRUE(session.wait_for_text(notice, past_title));
    EXPECT_NE(screen_words(session.screen()).find(reason), std::string::npos)
        << screen_words(session.screen());
    // From the 20th row down, below all the lock screen draws.
    const int first_row = session.screen().row_showing(opening);
    ASSERT_EQ(first_row, 19);
    EXPECT_EQ(session.screen().row_text(first_row + 1).find(folder), 0u);
    EXPECT_EQ(pid_to_kill(session.screen()), session.pid());

    // What a passer-by tries: Enter, the stand-ins, everything up to the
    // alarm, at one more than three times the longest password.
    session.type("\r\r\u2591\u2588");
    ASSERT_TRUE(session.wait_for_text("Keys pressed while you were gone :  4 "));
    session.type("abcdefghijklmn");
    ASSERT_TRUE(session.wait_for_text("Keys pressed while you were gone :  18 "));
    session.type("opqrstuvwxyz");
    ASSERT_TRUE(session.wait_for_text("Keys pressed while you were gone :  30 "));
    EXPECT_FALSE(session.screen().shows(warning));
    session.type("1");
    ASSERT_TRUE(session.wait_for_text(warning));
    EXPECT_TRUE(session.running());
    EXPECT_FALSE(session.screen().shows(unlocked));
    // The reason stands on every draw.
    EXPECT_NE(screen_words(session.screen()).find(reason), std::string::npos);

    ASSERT_EQ(::kill(session.pid(), SIGTERM), 0);
    const auto end = session.wait_for_end(40s);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exit_code, 2);
    EXPECT_EQ(end->signal, 0);
    // And again once the terminal is the shell's.
    EXPECT_GT(transcript.rfind("kestra: " + reason), told);
}

TEST_F(StoredPassword, LocksWithoutAPromptAndOnlyThePasswordUnlocks) {
    ASSERT_TRUE(set_password_at_prompts(kestra, config_home(), "hunter2"));
    PtySession session(run({"--stored"}));
    ASSERT_TRUE(session.wait_for_text(notice, past_title));
    EXPECT_FALSE(session.screen().shows("Enter password"));
    // What a passer-by tries: Enter, the stand-ins the lock program is given
    // in place of the password, the password in another case, and nearly
    // the password.
    session.type("\r\r");
    ASSERT_TRUE(session.wait_for_text("Keys pressed while you were gone :  2 "));
    session.type("\u2591\u2588HUNTER2");
    ASSERT_TRUE(session.wait_for_text("Keys pressed while you were gone :  11 "));
    session.type("hunter");
    ASSERT_TRUE(session.wait_for_text("Keys pressed while you were gone :  17 "));
    EXPECT_TRUE(session.running());
    // The owner's password, typed after it all, without Enter.
    session.type("hunter2");
    ASSERT_TRUE(session.wait_for_text(unlocked, 20s));
    const auto end = session.wait_for_end(40s);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exit_code, 0);
}

} // namespace
} // namespace kestra::testing
