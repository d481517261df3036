/*
 * Tries the default PCM first; failing that, writes a temporary ALSA configuration, whose
 * non-empty path tells the destructor there is a file to remove.
 */
#include "bench/sound_device.hpp"

#include "pc/host/speaker/speaker.hpp"
#include "pc/host/speaker/thread.hpp"

#include <chrono>
#include <fstream>
#include <unistd.h>

namespace bench {

namespace {

bool opens_alsa() {
    auto speaker = pc::host::open_speaker({-1, "alsa", nullptr});
    dynamic_cast<pc::host::ThreadedSpeaker&>(*speaker).wait_until_settled(std::chrono::seconds(5));
    return std::string(speaker->name()) == "alsa";
}

} // namespace

SoundDevice::SoundDevice() {
    if (opens_alsa()) {
        return;
    }
    m_configuration = std::filesystem::temp_directory_path() /
                      ("kestra-bench-" + std::to_string(getpid()) + ".conf");
    // The unnamed stream closes as this statement ends, so the text is written out before the
    // constructor returns.
    std::ofstream(m_configuration) << "pcm.!default { type null }\n";
    m_environment.push_back("ALSA_CONFIG_PATH=" + m_configuration.string());
    m_name = "ALSA's null device (no default PCM here)";
}

SoundDevice::~SoundDevice() {
    if (!m_configuration.empty()) {
        // With an error code, a failed removal does not throw from the destructor.
        std::error_code ignored;
        std::filesystem::remove(m_configuration, ignored);
    }
}

} // namespace bench
