// A terminal's size in character cells.
#pragma once

#include "pc/pc.hpp"

namespace pc::host {

struct TerminalSize {
    int rows = pc::text_rows;
    int columns = 80;
    friend bool operator==(TerminalSize, TerminalSize) = default;
};

} // namespace pc::host
