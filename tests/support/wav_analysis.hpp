// Reading back what the speaker played: a WAV file cut into tones and
// silences, measured to the sample.
//
// A tone is a run of half-waves of one length. Each tone starts on an edge,
// so its first half-wave is whole; its last may be cut short where the next
// tone or the silence begins. The pitch is measured over its whole
// half-waves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestra::testing {

struct Wav {
    bool read = false;
    std::uint32_t rate_hz = 0;
    int channels = 0;
    std::vector<std::int16_t> samples; // the first channel
};

Wav read_wav(const std::string& path);

struct Segment {
    enum class Kind { silence, tone } kind = Kind::silence;
    std::int64_t start = 0; // first sample
    std::int64_t end = 0;   // one past the last
    double frequency_hz = 0;

    std::int64_t length() const { return end - start; }
};

// Silences are runs of at least a millisecond of zero samples.
std::vector<Segment> segments(const Wav& wav);

std::string describe(const std::vector<Segment>& segments, std::uint32_t rate_hz);

} // namespace kestra::testing
