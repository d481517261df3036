// kestra --all-consoles on a real kernel's Linux console, in a qemu guest:
// the keys that switch consoles are pressed on the guest's PS/2 keyboard,
// and what the console shows is read from the guest's /dev/vcsaN. One guest
// serves the lock's cases in turn; the alarm's run has one of its own, whose
// PC speaker writes a WAV file.
#include "guest.hpp"

#include "tests/support/screen_texts.hpp"
#include "tests/support/temporary_directory.hpp"
#include "tests/support/wav_analysis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace kestra::testing;
using namespace std::chrono_literals;

// Each letter is also sent to the guest as a key name of its own, so a password here must be made
// of characters that name a key.
constexpr const char* password = "secret";
// The console every case begins on. shared_guest() brings it to the front, and the waits below
// tell a lock console from it by number.
constexpr int start_console = 1;

// The Linux console's cells as /dev/vcsaN holds them: a header of rows,
// columns and the cursor, then a character and an attribute a cell.
struct ConsoleScreen {
    int rows = 0;
    int columns = 0;
    // Row after row, two bytes a cell, without the four header bytes. With 80 columns, row 1
    // column 2 has its character at 2 * (80 + 2) = 164 and its attribute at 165.
    std::vector<std::uint8_t> cells;

    std::string row_text(int row) const {
        std::string text;
        for (int column = 0; column < columns; ++column) {
            text +=
                static_cast<char>(cells[static_cast<std::size_t>(2 * (row * columns + column))]);
        }
        // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is an
        // empty string.
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
    std::uint8_t attribute(int row, int column) const {
        return cells[static_cast<std::size_t>(2 * (row * columns + column) + 1)];
    }
    std::string text() const {
        std::string all;
        for (int row = 0; row < rows; ++row) {
            all += row_text(row) + "\n";
        }
        return all;
    }
};

class ConsoleLockTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_work = std::make_unique<TemporaryDirectory>("kestra-vm-");
        MadeGuest made = make_guest_files(s_work->path());
        if (!made.files) {
            s_setup_error = made.error;
            return;
        }
        s_files = *made.files;
    }

    static void TearDownTestSuite() {
        // The guest goes first, because its working folder lies inside s_work. Both resets do
        // nothing if set-up stopped early.
        s_guest.reset();
        s_work.reset();
    }

    void SetUp() override { ASSERT_TRUE(s_setup_error.empty()) << s_setup_error; }

    // The guest the lock's cases share, booted by the first that asks, and
    // put back with console 1 in front.
    Guest& shared_guest() {
        // A guest that failed to start is kept as well, so later cases report its error through
        // ASSERT_GUEST_STARTED and do not wait for another boot.
        if (!s_guest) {
            const auto work = s_work->path() / "shared";
            std::filesystem::create_directories(work);
            s_guest = std::make_unique<Guest>(s_files, work);
            if (s_guest->started()) {
                // Read before kestra first runs on this guest, so it is the kernel's own value.
                // Later cases compare with it and write it back.
                s_sysrq_at_boot = trimmed(s_guest->run("cat /proc/sys/kernel/sysrq").output);
            }
        }
        if (s_guest->started()) {
            // expect_all_given_back() leaves console 3 in front, so each case needs this. The
            // timeout keeps a switch that is still locked from holding up the run, as chvt waits
            // until its console is active.
            s_guest->run("timeout 5 chvt 1");
        }
        return *s_guest;
    }

    static int active_console(Guest& guest) {
        const std::string active = trimmed(guest.run("cat /sys/class/tty/tty0/active").output);
        // "tty2" gives 2. Any other answer gives 0, which is no console's number and which the
        // waits take as "not known yet".
        return active.starts_with("tty") ? std::atoi(active.c_str() + 3) : 0;
    }

    static std::string sysrq(Guest& guest) {
        return trimmed(guest.run("cat /proc/sys/kernel/sysrq").output);
    }

    static ConsoleScreen screen_of(Guest& guest, int console) {
        ConsoleScreen screen;
        // -An leaves out the offsets and -tx1 prints one byte a word. -v matters: without it od
        // replaces repeated lines, common on a blank screen, with "*", and std::stoi would throw
        // on that.
        std::istringstream hex(
            guest.run("od -An -tx1 -v /dev/vcsa" + std::to_string(console)).output);
        std::vector<std::uint8_t> bytes;
        std::string byte;
        while (hex >> byte) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(byte, nullptr, 16)));
        }
        // Without a full header the screen stays at 0 rows. Callers test rows > 0 before they read
        // a cell, and text() is then empty.
        if (bytes.size() < 4) {
            return screen;
        }
        screen.rows = bytes[0];
        screen.columns = bytes[1];
        screen.cells.assign(bytes.begin() + 4, bytes.end());
        // A short read must not let row_text() or attribute() index past the end. A screen of 25
        // rows and 80 columns needs 4000 bytes; with fewer, it counts as having no rows.
        if (screen.cells.size() < static_cast<std::size_t>(2 * screen.rows * screen.columns)) {
            screen.rows = 0;
        }
        return screen;
    }

    // Which console the lock is expected on: one that is not the start console, or the start
    // console itself where no fresh one can be opened.
    enum class LockOn { own_console, console_started_on };

    // Waits for the lock screen in front; the console it is on, or 0.
    static int wait_for_lock_screen(Guest& guest, ConsoleScreen& screen,
                                    LockOn where = LockOn::own_console) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            const int console = active_console(guest);
            // Two truth values compared: for own_console the right side is false, so the console
            // must differ from 1; for console_started_on it is true, so the console must be 1.
            if (console != 0 &&
                (console == start_console) == (where == LockOn::console_started_on)) {
                screen = screen_of(guest, console);
                // The console can come to the front before anything is drawn on it, so a screen
                // without the notice means another try and not a failure. After the deadline,
                // `screen` still holds the last one read, for the failure message.
                if (screen.rows > 0 && screen.row_text(0) == notice) {
                    return console;
                }
            }
            std::this_thread::sleep_for(500ms);
        }
        return 0;
    }

    static std::string kestra_status(Guest& guest, int wait_seconds) {
        // The command gets 30 seconds more than kestra_status itself waits, so a slow guest still
        // has time to answer. The answer is "running" or the exit status as text.
        return trimmed(guest
                           .run("kestra_status " + std::to_string(wait_seconds),
                                std::chrono::seconds(wait_seconds + 30))
                           .output);
    }

    static std::string kestra_errors(Guest& guest) {
        return guest.run("cat /tmp/kestra.err").output;
    }

    // Every console back as it was: the start console in front, SysRq as
    // at boot, the lock's console given back, and switching free again.
    void expect_all_given_back(Guest& guest) {
        // The console and SysRq are checked before any key is pressed, since the switches below
        // would hide a lock that left the wrong console in front.
        EXPECT_EQ(active_console(guest), start_console);
        EXPECT_EQ(sysrq(guest), s_sysrq_at_boot);
        // Two ways of switching are tried, by key and by chvt, because the lock has to release
        // both. Console 3 is in front afterwards.
        guest.press("alt-f2");
        EXPECT_EQ(active_console(guest), 2) << "Alt-F2 switches again";
        EXPECT_EQ(guest.run("timeout 5 chvt 3").status, 0) << "chvt switches again";
        EXPECT_EQ(active_console(guest), 3);
    }

    static inline std::unique_ptr<TemporaryDirectory> s_work;
    static inline std::string s_setup_error;
    static inline GuestFiles s_files;
    static inline std::unique_ptr<Guest> s_guest;
    static inline std::string s_sysrq_at_boot;
};

