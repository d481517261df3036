// kestra-sleep@.service's command on a real kernel's Linux console, in a
// qemu guest of its own. The guest has no systemd: the unit's command runs
// as systemd runs it, by root, in a new session, with no terminal and
// standard input from /dev/null. The kernel prints its messages on the
// console in front (console=tty0), as a machine's kernel does, so that the
// lock has them to keep off. The cases run in order on the one guest.
#include "guest.hpp"

#include "programs/kestra/stored_password.hpp"
#include "tests/support/screen_texts.hpp"
#include "tests/support/temporary_directory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace kestra::testing;
using namespace std::chrono_literals;

// The guest's user without privileges, "guest", whose home is /tmp.
constexpr const char* user_password = "secret";
// The unit's command line, as kestra-sleep@guest.service has it.
constexpr const char* unit_command = "kestra --all-consoles --stored --detach --user=guest";

std::string first_row(const std::string& shown) {
    return trimmed(shown.substr(0, shown.find('\n')));
}

std::size_t line_count(const std::string& text) {
    std::size_t lines = 0;
    for (const char character : trimmed(text)) {
        lines += character == '\n' ? 1 : 0;
    }
    return text.empty() ? 0 : lines + 1;
}

class ConsoleSleepTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_work = std::make_unique<TemporaryDirectory>("kestra-vm-sleep-");
        MadeGuest made = make_guest_files(s_work->path());
        if (!made.files) {
            s_setup_error = made.error;
            return;
        }
        const GuestFiles files = *made.files;
        const auto work = s_work->path() / "guest";
        std::filesystem::create_directories(work);
        s_guest = std::make_unique<Guest>(files, work, std::nullopt, "console=tty0");
        if (!s_guest->started()) {
            return;
        }
        s_log_level_at_boot = log_level(*s_guest);
        s_sysrq_at_boot = trimmed(s_guest->run("cat /proc/sys/kernel/sysrq").output);
        // The user's stored password, as kestra --set-password stores it.
        const std::string hash = kestra::hash_password(std::span(
            reinterpret_cast<const std::uint8_t*>(user_password), std::strlen(user_password)));
        s_stored = !hash.empty() &&
                   s_guest->run("mkdir -p /tmp/.config/kestra && printf '%s\\nlength %d\\n' '" +
                                hash + "' " + std::to_string(std::strlen(user_password)) +
                                " > /tmp/.config/kestra/password && chown -R guest:guest "
                                "/tmp/.config && chmod 700 /tmp/.config /tmp/.config/kestra && "
                                "chmod 600 /tmp/.config/kestra/password")
                           .status == 0;
    }

    static void TearDownTestSuite() {
        s_guest.reset();
        s_work.reset();
    }

    void SetUp() override {
        ASSERT_TRUE(s_setup_error.empty()) << s_setup_error;
        ASSERT_TRUE(s_guest);
        ASSERT_GUEST_STARTED(*s_guest);
        ASSERT_TRUE(s_stored) << "the user's password could not be stored in the guest";
    }

    static Guest& guest() { return *s_guest; }

    // The console's log level: the first of /proc/sys/kernel/printk's numbers.
    static std::string log_level(Guest& guest) {
        const std::string levels = guest.run("cat /proc/sys/kernel/printk").output;
        return levels.substr(0, levels.find_first_of(" \t\n"));
    }

    static int active_console(Guest& guest) {
        const std::string active = trimmed(guest.run("cat /sys/class/tty/tty0/active").output);
        return active.starts_with("tty") ? std::atoi(active.c_str() + 3) : 0;
    }

    // What console `console` shows, a row a line, from /dev/vcsN.
    static std::string screen_text(Guest& guest, int console) {
        return guest.run("fold -w 80 /dev/vcs" + std::to_string(console)).output;
    }

    struct FirstProcess {
        int status = -1;
        // The console in front and what it showed the moment the first
        // process returned.
        int front = 0;
        std::string shown;
    };

    // The unit's command as systemd runs it, and the console in front read
    // at once when its first process returns.
    static FirstProcess start_unit_command(const std::string& command = unit_command) {
        Guest& guest = ConsoleSleepTest::guest();
        guest.run("rm -f /tmp/sleep.err /tmp/first /tmp/front.txt");
        const CommandResult ran = guest.run(
            std::string("setsid sh -c '") + command +
                " < /dev/null > /dev/null 2> /tmp/sleep.err; status=$?; "
                "front=$(cat /sys/class/tty/tty0/active); fold -w 80 /dev/vcs${front#tty} > "
                "/tmp/front.txt; echo $status ${front#tty} > /tmp/first' < /dev/null",
            60s);
        FirstProcess first;
        if (ran.status != 0) {
            return first;
        }
        std::istringstream said(guest.run("cat /tmp/first").output);
        said >> first.status >> first.front;
        first.shown = guest.run("cat /tmp/front.txt").output;
        return first;
    }

    // Waits until no kestra runs; false after `patience`.
    static bool wait_for_no_kestra(Guest& guest, std::chrono::seconds patience) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (guest.run("pidof kestra").status != 0) {
                return true;
            }
            std::this_thread::sleep_for(500ms);
        }
        return false;
    }

    // A key pressed just after a switch of consoles may be lost in the
    // guest's keyboard; one that is to switch nothing must have been taken.
    static void settle() { std::this_thread::sleep_for(1s); }

    static std::string errors(Guest& guest) { return guest.run("cat /tmp/sleep.err").output; }

    static inline std::unique_ptr<TemporaryDirectory> s_work;
    static inline std::string s_setup_error;
    static inline std::unique_ptr<Guest> s_guest;
    static inline bool s_stored = false;
    static inline std::string s_log_level_at_boot;
    static inline std::string s_sysrq_at_boot;
};

