// kestra-sim: the real program on the simulated PC, scripted keys in,
// screens, tones and events out.
//
// The program's policy lives here and in kestra_sim_command.cpp: what its
// command line means, its messages and its exit codes; run_report.cpp and
// svg_report.cpp run the program on pc/sim and report the run.
#include "kestra_sim_command.hpp"
#include "lock/program.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace {

// The whole report, or false with errno saying why not: a full disk or a
// closed standard output loses no report in silence.
bool write_standard_output(const std::string& text) {
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
    const int error = errno;
    const bool closed = std::fclose(stdout) == 0;
    if (error != 0) {
        errno = error;
    }
    return written && flushed && closed;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    std::ostringstream out;
    std::ostringstream err;
    int code = kestra_sim::run_command(
        arguments, [](pc::Machine& machine) { run_kestra(machine); }, out, err);
    std::fputs(err.str().c_str(), stderr);
    if (!write_standard_output(out.str())) {
        const kestra_sim::Action action = kestra_sim::parse_command_line(arguments).action;
        const char* what = action == kestra_sim::Action::help      ? "the help"
                           : action == kestra_sim::Action::version ? "the version"
                                                                   : "the report";
        std::fprintf(stderr, "kestra-sim: cannot write %s: %s\n", what,
                     errno != 0 ? std::strerror(errno) : "standard output failed");
        if (code == kestra_sim::exit_reported) {
            code = kestra_sim::exit_not_written;
        }
    }
    return code;
}
