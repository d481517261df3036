// kestra's command line read against its option table
// (kestra_options.hpp): the options it sets, and the words of the password.
#pragma once

#include "kestra_options.hpp"

#include <span>
#include <string>
#include <string_view>

namespace kestra {

// The option `name` names, by its long or its short name; null for none.
const Option* option_named(std::string_view name);

// Options first; from "--", or from the first word that is no option, the
// rest is the password. False, with the word, for an option that is none.
bool parse(std::span<char* const> arguments, CommandLine& line, std::string& unknown);

} // namespace kestra
