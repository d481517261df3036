// The ALSA speaker, heard through ALSA's file plugin: the tone player's own
// changes on the simulated PC, handed over in real time as the host's
// timer thread would, come back from the WAV file at their pitches and
// lengths, to the sample.
#include "pc/host/speaker/devices.hpp"
#include "pc/host/speaker/speaker.hpp"
#include "pc/host/speaker/thread.hpp"
#include "pc/host/speaker/wave.hpp"
#include "test_support.hpp"
#include "tests/support/sim_fixture.hpp"
#include "tests/support/wav_analysis.hpp"
#include "tone_timeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace kestra::testing;
using namespace std::chrono_literals;
using pc::host::AlsaTiming;
using pc::host::ThreadedSpeaker;
using Kind = Segment::Kind;

constexpr auto settle_limit = 5000ms;
// As late as the host hands the timer's changes over (up to a tick, or the
// timer's stand-in), below the speaker's allowance for late changes with
// room for the machine's own scheduling on top.
constexpr auto feeder_lateness = 80ms;
static_assert(feeder_lateness < pc::host::latest_change_arrival);

ThreadedSpeaker& threaded(pc::host::Speaker& speaker) {
    return dynamic_cast<ThreadedSpeaker&>(speaker);
}

std::unique_ptr<pc::host::Speaker> open_alsa() {
    auto speaker = pc::host::open_speaker({-1, "alsa", nullptr});
    EXPECT_TRUE(threaded(*speaker).wait_until_settled(settle_limit));
    return speaker;
}

double samples_for_steps(std::uint32_t steps, std::uint32_t rate_hz) {
    return steps * double{cycles_per_tone_step} * rate_hz / pc::timer_input_hz;
}

struct ExpectedSegment {
    Kind kind;
    std::uint32_t divisor = 0;
    std::uint32_t steps = 0;
};

// Plays the changes through the ALSA speaker, in real time, and reads back
// the WAV file it wrote; says how late the latest change came.
Wav play_and_read(const std::vector<TimedChange>& changes, const std::filesystem::path& wav_path,
                  std::chrono::microseconds& latest_change) {
    {
        auto speaker = open_alsa();
        EXPECT_STREQ(speaker->name(), "alsa");
        const auto start = std::chrono::steady_clock::now() + 100ms;
        latest_change = feed(*speaker, changes, start, feeder_lateness);
        std::this_thread::sleep_for(200ms);
    }
    return read_wav(wav_path);
}

class AlsaWav : public ::testing::Test {
protected:
    Wav play(const std::vector<TimedChange>& changes) {
        return play_and_read(changes, wav_path, latest_change);
    }

    TemporaryDirectory output;
    std::filesystem::path wav_path = output.path() / "speaker.wav";
    AlsaConfiguration configuration{AlsaConfiguration::writing_wav(wav_path)};
    std::chrono::microseconds latest_change{0};
};

