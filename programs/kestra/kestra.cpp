// kestra: locks the terminal it runs in.
//
// The program's policy lives here: what its command line means, its
// messages and its exit codes. pc/host runs the program on the terminal
// and says how the run ended.
#include "command_line.hpp"
#include "console_switch_lock.hpp"
#include "front_door.hpp"
#include "hand_over.hpp"
#include "handed_arguments.hpp"
#include "kestra_options.hpp"
#include "lock/password_entry.hpp"
#include "lock/program.hpp"
#include "password_watch.hpp"
#include "pc/host/screen_window.hpp"
#include "pc/kit/utf8.hpp"
#include "pc/kit/wipe.hpp"
#include "privileges.hpp"
#include "secret_memory.hpp"
#include "stored_password.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Started by hand rather than by the launcher, a password on the command
// line still leaves /proc/PID/cmdline before any library sets itself up.
[[gnu::used, gnu::section(".preinit_array")]] static void (*const hide_command_line)(
    int, char**, char**) = &kestra::hide_command_line;

namespace {

constexpr int exit_unlocked = 0;
constexpr int exit_no_terminal = 1;
// A bad command line, or no password fit to lock with: nothing is locked.
using kestra::exit_fault;
using kestra::exit_refused;
// Standard output could not take what kestra had to say (a full disk, a
// closed output), as sysexits.h numbers it.
constexpr int exit_not_written = 74;

using kestra::CommandLine;
using kestra::Option;
using kestra::option_table;
using kestra::parse;

constexpr std::string_view usage_head =
    R"(Usage: kestra [OPTION]... [--] [PASSWORD]...

Locks the terminal it runs in until the password is typed: no prompt and
no Enter, just the password's keys. Without a password, kestra asks for
one twice, showing asterisks; typing it there is safer than giving it here,
where the shell keeps it in its history.

The words of PASSWORD, joined by single blanks, are the password: at most
10 characters the keyboard types, letter case counting. Options come
first; from "--", or from the first word not beginning with "-", every
word is the password, so "kestra -- --help" locks with the password
"--help".

While locked every key counts; after three times the password's length an
alarm sounds, and then each key takes about 1.65 s to be read. An empty
password unlocks on any key.

Inside tmux or GNU screen, kestra run as a command locks only its own pane:
make "kestra --stored" the multiplexer's lock command instead (see
kestra(1)). A lock that starts while nobody is there must not ask for a
password: whoever comes would choose it.

)";

constexpr std::string_view usage_tail =
    R"(
Environment: KESTRA_SPEAKER=alsa|console|bell|none picks the speaker.
With --stored and no stored password fit to use, kestra locks all the
same, and no key opens it: it says why, and only a signal from elsewhere
(kill PID) ends it. Run "kestra --stored --check" once to be sure.

Exit status: 0 unlocked, a password stored, help shown, or with --detach
the lock up; 1 no terminal, or the terminal went away; 2 a bad option, a
password with characters no key types, --all-consoles, --user or
--release-consoles refused, or no stored password fit to use (also once a
signal ends the lock that no key opens); 70 a fault of kestra itself; 74
the help, the version or an answer could not be written.
)";

constexpr std::size_t help_column = 22;

std::string usage() {
    std::string text(usage_head);
    for (const Option& option : option_table) {
        std::string names = "  ";
        names +=
            option.short_name.empty() ? std::string("    ") : std::string(option.short_name) + ", ";
        names += option.long_name;
        if (!option.value_name.empty()) {
            names += '=';
            names += option.value_name;
        }
        if (names.size() >= help_column) {
            // A name too long for its column: the help starts below it.
            names += '\n';
            names.append(help_column, ' ');
        } else {
            names.resize(help_column, ' ');
        }
        text += names;
        for (const char character : option.help) {
            text += character;
            if (character == '\n') {
                text.append(help_column, ' ');
            }
        }
        text += '\n';
    }
    text += usage_tail;
    return text;
}

void report(const std::string& message) {
    std::fprintf(stderr, "kestra: %s\n", message.c_str());
}

// What was written to standard output reached it, or one line says it did
// not: "kestra: cannot write the help: No space left on device".
int flushed_standard_output(const std::string& what) {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) {
        return 0;
    }
    report("cannot write " + what + ": " +
           (errno != 0 ? std::strerror(errno) : "standard output failed"));
    return exit_not_written;
}

