/*
 * Answers from values the constructor takes from the configuration; the spans returned view
 * strings kept here and last no longer than they do.
 */
#include "dos_services.hpp"

#include <algorithm>

namespace pc::sim {

// Moves the environment and command tail out of `config`, leaving both unspecified there.
DosServices::DosServices(Config& config)
    : m_version(config.dos), m_memory_short(config.memory_short),
      m_memory_bytes(config.memory_bytes), m_environment(std::move(config.environment)),
      m_command_tail(std::move(config.command_tail)) {}

// memory_short wins over a set size; with neither, the answer is the largest 32-bit number.
std::uint32_t DosServices::largest_memory_block() const {
    if (m_memory_short) {
        return 0;
    }
    return m_memory_bytes.value_or(~std::uint32_t{0});
}

EnvironmentValue DosServices::environment(std::span<const std::uint8_t> name) const {
    for (const auto& variable : m_environment) {
        // Names match byte for byte, case included, and the first match wins.
        if (std::equal(name.begin(), name.end(), variable.name.begin(), variable.name.end(),
                       [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
            return EnvironmentValue{
                true, std::span<const std::uint8_t>(
                          reinterpret_cast<const std::uint8_t*>(variable.value.data()),
                          variable.value.size())};
        }
    }
    return {};
}

std::span<const std::uint8_t> DosServices::command_tail() const {
    return std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(m_command_tail.data()), m_command_tail.size());
}

} // namespace pc::sim