TEST_F(ConsoleLockTest, NoKeyAndNoProcessLeavesTheLockUntilThePassword) {
    Guest& guest = shared_guest();
    ASSERT_GUEST_STARTED(guest);
    // If SysRq were off from the start, finding it at "0" during the lock would prove nothing.
    ASSERT_NE(s_sysrq_at_boot, "0") << "the guest's kernel starts with SysRq on";

    guest.run("start_kestra --all-consoles " + std::string(password));
    ConsoleScreen screen;
    const int lock_console = wait_for_lock_screen(guest, screen);
    ASSERT_NE(lock_console, 0) << "no lock screen in front; kestra said: " << kestra_errors(guest)
                               << "\nconsole " << active_console(guest) << " showed:\n"
                               << screen_of(guest, active_console(guest)).text();
    EXPECT_GT(lock_console, 6) << "a console of its own, not one in use";
    // The shift binds before the mask: an attribute of 0x1F gives 1, and 1 is blue. The mask drops
    // the top bit, which is not part of the three background colour bits.
    EXPECT_EQ(screen.attribute(0, 0) >> 4 & 0x7, 1) << "the first draw is on blue";
    EXPECT_EQ(sysrq(guest), "0");

    // Covers direct switches and steps to a neighbouring console, with the start console last. The
    // check after each press makes a failure name its key.
    for (const char* key : {"alt-f2", "ctrl-alt-f3", "alt-left", "alt-right", "alt-f1"}) {
        guest.press(key);
        EXPECT_EQ(active_console(guest), lock_console) << "after " << key;
    }
    // chvt asks the kernel and then waits for the console to become active, so under the lock only
    // the timeout ends it, with a non-zero status.
    const CommandResult chvt = guest.run("timeout 3 chvt 2");
    EXPECT_NE(chvt.status, 0) << "chvt never sees its switch: " << chvt.output;
    EXPECT_EQ(active_console(guest), lock_console) << "after chvt 2";
    // With a wait of 0 this asks at once: the refused switches must not have ended the program.
    EXPECT_EQ(kestra_status(guest, 0), "running");

    // No Return follows: the lock opens on the last letter, unlike the prompts, where each entry
    // ends with Return.
    for (const char key : std::string(password)) {
        guest.press(std::string(1, key));
    }
    EXPECT_EQ(kestra_status(guest, 15), "0") << kestra_errors(guest);
    // The device node for a console exists only while the console is allocated, so its absence
    // shows that the console was freed.
    EXPECT_NE(guest.run("test -e /dev/vcs" + std::to_string(lock_console)).status, 0)
        << "the lock's console is given back";
    expect_all_given_back(guest);
}