// A character as a message shows it: itself, or, when it is no UTF-8
// character, its bytes in hex.
std::string shown(const std::string& character) {
    const pc::kit::utf8::Decoded decoded = pc::kit::utf8::decode(std::string_view(character));
    if (decoded.valid && decoded.length == character.size()) {
        return character;
    }
    std::string bytes;
    for (const char byte : character) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(byte));
        bytes += hex;
    }
    return bytes;
}

// Which consoles a lock holds: the terminal it was started in, or every
// virtual console of the Linux console.
enum class Consoles : std::uint8_t { this_terminal, all };

// A lock as the command line asks for it, beyond its password.
struct LockRequest {
    Consoles consoles = Consoles::this_terminal;
    // For a lock that no key opens, why; empty for one that opens to its
    // password.
    std::string no_key_opens_because;
    kestra::WithoutTerminal without_terminal = kestra::WithoutTerminal::refuse;
    // --detach: the pipe's end the first process waits on, written once the
    // lock screen is up.
    int ready_fd = -1;
    // Whose stored password unlocks, for the journal's lines.
    std::string whose;
};

// This program's own file, which a capability must be set on: the
// launcher's would be lost when it starts this one.
std::string lock_program_file() {
    std::error_code failed;
    const std::filesystem::path file = std::filesystem::read_symlink("/proc/self/exe", failed);
    return failed ? std::string("libexec/kestra/kestra-lock") : file.string();
}

std::string console_refusal(const kestra::ConsoleAcquisition& taken) {
    using kestra::ConsoleRefusal;
    switch (taken.refusal) {
    case ConsoleRefusal::not_a_virtual_console:
        return "--all-consoles locks the Linux console and must be started on one of its "
               "virtual consoles; in a terminal emulator or over ssh run kestra without it, "
               "and in tmux or screen make kestra the lock command (see kestra(1))";
    case ConsoleRefusal::no_privilege:
        return "--all-consoles needs root or the capability CAP_SYS_TTY_CONFIG: run it as "
               "root (sudo kestra --all-consoles), or give the lock program the capability "
               "(setcap cap_sys_tty_config+ep " +
               lock_program_file() + ")";
    case ConsoleRefusal::held_by_another:
        return "--all-consoles: another kestra holds the console already";
    case ConsoleRefusal::sysrq_stays_on:
        return "--all-consoles cannot turn the SysRq key off without root: run it as root, or "
               "turn SysRq off for good (kernel.sysrq = 0 in /etc/sysctl.d)";
    case ConsoleRefusal::sysrq_always_on:
        return "--all-consoles cannot turn the SysRq key off: the kernel was started with "
               "sysrq_always_enabled";
    case ConsoleRefusal::no_free_console:
        return "--all-consoles found no free virtual console to lock on";
    case ConsoleRefusal::no_terminal_not_root:
        return "--all-consoles with no terminal takes the console in front, which only root may do";
    case ConsoleRefusal::console_failed:
        break;
    }
    return "--all-consoles cannot lock the console: " + taken.detail;
}

// The exit code of a run. `no_key_opens_because` is empty for a lock that
// opens to its password; for one that no key opens, it is why, said again
// when a signal from elsewhere ends it: that is how its owner ends it, no
// unlock, and no crash either.
int exit_code_of(const pc::host::HostOutcome& outcome, std::string_view no_key_opens_because) {
    const bool opens = no_key_opens_because.empty();
    switch (outcome.ending) {
    case pc::host::HostEnding::program_ended:
        if (!outcome.error_report.empty()) {
            // The console ends an error report as DOS wants, with exit code
            // 0; here that would read as an unlock.
            report(outcome.error_report);
            return exit_fault;
        }
        if (!opens) {
            report("a lock that no key opens was unlocked");
            return exit_fault;
        }
        return outcome.exit_code;
    case pc::host::HostEnding::returned:
        return opens ? exit_unlocked : exit_fault;
    case pc::host::HostEnding::signalled:
        if (!opens) {
            // The first line was drawn over; the shell shows this one.
            report(std::string(no_key_opens_because));
            return exit_refused;
        }
        // The signal's own way of ending, unless it was ignored when the
        // program started.
        std::raise(outcome.signal);
        return 128 + outcome.signal;
    case pc::host::HostEnding::no_terminal:
    case pc::host::HostEnding::terminal_gone:
        report(outcome.message);
        return exit_no_terminal;
    case pc::host::HostEnding::fault:
        report(outcome.message);
        return exit_fault;
    }
    return exit_fault;
}

