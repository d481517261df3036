// The keyboard: terminal input decoded into keystrokes, each of which runs
// the installed keyboard vector as the keyboard's interrupt would; the
// platform's own keyboard handler appends it to a 15-key type-ahead, and a
// key that finds it full is lost, as on a PC. A key stand-in, when there is
// one, stands between the type-ahead and the program. The program's
// thread alone reads, decodes and takes keys.
#pragma once

#include "input_decoder.hpp"
#include "pc/host/key_stand_in.hpp"
#include "pc/host/terminal.hpp"
#include "pc/kit/type_ahead.hpp"
#include "pc/pc.hpp"

#include <optional>
#include <utility>

namespace pc::host {

class Interrupts;

class Keyboard {
public:
    // `stand_in` may be null: the keys typed are the program's.
    Keyboard(Terminal& terminal, Interrupts& interrupts, KeyStandIn* stand_in);
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // The platform's own keyboard handler, for the vector table.
    InterruptHandler platform_handler() { return InterruptHandler{&platform_interrupt, this}; }

    bool key_waiting() const { return !m_type_ahead.empty(); }
    // The oldest key of the type-ahead, which must hold one.
    Keystroke take();

    // Reads what the terminal has (a bounded number of reads), and delivers
    // each keystroke decoded. Throws TerminalGone at its end.
    void take_input(MonotonicTime now);
    // While an ESC waits to be told apart from a sequence: when it is a key.
    std::optional<MonotonicTime> deadline() const { return m_decoder.deadline(); }
    void expire(MonotonicTime now);
    // Where the terminal's answers about its modes go.
    void set_mode_report_sink(InputDecoder::ModeReportSink sink) {
        m_decoder.set_mode_report_sink(std::move(sink));
    }
    // Where the terminal's answers to DA go.
    void set_attributes_sink(InputDecoder::AttributesSink sink) {
        m_decoder.set_attributes_sink(std::move(sink));
    }

private:
    static void platform_interrupt(void* self);
    void deliver(Keystroke key);

    Terminal& m_terminal;
    Interrupts& m_interrupts;
    KeyStandIn* m_stand_in;
    InputDecoder m_decoder;
    kit::TypeAhead m_type_ahead;
    // The key the keyboard interrupt running brings.
    Keystroke m_arriving_key;
};

} // namespace pc::host