// The mismatch tone, the queue running dry, then the alarm figure twice:
// each tone at its pitch, each as long as the tone player made it, the
// figure's tones one after another without a gap.
TEST_F(AlsaWav, PlaysTheProgramsTonesAtTheirPitchesAndLengths) {
    auto stretches =
        program_tones({"4:ab<Enter>ac<Enter>", "9:a<Enter>a<Enter>", "11:xxxx"}, "", 16);
    // The mismatch tone and the first two alarm figures, each after the
    // inaudible start-up divisor.
    ASSERT_GE(stretches.size(), 9u);
    stretches.resize(9);
    ASSERT_EQ(stretches[0].divisor, 36u);
    ASSERT_EQ(stretches[2].divisor, 36u);
    // Long enough a silence for the stream to rest, short enough a test.
    const auto changes = with_silences_shortened(changes_from(stretches), 2500ms, 0ms);

    const Wav wav = play(changes);
    ASSERT_TRUE(wav.read);
    ASSERT_EQ(wav.channels, 1);
    const auto found = segments(wav);
    const std::string heard = "heard:\n" + describe(found, wav.rate_hz) + "latest change came " +
                              std::to_string(latest_change.count()) + " us late";

    const std::vector<ExpectedSegment> expected{
        {Kind::silence},          {Kind::tone, 11931, 160}, {Kind::silence},
        {Kind::tone, 11931, 320}, {Kind::tone, 5965, 320},  {Kind::tone, 3977, 320},
        {Kind::tone, 11931, 320}, {Kind::tone, 5965, 320},  {Kind::tone, 3977, 320},
        {Kind::silence},
    };
    ASSERT_EQ(found.size(), expected.size()) << heard;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& segment = found[i];
        ASSERT_EQ(segment.kind, expected[i].kind) << "segment " << i << "\n" << heard;
        if (i > 0) {
            EXPECT_EQ(segment.start, found[i - 1].end) << "segment " << i << "\n" << heard;
        }
        if (segment.kind != Kind::tone) {
            continue;
        }
        const double pitch = pc::host::pitch_hz(expected[i].divisor);
        EXPECT_NEAR(segment.frequency_hz, pitch, pitch * 0.005) << "segment " << i << "\n" << heard;
        EXPECT_NEAR(static_cast<double>(segment.length()),
                    samples_for_steps(expected[i].steps, wav.rate_hz), 2.0)
            << "segment " << i << "\n"
            << heard;
    }
    // The queue ran dry after the mismatch tone: silence, until the stream
    // rested, which kept the file from growing through the rest of the wait.
    const auto gap = static_cast<double>(found[2].length()) / wav.rate_hz;
    EXPECT_GE(gap, std::chrono::duration<double>(AlsaTiming::rest_after).count()) << heard;
    EXPECT_LT(gap, 2.5) << heard;
}

// The standard beep (byte 7 written to the screen): about 800 Hz for 144
// tone steps.
TEST_F(AlsaWav, PlaysTheStandardBeep) {
    pc::sim::SimulatedPc machine;
    kestra::testing::run_console(machine, [] {
        using console::operator""_text;
        console::write_text("\x07"_text);
    });
    const Wav wav = play(with_silences_shortened(changes_from(machine.tones()), 1s, 0ms));
    ASSERT_TRUE(wav.read);
    const auto found = segments(wav);
    ASSERT_EQ(found.size(), 3u) << describe(found, wav.rate_hz);
    ASSERT_EQ(found[1].kind, Kind::tone) << describe(found, wav.rate_hz);
    EXPECT_NEAR(found[1].frequency_hz, pc::host::pitch_hz(1492), pc::host::pitch_hz(1492) * 0.005);
    EXPECT_NEAR(static_cast<double>(found[1].length()), samples_for_steps(144, wav.rate_hz), 2.0);
}

// A tone that starts while the device is still being opened is not lost:
// the speaker sounds it once the device is there.
TEST_F(AlsaWav, ChangesWaitForTheDeviceToOpen) {
    std::chrono::steady_clock::time_point on_at;
    std::chrono::steady_clock::time_point opened;
    std::chrono::steady_clock::time_point off_at;
    {
        auto speaker = pc::host::open_speaker({-1, "alsa", nullptr});
        on_at = std::chrono::steady_clock::now();
        speaker->change({on_at, true, 5965});
        ASSERT_TRUE(threaded(*speaker).wait_until_settled(settle_limit));
        opened = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(300ms);
        off_at = std::chrono::steady_clock::now();
        speaker->change({off_at, false, 0});
        std::this_thread::sleep_for(100ms);
    }
    const Wav wav = read_wav(wav_path);
    ASSERT_TRUE(wav.read);
    const auto found = segments(wav);
    const auto tone = std::find_if(found.begin(), found.end(),
                                   [](const Segment& s) { return s.kind == Kind::tone; });
    ASSERT_NE(tone, found.end()) << describe(found, wav.rate_hz);
    EXPECT_NEAR(tone->frequency_hz, pc::host::pitch_hz(5965), pc::host::pitch_hz(5965) * 0.005);
    // The stream starts a change's allowance before the device was there,
    // so the tone sounds from its own time, or from there when the device
    // took longer to open, to its end: however slowly this machine ran.
    const auto sounded_from = std::max(on_at, opened - pc::host::AlsaTiming::arrival_allowance);
    const double least_seconds = std::chrono::duration<double>(off_at - sounded_from).count();
    EXPECT_GE(static_cast<double>(tone->length()) / wav.rate_hz, least_seconds - 0.01)
        << describe(found, wav.rate_hz);
}

