// A terminal's size in character cells.
#pragma once

namespace pc::host {

struct TerminalSize {
    int rows = 25;
    int columns = 80;
    friend bool operator==(TerminalSize, TerminalSize) = default;
};

} // namespace pc::host
