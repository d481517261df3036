// The type-ahead: keystrokes waiting to be taken, oldest first, with no
// limit on how many. It holds typed characters, so every slot is wiped
// once its key is taken, and all of it when the buffer grows or goes.
#pragma once

#include "pc/host/wipe.hpp"
#include "pc/pc.hpp"

#include <cstddef>
#include <vector>

namespace pc::host {

class TypeAhead {
public:
    TypeAhead() : m_slots(initial_capacity) {}
    TypeAhead(const TypeAhead&) = delete;
    TypeAhead& operator=(const TypeAhead&) = delete;
    ~TypeAhead() { wipe(m_slots.data(), m_slots.size() * sizeof(Keystroke)); }

    bool empty() const { return m_count == 0; }
    std::size_t size() const { return m_count; }

    void push(Keystroke key) {
        if (m_count == m_slots.size()) {
            grow();
        }
        m_slots[(m_head + m_count) % m_slots.size()] = key;
        ++m_count;
    }

    // The oldest key. Only when not empty.
    Keystroke take() {
        Keystroke& slot = m_slots[m_head];
        const Keystroke key = slot;
        wipe(&slot, sizeof slot);
        m_head = (m_head + 1) % m_slots.size();
        --m_count;
        return key;
    }

private:
    static constexpr std::size_t initial_capacity = 64;

    void grow() {
        std::vector<Keystroke> larger(m_slots.size() * 2);
        for (std::size_t i = 0; i < m_count; ++i) {
            larger[i] = m_slots[(m_head + i) % m_slots.size()];
        }
        wipe(m_slots.data(), m_slots.size() * sizeof(Keystroke));
        m_slots.swap(larger);
        m_head = 0;
    }

    std::vector<Keystroke> m_slots;
    std::size_t m_head = 0;
    std::size_t m_count = 0;
};

} // namespace pc::host
