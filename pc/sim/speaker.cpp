/*
 * Records the stretches during which the speaker sounded. Both setters store their value first,
 * then changed() compares it with the open stretch.
 */
#include "speaker.hpp"

namespace pc::sim {

void Speaker::set_gate(SpeakerGate gate, Cycles now) {
    m_gate = gate;
    changed(now);
}

void Speaker::set_divisor(TimerDivisor divisor, Cycles now) {
    m_divisor = divisor;
    changed(now);
}

std::vector<ToneStretch> Speaker::tones(Cycles now) const {
    std::vector<ToneStretch> tones = m_tones;
    // The open stretch is added to the copy only, so asking does not end it.
    if (m_sounding && now > m_sounding->start) {
        tones.push_back(ToneStretch{m_sounding->start, now, m_sounding->divisor});
    }
    return tones;
}

void Speaker::changed(Cycles now) {
    const bool sounding = m_gate == SpeakerGate::on;
    // Gate on at 100 and a new divisor at 300 record 100 to 300, then open another at 300.
    if (m_sounding && (!sounding || m_sounding->divisor != m_divisor.count)) {
        if (now > m_sounding->start) {
            m_tones.push_back(ToneStretch{m_sounding->start, now, m_sounding->divisor});
        }
        m_sounding.reset();
    }
    if (sounding && !m_sounding) {
        m_sounding = ToneStretch{now, now, m_divisor.count};
    }
}

} // namespace pc::sim
