// kestra's stored password end to end: set at the program's own prompts,
// kept as a hash, and used by a lock that never asks for one.
#include "tests/host/program_texts.hpp"
#include "tests/host/pty_session.hpp"
#include "tests/host/set_password.hpp"
#include "tests/support/temporary_directory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace kestra::testing {
namespace {

// Runs the kestra binary in a pseudo-terminal, types at it, and judges it by its screen, its
// transcript, its exit code and the password file it leaves. The fixture points XDG_CONFIG_HOME
// into a temporary directory, and password_file() names where the hash must then appear. The tests
// go from storing a password, through entries that must store nothing, to a lock started with
// --stored. That last step needs a password set beforehand under the same configuration directory,
// or the program exits with 2.
constexpr const char* kestra = KESTRA_BINARY;

// A file that cannot be opened gives an empty string, not an error, so a caller needs a check that
// empty text fails, as the hash prefix check below does.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// GoogleTest builds a new fixture for each test, so a password stored by one is not there for the
// next.
class StoredPassword : public ::testing::Test {
protected:
    // The caller gives only the options: run({"--stored"}) becomes the program's path followed by
    // --stored, on a terminal of 25 rows by 80 columns.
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
    // One star for each character typed, seven for hunter2.
    EXPECT_TRUE(session.screen().shows("Enter password     : *******"));
    session.type("hunter2\r");
    const auto end = session.wait_for_end(20s);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exit_code, 0);
    EXPECT_NE(session.transcript().find("kestra: password stored in " + password_file().string()),
              std::string::npos);
    // Looks for the word without its last character, so that even part of the password echoed in
    // clear fails the test.
    EXPECT_EQ(session.transcript().find("hunter"), std::string::npos);
    const std::string stored = file_text(password_file());
    // $y$ is the crypt prefix of a yescrypt hash.
    EXPECT_TRUE(stored.starts_with("$y$")) << stored;
    EXPECT_EQ(stored.find("hunter"), std::string::npos);
    struct stat status {};
    ASSERT_EQ(::stat(password_file().c_str(), &status), 0);
    // The mask drops the file type bits but keeps setuid, setgid and sticky, so the mode must be
    // exactly 0600: its owner reads and writes, nobody else does either.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(password_file().parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
}

// --set-password asks as the lock itself asks for a password typed twice:
// the note and the two prompts on the same rows, in the same colours, on
// the same screen, and the same after entries that differ.
TEST_F(StoredPassword, IsAskedForWhereAndAsTheLockAsksForItsPassword) {
    // A row stays -1 until its text has been seen, which tells a prompt that never came from one
    // on row 0.
    struct Screen {
        int note_row = -1;
        int first_row = -1;
        int second_row = -1;
        int mismatch_row = -1;
        int foreground = -1;
        int background = -1;
        std::string blank_row;
    };
    // Plays the same dialogue against either way of starting the program, with entries that differ
    // in their last letter. A wait that runs out returns what was gathered so far.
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
    // Without these two checks, a pair of runs that both failed would agree on -1 and pass. The
    // mismatch row is set only after both prompts have appeared, so it vouches for them too; the
    // note is looked up without a wait and needs its own check.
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

// The entries differ only in the case of the first letter, so this also holds the program to its
// note that case matters.
TEST_F(StoredPassword, EntriesThatDifferStoreNothing) {
    PtySession session(run({"--set-password"}));
    ASSERT_TRUE(session.wait_for_text("Enter password     : ", past_title));
    session.type("hunter2\r");
    ASSERT_TRUE(session.wait_for_text("Re-enter to verify : "));
    session.type("Hunter2\r");
    ASSERT_TRUE(session.wait_for_text("The passwords don't match...please re-enter!"));
    const auto end = session.wait_for_end(20s);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exit_code, 2);
    EXPECT_NE(session.transcript().find("kestra: the passwords don't match: nothing stored"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(password_file()));
}

// Each entry is typed the same both times, so the refusal comes from its length and not from a
// mismatch. The second has 11 characters, one over the limit of 10.
TEST_F(StoredPassword, AnEmptyOrTooLongPasswordIsNotStored) {
    struct Case {
        const char* entry;
        const char* refusal;
    };
    const Case cases[] = {
        {"\r", "kestra: an empty password would unlock on any key: nothing stored"},
        {"abcdefghijk\r", "kestra: a password is at most 10 characters: nothing stored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        PtySession session(run({"--set-password"}));
        ASSERT_TRUE(session.wait_for_text("Enter password     : ", past_title));
        session.type(c.entry);
        ASSERT_TRUE(session.wait_for_text("Re-enter to verify : "));
        session.type(c.entry);
        const auto end = session.wait_for_end(20s);
        ASSERT_TRUE(end.has_value());
        EXPECT_EQ(end->exit_code, 2);
        EXPECT_NE(session.transcript().find(c.refusal), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(password_file()));
    }
}

TEST_F(StoredPassword, WithoutOneTheLockIsRefusedBeforeAnythingIsLocked) {
    PtySession session(run({"--stored"}));
    const auto end = session.wait_for_end(10s);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exit_code, 2);
    EXPECT_NE(session.transcript().find("kestra: no stored password in " +
                                        password_file().string() +
                                        ": set one with kestra --set-password"),
              std::string::npos)
        << session.transcript();
    // The title must not be on the screen: the refusal comes instead of the lock, not after it.
    EXPECT_FALSE(session.screen().shows(title));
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
    // The blank after the number keeps a count such as 20 from matching. Waiting for each count
    // also makes sure the keys so far were taken before more are typed.
    ASSERT_TRUE(session.wait_for_text("Keys pressed while you were gone :  2 "));
    session.type("\u2591\u2588HUNTER2");
    // Two block characters and seven letters make nine keys on top of the 2. Each block counts as
    // one key, though it is three bytes in UTF-8.
    ASSERT_TRUE(session.wait_for_text("Keys pressed while you were gone :  11 "));
    session.type("hunter");
    // Six more letters, 11 + 6 = 17.
    ASSERT_TRUE(session.wait_for_text("Keys pressed while you were gone :  17 "));
    // The first six letters of the password alone must leave the lock standing.
    EXPECT_TRUE(session.running());
    // The owner's password, typed after it all, without Enter.
    session.type("hunter2");
    // The keys now end in hunterhunter2, so the password has to be recognised right after a false
    // start on itself.
    ASSERT_TRUE(session.wait_for_text(unlocked, 20s));
    const auto end = session.wait_for_end(40s);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exit_code, 0);
}

} // namespace
} // namespace kestra::testing