// With no password given, the prompts come on the lock's console, already
// out of reach of every other.
TEST_F(ConsoleLockTest, AsksForThePasswordOnItsOwnConsole) {
    Guest& guest = shared_guest();
    ASSERT_GUEST_STARTED(guest);
    guest.run("start_kestra --all-consoles");
    int lock_console = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // wait_for_lock_screen() cannot serve here, as it looks for the notice on the first row. The
    // prompt may be on any row, so the whole text is searched.
    while (lock_console == 0 && std::chrono::steady_clock::now() < deadline) {
        const int console = active_console(guest);
        if (console != start_console && console != 0 &&
            screen_of(guest, console).text().find("Enter password") != std::string::npos) {
            lock_console = console;
        }
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_NE(lock_console, 0) << kestra_errors(guest);
    // Pressed before any password is typed, to show that switching is locked while the prompts
    // wait.
    guest.press("alt-f1");
    EXPECT_EQ(active_console(guest), lock_console) << "at the prompts";
    // The new password is asked for twice, and each entry ends with Return.
    for (int entry = 0; entry < 2; ++entry) {
        for (const char key : std::string(password)) {
            guest.press(std::string(1, key));
        }
        guest.press("ret");
    }
    ConsoleScreen screen;
    // The prompts and the lock screen must share one console; a second one would leave the first
    // allocated.
    ASSERT_EQ(wait_for_lock_screen(guest, screen), lock_console) << screen.text();
    EXPECT_EQ(screen.text().find(password), std::string::npos) << "the password never shows";
    for (const char key : std::string(password)) {
        guest.press(std::string(1, key));
    }
    EXPECT_EQ(kestra_status(guest, 15), "0") << kestra_errors(guest);
    expect_all_given_back(guest);
}

// A stored password locks the whole console as it locks a terminal: no
// prompt, the lock screen at once on a console of its own.
TEST_F(ConsoleLockTest, LocksWithTheStoredPassword) {
    Guest& guest = shared_guest();
    ASSERT_GUEST_STARTED(guest);
    // Root's configuration is removed first, so the result does not depend on a password stored
    // earlier.
    guest.run("rm -rf /root/.config; start_kestra --set-password");
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Setting a password locks nothing, so its prompts are looked for on the start console. If the
    // time runs out the keys are typed anyway, and the status check below reports the failure.
    while (screen_of(guest, start_console).text().find("Enter password") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(500ms);
    }
    for (int entry = 0; entry < 2; ++entry) {
        for (const char key : std::string(password)) {
            guest.press(std::string(1, key));
        }
        guest.press("ret");
    }
    // Fatal, because without a stored password the second start would not test what this case is
    // about.
    ASSERT_EQ(kestra_status(guest, 15), "0") << kestra_errors(guest);

    guest.run("start_kestra --all-consoles --stored");
    ConsoleScreen screen;
    ASSERT_NE(wait_for_lock_screen(guest, screen), 0) << kestra_errors(guest);
    EXPECT_EQ(sysrq(guest), "0");
    guest.press("alt-f2");
    EXPECT_NE(active_console(guest), 2);
    for (const char key : std::string(password)) {
        guest.press(std::string(1, key));
    }
    EXPECT_EQ(kestra_status(guest, 15), "0") << kestra_errors(guest);
    expect_all_given_back(guest);
}

struct EndingSignal {
    const char* name;
    int status; // as the guest's shell reports it: 128 + the signal
};

void PrintTo(const EndingSignal& ending, std::ostream* out) {
    *out << ending.name;
}

// GoogleTest treats this as a suite of its own and runs the inherited set-up and tear-down for it
// again. The static members are the base class's, so tear-down has to empty them before the next
// suite fills them.
class ConsoleLockSignalTest : public ConsoleLockTest,
                              public ::testing::WithParamInterface<EndingSignal> {};

TEST_P(ConsoleLockSignalTest, GivesEveryConsoleBack) {
    Guest& guest = shared_guest();
    ASSERT_GUEST_STARTED(guest);
    guest.run("start_kestra --all-consoles " + std::string(password));
    ConsoleScreen screen;
    ASSERT_NE(wait_for_lock_screen(guest, screen), 0) << kestra_errors(guest);
    EXPECT_EQ(sysrq(guest), "0");

    // The dollar expression is expanded by the guest's shell, so the signal goes to the kestra
    // process inside the guest.
    guest.run(std::string("kill -") + GetParam().name + " $(pidof kestra)");
    EXPECT_EQ(kestra_status(guest, 15), std::to_string(GetParam().status)) << kestra_errors(guest);
    expect_all_given_back(guest);
}

// The expected statuses are 143, 129 and 139. SEGV stands in for a crash, after which the consoles
// must be given back too. The last argument names each case after its signal.
INSTANTIATE_TEST_SUITE_P(Signals, ConsoleLockSignalTest,
                         ::testing::Values(EndingSignal{"TERM", 128 + 15},
                                           EndingSignal{"HUP", 128 + 1},
                                           EndingSignal{"SEGV", 128 + 11}),
                         [](const auto& signal) { return std::string(signal.param.name); });

TEST_F(ConsoleLockTest, RefusesBeforeAnythingIsLocked) {
    Guest& guest = shared_guest();
    ASSERT_GUEST_STARTED(guest);

    // The guest's command shell has no controlling terminal at all.
    const CommandResult no_console = guest.run("kestra --all-consoles secret");
    // Status 2 is the refusal throughout these cases. Here the output comes from the command
    // itself, since kestra runs directly in the command shell and not through start_kestra.
    EXPECT_EQ(no_console.status, 2);
    EXPECT_NE(no_console.output.find("virtual consoles"), std::string::npos) << no_console.output;

    guest.run("start_kestra_as_guest --all-consoles secret");
    EXPECT_EQ(kestra_status(guest, 15), "2");
    const std::string said = kestra_errors(guest);
    EXPECT_NE(said.find("CAP_SYS_TTY_CONFIG"), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), std::string::npos) << "one line: " << said;

    EXPECT_EQ(active_console(guest), start_console);
    EXPECT_EQ(sysrq(guest), s_sysrq_at_boot);
    // Puts tty1 back in root's hands, so that the following cases start with the same owner.
    guest.run("chown root /dev/tty1");

    // Every console in use, as a process holding each open makes it.
    guest.run("rm -f /tmp/holders; for console in $(seq 7 63); do sleep 100000 < "
              "/dev/tty$console > /dev/null 2>&1 & echo $! >> /tmp/holders; done");
    guest.run("start_kestra --all-consoles secret");
    EXPECT_EQ(kestra_status(guest, 15), "2");
    EXPECT_NE(kestra_errors(guest).find("no free virtual console"), std::string::npos)
        << kestra_errors(guest);
    EXPECT_EQ(active_console(guest), start_console);
    EXPECT_EQ(sysrq(guest), s_sysrq_at_boot);
    // The holders must be gone before deallocvt, which frees only consoles that no process has
    // open; the second's pause gives them time to exit. Otherwise later cases would find no free
    // console.
    guest.run("kill $(cat /tmp/holders); sleep 1; deallocvt");
}