// libasound writes its complaints to standard error unless told not to,
// and on a lock screen that is the terminal. Nothing of it may show, with
// a working device or without one.
struct QuietCase {
    const char* name;
    const char* configuration; // nullptr: the file plugin, which works
    const char* expected_speaker;
};

void PrintTo(const QuietCase& quiet, std::ostream* out) {
    *out << quiet.name;
}

class AlsaQuiet : public ::testing::TestWithParam<QuietCase> {};

TEST_P(AlsaQuiet, WritesNothingToStandardOutputOrError) {
    const auto& quiet = GetParam();
    TemporaryDirectory output;
    AlsaConfiguration configuration(
        quiet.configuration != nullptr ? std::string(quiet.configuration)
                                       : AlsaConfiguration::writing_wav(output.path() / "out.wav"));
    OutputCapture capture;
    {
        auto speaker = pc::host::open_speaker({-1, "alsa", nullptr});
        ASSERT_TRUE(threaded(*speaker).wait_until_settled(settle_limit));
        const auto now = std::chrono::steady_clock::now();
        speaker->change({now, true, 11931});
        std::this_thread::sleep_for(100ms);
        speaker->change({now + 100ms, false, 0});
        std::this_thread::sleep_for(50ms);
        EXPECT_STREQ(speaker->name(), quiet.expected_speaker);
    }
    EXPECT_EQ(capture.finish(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Devices, AlsaQuiet,
    ::testing::Values(QuietCase{"working", nullptr, "alsa"},
                      QuietCase{"no_default_pcm", "# nothing here\n", "none"},
                      QuietCase{"missing_card", "pcm.!default { type hw card 7 }\n", "none"},
                      QuietCase{"broken_file", "pcm.!default { type file\n", "none"},
                      QuietCase{"unknown_plugin", "pcm.!default { type no_such_plugin }\n",
                                "none"}),
    [](const auto& test) { return std::string(test.param.name); });

// The WAV file of what went to a device that runs dry once, after
// `underrun_after` frames.
std::string writing_wav_with_an_underrun(const std::filesystem::path& wav, long underrun_after) {
    return "pcm_type.kestra_underrun { lib \"" KESTRA_UNDERRUN_PCM "\" }\n"
           "pcm.!default {\n"
           "  type file\n"
           "  slave.pcm { type kestra_underrun underrun_after " +
           std::to_string(underrun_after) +
           " }\n"
           "  file \"" +
           wav.string() +
           "\"\n"
           "  format \"wav\"\n"
           "}\n";
}

// The device runs dry in the middle of the first tone of the alarm figure:
// the stream starts again with a fresh cushion, and the tones after it
// still sound at their pitches, for their lengths, one after the other.
TEST(AlsaUnderrun, TheTonesAfterItKeepTheirPitchesAndLengths) {
    TemporaryDirectory output;
    const auto wav_path = output.path() / "speaker.wav";
    // The cushion, then about a third of the first tone.
    const long underrun_after = pc::host::alsa_rate_hz * 3 / 10;
    const AlsaConfiguration configuration(writing_wav_with_an_underrun(wav_path, underrun_after));
    const auto steps = [](std::uint64_t count) {
        return std::chrono::nanoseconds(count * cycles_per_tone_step * 1'000'000'000 /
                                        pc::timer_input_hz);
    };
    const std::vector<TimedChange> changes{{steps(0), true, 11931},
                                           {steps(320), true, 5965},
                                           {steps(640), true, 3977},
                                           {steps(960), false, 3977}};
    std::chrono::microseconds latest_change{0};
    const Wav wav = play_and_read(changes, wav_path, latest_change);
    ASSERT_TRUE(wav.read);
    const auto all = segments(wav);
    const std::string heard = "heard:\n" + describe(all, wav.rate_hz);
    // The rest of the tone broken by the underrun may start with a cut
    // half-wave, which is no tone of its own.
    std::vector<Segment> found;
    std::copy_if(all.begin(), all.end(), std::back_inserter(found), [&](const Segment& segment) {
        return segment.kind == Kind::silence || segment.length() >= wav.rate_hz / 100;
    });

    const auto is_tone = [&](const Segment& segment, std::uint32_t divisor) {
        const double pitch = pc::host::pitch_hz(divisor);
        return segment.kind == Kind::tone && std::abs(segment.frequency_hz - pitch) < pitch * 0.005;
    };
    // The first tone, broken by the cushion written after the underrun.
    std::size_t second = 0;
    while (second < found.size() && !is_tone(found[second], 5965)) {
        ++second;
    }
    ASSERT_LT(second + 1, found.size()) << heard;
    ASSERT_GE(second, 3u) << heard;
    EXPECT_TRUE(is_tone(found[second - 1], 11931)) << heard;
    bool broken = false;
    for (std::size_t i = 2; i + 1 < second; ++i) {
        broken = broken || (found[i].kind == Kind::silence && is_tone(found[i - 1], 11931));
    }
    EXPECT_TRUE(broken) << "no underrun\n" << heard;
    // Then the rest of the figure, whole.
    EXPECT_NEAR(static_cast<double>(found[second].length()), samples_for_steps(320, wav.rate_hz),
                2.0)
        << heard;
    EXPECT_TRUE(is_tone(found[second + 1], 3977)) << heard;
    EXPECT_EQ(found[second + 1].start, found[second].end) << heard;
    EXPECT_NEAR(static_cast<double>(found[second + 1].length()),
                samples_for_steps(320, wav.rate_hz), 2.0)
        << heard;
}

// A device whose clock is fixed at another rate than the one asked for:
// the wave is made for the rate the device took, so the tones keep their
// pitches and their lengths.
TEST(AlsaRate, TheTonesKeepTheirPitchesAtTheRateTheDeviceTakes) {
    TemporaryDirectory output;
    const auto wav_path = output.path() / "speaker.wav";
    constexpr std::uint32_t device_rate_hz = 22050;
    static_assert(device_rate_hz != pc::host::alsa_rate_hz);
    const AlsaConfiguration configuration("pcm_type.kestra_underrun { lib \"" KESTRA_UNDERRUN_PCM
                                          "\" }\n"
                                          "pcm.!default {\n"
                                          "  type file\n"
                                          "  slave.pcm { type kestra_underrun rate " +
                                          std::to_string(device_rate_hz) + " }\n  file \"" +
                                          wav_path.string() + "\"\n  format \"wav\"\n}\n");
    const auto steps = [](std::uint64_t count) {
        return std::chrono::nanoseconds(count * cycles_per_tone_step * 1'000'000'000 /
                                        pc::timer_input_hz);
    };
    const std::vector<TimedChange> changes{
        {steps(0), true, 11931}, {steps(320), true, 5965}, {steps(640), false, 5965}};
    std::chrono::microseconds latest_change{0};
    const Wav wav = play_and_read(changes, wav_path, latest_change);
    ASSERT_TRUE(wav.read);
    ASSERT_EQ(wav.rate_hz, device_rate_hz);
    const auto found = segments(wav);
    const std::string heard = "heard:\n" + describe(found, wav.rate_hz);
    std::vector<Segment> tones;
    std::copy_if(found.begin(), found.end(), std::back_inserter(tones),
                 [](const Segment& segment) { return segment.kind == Kind::tone; });
    ASSERT_EQ(tones.size(), 2u) << heard;
    const std::uint32_t divisors[] = {11931, 5965};
    for (std::size_t i = 0; i < tones.size(); ++i) {
        const double pitch = pc::host::pitch_hz(divisors[i]);
        EXPECT_NEAR(tones[i].frequency_hz, pitch, pitch * 0.005) << heard;
        EXPECT_NEAR(static_cast<double>(tones[i].length()), samples_for_steps(320, wav.rate_hz),
                    2.0)
            << heard;
    }
}

// The test PCM as the default device, with its `options`.
std::string underrun_pcm_as_default(const std::string& options) {
    return "pcm_type.kestra_underrun { lib \"" KESTRA_UNDERRUN_PCM "\" }\n"
           "pcm.!default { type kestra_underrun " +
           options + " }\n";
}

// A tone of a tenth of a second, and time for it to be played.
void sound_a_short_tone(pc::host::Speaker& speaker) {
    const auto start = std::chrono::steady_clock::now();
    speaker.change({start, true, 11931});
    speaker.change({start + 100ms, false, 11931});
    std::this_thread::sleep_for(300ms);
}

// At the end the speaker lets the device play out what it still holds, up
// to its limit, so the alarm's last sound is heard rather than cut off.
TEST(AlsaPlayOut, TheEndWaitsForTheDeviceToPlayWhatItHolds) {
    const AlsaConfiguration configuration(
        underrun_pcm_as_default("held_frames " + std::to_string(pc::host::alsa_rate_hz / 5)));
    auto speaker = open_alsa();
    ASSERT_STREQ(speaker->name(), "alsa");
    sound_a_short_tone(*speaker);
    const auto closing = std::chrono::steady_clock::now();
    speaker.reset();
    const auto took = std::chrono::steady_clock::now() - closing;
    // The device never plays its last frames: the end waits its whole
    // limit, and no longer than the speaker's own.
    EXPECT_GE(took, AlsaTiming::play_out_limit - 20ms);
    EXPECT_LT(took, ThreadedSpeaker::closing_limit);
}

// The device starts playing only once it holds the cushion, so the first
// tone does not run dry while the rest of the cushion is still on its way.
TEST(AlsaStart, TheDeviceStartsOnceItHoldsTheCushion) {
    TemporaryDirectory output;
    const auto report = output.path() / "starts";
    const AlsaConfiguration configuration(
        underrun_pcm_as_default("start_report \"" + report.string() + "\""));
    {
        auto speaker = open_alsa();
        ASSERT_STREQ(speaker->name(), "alsa");
        sound_a_short_tone(*speaker);
    }
    std::istringstream starts(read_file(report));
    unsigned long frames_given = 0;
    ASSERT_TRUE(starts >> frames_given) << "the device never started";
    const auto cushion_frames =
        static_cast<unsigned long>(pc::host::alsa_rate_hz * AlsaTiming::cushion / 1s);
    EXPECT_GE(frames_given, cushion_frames);
    EXPECT_FALSE(starts >> frames_given) << "started again";
}

// A device that stops taking samples, or never finishes opening, holds up
// nothing but the speaker's own thread: changes are taken at once, the
// latest of them kept, and the speaker closes within its limit.
class AlsaStalled : public ::testing::Test {
protected:
    AlsaStalled() { EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0); }

    // Hands over many more changes than the queue holds, then closes.
    void change_and_close(std::unique_ptr<pc::host::Speaker> speaker) {
        const auto start = std::chrono::steady_clock::now();
        for (std::uint32_t i = 0; i < 4 * ThreadedSpeaker::queue_capacity; ++i) {
            speaker->change({start + i * 2ms, i % 2 == 0, 11931});
        }
        EXPECT_GT(threaded(*speaker).changes_dropped(), 0u);
        const auto closing = std::chrono::steady_clock::now();
        speaker.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - closing, ThreadedSpeaker::closing_limit + 2s);
    }

    TemporaryDirectory output;
    std::filesystem::path fifo = output.path() / "stalled.wav";
    AlsaConfiguration configuration{AlsaConfiguration::writing_wav(fifo)};
};

TEST_F(AlsaStalled, WhileOpening) {
    // Nobody reads the pipe, so the file plugin's open never returns.
    auto speaker = pc::host::open_speaker({-1, "alsa", nullptr});
    EXPECT_FALSE(threaded(*speaker).wait_until_settled(300ms));
    EXPECT_STREQ(speaker->name(), "alsa");
    change_and_close(std::move(speaker));
}

TEST_F(AlsaStalled, WhilePlaying) {
    // A reader that never reads: the pipe fills, and then every write of
    // the file plugin blocks.
    const int reader = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(reader, 0);
    auto speaker = open_alsa();
    EXPECT_STREQ(speaker->name(), "alsa");
    const auto start = std::chrono::steady_clock::now();
    speaker->change({start, true, 3977});
    // The pipe holds well under a second of sound.
    std::this_thread::sleep_for(1500ms);
    change_and_close(std::move(speaker));
    // The reader stays open: the speaker's thread may still be writing.
}

} // namespace
