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
