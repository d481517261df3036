// The simulated PC's numeric unit: the host's floating-point flags, and the
// scripted faults, each of which stands in the sticky flags from its time
// on, as if the arithmetic then running had raised it, until they are read
// or cleared.
#pragma once

#include "pc/pc.hpp"
#include "pc/sim/simulated_pc.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc::sim {

class NumericUnit {
public:
    // The faults in any order.
    NumericUnit(bool fitted, std::vector<ScheduledFault> faults);

    bool fitted() const { return m_fitted; }
    NumericStatus take_status(Cycles now);
    void reset(Cycles now);
    std::uint64_t resets() const { return m_resets; }

private:
    void raise_faults_due(NumericStatus& flags, Cycles now);

    bool m_fitted;
    std::vector<ScheduledFault> m_faults;
    std::size_t m_next_fault = 0;
    std::uint64_t m_resets = 0;
};

} // namespace pc::sim
