// kestra: locks the terminal it runs in.
//
// The program's policy lives here: what its command line means, its
// messages and its exit codes. pc/host runs the program on the terminal
// and says how the run ended.
#include "password_entry.hpp"
#include "pc/host/console_switch_lock.hpp"
#include "pc/host/front_door.hpp"
#include "pc/host/handed_arguments.hpp"
#include "pc/host/password_watch.hpp"
#include "pc/host/secret_memory.hpp"
#include "pc/host/stored_password.hpp"
#include "pc/kit/utf8.hpp"
#include "pc/kit/wipe.hpp"
#include "program.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <unistd.h>

// Started by hand rather than by the launcher, a password on the command
// line still leaves /proc/PID/cmdline before any library sets itself up.
[[gnu::used, gnu::section(".preinit_array")]] static void (*const hide_command_line)(
    int, char**, char**) = &pc::host::hide_command_line;

namespace {

constexpr int exit_unlocked = 0;
constexpr int exit_no_terminal = 1;
// A bad command line, or no password fit to lock with: nothing is locked.
constexpr int exit_refused = 2;
constexpr int exit_fault = 70;
// Standard output could not take what kestra had to say (a full disk, a
// closed output), as sysexits.h numbers it.
constexpr int exit_not_written = 74;

// What the command line asks for. Each option sets one flag.
struct CommandLine {
    bool help = false;
    bool version = false;
    bool set_password = false;
    bool stored = false;
    bool all_consoles = false;
    // Everything after the options: the password's words.
    std::span<char* const> password;
};

struct Option {
    std::string_view short_name; // empty when there is none
    std::string_view long_name;
    bool CommandLine::*flag;
    // Lines after the first start with a newline.
    std::string_view help;
};

constexpr auto option_table = std::to_array<Option>({
    {"-h", "--help", &CommandLine::help, "show this text and exit"},
    {"-V", "--version", &CommandLine::version,
     "show the version, and the speaker that would sound here,\nand exit"},
    {"", "--set-password", &CommandLine::set_password,
     "ask for a password twice, store its hash for --stored,\nand exit"},
    {"", "--stored", &CommandLine::stored,
     "lock with the stored password, never asking for one: for\na lock that starts while nobody is "
     "there"},
    {"", "--all-consoles", &CommandLine::all_consoles,
     "on the Linux console: lock it whole, every virtual\nconsole out of reach until the password "
     "(root, or\nthe capability CAP_SYS_TTY_CONFIG; see kestra(1))"},
});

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
Exit status: 0 unlocked, a password stored, or help shown; 1 no terminal,
or the terminal went away; 2 a bad option, a password with characters no
key types, no stored password to use, or --all-consoles refused; 70 a
fault of kestra itself; 74 the help, the version or --set-password's
answer could not be written.
)";

constexpr std::size_t help_column = 22;

