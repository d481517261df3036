#include "keyboard.hpp"

#include "interrupts.hpp"
#include "pc/kit/wipe.hpp"
#include "ways_out.hpp"

#include <array>
#include <cstring>
#include <span>

namespace pc::host {

namespace {

// Reads per wake at most, so that a flood of input cannot hold the
// screen back for ever.
constexpr int reads_per_wake = 64;

} // namespace

Keyboard::Keyboard(Terminal& terminal, Interrupts& interrupts, KeyStandIn* stand_in)
    : m_terminal(terminal), m_interrupts(interrupts), m_stand_in(stand_in) {}

// A key that finds the type-ahead full is lost, as on a PC.
void Keyboard::platform_interrupt(void* self) {
    auto& keyboard = *static_cast<Keyboard*>(self);
    keyboard.m_type_ahead.push(keyboard.m_arriving_key);
}

Keystroke Keyboard::take() {
    Keystroke key = m_type_ahead.take();
    if (m_stand_in == nullptr) {
        return key;
    }
    const Keystroke seen = m_stand_in->stand_in(key);
    kit::wipe(&key, sizeof key);
    return seen;
}

void Keyboard::take_input(MonotonicTime now) {
    std::array<std::uint8_t, 256> buffer;
    const auto deliver_each = [this](Keystroke key) { deliver(key); };
    for (int reads = 0; reads < reads_per_wake; ++reads) {
        std::size_t length = 0;
        const Terminal::ReadResult result = m_terminal.read_available(buffer, length);
        if (result == Terminal::ReadResult::nothing) {
            break;
        }
        if (result == Terminal::ReadResult::gone) {
            throw TerminalGone{};
        }
        try {
            m_decoder.feed(std::span<const std::uint8_t>(buffer.data(), length), now, deliver_each);
        } catch (...) {
            kit::wipe(buffer.data(), buffer.size());
            throw;
        }
    }
    kit::wipe(buffer.data(), buffer.size());
}

void Keyboard::expire(MonotonicTime now) {
    m_decoder.expire(now, [this](Keystroke key) { deliver(key); });
}

void Keyboard::deliver(Keystroke key) {
    // Copied whole: after a store member by member, GCC 12 takes the wipe
    // below for one that overruns `character`.
    std::memcpy(&m_arriving_key, &key, sizeof key);
    m_interrupts.run_keyboard_interrupt();
    kit::wipe(&m_arriving_key, sizeof m_arriving_key);
}

} // namespace pc::host
