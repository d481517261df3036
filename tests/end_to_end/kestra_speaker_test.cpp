// The speaker end to end: the real kestra program on a pseudo-terminal,
// typed at as a person would, with ALSA's default PCM writing a WAV file
// through a private configuration. What it plays is read back from the
// file; what it writes to the terminal is read back from the terminal.
#include "tests/support/alsa_configuration.hpp"
#include "tests/support/program_texts.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/temporary_directory.hpp"
#include "tests/support/wav_analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace kestra::testing;
using namespace std::chrono_literals;
using Kind = Segment::Kind;

constexpr double tone_step_seconds = 2048.0 / 1193182.0;
constexpr auto run_limit = 90s;

struct Keys {
    std::chrono::milliseconds at;
    std::string bytes;
};

struct KestraRun {
    int exit_status = -1;
    std::string output; // every byte kestra wrote to its terminal
};

// Types at kestra while it runs on `session`.
using Typist = std::function<void(kestra::testing::PtySession& session)>;

// Runs kestra on a new pseudo-terminal with these variables set (a null
// value leaves one unset) and the test's ALSA configuration, lets the typist
// type, and reads the terminal until kestra has ended.
KestraRun run_kestra(const std::vector<std::pair<std::string, const char*>>& variables,
                     const Typist& typist, const std::vector<std::string>& arguments = {}) {
    kestra::testing::SessionOptions options{{KESTRA_BINARY}, 25, 80, {}};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    if (const char* configuration = std::getenv("ALSA_CONFIG_PATH")) {
        options.environment.push_back(std::string("ALSA_CONFIG_PATH=") + configuration);
    }
    for (const auto& [name, value] : variables) {
        if (value != nullptr) {
            options.environment.push_back(name + "=" + value);
        }
    }
    kestra::testing::PtySession session(options);
    typist(session);
    KestraRun run;
    if (const auto end = session.wait_for_end(run_limit)) {
        run.exit_status = end->exit_code;
    }
    run.output = session.transcript();
    return run;
}

// Types the keys at their times from the start.
Typist at_times(std::vector<Keys> keys) {
    return [keys = std::move(keys)](kestra::testing::PtySession& session) {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& key : keys) {
            const auto due = start + key.at;
            session.settle(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        due - std::chrono::steady_clock::now()),
                                    0ms));
            session.type(key.bytes);
        }
    };
}

// Two entries that differ (the mismatch tone), the password twice, and at
// the lock screen the password itself, as a person answers the screen: each
// entry once its prompt shows, the password once the notice does. A prompt
// that never shows leaves kestra running, and the run's end is not found.
constexpr std::string_view first_prompt = "Enter password     : ";
constexpr std::string_view second_prompt = "Re-enter to verify : ";
constexpr std::string_view mismatch = "The passwords don't match";

void mismatch_then_unlock(kestra::testing::PtySession& session) {
    using kestra::testing::notice;
    const auto& screen = session.screen();
    const auto prompt_alone = [&screen](std::string_view prompt) {
        return [&screen, prompt] { return screen.shows(prompt) && !screen.shows(mismatch); };
    };
    const std::pair<std::function<bool()>, const char*> steps[] = {
        {prompt_alone(first_prompt), "ab\r"},         {prompt_alone(second_prompt), "ac\r"},
        {[&] { return screen.shows(mismatch); }, ""}, {prompt_alone(first_prompt), "a\r"},
        {prompt_alone(second_prompt), "a\r"},         {[&] { return screen.shows(notice); }, "a"},
    };
    for (const auto& [shown, keys] : steps) {
        if (!session.wait_until(shown, kestra::testing::past_title)) {
            return;
        }
        if (*keys != '\0') {
            session.type(keys);
        }
    }
}

// The same at fixed times, with four strange keys at the lock screen
// first: the alarm fills the tone queue, and the end lets every queued tone
// play.
const std::vector<Keys> mismatch_alarm_then_unlock{
    {4000ms, "ab\r"}, {5000ms, "ac\r"},  {9500ms, "a\r"},
    {10500ms, "a\r"}, {12500ms, "xxxx"}, {13500ms, "a"},
};

