// The sound device the benchmarks play to: the machine's default PCM, or,
// where there is none (a machine without a sound card, CI), ALSA's null
// device through a configuration of the bench's own, removed at the end.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

class SoundDevice {
public:
    SoundDevice();
    ~SoundDevice();
    SoundDevice(const SoundDevice&) = delete;
    SoundDevice& operator=(const SoundDevice&) = delete;

    // What a process started to play to it needs in its environment.
    const std::vector<std::string>& environment() const { return m_environment; }
    // ALSA_CONFIG_PATH's value, or empty for the default PCM.
    const std::filesystem::path& configuration() const { return m_configuration; }
    const std::string& name() const { return m_name; }

private:
    std::filesystem::path m_configuration;
    std::vector<std::string> m_environment;
    std::string m_name = "the default PCM";
};

} // namespace bench
