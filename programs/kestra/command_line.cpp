#include "command_line.hpp"

namespace kestra {

const Option* option_named(std::string_view name) {
    for (const Option& option : option_table) {
        if (name == option.long_name || (!option.short_name.empty() && name == option.short_name)) {
            return &option;
        }
    }
    return nullptr;
}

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
        const std::size_t equals = word.find('=');
        const Option* option = option_named(word.substr(0, equals));
        if (option != nullptr && option->value != nullptr) {
            // --user=NAME, or --user NAME
            if (equals != std::string_view::npos) {
                line.*(option->value) = std::string(word.substr(equals + 1));
            } else if (next + 1 < arguments.size()) {
                line.*(option->value) = std::string(arguments[++next]);
            } else {
                line.*(option->value) = std::string();
            }
            continue;
        }
        if (option == nullptr || equals != std::string_view::npos) {
            unknown = word;
            return false;
        }
        line.*(option->flag) = true;
    }
    line.password = arguments.subspan(next);
    return true;
}

} // namespace kestra