std::string signal_name(int signal) {
    const char* abbreviation = ::sigabbrev_np(signal);
    return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                   : "signal " + std::to_string(signal);
}

// The journal's line at the end of a lock a service started, once every
// console is given back.
std::string ending_line(const pc::host::HostOutcome& outcome) {
    std::string how;
    switch (outcome.ending) {
    case pc::host::HostEnding::program_ended:
    case pc::host::HostEnding::returned:
        how =
            outcome.error_report.empty() ? "unlocked by the password" : "ended by an error report";
        break;
    case pc::host::HostEnding::signalled:
        how = "ended by " + signal_name(outcome.signal);
        break;
    case pc::host::HostEnding::no_terminal:
    case pc::host::HostEnding::terminal_gone:
    case pc::host::HostEnding::fault:
        how = "ended by a fault";
        break;
    }
    return how + "; every console given back";
}

// Tells the first process of a --detach run that the lock is up.
void tell_ready(int& ready_fd) {
    if (ready_fd < 0) {
        return;
    }
    const char ready = 'y';
    ssize_t wrote = 0;
    do {
        wrote = ::write(ready_fd, &ready, 1);
    } while (wrote < 0 && errno == EINTR);
    ::close(ready_fd);
    ready_fd = -1;
}

// The speaker KESTRA_SPEAKER names, read once; none when it is not set.
const std::optional<std::string>& chosen_speaker() {
    static const std::optional<std::string> choice = []() -> std::optional<std::string> {
        const char* value = std::getenv("KESTRA_SPEAKER");
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    }();
    return choice;
}

// A run on the controlling terminal, or on a console of its own with every
// other one out of reach, and its outcome as an exit code.
int run_here(pc::host::HostOptions options, const std::function<void(pc::Machine&)>& program,
             LockRequest request = {}) {
    if (request.consoles == Consoles::this_terminal) {
        return exit_code_of(kestra::run_on_controlling_terminal(std::move(options), program),
                            request.no_key_opens_because);
    }
    pc::host::HostOutcome outcome;
    bool from_service = false;
    {
        // Held only for the run: every console is given back before the
        // outcome ends the process, by a signal included.
        const kestra::ConsoleAcquisition taken =
            kestra::ConsoleSwitchLock::acquire(request.without_terminal);
        if (!taken.lock) {
            pc::kit::wipe(options.command_tail.data(), options.command_tail.size());
            report(console_refusal(taken));
            return exit_refused;
        }
        if (request.ready_fd >= 0) {
            // Out of the session it was started in, which a hang-up of its
            // terminal would end: the lock's console is no controlling
            // terminal, and the consoles are held already.
            ::setsid();
        }
        // With no terminal, a system service started it: its lines go to the
        // journal.
        from_service = taken.lock->took_console_in_front();
        if (from_service) {
            taken.lock->set_crash_line(
                "kestra: ended by a crash; switching unlocked, the console that was in front "
                "brought back\n");
        }
        options.on_first_key_check = [&request, &taken, from_service] {
            if (from_service) {
                report("every console locked on " + taken.lock->terminal_path() + "; " +
                       (request.no_key_opens_because.empty()
                            ? request.whose + " stored password unlocks"
                            : std::string("no key opens it")));
            }
            tell_ready(request.ready_fd);
        };
        if (!chosen_speaker() ||
            (kestra::started_with_privileges() && options.speaker_choice != "bell" &&
             options.speaker_choice != "none")) {
            // The console's own speaker: the one a machine without a
            // desktop has, and one no sound server of another user holds.
            // With a capability of its own, never the sound library: its
            // configuration is the user's, and can load the user's code.
            options.speaker_choice = "console";
        }
        outcome = kestra::run_on_terminal(taken.lock->terminal_path(), std::move(options), program);
    }
    if (from_service) {
        report(ending_line(outcome));
    }
    return exit_code_of(outcome, request.no_key_opens_because);
}

pc::host::HostOptions host_options() {
    pc::host::HostOptions options;
    if (chosen_speaker()) {
        options.speaker_choice = *chosen_speaker();
    }
    return options;
}

const auto lock_program = [](pc::Machine& machine) { run_kestra(machine); };

