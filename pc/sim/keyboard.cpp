/*
 * Passes scripted keys through the keyboard interrupt into the type-ahead, and logs each key taken
 * with its time.
 */
#include "keyboard.hpp"

#include "interrupts.hpp"

#include <algorithm>

namespace pc::sim {

Keyboard::Keyboard(std::vector<ScheduledKey> keys, Interrupts& interrupts)
    : m_interrupts(interrupts), m_script(std::move(keys)) {
    // A stable sort keeps keys scheduled for the same time in the order given.
    std::stable_sort(m_script.begin(), m_script.end(),
                     [](const ScheduledKey& a, const ScheduledKey& b) { return a.time < b.time; });
}

Keystroke Keyboard::take(Cycles now) {
    const Keystroke key = m_type_ahead.take();
    m_keys_taken.push_back(TakenKey{now, key});
    return key;
}

void Keyboard::platform_interrupt(void* self) {
    auto& keyboard = *static_cast<Keyboard*>(self);
    if (!keyboard.m_type_ahead.push(keyboard.m_arriving_key)) {
        ++keyboard.m_keys_lost;
    }
    // Needed for a lost key too, or the in-service flag would hold off later interrupts.
    keyboard.m_interrupts.end_of_interrupt();
}

} // namespace pc::sim
