// kestra-sim's key scripts and command line against random input. What
// must hold: a script is refused on the command line exactly when it does
// not parse; a command line parses to a plan or to an error, and a bad one
// makes the whole command say "kestra-sim: " and why, and exit with code 2;
// a good one runs.
//
// Input: first byte even, the rest is one key script; odd, the rest is a
// command line, each record a byte below 80h naming an option, or a byte
// from 80h giving the length (low 5 bits) of a value made of the bytes
// that follow.
#include "kestra_sim_command.hpp"
#include "pc/sim/key_script.hpp"
#include "tests/support/fuzz_check.hpp"

#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kestra::testing::check;

constexpr std::array<const char*, 18> options{
    "--tail",  "--env",  "--adapter", "--mode",  "--page",         "--dos",
    "--start", "--keys", "--screen",  "--until", "--memory-short", "--json",
    "--help",  "-",      "--memory",  "--fault", "--events",       "--version"};

// Whether the command line parsed to a plan; what the whole command does
// with it must follow.
bool check_command_line(const std::vector<std::string>& arguments) {
    const kestra_sim::Parsed parsed = kestra_sim::parse_command_line(arguments);
    check((parsed.action == kestra_sim::Action::refuse) != parsed.errors.empty(),
          "refused with its reasons, or run without any");
    if (parsed.action == kestra_sim::Action::run && !parsed.request.svg_path.empty()) {
        // A picture asked for by a value that spells "--svg" would land in
        // the working directory, or fail to: the parse is what is checked.
        return true;
    }
    std::ostringstream out;
    std::ostringstream err;
    const int exit_code = kestra_sim::run_command(
        arguments, [](pc::Machine&) {}, out, err);
    if (parsed.action != kestra_sim::Action::refuse) {
        check(exit_code == 0, "a good command line did not run");
        check(err.str().empty(), "a good command line wrote an error");
        return true;
    }
    const std::string message = err.str();
    check(exit_code == 2, "a bad command line did not exit with code 2");
    check(message.starts_with("kestra-sim: ") && message.size() > 13 && message.back() == '\n',
          "a bad command line without its reason");
    check(out.str().empty(), "a bad command line wrote a report");
    return false;
}

// A script is refused on the command line exactly when it does not parse.
void check_script(std::string_view script) {
    const pc::sim::KeyScript parsed = pc::sim::parse_key_script(script);
    check(parsed.error.empty() == check_command_line({"--keys", "0:" + std::string(script)}),
          "a key script parsed differently on the command line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const char* rest = reinterpret_cast<const char*>(data + 1);
    if ((data[0] & 1) == 0) {
        check_script(std::string_view(rest, size - 1));
        return 0;
    }
    std::vector<std::string> arguments;
    for (std::size_t at = 1; at < size && arguments.size() < 16;) {
        const std::uint8_t record = data[at++];
        if (record < 0x80) {
            arguments.emplace_back(options[record % options.size()]);
            continue;
        }
        const std::size_t length = std::min<std::size_t>(record & 0x1F, size - at);
        arguments.emplace_back(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
    check_command_line(arguments);
    return 0;
}
