/*
 * Turns one option table into a completion script for bash or zsh and prints it. write_script
 * picks the shell from its single argument, and the generator for that shell builds the whole
 * script in memory, setting pieces made from the table between fixed shell text. Both generators
 * sort an option's value in the same order: a file, a choice after a colon, a plain choice, or a
 * value for which nothing is offered.
 */
#include "shell_completion.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace completion {

namespace {

// "my-tool" gives "_my_tool". The zsh script also builds its helper's name from this one.
std::string function_name(std::string_view program) {
    std::string name = "_";
    for (const char character : program) {
        name += character == '-' ? '_' : character;
    }
    return name;
}

bool takes_file(const Option& option) {
    return option.value == "FILE";
}

// In a value "T:KIND" the choices follow the colon.
bool choices_after_colon(const Option& option) {
    return option.value.find(':') != std::string_view::npos;
}

// The shells split this list at blanks again, so a choice that contains a blank would be offered
// as two.
std::string joined(const std::vector<std::string_view>& words) {
    std::string text;
    for (const std::string_view word : words) {
        text += text.empty() ? "" : " ";
        text += word;
    }
    return text;
}

// Two passes put the long names ahead of the short ones.
std::vector<std::string_view> every_name(const Command& command) {
    std::vector<std::string_view> names;
    for (const Option& option : command.options) {
        names.push_back(option.name);
    }
    for (const Option& option : command.options) {
        if (!option.short_name.empty()) {
            names.push_back(option.short_name);
        }
    }
    return names;
}

// Inside single quotes in a shell script.
std::string single_quoted(std::string_view text) {
    // A quote cannot be escaped inside single quotes, so each one closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (const char character : text) {
        if (character == '\'') {
            quoted += "'\\''";
        } else {
            quoted += character;
        }
    }
    return quoted + "'";
}

// In _arguments' explanation or message, where brackets and colons are
// its own.
std::string zsh_bracketed_text(std::string_view text) {
    std::string escaped;
    for (const char character : text) {
        if (character == '[' || character == ']' || character == ':' || character == '\\') {
            escaped += '\\';
        }
        escaped += character;
    }
    return escaped;
}

} // namespace

