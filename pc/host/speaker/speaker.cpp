// Choosing the speaker: KESTRA_SPEAKER names a backend, or, unset, the first
// that works is taken, in the order alsa, console, bell. Whatever is chosen
// is opened on the speaker's own thread, so the choice costs the caller
// nothing; when nothing can be had the speaker is silent.
#include "pc/host/speaker/speaker.hpp"
#include "pc/host/speaker/devices.hpp"
#include "pc/host/speaker/thread.hpp"

#include <cstdlib>
#include <exception>

namespace pc::host {

namespace {

class SilentSpeaker final : public Speaker {
public:
    void change(const SpeakerChange&) override {}
    const char* name() const override { return "none"; }
};

std::vector<DeviceChoice> device_choices(const SpeakerContext& context) {
    const int fd = context.terminal_fd;
    TerminalSound* terminal = context.terminal;
    const char* term_value = std::getenv("TERM");
    std::string term = term_value == nullptr ? "" : term_value;

    DeviceChoice alsa{"alsa", [] { return open_alsa_device(); }};
    DeviceChoice console{"console", [fd] { return open_console_beeper(fd); }};
    DeviceChoice bell{"bell",
                      [fd, terminal, term] { return open_terminal_bell(fd, terminal, term); }};

    if (context.choice == "alsa") {
        return {alsa};
    }
    if (context.choice == "console") {
        return {console};
    }
    if (context.choice == "bell") {
        return {bell};
    }
    // Unset, or a name this program does not know: the first that works.
    return {alsa, console, bell};
}

} // namespace

const char* find_speaker(const SpeakerContext& context) {
    if (context.choice == "none") {
        return "none";
    }
    for (const DeviceChoice& choice : device_choices(context)) {
        if (choice.open() != nullptr) {
            return choice.name;
        }
    }
    return "none";
}

std::unique_ptr<Speaker> open_speaker(const SpeakerContext& context) {
    if (context.choice == "none") {
        return std::make_unique<SilentSpeaker>();
    }
    try {
        return std::make_unique<ThreadedSpeaker>(device_choices(context));
    } catch (const std::exception&) {
        // No thread to be had: the program runs on without sound.
        return std::make_unique<SilentSpeaker>();
    }
}

} // namespace pc::host
