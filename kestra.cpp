// kestra: locks the terminal it runs in.
//
// The program's policy lives here: what its command line means, its
// messages and its exit codes. pc/host runs the program on the terminal
// and says how the run ended.
#include "pc/host/front_door.hpp"
#include "pc/host/secret_memory.hpp"
#include "pc/kit/utf8.hpp"
#include "pc/kit/wipe.hpp"
#include "program.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

// The password on the command line leaves /proc/PID/cmdline before any
// library sets itself up.
[[gnu::used, gnu::section(".preinit_array")]] static void (*const hide_command_line)(
    int, char**, char**) = &pc::host::hide_command_line;

namespace {

constexpr int exit_unlocked = 0;
constexpr int exit_no_terminal = 1;
constexpr int exit_bad_password = 2;
constexpr int exit_fault = 70;

constexpr std::string_view usage_text =
    R"(Usage: kestra [PASSWORD...]
       kestra -- PASSWORD...
       kestra -h | --help | -V | --version

Locks the terminal it runs in until the password is typed: no prompt and
no Enter, just the password's keys. Without a password, kestra asks for
one twice, showing asterisks; typing it there is safer than giving it here,
where the shell keeps it in its history.

The arguments, joined by single blanks, are the password: at most 10
characters the keyboard types, letter case counting. "--" first makes every
argument after it part of the password, so "kestra -- --help" locks with
the password "--help"; -h, --help, -V and --version mean what they say only
as the only argument.

While locked every key counts; after three times the password's length an
alarm sounds, and then each key takes about 1.65 s to be read. An empty
password unlocks on any key.

Inside tmux or GNU screen, kestra run as a command locks only its own pane:
make it the multiplexer's lock command instead (see kestra(1)).

  -h, --help      show this text and exit
  -V, --version   show the version, and the speaker that would sound here,
                  and exit

Environment: KESTRA_SPEAKER=alsa|console|bell|none picks the speaker.
Exit status: 0 unlocked; 1 no terminal, or the terminal went away; 2 a
password with characters no key types; 70 a fault of kestra itself.
)";

void report(const std::string& message) {
    std::fprintf(stderr, "kestra: %s\n", message.c_str());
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

int lock(std::span<char* const> password) {
    pc::host::keep_memory_private();
    pc::host::HostOptions options;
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
        return exit_bad_password;
    }
    options.command_tail = std::move(tail.bytes);
    if (const char* choice = std::getenv("KESTRA_SPEAKER")) {
        options.speaker_choice = choice;
    }

    const pc::host::HostOutcome outcome = pc::host::run_on_controlling_terminal(
        std::move(options), [](pc::Machine& machine) { run_kestra(machine); });
    switch (outcome.ending) {
    case pc::host::HostEnding::program_ended:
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

} // namespace

int main(int argc, char** argv) {
    const std::span<char* const> arguments(argv + 1, static_cast<std::size_t>(argc - 1));
    if (arguments.size() == 1) {
        const std::string_view only = arguments[0];
        if (only == "-h" || only == "--help") {
            std::fputs(usage_text.data(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (only == "-V" || only == "--version") {
            const char* choice = std::getenv("KESTRA_SPEAKER");
            std::printf("kestra %s\nspeaker here: %s\n", KESTRA_VERSION,
                        pc::host::speaker_here(choice == nullptr ? "" : choice));
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    if (!arguments.empty() && std::string_view(arguments[0]) == "--") {
        return lock(arguments.subspan(1));
    }
    return lock(arguments);
}
