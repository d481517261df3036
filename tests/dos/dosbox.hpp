// DOSBox as the DOS tests run it: headless, on a directory of the test's
// own that holds DOSBOX.CNF and the batch file T.BAT, mounted as C:.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kestra::testing {

inline std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs T.BAT in `directory` and exits, within two minutes; DOSBox's own
// output goes to dosbox.log there, and so does its configuration of the
// user's (HOME). The shell's status: 0 when DOSBox ended by itself.
inline int run_dosbox(const std::filesystem::path& directory) {
    const std::string command =
        "cd '" + directory.string() +
        "' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy HOME=. timeout 120 dosbox "
        "-conf DOSBOX.CNF -c 'mount c .' -c c: -c 'call T.BAT' -c exit > dosbox.log 2>&1";
    return std::system(command.c_str());
}

} // namespace kestra::testing
