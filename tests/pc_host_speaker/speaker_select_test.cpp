// Which speaker open_speaker() gives: the one KESTRA_SPEAKER names, or the
// first that works in the order alsa, console, bell; and silence when none
// can be had. The sandbox has ALSA (through a private configuration) and a
// pseudo-terminal, but no Linux console.
#include "pc/host/speaker/speaker.hpp"
#include "pc/host/speaker/thread.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace kestra::testing;
using namespace std::chrono_literals;

enum class Alsa { works, missing };
// A pseudo-terminal, no descriptor, or one open on something else.
enum class Terminal { pty, none, not_a_terminal };

struct SelectCase {
    const char* name;
    const char* choice;
    Alsa alsa;
    Terminal terminal;
    const char* term; // TERM, nullptr for unset
    const char* expected;
};

void PrintTo(const SelectCase& select, std::ostream* out) {
    *out << select.name;
}

struct NullDevice {
    const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ~NullDevice() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

class OpenSpeaker : public ::testing::TestWithParam<SelectCase> {};

TEST_P(OpenSpeaker, PicksTheNamedOrTheFirstThatWorks) {
    const auto& select = GetParam();
    TemporaryDirectory output;
    const auto wav = output.path() / "out.wav";
    AlsaConfiguration configuration(select.alsa == Alsa::works ? AlsaConfiguration::writing_wav(wav)
                                                               : std::string("# no default PCM\n"));
    ScopedEnvironment term("TERM", select.term);
    PseudoTerminal pty;
    RecordingTerminal terminal;
    const NullDevice null_device;
    ASSERT_GE(null_device.fd, 0);
    const bool has_terminal = select.terminal != Terminal::none;
    const int terminal_fd = select.terminal == Terminal::pty              ? pty.terminal_fd()
                            : select.terminal == Terminal::not_a_terminal ? null_device.fd
                                                                          : -1;

    {
        auto speaker = pc::host::open_speaker(
            {terminal_fd, select.choice, has_terminal ? &terminal : nullptr});
        if (auto* threaded = dynamic_cast<pc::host::ThreadedSpeaker*>(speaker.get())) {
            ASSERT_TRUE(threaded->wait_until_settled(5000ms));
        }
        EXPECT_STREQ(speaker->name(), select.expected);
        const auto now = std::chrono::steady_clock::now();
        speaker->change({now, true, 11931});
        speaker->change({now + 50ms, false, 0});
        std::this_thread::sleep_for(100ms);
    }
    // Only the speaker in use sounds: ALSA wrote the file only if it was
    // the one, and only the bell wrote to the terminal.
    const std::string expected = select.expected;
    EXPECT_EQ(std::filesystem::exists(wav), expected == "alsa");
    EXPECT_EQ(terminal.queued(),
              expected == "bell" ? std::vector<std::string>{"\a"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Choices, OpenSpeaker,
    ::testing::Values(
        SelectCase{"unset_alsa_first", "", Alsa::works, Terminal::pty, "xterm", "alsa"},
        // A pseudo-terminal is no console: the bell is next.
        SelectCase{"unset_bell_without_alsa", "", Alsa::missing, Terminal::pty, "xterm", "bell"},
        SelectCase{"unset_dumb_terminal", "", Alsa::missing, Terminal::pty, "dumb", "none"},
        SelectCase{"unset_no_term", "", Alsa::missing, Terminal::pty, nullptr, "none"},
        SelectCase{"unset_no_terminal", "", Alsa::missing, Terminal::none, "xterm", "none"},
        SelectCase{"unknown_name_as_unset", "pulse", Alsa::works, Terminal::pty, "xterm", "alsa"},
        SelectCase{"alsa_named", "alsa", Alsa::works, Terminal::pty, "xterm", "alsa"},
        // A named speaker that cannot be had is silence, not the next one.
        SelectCase{"alsa_named_missing", "alsa", Alsa::missing, Terminal::pty, "xterm", "none"},
        SelectCase{"console_named_on_pty", "console", Alsa::works, Terminal::pty, "xterm", "none"},
        SelectCase{"bell_named", "bell", Alsa::works, Terminal::pty, "xterm", "bell"},
        SelectCase{"bell_named_no_terminal", "bell", Alsa::works, Terminal::none, "xterm", "none"},
        SelectCase{"bell_named_not_a_terminal", "bell", Alsa::works, Terminal::not_a_terminal,
                   "xterm", "none"},
        SelectCase{"none_named", "none", Alsa::works, Terminal::pty, "xterm", "none"}),
    [](const auto& test) { return std::string(test.param.name); });

// KESTRA_SPEAKER=none opens nothing at all, and at once.
TEST(OpenSpeakerNone, IsSilentWithoutAThread) {
    RecordingTerminal terminal;
    auto speaker = pc::host::open_speaker({-1, "none", &terminal});
    EXPECT_EQ(dynamic_cast<pc::host::ThreadedSpeaker*>(speaker.get()), nullptr);
    EXPECT_STREQ(speaker->name(), "none");
}

} // namespace
