// Shell completion scripts for bash and zsh, written from a program's
// option table when the program is built, so that they cannot drift from
// it (kestra_completion.cpp, kestra_sim_completion.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace completion {

struct Option {
    std::string_view name;       // "--adapter"
    std::string_view short_name; // "-h", or empty
    std::string help;            // one line
    // "ADAPTER", or empty for an option without one. A value "FILE" is a
    // file's name; in a value "T:KIND" the choices are the KIND's.
    std::string_view value;
    std::vector<std::string_view> choices; // empty for any value
    bool repeats = false;
};

// What follows the options.
enum class Operands {
    none,
    // Words that are no option and are not completed (kestra's password):
    // from "--" or from the first word not beginning with "-", no option
    // follows.
    secret_words,
};

struct Command {
    std::string_view program; // "kestra-sim"
    std::vector<Option> options;
    Operands operands = Operands::none;
};

// Sourced by bash-completion (or by hand); completes with `complete -F`.
std::string bash_script(const Command& command);
// A file "_program" for zsh's fpath, for compinit.
std::string zsh_script(const Command& command);

// Prints the script the one argument, "bash" or "zsh", names; gives the
// exit code.
int write_script(const Command& command, int argc, char** argv);

} // namespace completion
