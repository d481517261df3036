// kestra-sim's shell completion, from its own option table.
//
//   kestra_sim_completion bash|zsh > script
#include "kestra_sim_command.hpp"
#include "shell_completion.hpp"

int main(int argc, char** argv) {
    completion::Command command{"kestra-sim", {}, completion::Operands::none};
    for (const kestra_sim::Option& option : kestra_sim::options()) {
        command.options.push_back({option.name,
                                   option.short_name,
                                   std::string(option.help),
                                   option.value,
                                   {option.choices.begin(), option.choices.end()},
                                   option.repeats});
    }
    return completion::write_script(command, argc, argv);
}
