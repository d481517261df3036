// The simulated PC's speaker: channel 2 of the interval timer and the gate
// of port 61h, and the stretches of time it sounded, each at one divisor.
#pragma once

#include "pc/pc.hpp"
#include "pc/sim/simulated_pc.hpp"

#include <optional>
#include <vector>

namespace pc::sim {

class Speaker {
public:
    SpeakerGate gate() const { return m_gate; }
    TimerDivisor divisor() const { return m_divisor; }
    void set_gate(SpeakerGate gate, Cycles now);
    void set_divisor(TimerDivisor divisor, Cycles now);

    // What sounded up to `now`, the stretch still sounding included.
    std::vector<ToneStretch> tones(Cycles now) const;

private:
    void changed(Cycles now);

    SpeakerGate m_gate = SpeakerGate::off;
    TimerDivisor m_divisor = standard_tick_divisor;
    std::vector<ToneStretch> m_tones;
    std::optional<ToneStretch> m_sounding;
};

} // namespace pc::sim