int lock_with_command_tail(std::span<char* const> password, LockRequest request) {
    kestra::keep_memory_private();
    pc::host::HostOptions options = host_options();
    kestra::CommandTail tail = kestra::take_command_tail(password);
    if (!tail.untypeable.empty()) {
        // A password the keyboard cannot type would be weakened to the
        // characters it can, or to none.
        std::string names;
        for (const auto& character : tail.untypeable) {
            names += (names.empty() ? "\"" : ", \"") + shown(character) + "\"";
        }
        pc::kit::wipe(tail.bytes.data(), tail.bytes.size());
        report("the password holds characters no key types: " + names);
        return exit_refused;
    }
    // The shell's line that gave the password stands on the normal screen
    // and in its scrollback, which the terminal's own menus and scroll bar
    // can show while locked.
    options.normal_screen =
        tail.bytes.empty() ? pc::host::NormalScreen::kept : pc::host::NormalScreen::erased;
    // GNU screen keeps that line in a scrollback of its own.
    if (options.normal_screen == pc::host::NormalScreen::erased) {
        options.screen_window = pc::host::screen_window_from_environment();
    }
    options.command_tail = std::move(tail.bytes);
    return run_here(std::move(options), lock_program, std::move(request));
}

// `text` in lines of at most `width` characters, broken at blanks where
// a word fits.
std::vector<std::string> wrapped(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    while (!text.empty()) {
        const std::size_t blank = text.find(' ');
        std::string_view word = text.substr(0, blank);
        text.remove_prefix(blank == std::string_view::npos ? text.size() : blank + 1);
        while (!word.empty()) {
            const std::size_t room =
                line.empty() ? width : width - std::min(width, line.size() + 1);
            if (word.size() <= room) {
                if (!line.empty()) {
                    line += ' ';
                }
                line += word;
                word = {};
            } else if (line.empty()) {
                lines.push_back(std::string(word.substr(0, width)));
                word.remove_prefix(width);
            } else {
                lines.push_back(std::move(line));
                line.clear();
            }
        }
    }
    if (!line.empty()) {
        lines.push_back(std::move(line));
    }
    return lines;
}

// The lock screen's width, and the rows a reason may take on it.
constexpr std::size_t screen_width = 80;
constexpr std::size_t reason_rows = 3;

// A lock that starts while nobody is there, and cannot have the password it
// was to open to, must not fail open: it locks all the same, as any lock
// (the title, the lock screen, every key counted, the alarm), but no key
// opens it. It says why first on stderr, then on the lock screen, with the
// way it ends: only a signal from elsewhere, such as kill from another
// terminal. `reason` is one line saying what is wrong and how to mend it.
int lock_that_no_key_opens(const std::string& reason, LockRequest request) {
    const std::string ending = "No key opens this lock: only kill " + std::to_string(::getpid()) +
                               " from another terminal ends it.";
    report(reason);
    report("locking all the same. " + ending);
    pc::host::HostOptions options = host_options();
    // As long as the longest password: the alarm starts at the 31st key.
    options.key_stand_in = kestra::PasswordWatch::never_opening(lock::longest_password);
    options.standing_lines = wrapped(reason, screen_width);
    options.standing_lines.resize(std::min(options.standing_lines.size(), reason_rows));
    options.standing_lines.push_back(ending);
    request.no_key_opens_because = reason;
    return run_here(std::move(options), lock_program, std::move(request));
}

// Locks with the stored password at `place`. Nobody may be there to type
// one, so there is no prompt to fall back on: without a password fit to
// use, the lock is one that no key opens.
int lock_with_stored_password(const kestra::PasswordPlace& place, LockRequest request) {
    kestra::keep_memory_private();
    kestra::PasswordReading reading = kestra::read_stored_password(place);
    if (!reading.password) {
        return lock_that_no_key_opens(reading.refusal, std::move(request));
    }
    pc::host::HostOptions options = host_options();
    options.key_stand_in = std::make_unique<kestra::PasswordWatch>(std::move(*reading.password));
    return run_here(std::move(options), lock_program, std::move(request));
}

// After a lock of every console ended by SIGKILL, which no handler sees.
int release_consoles() {
    if (::getuid() != 0) {
        report("--release-consoles is for root, after a lock of every console was killed");
        return exit_refused;
    }
    const kestra::ConsoleRelease release = kestra::release_consoles_after_kill();
    if (!release.error.empty()) {
        report("cannot release the consoles: " + release.error);
        return exit_no_terminal;
    }
    std::string said = "kestra: console switching unlocked\n";
    said += release.brought_first_to_front ? "kestra: console 1 brought to the front\n"
                                           : "kestra: console 1 was in front already\n";
    if (release.gave_back_console) {
        said += "kestra: console " + std::to_string(release.was_in_front) +
                ", which no process held, given back\n";
    }
    if (release.log_level_before != release.log_level_after) {
        said += "kestra: kernel messages shown on the console again (log level " +
                release.log_level_after + ")\n";
    }
    if (release.sysrq_off) {
        said += "kestra: the SysRq key is off (kernel.sysrq = 0); if it was on before the lock, "
                "put it back with sysctl\n";
    }
    std::fputs(said.c_str(), stdout);
    return flushed_standard_output("what was released");
}