// A kernel started with sysrq_always_enabled keeps SysRq on whatever the
// setting says: even root is refused.
TEST_F(ConsoleLockTest, RefusesWhereTheKernelKeepsSysrqOn) {
    const auto work = s_work->path() / "sysrq";
    std::filesystem::create_directories(work);
    // A kernel parameter takes effect only at boot, so the shared guest cannot be used. This guest
    // lasts as long as the case.
    Guest guest(s_files, work, std::nullopt, "sysrq_always_enabled");
    ASSERT_GUEST_STARTED(guest);
    guest.run("start_kestra --all-consoles secret");
    EXPECT_EQ(kestra_status(guest, 15), "2");
    EXPECT_NE(kestra_errors(guest).find("sysrq_always_enabled"), std::string::npos)
        << kestra_errors(guest);
    EXPECT_EQ(active_console(guest), start_console);
}

// SIGKILL cannot be caught: the consoles stay locked, closed, until root
// unlocks switching (by hand here; kestra --release-consoles is tried in
// the sleep unit's guest).
TEST_F(ConsoleLockTest, StaysClosedAfterSigkillUntilRootUnlocksSwitching) {
    Guest& guest = shared_guest();
    ASSERT_GUEST_STARTED(guest);
    guest.run("start_kestra --all-consoles " + std::string(password));
    ConsoleScreen screen;
    const int lock_console = wait_for_lock_screen(guest, screen);
    ASSERT_NE(lock_console, 0) << kestra_errors(guest);

    guest.run("kill -KILL $(pidof kestra)");
    EXPECT_EQ(kestra_status(guest, 15), std::to_string(128 + 9));
    guest.press("alt-f2");
    EXPECT_EQ(active_console(guest), lock_console);
    EXPECT_NE(guest.run("timeout 3 chvt 2").status, 0);
    EXPECT_EQ(sysrq(guest), "0");

    const CommandResult recovered =
        guest.run("guest_helper unlock-switch /dev/tty1 && timeout 5 chvt 1 && deallocvt " +
                  std::to_string(lock_console) + " && sysctl -w kernel.sysrq=" + s_sysrq_at_boot);
    EXPECT_EQ(recovered.status, 0) << recovered.output;
    expect_all_given_back(guest);
}

