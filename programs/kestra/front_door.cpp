/*
 * Turns command-line words into the bytes a keyboard would have typed, and runs a program on a
 * terminal so that failures come back as a HostOutcome. The words are joined, wiped where they
 * stood, converted to code page 437 and cut to the longest tail allowed. Both run functions differ
 * only in how they open the terminal; they share one path that reports a failed opening or a
 * thrown std::exception as an ending.
 */
#include "front_door.hpp"

#include "pc/host/speaker/speaker.hpp"
#include "pc/kit/utf8.hpp"
#include "pc/kit/wipe.hpp"

#include <algorithm>
#include <cstring>
#include <fcntl.h>

namespace kestra {

using pc::Machine;
using pc::host::FileDescriptor;
using pc::host::find_speaker;
using pc::host::HostEnding;
using pc::host::HostOptions;
using pc::host::HostOutcome;
using pc::host::HostPc;
using pc::host::SpeakerContext;
using pc::host::Terminal;
using pc::host::TerminalOpening;
using pc::host::TerminalSound;

namespace {

// The characters of `text` (UTF-8, as given) that convert to nothing, each
// once: a character no code page 437 byte shows, or the bytes of a
// malformed one.
std::vector<std::string> untypeable_characters(std::span<const std::uint8_t> text) {
    std::vector<std::string> found;
    while (!text.empty()) {
        const pc::kit::utf8::Decoded decoded = pc::kit::utf8::decode(text);
        std::uint8_t converted[1];
        // One character is converted at a time, so zero bytes written means this very one has no
        // counterpart: "é" (C3 A9) gives one byte, "€" gives none and is recorded.
        if (pc::kit::code_page_437_from_utf8(text.first(decoded.length), converted).written == 0) {
            std::string name(text.begin(),
                             text.begin() + static_cast<std::ptrdiff_t>(decoded.length));
            if (std::find(found.begin(), found.end(), name) == found.end()) {
                found.push_back(std::move(name));
            }
        }
        pc::kit::wipe(converted, sizeof converted);
        text = text.subspan(decoded.length);
    }
    return found;
}

} // namespace

CommandTail take_command_tail(std::span<char* const> arguments) {
    // Sized once, so that no copy of the secret is left behind in memory
    // given back by a growing buffer.
    std::size_t joined_length = 0;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // The blank is counted for every word but the first: "ab" and "c" need 2 + 1 + 1 = 4
        // bytes.
        joined_length += std::strlen(arguments[i]) + (i > 0 ? 1 : 0);
    }
    std::vector<std::uint8_t> joined;
    joined.reserve(joined_length);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) {
            joined.push_back(' ');
        }
        const std::size_t length = std::strlen(arguments[i]);
        joined.insert(joined.end(), arguments[i], arguments[i] + length);
        pc::kit::wipe(arguments[i], length);
    }
    CommandTail tail;
    // Code page 437 takes one byte per character and UTF-8 at least one, so the joined length is
    // always room enough.
    tail.bytes.resize(joined.size());
    const pc::kit::Conversion converted = pc::kit::code_page_437_from_utf8(joined, tail.bytes);
    if (converted.left_out != 0) {
        // The bytes still hold whatever did convert, so a caller must look at this list before
        // using them.
        tail.untypeable = untypeable_characters(joined);
    }
    std::size_t length = converted.written;
    pc::kit::wipe(joined.data(), joined.size());
    length = std::min(length, longest_command_tail);
    // Shrinking a vector leaves the dropped bytes in its memory, so they are wiped while still
    // inside its size.
    pc::kit::wipe(tail.bytes.data() + length, tail.bytes.size() - length);
    tail.bytes.resize(length);
    return tail;
}

const char* speaker_here(const std::string& choice) {
    // What the bell would ring is not written: this only finds the speaker.
    class NoSound final : public TerminalSound {
        void queue_terminal_bytes(std::string) override {}
    } no_sound;
    const FileDescriptor terminal(::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    SpeakerContext context;
    context.terminal_fd = terminal.get();
    context.choice = choice;
    context.terminal = &no_sound;
    return find_speaker(context);
}

namespace {

HostOutcome run_on(TerminalOpening opening, HostOptions options,
                   const std::function<void(Machine&)>& program) {
    HostOutcome outcome;
    if (!opening.terminal) {
        outcome.ending = HostEnding::no_terminal;
        outcome.message = opening.error;
        return outcome;
    }
    try {
        // Built inside the try, so an exception while the machine is set up becomes a fault just
        // as one from the program does. The machine is destroyed before the handler runs.
        HostPc machine(std::move(opening.terminal), std::move(options));
        outcome = machine.run(program);
    } catch (const std::exception& error) {
        outcome.ending = HostEnding::fault;
        outcome.message = error.what();
    }
    return outcome;
}

} // namespace

HostOutcome run_on_controlling_terminal(HostOptions options,
                                        const std::function<void(Machine&)>& program) {
    return run_on(Terminal::open_controlling(), std::move(options), program);
}

HostOutcome run_on_terminal(const std::string& path, HostOptions options,
                            const std::function<void(Machine&)>& program) {
    return run_on(Terminal::open_device(path.c_str()), std::move(options), program);
}

} // namespace kestra