std::string usage() {
    std::string text(usage_head);
    for (const Option& option : option_table) {
        std::string names = "  ";
        names +=
            option.short_name.empty() ? std::string("    ") : std::string(option.short_name) + ", ";
        names += option.long_name;
        names.resize(std::max(names.size() + 1, help_column), ' ');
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

const Option* option_named(std::string_view name) {
    for (const Option& option : option_table) {
        if (name == option.long_name || (!option.short_name.empty() && name == option.short_name)) {
            return &option;
        }
    }
    return nullptr;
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
    const pc::utf8::Decoded decoded = pc::utf8::decode(std::string_view(character));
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

std::string console_refusal(const pc::host::ConsoleAcquisition& taken) {
    using pc::host::ConsoleRefusal;
    switch (taken.refusal) {
    case ConsoleRefusal::not_a_virtual_console:
        return "--all-consoles locks the Linux console and must be started on one of its "
               "virtual consoles; in a terminal emulator or over ssh run kestra without it, "
               "and in tmux or screen make kestra the lock command (see kestra(1))";
    case ConsoleRefusal::no_privilege:
        return "--all-consoles needs root or the capability CAP_SYS_TTY_CONFIG: run it as "
               "root (sudo kestra --all-consoles), or give kestra the capability (setcap "
               "cap_sys_tty_config+ep on its file)";
    case ConsoleRefusal::sysrq_stays_on:
        return "--all-consoles cannot turn the SysRq key off without root: run it as root, or "
               "turn SysRq off for good (kernel.sysrq = 0 in /etc/sysctl.d)";
    case ConsoleRefusal::sysrq_always_on:
        return "--all-consoles cannot turn the SysRq key off: the kernel was started with "
               "sysrq_always_enabled";
    case ConsoleRefusal::no_free_console:
        return "--all-consoles found no free virtual console to lock on";
    case ConsoleRefusal::console_failed:
        break;
    }
    return "--all-consoles cannot lock the console: " + taken.detail;
}

int exit_code_of(const pc::host::HostOutcome& outcome) {
    switch (outcome.ending) {
    case pc::host::HostEnding::program_ended:
        if (!outcome.error_report.empty()) {
            // The console ends an error report as DOS wants, with exit code
            // 0; here that would read as an unlock.
            report(outcome.error_report);
            return exit_fault;
        }
        return outcome.exit_code;
    case pc::host::HostEnding::returned:
        return exit_unlocked;
    case pc::host::HostEnding::signalled:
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

// A run on the controlling terminal, or on a console of its own with every
// other one out of reach, and its outcome as an exit code.
int run_here(pc::host::HostOptions options, const std::function<void(pc::Machine&)>& program,
             Consoles consoles = Consoles::this_terminal) {
    if (consoles == Consoles::this_terminal) {
        return exit_code_of(pc::host::run_on_controlling_terminal(std::move(options), program));
    }
    pc::host::HostOutcome outcome;
    {
        // Held only for the run: every console is given back before the
        // outcome ends the process, by a signal included.
        const pc::host::ConsoleAcquisition taken = pc::host::ConsoleSwitchLock::acquire();
        if (!taken.lock) {
            pc::wipe(options.command_tail.data(), options.command_tail.size());
            report(console_refusal(taken));
            return exit_refused;
        }
        if (std::getenv("KESTRA_SPEAKER") == nullptr) {
            // The console's own speaker: the one a machine without a
            // desktop has, and one no sound server of another user holds.
            options.speaker_choice = "console";
        }
        outcome =
            pc::host::run_on_terminal(taken.lock->terminal_path(), std::move(options), program);
    }
    return exit_code_of(outcome);
}

pc::host::HostOptions host_options() {
    pc::host::HostOptions options;
    if (const char* choice = std::getenv("KESTRA_SPEAKER")) {
        options.speaker_choice = choice;
    }
    return options;
}

const auto lock_program = [](pc::Machine& machine) { run_kestra(machine); };

int lock(std::span<char* const> password, Consoles consoles) {
    pc::host::keep_memory_private();
    pc::host::HostOptions options = host_options();
    pc::host::CommandTail tail = pc::host::take_command_tail(password);
    if (!tail.untypeable.empty()) {
        // A password the keyboard cannot type would be weakened to the
        // characters it can, or to none.
        std::string names;
        for (const auto& character : tail.untypeable) {
            names += (names.empty() ? "\"" : ", \"") + shown(character) + "\"";
        }
        pc::wipe(tail.bytes.data(), tail.bytes.size());
        report("the password holds characters no key types: " + names);
        return exit_refused;
    }
    // The shell's line that gave the password stands on the normal screen
    // and in its scrollback, which the terminal's own menus and scroll bar
    // can show while locked.
    options.normal_screen =
        tail.bytes.empty() ? pc::host::NormalScreen::kept : pc::host::NormalScreen::erased;
    options.command_tail = std::move(tail.bytes);
    return run_here(std::move(options), lock_program, consoles);
}

// Locks with the stored password. Nobody may be there to type one, so
// there is no prompt to fall back on: without a password fit to use, the
// lock is refused before anything is locked.
int lock_with_stored_password(Consoles consoles) {
    pc::host::keep_memory_private();
    pc::host::PasswordReading reading = pc::host::read_stored_password(pc::host::password_place());
    if (!reading.password) {
        report(reading.refusal);
        return exit_refused;
    }
    pc::host::HostOptions options = host_options();
    options.password_watch =
        std::make_unique<pc::host::PasswordWatch>(std::move(*reading.password));
    return run_here(std::move(options), lock_program, consoles);
}

int set_password() {
    pc::host::keep_memory_private();
    const pc::host::PasswordPlace place = pc::host::password_place();
    if (!place.error.empty()) {
        report(place.error);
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
        pc::wipe(entry.bytes.data(), entry.bytes.size());
        return ended;
    }
    std::string refusal;
    switch (entry.verdict) {
    case EntryVerdict::accepted:
        refusal = pc::host::store_password(place, std::span(entry.bytes.data(), entry.length));
        break;
    case EntryVerdict::mismatch:
        refusal = "the passwords don't match: nothing stored";
        break;
    case EntryVerdict::too_long:
        refusal = "a password is at most 10 characters: nothing stored";
        break;
    case EntryVerdict::empty:
        refusal = "an empty password would unlock on any key: nothing stored";
        break;
    }
    pc::wipe(entry.bytes.data(), entry.bytes.size());
    if (!refusal.empty()) {
        report(refusal);
        return exit_refused;
    }
    std::printf("kestra: password stored in %s\n", place.file.c_str());
    return flushed_standard_output("that the password is stored");
}

// Options first; from "--", or from the first word that is no option, the
// rest is the password. False, with the word, for an option that is none.
bool parse(std::span<char* const> arguments, CommandLine& line, std::string& unknown) {
    std::size_t next = 0;
    for (; next < arguments.size(); ++next) {
        const std::string_view word = arguments[next];
        if (word == "--") {
            ++next;
            break;
        }
        if (!word.starts_with('-')) {
            break;
        }
        const Option* option = option_named(word);
        if (option == nullptr) {
            unknown = word;
            return false;
        }
        line.*(option->flag) = true;
    }
    line.password = arguments.subspan(next);
    return true;
}

void wipe_arguments(std::span<char* const> arguments) {
    for (char* const argument : arguments) {
        pc::wipe(argument, std::strlen(argument));
    }
}

int refuse_command_line(const std::string& message) {
    report(message);
    std::fputs("Try 'kestra --help'\n", stderr);
    return exit_refused;
}

} // namespace

int main(int argc, char** argv) {
    // The launcher started this file as kestra-lock; ps and killall know
    // the program as kestra.
    ::prctl(PR_SET_NAME, "kestra", 0, 0, 0);
    // Started by the launcher, the arguments come in its memory file.
    const pc::host::HandedArguments handed = pc::host::HandedArguments::take();
    if (handed.outcome() == pc::host::HandedArguments::Outcome::refused) {
        report("the launcher's arguments could not be read: " + handed.refusal());
        return exit_fault;
    }
    const std::span<char* const> arguments =
        handed.outcome() == pc::host::HandedArguments::Outcome::taken
            ? handed.arguments()
            : std::span<char* const>(argv + 1, static_cast<std::size_t>(argc - 1));
    CommandLine line;
    std::string unknown;
    if (!parse(arguments, line, unknown)) {
        // The password may follow the misspelt option: it goes unread.
        wipe_arguments(arguments);
        return refuse_command_line("unknown option " + unknown);
    }
    if (line.help) {
        std::fputs(usage().c_str(), stdout);
        return flushed_standard_output("the help");
    }
    if (line.version) {
        const char* choice = std::getenv("KESTRA_SPEAKER");
        std::printf("kestra %s\nspeaker here: %s\n", KESTRA_VERSION,
                    pc::host::speaker_here(choice == nullptr ? "" : choice));
        return flushed_standard_output("the version");
    }
    const Consoles consoles = line.all_consoles ? Consoles::all : Consoles::this_terminal;
    if (line.set_password && line.all_consoles) {
        wipe_arguments(line.password);
        return refuse_command_line("--set-password and --all-consoles do not go together");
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
        return line.stored ? lock_with_stored_password(consoles) : set_password();
    }
    return lock(line.password, consoles);
}