bool shows_audio_library(const std::string& output) {
    return output.find("ALSA") != std::string::npos || output.find("alsa") != std::string::npos;
}

TEST(Kestra, SoundsTheMismatchToneAndTheAlarmThroughAlsa) {
    TemporaryDirectory output;
    const auto wav_path = output.path() / "kestra.wav";
    AlsaConfiguration configuration(AlsaConfiguration::writing_wav(wav_path));
    const auto run = run_kestra({{"KESTRA_SPEAKER", nullptr}, {"TERM", "xterm"}},
                                at_times(mismatch_alarm_then_unlock));
    ASSERT_EQ(run.exit_status, 0);
    EXPECT_FALSE(shows_audio_library(run.output));

    const Wav wav = read_wav(wav_path);
    ASSERT_TRUE(wav.read);
    const auto found = segments(wav);
    const std::string heard = "heard:\n" + describe(found, wav.rate_hz);
    // Silence, the mismatch tone, silence (the queue ran dry), then the
    // alarm figure over and over.
    ASSERT_GE(found.size(), 3u + 6u) << heard;
    EXPECT_EQ(found.front().kind, Kind::silence) << heard;
    EXPECT_EQ(found[2].kind, Kind::silence) << heard;
    // The file may end as the last tone does, when kestra closes at once.
    const std::size_t last = found.back().kind == Kind::silence ? found.size() - 1 : found.size();

    struct Tone {
        std::size_t segment;
        std::uint32_t divisor;
        std::uint32_t steps;
    };
    std::vector<Tone> tones{{1, 11931, 160}};
    const std::uint32_t figure[] = {11931, 5965, 3977};
    for (std::size_t i = 3; i < last; ++i) {
        tones.push_back({i, figure[(i - 3) % 3], 320});
    }
    for (const auto& tone : tones) {
        const auto& segment = found[tone.segment];
        ASSERT_EQ(segment.kind, Kind::tone) << "segment " << tone.segment << "\n" << heard;
        const double pitch = 1193182.0 / tone.divisor;
        EXPECT_NEAR(segment.frequency_hz, pitch, pitch * 0.005)
            << "segment " << tone.segment << "\n"
            << heard;
        EXPECT_NEAR(static_cast<double>(segment.length()),
                    tone.steps * tone_step_seconds * wav.rate_hz, 2.0)
            << "segment " << tone.segment << "\n"
            << heard;
        EXPECT_EQ(segment.start, found[tone.segment - 1].end) << "segment " << tone.segment;
    }
    // The whole figure, played to its end: the alarm's tones come in threes.
    EXPECT_EQ((tones.size() - 1) % 3, 0u) << heard;
}

