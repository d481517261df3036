// The speaker through the Linux console's own PC speaker. KIOCSOUND takes a
// timer divisor, as channel 2 does, so each change is passed on as it
// stands, at its time plus the allowance for changes that come late. The
// console allows it only to the process whose controlling terminal it is,
// or to one with the right to configure it.
#include "pc/host/speaker/devices.hpp"

#include <linux/kd.h>
#include <sys/ioctl.h>

namespace pc::host {

namespace {

class ConsoleBeeper final : public SoundDevice {
public:
    explicit ConsoleBeeper(ConsoleSoundCall sound) : m_sound(std::move(sound)) {}
    ~ConsoleBeeper() override { m_sound(0); }
    ConsoleBeeper(const ConsoleBeeper&) = delete;
    ConsoleBeeper& operator=(const ConsoleBeeper&) = delete;

    bool play(ChangeQueue& changes) override {
        // As far behind the clock as a change may come late, so that each
        // tone keeps its length.
        return play_on_time(
            changes,
            [this](const SpeakerChange& change) {
                // The timer counts a divisor of 0 as 65536.
                const std::uint32_t divisor = change.divisor == 0 ? 65536 : change.divisor;
                return m_sound(change.sounding ? divisor : 0);
            },
            latest_change_arrival);
    }

private:
    ConsoleSoundCall m_sound;
};

} // namespace

std::unique_ptr<SoundDevice> make_console_beeper(ConsoleSoundCall sound) {
    return std::make_unique<ConsoleBeeper>(std::move(sound));
}

std::unique_ptr<SoundDevice> open_console_beeper(ConsoleSoundCall sound) {
    // Silencing it is the test: anything but a console the process may
    // sound refuses.
    if (!sound(0)) {
        return nullptr;
    }
    return make_console_beeper(std::move(sound));
}

std::unique_ptr<SoundDevice> open_console_beeper(int terminal_fd) {
    if (terminal_fd < 0) {
        return nullptr;
    }
    return open_console_beeper([terminal_fd](std::uint32_t divisor) {
        return ioctl(terminal_fd, KIOCSOUND, static_cast<unsigned long>(divisor)) == 0;
    });
}

} // namespace pc::host
