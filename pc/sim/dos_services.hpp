// What DOS tells the program on the simulated PC: its version, the memory
// it has for the program, the environment and the command tail, as the
// configuration gives them.
#pragma once

#include "pc/pc.hpp"
#include "pc/sim/simulated_pc.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pc::sim {

class DosServices {
public:
    explicit DosServices(Config& config);

    DosVersion version() const { return m_version; }
    std::uint32_t largest_memory_block() const;
    EnvironmentValue environment(std::span<const std::uint8_t> name) const;
    std::span<const std::uint8_t> command_tail() const;

private:
    DosVersion m_version;
    bool m_memory_short;
    std::optional<std::uint32_t> m_memory_bytes;
    std::vector<EnvironmentVariable> m_environment;
    std::string m_command_tail;
};

} // namespace pc::sim
