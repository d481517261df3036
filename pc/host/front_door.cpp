#include "pc/host/front_door.hpp"

#include "pc/host/input_decoder.hpp"
#include "pc/host/wipe.hpp"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>

namespace pc::host {

namespace {

constexpr bool is_continuation(std::uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

constexpr bool is_lead(std::uint8_t byte) {
    return byte >= 0xC0;
}

// The characters of `text` (UTF-8, as given) that convert to nothing.
std::vector<std::string> untypeable_characters(std::span<const std::uint8_t> text) {
    std::vector<std::string> found;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start + 1;
        if (is_lead(text[start])) {
            while (end < text.size() && end - start < 4 && is_continuation(text[end])) {
                ++end;
            }
        }
        const auto character = text.subspan(start, end - start);
        std::uint8_t converted[4];
        if (code_page_437_from_utf8(character, converted) != 1) {
            std::string name(character.begin(), character.end());
            if (std::find(found.begin(), found.end(), name) == found.end()) {
                found.push_back(std::move(name));
            }
        }
        wipe(converted, sizeof converted);
        start = end;
    }
    return found;
}

} // namespace

void keep_memory_private() {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

CommandTail take_command_tail(std::span<char* const> arguments) {
    // Sized once, so that no copy of the secret is left behind in memory
    // given back by a growing buffer.
    std::size_t joined_length = 0;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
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
        wipe(arguments[i], length);
    }
    CommandTail tail;
    tail.untypeable = untypeable_characters(joined);
    tail.bytes.resize(joined.size());
    std::size_t length = code_page_437_from_utf8(joined, tail.bytes);
    wipe(joined.data(), joined.size());
    length = std::min(length, longest_command_tail);
    wipe(tail.bytes.data() + length, tail.bytes.size() - length);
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

HostOutcome run_on_controlling_terminal(HostOptions options,
                                        const std::function<void(Machine&)>& program) {
    TerminalOpening opening = Terminal::open_controlling();
    HostOutcome outcome;
    if (!opening.terminal) {
        outcome.ending = HostEnding::no_terminal;
        outcome.message = opening.error;
        return outcome;
    }
    try {
        HostPc machine(std::move(opening.terminal), std::move(options));
        outcome = machine.run(program);
    } catch (const std::exception& error) {
        outcome.ending = HostEnding::fault;
        outcome.message = error.what();
    }
    return outcome;
}

} // namespace pc::host
