// Tones that play in the background.
//
// play_tone() puts tones into the tone queue; the tone player, run from the
// timer interrupt, sounds them one after another without a gap. While it
// plays, timer channel 0 runs 32 times faster than its standard rate, so the
// interrupt comes once a tone step (2048 timer input cycles), and the player
// passes one interrupt in 32 on to the platform's own timer handler: the BIOS
// tick count keeps its pace.
//
//   mode     channel 0      timer vector           speaker gate
//   idle     65536 (18.2/s) the platform's handler  off
//   playing  2048 (582.6/s) the tone player         on
//
// The queue and the mode are shared with the interrupt. The program's side
// touches them only with interrupts held off, even to read them, so the
// same code is race-free where the "interrupt" is a real thread.
#include "internal.hpp"

namespace console {

namespace {

constexpr std::size_t queue_capacity = 32;
constexpr pc::TimerDivisor tone_step_divisor{2048};
// About 33 kHz: the speaker stays silent until the first tone is loaded.
constexpr pc::TimerDivisor inaudible_divisor{36};
constexpr std::uint8_t steps_per_tick = 32;
constexpr std::int16_t lowest_frequency_hz = 37;
constexpr double longest_duration_ticks = 67108864;
constexpr std::uint16_t beep_divisor = 1492;
constexpr std::uint32_t beep_length_steps = 144;

struct ToneEntry {
    std::uint16_t divisor = 0;
    std::uint32_t length_steps = 0;
};

struct ToneQueue {
    ToneEntry entries[queue_capacity] = {};
    std::uint8_t count = 0;
    std::uint8_t read = 0;
    std::uint8_t write = 0;
};

enum class PlayerMode : std::uint8_t { idle, playing };

struct TonePlayer {
    PlayerMode mode = PlayerMode::idle;
    std::uint32_t countdown = 0;
    std::uint8_t divider = steps_per_tick;
    pc::InterruptHandler platform_timer;
};

constinit ToneQueue g_queue{};
constinit TonePlayer g_player{};

void tone_player_interrupt(void*);

constexpr pc::InterruptHandler tone_player{&tone_player_interrupt, nullptr};

// Called with interrupts held off, or from the interrupt itself.
void start_player() {
    auto& machine = detail::machine();
    machine.set_timer_divisor(pc::TimerChannel::system_tick, tone_step_divisor);
    machine.set_timer_divisor(pc::TimerChannel::speaker, inaudible_divisor);
    machine.set_speaker_gate(pc::SpeakerGate::on);
    machine.set_vector(pc::Vector::timer, tone_player);
    g_player.mode = PlayerMode::playing;
    g_player.divider = steps_per_tick;
    g_player.countdown = 1;
}

void stop_player() {
    auto& machine = detail::machine();
    machine.set_speaker_gate(pc::SpeakerGate::off);
    machine.set_timer_divisor(pc::TimerChannel::system_tick, pc::standard_tick_divisor);
    machine.set_vector(pc::Vector::timer, g_player.platform_timer);
    g_player.mode = PlayerMode::idle;
}

// The sounding tone has run out: the next one follows at once, or the
// player stops and this interrupt goes on to the platform's handler.
void next_tone() {
    if (g_queue.count == 0) {
        stop_player();
        g_player.divider = 1;
        return;
    }
    const ToneEntry entry = g_queue.entries[g_queue.read];
    g_queue.read = static_cast<std::uint8_t>((g_queue.read + 1) % queue_capacity);
    --g_queue.count;
    g_player.countdown = entry.length_steps;
    detail::machine().set_timer_divisor(pc::TimerChannel::speaker, pc::TimerDivisor{entry.divisor});
}

void tone_player_interrupt(void*) {
    if (--g_player.countdown == 0) {
        next_tone();
    }
    if (--g_player.divider == 0) {
        g_player.divider = steps_per_tick;
        g_player.platform_timer();
    } else {
        detail::machine().end_of_interrupt();
    }
}

std::uint8_t waiting_tones() {
    detail::InterruptsHeldOff held;
    return g_queue.count;
}

bool player_idle() {
    detail::InterruptsHeldOff held;
    return g_player.mode == PlayerMode::idle;
}

void queue_tone(std::uint16_t divisor, std::uint32_t length_steps) {
    while (waiting_tones() == queue_capacity) {
        detail::machine().wait_for_interrupt();
    }
    detail::InterruptsHeldOff held;
    g_queue.entries[g_queue.write] = ToneEntry{divisor, length_steps};
    g_queue.write = static_cast<std::uint8_t>((g_queue.write + 1) % queue_capacity);
    ++g_queue.count;
    if (g_player.mode == PlayerMode::idle) {
        start_player();
    }
}

} // namespace

namespace detail {

void set_up_tones() {
    auto& machine = detail::machine();
    machine.set_speaker_gate(pc::SpeakerGate::off);
    machine.set_timer_divisor(pc::TimerChannel::system_tick, pc::standard_tick_divisor);
    g_queue = ToneQueue{};
    g_player = TonePlayer{};
    g_player.platform_timer = machine.vector(pc::Vector::timer);
}

void stop_tone() {
    InterruptsHeldOff held;
    g_queue.count = 0;
    g_queue.read = g_queue.write;
    if (g_player.mode == PlayerMode::playing) {
        stop_player();
    }
}

void finish_tones() {
    auto& machine = detail::machine();
    while (!player_idle()) {
        machine.wait_for_interrupt();
    }
    machine.set_speaker_gate(pc::SpeakerGate::off);
    machine.set_vector(pc::Vector::timer, g_player.platform_timer);
    machine.set_timer_divisor(pc::TimerChannel::system_tick, pc::standard_tick_divisor);
}

void queue_beep() {
    queue_tone(beep_divisor, beep_length_steps);
}

} // namespace detail

void play_tone(std::int16_t frequency_hz, double duration_ticks) {
    if (!(duration_ticks >= 0 && duration_ticks <= longest_duration_ticks)) {
        report_error(ErrorNumber::out_of_range);
    }
    if (duration_ticks == 0) {
        detail::stop_tone();
        return;
    }
    if (frequency_hz < lowest_frequency_hz) {
        report_error(ErrorNumber::out_of_range);
    }
    auto length_steps =
        static_cast<std::uint32_t>(detail::round_half_even(duration_ticks * steps_per_tick));
    if (length_steps == 0) {
        length_steps = 1;
    }
    const auto divisor =
        static_cast<std::uint16_t>(pc::timer_input_hz / static_cast<std::uint32_t>(frequency_hz));
    queue_tone(divisor, length_steps);
}

} // namespace console
