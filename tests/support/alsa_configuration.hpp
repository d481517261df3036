// An ALSA configuration of a test's own: the speaker's tests and kestra's
// end to end hear what is played through ALSA's file plugin, as a WAV file
// that tests/support/wav_analysis.hpp reads back.
#pragma once

#include "tests/support/temporary_directory.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kestra::testing {

// In force (ALSA_CONFIG_PATH) while it lives. Set it up before any speaker
// opens: libasound reads the variable on its own thread.
class AlsaConfiguration {
public:
    // The default PCM writes a WAV file through ALSA's file plugin, to a
    // null device that takes samples as fast as they come.
    static std::string writing_wav(const std::filesystem::path& wav) {
        return "pcm.!default {\n"
               "  type file\n"
               "  slave.pcm { type null }\n"
               "  file \"" +
               wav.string() +
               "\"\n"
               "  format \"wav\"\n"
               "}\n";
    }

    explicit AlsaConfiguration(const std::string& text) {
        const auto path = m_directory.path() / "asound.conf";
        std::ofstream(path) << text;
        setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    }
    ~AlsaConfiguration() { unsetenv("ALSA_CONFIG_PATH"); }
    AlsaConfiguration(const AlsaConfiguration&) = delete;
    AlsaConfiguration& operator=(const AlsaConfiguration&) = delete;

    const TemporaryDirectory& directory() const { return m_directory; }

private:
    TemporaryDirectory m_directory;
};

} // namespace kestra::testing