// The capability alone may lock switching but not open a fresh console or
// turn SysRq off: it locks on the console it was started on, and only
// where SysRq is off already.
TEST_F(ConsoleLockTest, TheCapabilityAloneLocksTheStartConsoleWhereSysrqIsOff) {
    Guest& guest = shared_guest();
    ASSERT_GUEST_STARTED(guest);

    // The first start comes while SysRq is still on, and the refusal must leave the start console
    // in front. The second, after root has turned SysRq off, must lock.
    guest.run("start_kestra_with_tty_config --all-consoles " + std::string(password));
    EXPECT_EQ(kestra_status(guest, 15), "2");
    const std::string said = kestra_errors(guest);
    EXPECT_NE(said.find("cannot turn the SysRq key off"), std::string::npos) << said;
    EXPECT_EQ(active_console(guest), start_console);

    guest.run("echo 0 > /proc/sys/kernel/sysrq");
    guest.run("start_kestra_with_tty_config --all-consoles " + std::string(password));
    ConsoleScreen screen;
    ASSERT_EQ(wait_for_lock_screen(guest, screen, LockOn::console_started_on), start_console)
        << kestra_errors(guest);
    for (const char* key : {"alt-f2", "ctrl-alt-f3", "alt-right"}) {
        guest.press(key);
        EXPECT_EQ(active_console(guest), start_console) << "after " << key;
    }
    EXPECT_NE(guest.run("timeout 3 chvt 2").status, 0);
    for (const char key : std::string(password)) {
        guest.press(std::string(1, key));
    }
    EXPECT_EQ(kestra_status(guest, 15), "0") << kestra_errors(guest);
    // The program found SysRq at 0, so 0 is right here and not the boot value. The next command
    // restores that value, which expect_all_given_back() compares with, and tty1's owner.
    EXPECT_EQ(sysrq(guest), "0") << "left as it was found";
    guest.run("sysctl -w kernel.sysrq=" + s_sysrq_at_boot + "; chown root /dev/tty1");
    expect_all_given_back(guest);
}

