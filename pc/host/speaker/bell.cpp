// The speaker as the terminal's bell: one bell as each audible tone starts.
// On the Linux console each bell carries the tone's pitch and a length
// (ESC [ 10 ; Hz ] and ESC [ 11 ; ms ]), and the console's defaults are put
// back right after it, so nothing is left changed when the program ends.
// A tone's length is known only when it ends, so a bell lasts as long as
// the tone before it did: the program's tones come in figures that repeat.
#include "pc/host/speaker/devices.hpp"
#include "pc/host/speaker/wave.hpp"

#include <algorithm>
#include <cmath>
#include <linux/kd.h>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace pc::host {

namespace {

class TerminalBell final : public SoundDevice {
public:
    TerminalBell(TerminalSound& terminal, BellKind kind) : m_terminal(terminal), m_kind(kind) {}

    bool play(ChangeQueue& changes) override {
        return play_on_time(changes, [this](const SpeakerChange& change) {
            follow(change);
            return true;
        });
    }

private:
    void follow(const SpeakerChange& change) {
        const bool audible = change.sounding && pitch_hz(change.divisor) <= highest_audible_hz;
        if (m_tone_start) {
            if (audible && change.divisor == m_divisor) {
                return;
            }
            m_length = std::clamp(
                std::chrono::duration_cast<std::chrono::milliseconds>(change.at - *m_tone_start),
                std::chrono::milliseconds{1}, longest_bell_length);
            m_tone_start.reset();
        }
        if (audible) {
            m_tone_start = change.at;
            m_divisor = change.divisor;
            ring();
        }
    }

    void ring() {
        if (m_kind == BellKind::plain) {
            m_terminal.queue_terminal_bytes("\a");
            return;
        }
        m_terminal.queue_terminal_bytes(
            "\x1b[10;" + std::to_string(static_cast<long>(pitch_hz(m_divisor) + 0.5)) +
            "]\x1b[11;" + std::to_string(m_length.count()) + "]\a\x1b[10]\x1b[11]");
    }

    TerminalSound& m_terminal;
    BellKind m_kind;
    std::optional<MonotonicTime> m_tone_start;
    std::uint32_t m_divisor = 0;
    std::chrono::milliseconds m_length = first_bell_length;
};

} // namespace

std::unique_ptr<SoundDevice> make_terminal_bell(TerminalSound& terminal, BellKind kind) {
    return std::make_unique<TerminalBell>(terminal, kind);
}

std::unique_ptr<SoundDevice> open_terminal_bell(int terminal_fd, TerminalSound* terminal,
                                                std::string_view term) {
    if (terminal == nullptr || terminal_fd < 0 || isatty(terminal_fd) != 1 || term.empty() ||
        term == "dumb") {
        return nullptr;
    }
    // Only a virtual console answers the keyboard-type query.
    char keyboard_type = 0;
    const bool linux_console = ioctl(terminal_fd, KDGKBTYPE, &keyboard_type) == 0;
    return make_terminal_bell(*terminal, linux_console ? BellKind::linux_console : BellKind::plain);
}

} // namespace pc::host
