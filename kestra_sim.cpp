// kestra-sim: the real program on the simulated PC, scripted keys in,
// screens and tones out.
#include "pc/sim/front_door.hpp"
#include "program.hpp"

#include <iostream>
#include <string_view>

namespace {

// Answers a lone help or version request straight from main, and passes every other command line
// to the simulator's front door along with a callable that runs the program on the machine it is
// given. The text below is printed as it stands: it opens right after the parenthesis, so no blank
// line comes first, and it brings its own final newline.
constexpr std::string_view usage_text =
    R"(Usage: kestra-sim [OPTION]...
       kestra-sim -h | --help | -V | --version

Runs KESTRA on a simulated PC in virtual time: keys go in as a script,
screens and tones come out as text (or JSON). A run ends when the program
does, or at --until.

The simulated PC:
  --tail TEXT          the command line after the program's name
  --env NAME=VALUE     an environment variable (again for more)
  --adapter ADAPTER    mda, cga, ega or vga (vga)
  --mode N             the video mode at start: 0, 1, 2, 3 or 7 (3)
  --page N             the displayed page at start (0)
  --dos MAJOR.MINOR    the DOS version (5.0)
  --memory-short       too little memory for the program
  --start HH:MM:SS     the time of day at start (12:00:00)

What happens and what is shown:
  --keys T:KEYS        keys typed from T seconds on, one every 0.1 s
                       (again for more); <Enter> <Esc> <BS> <Tab> <Left>
                       <Right> <Up> <Down> <Home> <End> <PgUp> <PgDn> <Ins>
                       <Del> <F1>..<F12> <Ctrl-A>..<Ctrl-Z> <NUL> <LT>, and
                       <XX:YY> for a character and scan code in hex
  --screen T           the screen at T seconds, or at the end with "end"
                       (again for more)
  --until T            stop at T seconds if the program is still running
                       (a day)
  --json               the report as JSON instead of text
  --svg FILE           also draw the run as a picture: each screen asked for,
                       in the adapter's colours, and the speaker's tones

  -h, --help           show this text and exit
  -V, --version        show the version and exit

Example: the password on the command line, typed 5 s in:
  kestra-sim --tail secret --screen 4 --keys 5:secret --screen end

Exit status: 0 when the run was reported; 2 for a bad command line.
)";

} // namespace

int main(int argc, char** argv) {
    // Leaves out the program's name: "kestra-sim --tail secret" becomes the two strings "--tail"
    // and "secret".
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // The size is checked before the first element is read, so an empty command line goes straight
    // on to the front door, as does "--help --json" with its two words.
    if (arguments.size() == 1) {
        if (arguments[0] == "-h" || arguments[0] == "--help") {
            std::cout << usage_text;
            // The stream tests false if the write or the flush failed, so output lost to a full
            // disk ends with 1, not 0.
            return std::cout.flush() ? 0 : 1;
        }
        if (arguments[0] == "-V" || arguments[0] == "--version") {
            std::cout << "kestra-sim " << KESTRA_VERSION << '\n';
            return std::cout.flush() ? 0 : 1;
        }
    }
    // The front door's result becomes the exit status.
    return pc::sim::front_door(
        arguments, [](pc::Machine& machine) { run_kestra(machine); }, std::cout, std::cerr);
}