// The lock program's place in the guest, as make_guest.sh puts it: at the
// same path from the launcher's /bin/kestra as in the build.
std::string lock_program_in_guest() {
    const std::filesystem::path launcher = KESTRA_BINARY;
    return (std::filesystem::path("/bin") /
            std::filesystem::path(KESTRA_LOCK_PROGRAM).lexically_relative(launcher.parent_path()))
        .lexically_normal()
        .string();
}

// kestra(1)'s set-up for a user without root: the capability set by setcap
// on the lock program's file, and the lock started as that user. Set on the
// launcher's file instead, the capability is lost when the launcher starts
// the lock program: the refusal names the file it belongs on.
TEST_F(ConsoleLockTest, AnOrdinaryUserLocksWithTheCapabilitySetOnTheLockProgram) {
    Guest& guest = shared_guest();
    ASSERT_GUEST_STARTED(guest);
    const std::string lock_program = lock_program_in_guest();
    guest.run("echo 0 > /proc/sys/kernel/sysrq");

    guest.run("start_kestra_with_file_capability /bin/kestra --all-consoles " +
              std::string(password));
    EXPECT_EQ(kestra_status(guest, 15), "2");
    const std::string said = kestra_errors(guest);
    EXPECT_NE(said.find("setcap cap_sys_tty_config+ep " + lock_program), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), std::string::npos) << "one line: " << said;
    EXPECT_EQ(active_console(guest), start_console);
    guest.run("setcap -r /bin/kestra");

    guest.run("start_kestra_with_file_capability " + lock_program + " --all-consoles " +
              std::string(password));
    ConsoleScreen screen;
    ASSERT_EQ(wait_for_lock_screen(guest, screen, LockOn::console_started_on), start_console)
        << kestra_errors(guest);
    // The one capability it needs and no other; nothing of it that the
    // user's other processes may open.
    EXPECT_NE(guest.run("grep CapEff /proc/$(pidof kestra)/status").output.find("0000000004000000"),
              std::string::npos);
    const CommandResult descriptors = guest.run("su guest -c 'ls /proc/'$(pidof kestra)'/fd'");
    EXPECT_NE(descriptors.status, 0) << descriptors.output;
    for (const char* key : {"alt-f2", "ctrl-alt-f3"}) {
        guest.press(key);
        EXPECT_EQ(active_console(guest), start_console) << "after " << key;
    }
    EXPECT_NE(guest.run("timeout 3 chvt 2").status, 0);
    for (const char key : std::string(password)) {
        guest.press(std::string(1, key));
    }
    EXPECT_EQ(kestra_status(guest, 15), "0") << kestra_errors(guest);

    // Any other run gives up what the file lends: the capability, and
    // set-user-ID root, which is no way to install it.
    const struct {
        const char* name;
        std::string start;
    } other_runs[] = {
        {"a lock of one console, with the capability",
         "start_kestra_with_file_capability " + lock_program + " " + password},
        {"a lock of one console, set-user-ID root", "setcap -r " + lock_program + "; chmod u+s " +
                                                        lock_program + "; start_kestra_as_guest " +
                                                        password},
    };
    for (const auto& run : other_runs) {
        guest.run(run.start);
        ASSERT_EQ(wait_for_lock_screen(guest, screen, LockOn::console_started_on), start_console)
            << run.name << ": " << kestra_errors(guest);
        const std::string held =
            guest.run("grep -E '^(Uid|CapPrm|CapEff)' /proc/$(pidof kestra)/status").output;
        EXPECT_NE(held.find("Uid:\t1000\t1000\t1000"), std::string::npos) << run.name << held;
        EXPECT_NE(held.find("CapPrm:\t0000000000000000"), std::string::npos) << run.name << held;
        EXPECT_NE(held.find("CapEff:\t0000000000000000"), std::string::npos) << run.name << held;
        for (const char key : std::string(password)) {
            guest.press(std::string(1, key));
        }
        EXPECT_EQ(kestra_status(guest, 15), "0") << run.name << ": " << kestra_errors(guest);
    }
    guest.run("chmod u-s " + lock_program + "; sysctl -w kernel.sysrq=" + s_sysrq_at_boot +
              "; chown root /dev/tty1");
    expect_all_given_back(guest);
}