TEST_F(ConsoleSleepTest, LocksEveryConsoleBeforeTheFirstProcessReturnsAndGivesThemBack) {
    Guest& guest = ConsoleSleepTest::guest();
    ASSERT_EQ(guest.run("timeout 5 chvt 2").status, 0);
    ASSERT_NE(s_log_level_at_boot, "1") << "the guest's kernel prints alerts on the console";

    const FirstProcess first = start_unit_command();
    ASSERT_EQ(first.status, 0) << errors(guest);
    EXPECT_GT(first.front, 6) << "a console of its own, not one in use";
    EXPECT_EQ(first_row(first.shown), notice)
        << "the lock screen is up when the first process returns:\n"
        << first.shown;
    const int lock_console = first.front;
    EXPECT_EQ(guest.run("pidof kestra").status, 0) << "the lock runs on";
    settle();

    for (const char* key : {"alt-f2", "ctrl-alt-f3", "alt-right"}) {
        guest.press(key);
        EXPECT_EQ(active_console(guest), lock_console) << "after " << key;
    }

    // Kept in the kernel's buffer, not printed on the lock screen.
    EXPECT_EQ(log_level(guest), "1");
    guest.run("echo '<1>kestra-test: an alert while locked' > /dev/kmsg; sleep 1");
    EXPECT_EQ(screen_text(guest, lock_console).find("an alert while locked"), std::string::npos)
        << screen_text(guest, lock_console);
    EXPECT_EQ(guest.run("dmesg | grep -q 'an alert while locked'").status, 0);

    for (const char key : std::string(user_password)) {
        guest.press(std::string(1, key));
    }
    ASSERT_TRUE(wait_for_no_kestra(guest, 20s)) << errors(guest);
    EXPECT_EQ(active_console(guest), 2) << "the console that was in front comes back";
    EXPECT_NE(guest.run("test -e /dev/vcs" + std::to_string(lock_console)).status, 0)
        << "the lock's console is given back";
    EXPECT_EQ(log_level(guest), s_log_level_at_boot);
    EXPECT_EQ(trimmed(guest.run("cat /proc/sys/kernel/sysrq").output), s_sysrq_at_boot);
    guest.run("echo '<1>kestra-test: an alert after the lock' > /dev/kmsg; sleep 1");
    EXPECT_NE(screen_text(guest, 2).find("an alert after the lock"), std::string::npos)
        << "alerts print on the console again:\n"
        << screen_text(guest, 2);

    // One line in the journal as the lock begins, one as it ends.
    const std::string journal = errors(guest);
    EXPECT_EQ(line_count(journal), 2U) << journal;
    EXPECT_NE(journal.find("every console locked on /dev/tty" + std::to_string(lock_console) +
                           "; guest's stored password unlocks"),
              std::string::npos)
        << journal;
    EXPECT_NE(journal.find("unlocked by the password"), std::string::npos) << journal;
    settle();
    guest.press("alt-f1");
    EXPECT_EQ(active_console(guest), 1) << "switching is free again";
}

