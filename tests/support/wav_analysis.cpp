/*
 * Reads a WAV file's first channel and splits it into silences and tones in time order. Long runs
 * of zero samples divide the sound; each stretch between them is cut into half-waves at its sign
 * changes, and neighbouring half-waves of like length are gathered into a tone. Positions stay in
 * samples throughout, and become seconds only in the printed description.
 */
#include "tests/support/wav_analysis.hpp"

#include <sndfile.h>

#include <cstdio>
#include <cstdlib>

namespace kestra::testing {

namespace {

// Half-waves within a tone may differ by a sample where an edge falls
// inside one.
constexpr std::int64_t half_wave_tolerance = 2;

struct Run {
    std::int64_t start = 0;
    std::int64_t length = 0;
};

int sign(std::int16_t sample) {
    return (sample > 0) - (sample < 0);
}

// Cuts a stretch of sound into tones by the lengths of its half-waves.
void add_tones(const std::vector<Run>& runs, std::uint32_t rate_hz, std::vector<Segment>& out) {
    std::size_t first = 0;
    while (first < runs.size()) {
        // Later half-waves are compared with this first one, not with their neighbour, so a slow
        // drift in length cannot stretch a tone without end.
        const std::int64_t half = runs[first].length;
        std::size_t past_whole = first + 1;
        while (past_whole < runs.size() &&
               std::llabs(runs[past_whole].length - half) <= half_wave_tolerance) {
            ++past_whole;
        }
        std::size_t past = past_whole;
        // A shorter half-wave that no other of its length follows is this
        // tone's last, cut short.
        if (past < runs.size() && runs[past].length < half - half_wave_tolerance &&
            (past + 1 == runs.size() ||
             std::llabs(runs[past + 1].length - runs[past].length) > half_wave_tolerance)) {
            // After half-waves of 220, one of 60 followed by 73 is taken in here; followed by
            // another 60, it would start a new tone.
            ++past;
        }
        Segment tone;
        tone.kind = Segment::Kind::tone;
        tone.start = runs[first].start;
        tone.end = runs[past - 1].start + runs[past - 1].length;
        const std::int64_t whole_span =
            runs[past_whole - 1].start + runs[past_whole - 1].length - tone.start;
        const auto whole_halves = static_cast<double>(past_whole - first);
        // Two half-waves make a cycle. At 44100 Hz, half-waves of 110, 110, 110 and 111 span 441
        // samples, so 44100 * 4 / (2 * 441) gives 200 Hz. A cut last half-wave is left out, as it
        // would raise the pitch.
        tone.frequency_hz = static_cast<double>(rate_hz) * whole_halves / (2.0 * whole_span);
        out.push_back(tone);
        first = past;
    }
}

} // namespace

Wav read_wav(const std::string& path) {
    Wav wav;
    // libsndfile wants the format field zero before it opens a file for reading.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        return wav;
    }
    std::vector<std::int16_t> frames(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t got = sf_readf_short(file, frames.data(), info.frames);
    sf_close(file);
    // A short read leaves this false, though the frames that were read are still kept below.
    wav.read = got == info.frames;
    wav.rate_hz = static_cast<std::uint32_t>(info.samplerate);
    wav.channels = info.channels;
    for (sf_count_t frame = 0; frame < got; ++frame) {
        // Channels are interleaved: in stereo, frame 3 starts at index 6.
        wav.samples.push_back(frames[static_cast<std::size_t>(frame * info.channels)]);
    }
    return wav;
}

std::vector<Segment> segments(const Wav& wav) {
    const auto& samples = wav.samples;
    const auto count = static_cast<std::int64_t>(samples.size());
    const auto at = [&](std::int64_t i) { return samples[static_cast<std::size_t>(i)]; };
    const std::int64_t shortest_silence = wav.rate_hz / 1000;

    std::vector<Segment> out;
    std::int64_t sound_start = 0;
    const auto add_sound_until = [&](std::int64_t end) {
        // A sample of 0 inside a tone is an edge falling mid-sample: it
        // belongs to the half-wave before it.
        std::vector<Run> runs;
        // The samples 5, 5, 0, -5, -5 give half-waves of 3 and 2: a zero opens no run and leaves
        // the level alone, but lengthens the current run.
        int level = 0;
        for (std::int64_t i = sound_start; i < end; ++i) {
            const int here = sign(at(i));
            if (here != 0 && here != level) {
                runs.push_back({i, 0});
                level = here;
            }
            if (!runs.empty()) {
                ++runs.back().length;
            }
        }
        add_tones(runs, wav.rate_hz, out);
    };

    std::int64_t i = 0;
    while (i < count) {
        if (at(i) != 0) {
            ++i;
            continue;
        }
        std::int64_t j = i;
        while (j < count && at(j) == 0) {
            ++j;
        }
        // At 44100 Hz the limit is 44 samples, so 10 zeros within a tone stay part of it. Zeros at
        // either end of the file count as silence however few. The sound before is added first, to
        // keep time order.
        if (j - i >= shortest_silence || i == 0 || j == count) {
            add_sound_until(i);
            out.push_back({Segment::Kind::silence, i, j, 0});
            sound_start = j;
        }
        i = j;
    }
    // Adds the sound after the last silence; when the file ends in silence the stretch is empty
    // and adds nothing.
    add_sound_until(count);
    return out;
}

std::string describe(const std::vector<Segment>& segments, std::uint32_t rate_hz) {
    std::string text;
    for (const auto& segment : segments) {
        char line[128];
        // A silence keeps its frequency of 0 and prints as 0.000 Hz.
        std::snprintf(line, sizeof line, "  %9.4f s  %8.4f s  %s %.3f Hz\n",
                      static_cast<double>(segment.start) / rate_hz,
                      static_cast<double>(segment.length()) / rate_hz,
                      segment.kind == Segment::Kind::tone ? "tone" : "silence",
                      segment.frequency_hz);
        text += line;
    }
    return text;
}

} // namespace kestra::testing