// The generated function works in three stages: it walks the words before the cursor to see
// whether the last of them is an option awaiting its value, collects the matching candidates in
// found, then trims them to the part Readline will replace.
std::string bash_script(const Command& command) {
    const std::string function = function_name(command.program);
    std::vector<std::string_view> with_value;
    for (const Option& option : command.options) {
        if (!option.value.empty()) {
            with_value.push_back(option.name);
        }
    }
    std::string script = "# bash completion for " + std::string(command.program) +
                         ", written from its option table when it was built\n";
    script += function + "() {\n";
    script += R"(    # The words up to the cursor as the user typed them: bash's own
    # COMP_WORDS are split at "=" and ":" too.
    local line=${COMP_LINE:0:COMP_POINT}
    local -a words found=()
    read -r -a words <<< "$line"
    if [[ ${#words[@]} -eq 0 || $line == *[[:blank:]] ]]; then
        words+=("")
    fi
    local cur=${words[${#words[@]}-1]} option= value= word i
    for (( i = 1; i < ${#words[@]} - 1; i++ )); do
        word=${words[i]}
        if [[ -n $option ]]; then
            option=
            continue
        fi
)";
    // The first operand ends completion, so nothing is offered from there on. This test must
    // follow the one that skips an option's value, or that value would be taken for an operand.
    if (command.operands == Operands::secret_words) {
        script += R"(        if [[ $word == -- || $word != -* ]]; then
            COMPREPLY=()
            return 0
        fi
)";
    }
    // With no such option the case pattern would be empty, which is a syntax error in bash.
    if (!with_value.empty()) {
        std::string alternatives;
        for (const std::string_view name : with_value) {
            alternatives += alternatives.empty() ? "" : "|";
            alternatives += name;
        }
        script += "        case $word in\n";
        script += "        " + alternatives + ") option=$word ;;\n";
        script += "        esac\n";
    }
    // option is still set here only when the word just before the cursor takes a value. Otherwise
    // a word such as --name=val is split at its first "=".
    script += R"(    done
    if [[ -n $option ]]; then
        value=$cur
    elif [[ $cur == --*=* ]]; then
        option=${cur%%=*}
        value=${cur#*=}
    fi
    if [[ -n $option ]]; then
        case $option in
)";
    for (const Option& option : command.options) {
        if (!takes_file(option) && option.choices.empty()) {
            continue; // any value: nothing to offer
        }
        script += "        " + std::string(option.name) + ")\n";
        // The filenames setting lets Readline treat the candidates as paths, for instance marking
        // directories with a slash. If it fails, the names are still offered.
        if (takes_file(option)) {
            script += "            compopt -o filenames 2> /dev/null\n";
            script += "            mapfile -t found < <(compgen -f -- \"$value\")\n";
        } else if (!option.choices.empty() && choices_after_colon(option)) {
            // For the value 7:be and the choice beep, compgen matches "be" and puts "7:" back in
            // front, giving 7:beep. Until the colon is typed, found stays empty.
            script += "            if [[ $value == *:* ]]; then\n";
            script += "                mapfile -t found < <(compgen -W " +
                      single_quoted(joined(option.choices)) +
                      " -P \"${value%%:*}:\" -- \"${value#*:}\")\n";
            script += "            fi\n";
        } else {
            script += "            mapfile -t found < <(compgen -W " +
                      single_quoted(joined(option.choices)) + " -- \"$value\")\n";
        }
        script += "            ;;\n";
    }
    // Candidates for --name=val get "--name=" in front, so that they are whole words like cur and
    // the trimming below fits both forms.
    script += R"(        esac
        if [[ $cur == --*=* ]]; then
            found=("${found[@]/#/$option=}")
        fi
    elif [[ -z $cur || $cur == -* ]]; then
)";
    script += "        mapfile -t found < <(compgen -W " +
              single_quoted(joined(every_name(command))) + " -- \"$cur\")\n";
    // The longest prefix ending in a break character wins. With cur as --at=7:b and both marks
    // active, kept is "--at=7:" and the candidate --at=7:beep is cut to beep.
    script += R"(    fi
    # Readline replaces the word only from the last "=" or ":" that bash
    # breaks words at.
    local kept= mark candidate
    for mark in = :; do
        if [[ $COMP_WORDBREAKS == *"$mark"* && $cur == *"$mark"* ]]; then
            candidate=${cur%"$mark"*}$mark
            if (( ${#candidate} > ${#kept} )); then
                kept=$candidate
            fi
        fi
    done
    COMPREPLY=("${found[@]#"$kept"}")
}
)";
    script += "complete -F " + function + " " + std::string(command.program) + "\n";
    return script;
}

// Writes a single _arguments call with one entry for each name of an option, preceded by a helper
// function when some option has choices after a colon.
std::string zsh_script(const Command& command) {
    const std::string function = function_name(command.program);
    // zsh's completion system looks for this tag on the first line of the file, so nothing may be
    // written before it.
    std::string script = "#compdef " + std::string(command.program) + "\n";
    script += "# zsh completion for " + std::string(command.program) +
              ", written from its option table when it was built\n";
    bool after_colon = false;
    for (const Option& option : command.options) {
        after_colon = after_colon || (!option.choices.empty() && choices_after_colon(option));
    }
    if (after_colon) {
        // "T:KIND": the KIND once the T and its colon are typed.
        script += function + "_after_colon() {\n";
        // compset moves everything up to the colon out of the word being matched, so that compadd
        // compares only the rest with the choices.
        script += "    if compset -P '*:'; then\n";
        script += "        compadd -- \"$@\"\n";
        script += "    else\n";
        script += "        _message 'the time first, then a colon'\n";
        script += "    fi\n";
        script += "}\n";
    }
    // -s lets single-letter options be combined in one word, and -S stops offering options after
    // "--".
    script += "_arguments -s -S";
    // -A stops offering options once the first operand has been typed.
    if (command.operands == Operands::secret_words) {
        script += " -A '-*'";
    }
    // The lone colon separates the flags of _arguments itself from the entries that follow.
    script += " : \\\n";
    for (const Option& option : command.options) {
        std::vector<std::string_view> names{option.name};
        if (!option.short_name.empty()) {
            names.insert(names.begin(), option.short_name);
        }
        for (const std::string_view name : names) {
            // Appended piece by piece: GCC 12's -O3 takes a literal put
            // before a temporary string for an overlapping copy.
            std::string argument;
            // A leading '*' lets the option be offered again after it has been used. Otherwise a
            // pair of names excludes each other, as in (-h --help)--help, so using one withdraws
            // both.
            if (option.repeats) {
                argument += '*';
            } else if (names.size() > 1) {
                argument += '(';
                argument += names[0];
                argument += ' ';
                argument += names[1];
                argument += ')';
            }
            argument += name;
            if (!option.value.empty()) {
                // With '=' the value may follow in the same word or come as the next one.
                argument += '=';
            }
            argument += '[';
            argument += zsh_bracketed_text(option.help);
            argument += ']';
            if (!option.value.empty()) {
                argument += ':';
                // Unescaped, the colon in a value such as T:KIND would end the message early and
                // the rest would be read as the action.
                argument += zsh_bracketed_text(option.value);
                argument += ':';
                if (takes_file(option)) {
                    argument += "_files";
                } else if (!option.choices.empty() && choices_after_colon(option)) {
                    // The braces make _arguments run the call exactly as written. Without them it
                    // would insert options for compadd, which the helper would pass on after "--"
                    // as if they were choices.
                    argument += '{';
                    argument += function;
                    argument += "_after_colon ";
                    argument += joined(option.choices);
                    argument += '}';
                } else if (!option.choices.empty()) {
                    argument += '(';
                    argument += joined(option.choices);
                    argument += ')';
                } else {
                    // A single space as the action means that a value is needed but none can be
                    // suggested; only the message is shown.
                    argument += ' ';
                }
            }
            // Quoting comes last, over the finished entry, so an apostrophe in the help text
            // survives as well.
            script += "  " + single_quoted(argument) + " \\\n";
        }
    }
    if (command.operands == Operands::secret_words) {
        // Nothing is offered for the password.
        script += "  '*:password: ' \\\n";
    }
    // No line continued after the last.
    script.erase(script.size() - 3);
    // The three characters cut are a blank, a backslash and a newline. The line with the lone
    // colon ends in them too, so an empty table also works.
    script += '\n';
    return script;
}

// Returns 0 once the script is written, 1 when output fails, and 2 for a missing, extra or unknown
// argument.
int write_script(const Command& command, int argc, char** argv) {
    const std::string_view shell = argc == 2 ? argv[1] : "";
    std::string script;
    if (shell == "bash") {
        script = bash_script(command);
    } else if (shell == "zsh") {
        script = zsh_script(command);
    } else {
        std::fprintf(stderr, "usage: %s bash|zsh\n", argc > 0 ? argv[0] : "completion");
        return 2;
    }
    const bool written = std::fwrite(script.data(), 1, script.size(), stdout) == script.size();
    // Output is buffered, so a full disk may only show at the flush; its result has to count too.
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace completion
