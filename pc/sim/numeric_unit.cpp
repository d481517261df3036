/*
 * Merges scripted faults into the host's floating-point flags. The faults are sorted once and
 * m_next_fault only moves forward, so each is used up by the first take_status() or reset() at or
 * after its time.
 */
#include "numeric_unit.hpp"

#include "pc/kit/floating_point_flags.hpp"

#include <algorithm>

namespace pc::sim {

NumericUnit::NumericUnit(bool fitted, std::vector<ScheduledFault> faults)
    : m_fitted(fitted), m_faults(std::move(faults)) {
    std::stable_sort(
        m_faults.begin(), m_faults.end(),
        [](const ScheduledFault& a, const ScheduledFault& b) { return a.time < b.time; });
}

NumericStatus NumericUnit::take_status(Cycles now) {
    NumericStatus status = kit::take_floating_point_flags();
    if (m_next_fault < m_faults.size()) {
        raise_faults_due(status, now);
    }
    return status;
}

void NumericUnit::reset(Cycles now) {
    ++m_resets;
    kit::reset_floating_point_flags();
    if (m_next_fault < m_faults.size()) {
        // Faults already due go into a status that is thrown away, so a later take_status() does
        // not report them.
        NumericStatus cleared;
        raise_faults_due(cleared, now);
    }
}

void NumericUnit::raise_faults_due(NumericStatus& flags, Cycles now) {
    // With faults at 100 and 300, a call at 200 raises the first and leaves the second for later.
    while (m_next_fault < m_faults.size() && m_faults[m_next_fault].time <= now) {
        switch (m_faults[m_next_fault++].fault) {
        case NumericFault::invalid:
            flags.invalid = true;
            break;
        case NumericFault::division_by_zero:
            flags.divide_by_zero = true;
            break;
        case NumericFault::overflow:
            flags.overflow = true;
            break;
        }
    }
}

} // namespace pc::sim
