// The simulated PC's keyboard: the key script, each key brought by the
// keyboard's interrupt at its time; the platform's own keyboard handler
// appends it to the 15-key type-ahead, and a key that finds it full, or
// the interrupt controller busy, is lost, as on a PC.
#pragma once

#include "pc/kit/type_ahead.hpp"
#include "pc/pc.hpp"
#include "pc/sim/simulated_pc.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc::sim {

class Interrupts;

class Keyboard {
public:
    // The keys in any order.
    Keyboard(std::vector<ScheduledKey> keys, Interrupts& interrupts);
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // The platform's own keyboard handler, for the vector table.
    InterruptHandler platform_handler() { return InterruptHandler{&platform_interrupt, this}; }

    bool key_waiting() const { return !m_type_ahead.empty(); }
    // The oldest key of the type-ahead, which must hold one, taken at `now`.
    Keystroke take(Cycles now);

    bool key_scheduled() const { return m_next_key < m_script.size(); }
    // When the script's next key comes, not before `now`. Only while one
    // is scheduled.
    Cycles next_arrival(Cycles now) const {
        return m_script[m_next_key].time > now ? m_script[m_next_key].time : now;
    }
    // The script's next key comes: the keyboard's interrupt brings it.
    void arrive() { m_arriving_key = m_script[m_next_key++].key; }
    // The interrupt controller held its interrupt off.
    void lose_arriving_key() { ++m_keys_lost; }

    std::uint64_t keys_lost() const { return m_keys_lost; }
    const std::vector<TakenKey>& keys_taken() const { return m_keys_taken; }

private:
    static void platform_interrupt(void* self);

    Interrupts& m_interrupts;
    std::vector<ScheduledKey> m_script;
    std::size_t m_next_key = 0;
    kit::TypeAhead m_type_ahead;
    Keystroke m_arriving_key;
    std::uint64_t m_keys_lost = 0;
    std::vector<TakenKey> m_keys_taken;
};

} // namespace pc::sim