// A crash's handler gives back what the lock held, the log level
// included, and says so in the journal.
TEST_F(ConsoleSleepTest, ACrashGivesSwitchingAndTheLogLevelBack) {
    Guest& guest = ConsoleSleepTest::guest();
    guest.run("timeout 5 chvt 1");
    const FirstProcess first = start_unit_command();
    ASSERT_EQ(first.status, 0) << errors(guest);
    ASSERT_EQ(first_row(first.shown), notice) << first.shown;
    EXPECT_EQ(log_level(guest), "1");
    guest.run("kill -SEGV $(pidof kestra)");
    ASSERT_TRUE(wait_for_no_kestra(guest, 15s));
    EXPECT_EQ(active_console(guest), 1);
    EXPECT_EQ(log_level(guest), s_log_level_at_boot);
    EXPECT_EQ(trimmed(guest.run("cat /proc/sys/kernel/sysrq").output), s_sysrq_at_boot);
    EXPECT_NE(errors(guest).find("kestra: ended by a crash"), std::string::npos) << errors(guest);
    settle();
    guest.press("alt-f2");
    EXPECT_EQ(active_console(guest), 2) << "switching is free again";
    // The crash leaves its console allocated, and empty.
    guest.run("timeout 5 chvt 1; deallocvt " + std::to_string(first.front));
}

// SIGKILL ends the lock with no handler to give anything back; root's
// --release-consoles does.
TEST_F(ConsoleSleepTest, ReleaseConsolesGivesSwitchingBackAfterSigkill) {
    Guest& guest = ConsoleSleepTest::guest();
    guest.run("timeout 5 chvt 1");
    const FirstProcess first = start_unit_command();
    ASSERT_EQ(first.status, 0) << errors(guest);
    ASSERT_EQ(first_row(first.shown), notice) << first.shown;
    guest.run("kill -KILL $(pidof kestra); sleep 1");
    ASSERT_TRUE(wait_for_no_kestra(guest, 10s));
    settle();
    guest.press("alt-f2");
    EXPECT_EQ(active_console(guest), first.front) << "switching stays locked, closed";
    EXPECT_EQ(log_level(guest), "1");

    const CommandResult released = guest.run("kestra --release-consoles");
    EXPECT_EQ(released.status, 0) << released.output;
    EXPECT_NE(released.output.find("console switching unlocked"), std::string::npos)
        << released.output;
    EXPECT_NE(released.output.find("console 1 brought to the front"), std::string::npos)
        << released.output;
    EXPECT_NE(released.output.find("kernel messages shown on the console again"), std::string::npos)
        << released.output;
    EXPECT_EQ(active_console(guest), 1);
    EXPECT_EQ(log_level(guest), s_log_level_at_boot);
    EXPECT_NE(guest.run("test -e /dev/vcs" + std::to_string(first.front)).status, 0)
        << "the killed lock's console is given back";
    settle();
    guest.press("alt-f2");
    EXPECT_EQ(active_console(guest), 2) << "Alt-F2 switches again";

    // With nothing held it changes nothing that matters.
    guest.run("timeout 5 chvt 1");
    const CommandResult again = guest.run("kestra --release-consoles");
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find("console 1 was in front already"), std::string::npos)
        << again.output;
    EXPECT_EQ(active_console(guest), 1);
    EXPECT_EQ(log_level(guest), s_log_level_at_boot);

    // Where the console cannot be had it says why, and ends 1.
    const CommandResult unreachable = guest.run(
        "unshare -m sh -c 'mount -t tmpfs none /dev && exec kestra --release-consoles' 2>&1");
    EXPECT_EQ(unreachable.status, 1) << unreachable.output;
    EXPECT_NE(unreachable.output.find(
                  "kestra: cannot release the consoles: /dev/tty0: No such file or directory"),
              std::string::npos)
        << unreachable.output;
    // Root of a user namespace of its own has no say over the consoles:
    // the kernel refuses to unlock switching, and it says so.
    const CommandResult refused = guest.run("unshare -r kestra --release-consoles 2>&1");
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find(
                  "kestra: cannot release the consoles: VT_UNLOCKSWITCH: Operation not permitted"),
              std::string::npos)
        << refused.output;
    guest.run("sysctl -w kernel.sysrq=" + s_sysrq_at_boot);
}