// --detach: the lock runs on in a child process; this one waits until the
// lock screen is up (0) or the child has ended without it (its status, its
// reason on the standard error both share).
int detached(const std::function<int(int ready_fd)>& run, std::span<char* const> password) {
    std::fflush(nullptr);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        report(std::string("cannot detach: ") + std::strerror(errno));
        return exit_fault;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        report(std::string("cannot detach: ") + std::strerror(errno));
        return exit_fault;
    }
    if (child == 0) {
        ::close(ends[0]);
        return run(ends[1]);
    }
    ::close(ends[1]);
    // The child has its own copy.
    for (char* const word : password) {
        pc::kit::wipe(word, std::strlen(word));
    }
    char ready = 0;
    ssize_t got = 0;
    do {
        got = ::read(ends[0], &ready, 1);
    } while (got < 0 && errno == EINTR);
    ::close(ends[0]);
    if (got == 1) {
        return exit_unlocked;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return exit_fault;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status) == 0 ? exit_fault : WEXITSTATUS(status);
    }
    return 128 + WTERMSIG(status);
}

// Whether --stored would unlock: what it would say on stderr when not.
int check_stored_password(const kestra::PasswordPlace& place) {
    const kestra::PasswordReading reading = kestra::read_stored_password(place);
    if (!reading.password) {
        report(reading.refusal);
        report("kestra --stored would lock with no key to open it");
        return exit_refused;
    }
    std::printf("kestra: kestra --stored unlocks with the password stored in %s\n",
                place.file.c_str());
    return flushed_standard_output("the check's answer");
}

int set_password() {
    kestra::keep_memory_private();
    const kestra::PasswordPlace place = kestra::password_place();
    // Refused before the prompts: a password stored where --stored would
    // refuse it locks with no key to open.
    if (const std::string refusal = kestra::storing_refusal(place); !refusal.empty()) {
        report(refusal);
        return exit_refused;
    }
    if (::getuid() == 0 && std::getenv("SUDO_USER") != nullptr && place.owner != 0) {
        // The file would be root's, which the user's own lock refuses.
        report("set the password as the user who locks, not under sudo");
        return exit_refused;
    }
    PasswordEntry entry;
    const int ended = run_here(
        host_options(), [&entry](pc::Machine& machine) { run_password_entry(machine, entry); });
    if (ended != exit_unlocked) {
        pc::kit::wipe(entry.bytes.data(), entry.bytes.size());
        return ended;
    }
    std::string refusal = "an empty password would unlock on any key: nothing stored";
    if (entry.verdict == EntryVerdict::accepted) {
        refusal = kestra::store_password(place, std::span(entry.bytes.data(), entry.length));
    }
    pc::kit::wipe(entry.bytes.data(), entry.bytes.size());
    if (!refusal.empty()) {
        report(refusal);
        return exit_refused;
    }
    std::printf("kestra: password stored in %s\n", place.file.c_str());
    // What the lock will find there, as --check tells it.
    return check_stored_password(place);
}

void wipe_arguments(std::span<char* const> arguments) {
    for (char* const argument : arguments) {
        pc::kit::wipe(argument, std::strlen(argument));
    }
}

int refuse_command_line(const std::string& message) {
    report(message);
    std::fputs("Try 'kestra --help'\n", stderr);
    return exit_refused;
}

// A refusal of one line, for a command a service may run.
int refuse(const std::string& message) {
    report(message);
    return exit_refused;
}