// While one kestra holds every console, a second is refused at once, in
// one line, where it would wait for a switch that cannot come.
TEST_F(ConsoleLockTest, ASecondLockOfEveryConsoleIsRefusedAtOnce) {
    Guest& guest = shared_guest();
    ASSERT_GUEST_STARTED(guest);
    guest.run("start_kestra --all-consoles " + std::string(password));
    ConsoleScreen screen;
    const int lock_console = wait_for_lock_screen(guest, screen);
    ASSERT_NE(lock_console, 0) << kestra_errors(guest);

    const auto started = std::chrono::steady_clock::now();
    const CommandResult second =
        guest.run("setsid -c kestra --all-consoles other < /dev/tty2 > /dev/tty2");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(trimmed(second.output), "kestra: --all-consoles: another kestra holds the console "
                                      "already");
    EXPECT_LT(took, 6s) << "it waited";
    EXPECT_EQ(active_console(guest), lock_console);
    EXPECT_EQ(kestra_status(guest, 0), "running");

    for (const char key : std::string(password)) {
        guest.press(std::string(1, key));
    }
    EXPECT_EQ(kestra_status(guest, 15), "0") << kestra_errors(guest);
    expect_all_given_back(guest);
}

// The alarm through the console's speaker, read back from the guest's PC
// speaker: the rising figure of 100, 200 and 300 Hz.
TEST_F(ConsoleLockTest, AlarmSoundsThroughTheConsoleSpeaker) {
    const auto work = s_work->path() / "alarm";
    std::filesystem::create_directories(work);
    const auto wav_path = work / "speaker.wav";
    {
        Guest guest(s_files, work, wav_path);
        ASSERT_GUEST_STARTED(guest);
        // A one-key password: the fourth key sounds the alarm.
        guest.run("start_kestra --all-consoles k");
        ConsoleScreen screen;
        ASSERT_NE(wait_for_lock_screen(guest, screen), 0) << kestra_errors(guest);
        for (const char* key : {"x", "x", "x", "x"}) {
            guest.press(key);
        }
        // Time for the alarm to sound before the password ends the lock.
        std::this_thread::sleep_for(2s);
        guest.press("k");
        // The end plays every queued tone first: a full queue is 18 s.
        EXPECT_EQ(kestra_status(guest, 40), "0") << kestra_errors(guest);
        // The WAV is read only after the guest has stopped, because qemu may still be writing to
        // it until then.
        guest.shut_down();
    }
    const Wav wav = read_wav(wav_path.string());
    ASSERT_TRUE(wav.read) << "no WAV from the guest's speaker";
    // The guest's audio is sampled on the host's clock: under load a tone
    // may come in pieces, which are joined again here.
    const std::vector<Segment> found = segments(wav);
    std::vector<double> pitches;
    for (const Segment& segment : found) {
        // Silence and tones shorter than a twentieth of a second are left out: at 48000 samples a
        // second, that is fewer than 2400 samples.
        if (segment.kind != Segment::Kind::tone ||
            segment.length() < static_cast<std::int64_t>(wav.rate_hz / 20)) {
            continue;
        }
        // Pieces within 1 % of the pitch before them count as one tone: 201 Hz after 200 Hz is
        // dropped, 300 Hz is kept. Nothing is lost, as the figure never has the same pitch twice
        // in a row.
        if (pitches.empty() ||
            std::abs(segment.frequency_hz - pitches.back()) > pitches.back() * 0.01) {
            pitches.push_back(segment.frequency_hz);
        }
    }
    const double figure[] = {100.0, 200.0, 300.0};
    std::size_t first = 0;
    // Skips whatever sounded before the figure's first 100 Hz tone. If there is none, `first` ends
    // at pitches.size() and the assertion below fails before anything is indexed.
    while (first < pitches.size() && std::abs(pitches[first] - figure[0]) > 1.0) {
        ++first;
    }
    ASSERT_GE(pitches.size(), first + 9) << "three figures at least:\n"
                                         << describe(found, wav.rate_hz);
    // The figure in order, from its first tone on, each pitch within 1 %.
    std::string wrong;
    for (std::size_t i = first; i < pitches.size(); ++i) {
        // Counted from the first tone of the figure: with first = 2, tone 6 is (6 - 2) % 3 = 1, so
        // 200 Hz is expected and 198 to 202 Hz passes. All wrong tones are gathered, so that one
        // failure shows them together.
        const double expected = figure[(i - first) % 3];
        if (std::abs(pitches[i] - expected) > expected * 0.01) {
            wrong += " tone " + std::to_string(i) + ": " + std::to_string(pitches[i]) + " Hz";
        }
    }
    EXPECT_TRUE(wrong.empty()) << wrong << "\n" << describe(found, wav.rate_hz);
}

} // namespace
