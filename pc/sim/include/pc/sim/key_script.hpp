// Keys as a script writes them, for scripting the simulated PC's keyboard:
// literal characters, and names in angle brackets: <Enter> <Esc> <BS> <Tab>
// <Left> <Right> <Up> <Down> <Home> <End> <PgUp> <PgDn> <Ins> <Del>
// <F1>..<F12> <Ctrl-A>..<Ctrl-Z> <NUL> <LT> and <XX:YY> for any character
// and scan code in hex. Literal characters beyond ASCII are UTF-8 and type
// the code page 437 character that shows them.
#pragma once

#include "pc/pc.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace pc::sim {

struct KeyScript {
    std::vector<Keystroke> keys;
    std::string error; // empty when the script is good
};

KeyScript parse_key_script(std::string_view script);

// A keystroke as a script writes it: parse_key_script() gives it back.
std::string key_script_name(Keystroke key);

} // namespace pc::sim
