// kestra's options: one table, from which its parser, its usage text and
// its shell completion (tools/kestra_completion.cpp) all come.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestra {

// What the command line asks for. Each option sets one flag.
struct CommandLine {
    bool help = false;
    bool version = false;
    bool set_password = false;
    bool stored = false;
    bool all_consoles = false;
    bool detach = false;
    bool release_consoles = false;
    // --user=NAME
    std::optional<std::string> user;
    bool check = false;
    // Everything after the options: the password's words.
    std::span<char* const> password;
};

struct Option {
    std::string_view short_name; // empty when there is none
    std::string_view long_name;
    bool CommandLine::*flag; // null for an option with a value
    // Lines after the first start with a newline.
    std::string_view help;
    std::optional<std::string> CommandLine::*value = nullptr;
    std::string_view value_name = {};
};

inline constexpr auto option_table = std::to_array<Option>({
    {"-h", "--help", &CommandLine::help, "show this text and exit"},
    {"-V", "--version", &CommandLine::version,
     "show the version, and the speaker that would sound here,\nand exit"},
    {"", "--set-password", &CommandLine::set_password,
     "ask for a password twice, store its hash for --stored,\nand exit"},
    {"", "--stored", &CommandLine::stored,
     "lock with the stored password, never asking for one: for\na lock that starts while nobody is "
     "there"},
    {"", "--check", &CommandLine::check,
     "with --stored: say whether the stored password would\nunlock, and exit (0 it would, 2 it "
     "would not)"},
    {"", "--all-consoles", &CommandLine::all_consoles,
     "on the Linux console: lock it whole, every virtual\nconsole out of reach until the password "
     "(root, or\nthe capability CAP_SYS_TTY_CONFIG; see kestra(1))"},
    {"", "--detach", &CommandLine::detach,
     "with --all-consoles: return once the lock screen is up,\nthe lock running on in a process of "
     "its own"},
    {"", "--user", nullptr,
     "root only, with --stored: lock with NAME's stored\npassword (kestra-sleep@.service, see "
     "kestra(1))",
     &CommandLine::user, "NAME"},
    {"", "--release-consoles", &CommandLine::release_consoles,
     "root only: after a lock of every console was killed\n(SIGKILL), unlock switching and bring "
     "console 1 back"},
});

} // namespace kestra
