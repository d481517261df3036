// kestra's shell completion, from its own option table.
//
//   kestra_completion bash|zsh > script
#include "kestra_options.hpp"
#include "shell_completion.hpp"

#include <algorithm>

int main(int argc, char** argv) {
    completion::Command command{"kestra", {}, completion::Operands::secret_words};
    for (const kestra::Option& option : kestra::option_table) {
        // The usage text's lines, as one.
        std::string help(option.help);
        std::replace(help.begin(), help.end(), '\n', ' ');
        command.options.push_back(
            {option.long_name, option.short_name, help, option.value_name, {}, false});
    }
    return completion::write_script(command, argc, argv);
}
