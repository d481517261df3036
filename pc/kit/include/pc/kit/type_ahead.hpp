// The type-ahead: keystrokes waiting to be taken, oldest first. As in a
// PC's BIOS keyboard buffer there is room for 15: a key that finds it full
// is lost. So a flood of keys costs no memory, and once it stops the
// program is never more than 15 keys behind. It holds typed characters, so
// every slot is wiped once its key is taken, and all of it when it goes.
#pragma once

#include "pc/kit/wipe.hpp"
#include "pc/pc.hpp"

#include <array>
#include <cstddef>

namespace pc::kit {

class TypeAhead {
public:
    static constexpr std::size_t capacity = 15;

    TypeAhead() = default;
    TypeAhead(const TypeAhead&) = delete;
    TypeAhead& operator=(const TypeAhead&) = delete;
    ~TypeAhead() { wipe(m_slots.data(), sizeof m_slots); }

    bool empty() const { return m_count == 0; }
    bool full() const { return m_count == capacity; }
    std::size_t size() const { return m_count; }

    // False, and the key lost, when the buffer is full.
    bool push(Keystroke key) {
        if (full()) {
            return false;
        }
        m_slots[(m_head + m_count) % capacity] = key;
        ++m_count;
        return true;
    }

    // The oldest key. Only when not empty.
    Keystroke take() {
        Keystroke& slot = m_slots[m_head];
        const Keystroke key = slot;
        wipe(&slot, sizeof slot);
        m_head = (m_head + 1) % capacity;
        --m_count;
        return key;
    }

private:
    std::array<Keystroke, capacity> m_slots{};
    std::size_t m_head = 0;
    std::size_t m_count = 0;
};

} // namespace pc::kit