// A user whose stored password cannot be used (root here, with none
// stored) gets a lock all the same: up before the first process returns,
// saying why, and opened by no key; a signal from elsewhere ends it.
TEST_F(ConsoleSleepTest, LocksWithNoKeyToOpenWhereTheStoredPasswordCannotBeUsed) {
    Guest& guest = ConsoleSleepTest::guest();
    guest.run("timeout 5 chvt 1; rm -rf /root/.config");
    const FirstProcess first =
        start_unit_command("kestra --all-consoles --stored --detach --user=root");
    ASSERT_EQ(first.status, 0) << errors(guest);
    EXPECT_EQ(first_row(first.shown), notice) << first.shown;
    EXPECT_NE(first.shown.find("no stored password in /root/.config/kestra/password"),
              std::string::npos)
        << "the reason stands on the lock screen:\n"
        << first.shown;
    settle();
    guest.press("alt-f2");
    EXPECT_EQ(active_console(guest), first.front);
    for (const char key : std::string(user_password)) {
        guest.press(std::string(1, key));
    }
    EXPECT_EQ(guest.run("pidof kestra").status, 0) << "no key opens it";
    EXPECT_EQ(active_console(guest), first.front);

    guest.run("kill -TERM $(pidof kestra)");
    ASSERT_TRUE(wait_for_no_kestra(guest, 15s));
    EXPECT_EQ(active_console(guest), 1);
    EXPECT_EQ(log_level(guest), s_log_level_at_boot);
    const std::string journal = errors(guest);
    EXPECT_NE(journal.find("no stored password in /root/.config/kestra/password"),
              std::string::npos)
        << journal;
    EXPECT_NE(journal.find("; no key opens it"), std::string::npos) << journal;
    EXPECT_NE(journal.find("ended by SIGTERM; every console given back"), std::string::npos)
        << journal;
}

// Refused before anything is locked: one line, exit status 2, the console
// in front and the log level as they were.
TEST_F(ConsoleSleepTest, RefusesWithOneLineBeforeAnythingIsLocked) {
    Guest& guest = ConsoleSleepTest::guest();
    guest.run("timeout 5 chvt 1");
    const struct {
        const char* what;
        std::string command;
        const char* said;
    } cases[] = {
        {"not root", std::string("su guest -c '") + unit_command + "'", "--user is for root"},
        {"not root, no --user", "su guest -c 'kestra --all-consoles --stored --detach'",
         "only root may do"},
        {"--user without --stored", "kestra --all-consoles --detach --user=guest secret",
         "--user goes with --stored"},
        {"no such user", "kestra --all-consoles --stored --detach --user=nobody", "no user nobody"},
        {"--release-consoles, not root", "su guest -c 'kestra --release-consoles'",
         "--release-consoles is for root"},
        // The SysRq setting out of reach: the lock cannot keep the keys
        // that would kill it from working.
        {"no kernel settings",
         "unshare -m sh -c 'mount -t tmpfs none /proc/sys && exec " + std::string(unit_command) +
             "'",
         "--all-consoles cannot lock the console: /proc/sys/kernel/sysrq: No such file or "
         "directory"},
        {"a kernel setting that cannot be read",
         "unshare -m sh -c 'mount -t tmpfs none /proc/sys && mkdir -p /proc/sys/kernel/sysrq && "
         "exec " +
             std::string(unit_command) + "'",
         "--all-consoles cannot lock the console: /proc/sys/kernel/sysrq: Is a directory"},
    };
    for (const auto& test : cases) {
        const CommandResult ran =
            guest.run("setsid sh -c \"" + test.command +
                      " < /dev/null > /dev/null 2> /tmp/refused.err; echo \\$? > "
                      "/tmp/refused.status\" < /dev/null; cat /tmp/refused.status");
        EXPECT_EQ(trimmed(ran.output), "2") << test.what;
        const std::string said = guest.run("cat /tmp/refused.err").output;
        EXPECT_EQ(line_count(said), 1U) << test.what << ": " << said;
        EXPECT_NE(said.find(test.said), std::string::npos) << test.what << ": " << said;
        EXPECT_EQ(active_console(guest), 1) << test.what;
        EXPECT_EQ(log_level(guest), s_log_level_at_boot) << test.what;
    }
}

} // namespace
