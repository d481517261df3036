/*
 * Takes the program from process start to exit status. The arguments are wiped and converted into
 * the command tail first, before anything that can fail; then the controlling terminal is opened,
 * and a HostPc made over it runs the program. How that ended, or an exception from building the
 * machine, becomes a message on stderr, a raised signal or an exit code.
 */
#include "pc/host/front_door.hpp"

#include "pc/host/host_pc.hpp"
#include "pc/host/input_decoder.hpp"
#include "pc/host/wipe.hpp"
#include "pc/utf8.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>

namespace pc::host {

namespace {

constexpr int exit_no_terminal = 1;
constexpr int exit_fault = 70;

void report(const std::string& message) {
    std::fprintf(stderr, "kestra: %s\n", message.c_str());
}

} // namespace

// Joins the arguments with single spaces and wipes each in argv once it is copied. For "ab" and
// "cd" joined_length is 2 + 3 = 5, the exact size, so the inserts never reallocate.
std::vector<std::uint8_t> take_command_tail(int argc, char** argv) {
    // Sized once, so that no copy of the secret is left behind in memory
    // given back by a growing buffer.
    std::size_t joined_length = 0;
    for (int i = 1; i < argc; ++i) {
        joined_length += std::strlen(argv[i]) + (i > 1 ? 1 : 0);
    }
    std::vector<std::uint8_t> joined;
    joined.reserve(joined_length);
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            joined.push_back(' ');
        }
        const std::size_t length = std::strlen(argv[i]);
        joined.insert(joined.end(), argv[i], argv[i] + length);
        wipe(argv[i], length);
    }
    std::vector<std::uint8_t> tail(joined.size());
    std::size_t length = code_page_437_from_utf8(joined, tail).written;
    wipe(joined.data(), joined.size());
    if (length > longest_command_tail) {
        length = longest_command_tail;
    }
    // The resize below only shortens the vector and leaves the cut bytes in its buffer, so they
    // are wiped first.
    wipe(tail.data() + length, tail.size() - length);
    tail.resize(length);
    return tail;
}

int front_door(int argc, char** argv, const std::function<void(Machine&)>& program) {
    // No core dump and no other user's debugger may read the password.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    HostOptions options;
    options.command_tail = take_command_tail(argc, argv);
    if (const char* choice = std::getenv("KESTRA_SPEAKER")) {
        options.speaker_choice = choice;
    }

    TerminalOpening opening = Terminal::open_controlling();
    if (!opening.terminal) {
        report(opening.error);
        return exit_no_terminal;
    }
    HostOutcome outcome;
    try {
        // The machine lives only in this block: its destructor has run before a message is printed
        // or a signal raised.
        HostPc machine(std::move(opening.terminal), std::move(options));
        outcome = machine.run(program);
    } catch (const std::exception& error) {
        outcome.ending = HostEnding::fault;
        outcome.message = error.what();
    }

    switch (outcome.ending) {
    case HostEnding::program_ended:
        return outcome.exit_code;
    case HostEnding::returned:
        return 0;
    case HostEnding::signalled:
        // The signal's own way of ending, unless it was ignored when the
        // program started.
        std::raise(outcome.signal);
        // Reached only if raise returned; SIGINT, number 2, then gives 130, as a shell would
        // report it.
        return 128 + outcome.signal;
    case HostEnding::terminal_gone:
        report(outcome.message);
        return exit_no_terminal;
    case HostEnding::fault:
        report(outcome.message);
        return exit_fault;
    }
    return exit_fault;
}

} // namespace pc::host