// --set-password's own entry: two that differ sound the mismatch tone, the
// lock's own, and nothing is stored.
TEST(Kestra, SetPasswordSoundsTheMismatchToneThroughAlsa) {
    TemporaryDirectory output;
    const auto wav_path = output.path() / "kestra.wav";
    AlsaConfiguration configuration(AlsaConfiguration::writing_wav(wav_path));
    const std::string config_home = (output.path() / "config").string();
    const auto run = run_kestra(
        {{"KESTRA_SPEAKER", "alsa"}, {"TERM", "xterm"}, {"XDG_CONFIG_HOME", config_home.c_str()}},
        [](kestra::testing::PtySession& session) {
            const auto& screen = session.screen();
            for (const auto& step :
                 {std::pair{first_prompt, "ab\r"}, std::pair{second_prompt, "ac\r"}}) {
                // A copy, not a structured binding, for the lambda: clang 14
                // takes no binding into a capture.
                const auto prompt = step.first;
                if (!session.wait_until([&] { return screen.shows(prompt); }, 20s)) {
                    return;
                }
                session.type(step.second);
            }
            // Asked again after the mismatch, as the lock's prompts ask:
            // Enter at both is the way out, with nothing stored.
            if (!session.wait_until(
                    [&] {
                        return screen.shows(first_prompt) &&
                               !screen.shows("The passwords don't match");
                    },
                    20s)) {
                return;
            }
            session.type("\r");
            if (session.wait_until([&] { return screen.shows(second_prompt); }, 20s)) {
                session.type("\r");
            }
        },
        {"--set-password"});
    ASSERT_EQ(run.exit_status, 2);
    EXPECT_FALSE(std::filesystem::exists(config_home + "/kestra/password"));

    const Wav wav = read_wav(wav_path);
    ASSERT_TRUE(wav.read);
    const auto found = segments(wav);
    const std::string heard = "heard:\n" + describe(found, wav.rate_hz);
    std::vector<Segment> tones;
    std::copy_if(found.begin(), found.end(), std::back_inserter(tones),
                 [](const Segment& segment) { return segment.kind == Kind::tone; });
    ASSERT_EQ(tones.size(), 1u) << heard;
    EXPECT_NEAR(tones[0].frequency_hz, 1193182.0 / 11931, 0.5) << heard;
    EXPECT_NEAR(static_cast<double>(tones[0].length()), 160 * tone_step_seconds * wav.rate_hz, 2.0)
        << heard;
}

struct QuietRun {
    const char* name;
    const char* choice;
    bool alsa_works;
    bool expect_wav;
    std::size_t expect_bells;
};

void PrintTo(const QuietRun& quiet, std::ostream* out) {
    *out << quiet.name;
}

// A libasound that lacks the library's functions is no ALSA: kestra finds
// no sound there, calls nothing it did not find, and answers as it would
// without one.
TEST(Kestra, TakesNoAlsaFromALibraryThatLacksItsFunctions) {
    TemporaryDirectory output;
    const AlsaConfiguration configuration(
        AlsaConfiguration::writing_wav(output.path() / "kestra.wav"));
    const DetachedRun run = run_without_terminal(
        {KESTRA_BINARY, "--version"},
        {"KESTRA_SPEAKER=alsa", "LD_LIBRARY_PATH=" KESTRA_INCOMPLETE_ASOUND_DIR});
    EXPECT_EQ(run.standard_error, "incomplete libasound loaded\n");
    EXPECT_EQ(run.end.exit_code, 0);
    EXPECT_NE(run.standard_output.find("speaker here: none\n"), std::string::npos)
        << run.standard_output;
}

class KestraQuiet : public ::testing::TestWithParam<QuietRun> {};

// The terminal shows nothing from the audio library, with a device and
// without one; none is silent; the bell rings for the mismatch tone.
TEST_P(KestraQuiet, ShowsNothingFromTheAudioLibrary) {
    const auto& quiet = GetParam();
    TemporaryDirectory output;
    const auto wav_path = output.path() / "kestra.wav";
    AlsaConfiguration configuration(quiet.alsa_works ? AlsaConfiguration::writing_wav(wav_path)
                                                     : std::string("# no default PCM\n"));
    const auto run =
        run_kestra({{"KESTRA_SPEAKER", quiet.choice}, {"TERM", "xterm"}}, mismatch_then_unlock);
    ASSERT_EQ(run.exit_status, 0);
    EXPECT_FALSE(shows_audio_library(run.output));
    EXPECT_EQ(std::filesystem::exists(wav_path), quiet.expect_wav);
    EXPECT_EQ(static_cast<std::size_t>(std::count(run.output.begin(), run.output.end(), '\a')),
              quiet.expect_bells);
}

INSTANTIATE_TEST_SUITE_P(Speakers, KestraQuiet,
                         ::testing::Values(QuietRun{"alsa_working", "alsa", true, true, 0},
                                           QuietRun{"alsa_missing", "alsa", false, false, 0},
                                           QuietRun{"unset_no_device", nullptr, false, false, 1},
                                           QuietRun{"none", "none", true, false, 0},
                                           QuietRun{"bell", "bell", true, false, 1}),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