// What --detach and --user need; empty when the command line has it.
std::string detach_and_user_refusal(const CommandLine& line) {
    if (line.detach && !line.all_consoles) {
        return "--detach goes with --all-consoles";
    }
    if (line.detach && !line.stored && line.password.empty()) {
        return "--detach needs a password that is not asked for: --stored, or one given";
    }
    if (!line.user) {
        return {};
    }
    if (line.user->empty()) {
        return "--user needs a user's name: --user=NAME";
    }
    if (!line.stored) {
        return "--user goes with --stored: the user's stored password locks, never one asked for";
    }
    if (::getuid() != 0) {
        return "--user is for root, which locks with another user's stored password";
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    // The launcher started this file as kestra-lock; ps and killall know
    // the program as kestra.
    ::prctl(PR_SET_NAME, "kestra", 0, 0, 0);
    // No other process of this user reads the arguments out of this one.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // A file capability or set-ID bits on this program lend the user rights
    // of its own: set-ID is given up at once, and a capability is kept
    // only for the one run that needs it, below.
    const bool privileged = kestra::started_with_privileges();
    if (privileged) {
        if (const std::string failed = kestra::give_up_set_ids(); !failed.empty()) {
            report(failed);
            return exit_fault;
        }
    }
    // Started by the launcher, the arguments wait in its socket.
    const kestra::HandedArguments handed =
        kestra::HandedArguments::take(kestra::arguments_fd_variable);
    if (handed.outcome() == kestra::HandedArguments::Outcome::refused) {
        report("the launcher's arguments could not be read: " + handed.refusal());
        return exit_fault;
    }
    const std::span<char* const> arguments =
        handed.outcome() == kestra::HandedArguments::Outcome::taken
            ? handed.arguments()
            : std::span<char* const>(argv + 1, static_cast<std::size_t>(argc - 1));
    CommandLine line;
    std::string unknown;
    if (!parse(arguments, line, unknown)) {
        // The password may follow the misspelt option: it goes unread.
        wipe_arguments(arguments);
        return refuse_command_line("unknown option " + unknown);
    }
    if (privileged) {
        const bool locks_all_consoles =
            line.all_consoles && !line.help && !line.version && !line.set_password;
        if (const std::string failed = kestra::limit_capabilities(locks_all_consoles);
            !failed.empty()) {
            wipe_arguments(arguments);
            report(failed);
            return exit_fault;
        }
    }
    if (line.help) {
        std::fputs(usage().c_str(), stdout);
        return flushed_standard_output("the help");
    }
    if (line.version) {
        std::printf("kestra %s\nspeaker here: %s\n", KESTRA_VERSION,
                    kestra::speaker_here(chosen_speaker().value_or("")));
        return flushed_standard_output("the version");
    }
    if (line.release_consoles) {
        if (line.set_password || line.stored || line.all_consoles || line.detach || line.user ||
            line.check || !line.password.empty()) {
            wipe_arguments(line.password);
            return refuse("--release-consoles goes alone");
        }
        return release_consoles();
    }
    LockRequest request;
    request.consoles = line.all_consoles ? Consoles::all : Consoles::this_terminal;
    if (line.set_password && line.all_consoles) {
        wipe_arguments(line.password);
        return refuse_command_line("--set-password and --all-consoles do not go together");
    }
    if (std::string refusal = detach_and_user_refusal(line); !refusal.empty()) {
        wipe_arguments(line.password);
        return refuse(refusal);
    }
    if (line.set_password || line.stored) {
        if (line.set_password && line.stored) {
            wipe_arguments(line.password);
            return refuse_command_line("--set-password and --stored do not go together");
        }
        if (!line.password.empty()) {
            wipe_arguments(line.password);
            return refuse_command_line(std::string(line.stored ? "--stored" : "--set-password") +
                                       " takes no password on the command line");
        }
        if (line.set_password) {
            if (line.check) {
                return refuse_command_line("--check goes with --stored");
            }
            return set_password();
        }
    }
    if (line.check && !line.stored) {
        wipe_arguments(line.password);
        return refuse_command_line("--check goes with --stored");
    }
    std::optional<kestra::PasswordPlace> place;
    if (line.stored) {
        // A lock started where nobody typed its command (a system service)
        // takes the console in front.
        request.without_terminal = kestra::WithoutTerminal::console_in_front;
        if (line.user) {
            place = kestra::password_place_of_user(*line.user);
            if (!place) {
                return refuse("--user: no user " + *line.user + " in the password database");
            }
            request.whose = *line.user + "'s";
        } else {
            place = kestra::password_place();
            request.whose = "the user's";
        }
        if (line.check) {
            return check_stored_password(*place);
        }
    }
    const auto run = [&](int ready_fd) {
        request.ready_fd = ready_fd;
        return place ? lock_with_stored_password(*place, std::move(request))
                     : lock_with_command_tail(line.password, std::move(request));
    };
    return line.detach ? detached(run, line.password) : run(-1);
}
