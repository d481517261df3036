#include "pc/sim/simulated_pc.hpp"

#include "captures.hpp"
#include "dos_services.hpp"
#include "numeric_unit.hpp"
#include "pc/kit/platform_handlers.hpp"
#include "speaker.hpp"
#include "video.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pc::sim {

namespace {

// How the program leaves run(): thrown through the console and the lock
// program, which hold nothing but RAII state.
struct ProgramExit {};
struct RunStopped {};

// A program that makes this many machine calls without once waiting would
// spin for ever on a real PC.
constexpr std::uint64_t spin_limit = 50'000'000;

constexpr std::size_t vector_index(Vector which) {
    return static_cast<std::size_t>(which);
}

// A configuration that describes a PC that could exist.
Config checked(Config config) {
    if (const std::string error = configuration_error(config); !error.empty()) {
        throw std::invalid_argument(error);
    }
    return config;
}

} // namespace

std::string configuration_error(const Config& config) {
    const bool colour_mode = config.mode <= 3;
    const bool forty_columns = config.mode <= 1;
    // Text pages each adapter's display memory holds: the MDA's 4 KB one,
    // the CGA's 16 KB four of 80 columns or eight of 40; EGA and VGA eight.
    int pages = 8;
    bool mode_fits = false;
    switch (config.adapter) {
    case Adapter::mda:
        mode_fits = config.mode == 7;
        pages = 1;
        break;
    case Adapter::cga:
        mode_fits = colour_mode;
        pages = forty_columns ? 8 : 4;
        break;
    case Adapter::ega:
    case Adapter::vga:
        mode_fits = colour_mode || config.mode == 7;
        break;
    }
    if (!mode_fits) {
        return "this adapter has no video mode " + std::to_string(config.mode);
    }
    if (config.page >= pages) {
        return "video mode " + std::to_string(config.mode) + " has no page " +
               std::to_string(config.page);
    }
    return {};
}

Cycles cycles_from_seconds(double seconds) {
    return static_cast<Cycles>(std::llround(seconds * static_cast<double>(cycles_per_second)));
}

double seconds_from_cycles(Cycles cycles) {
    return static_cast<double>(cycles) / static_cast<double>(cycles_per_second);
}

std::string seconds_text(Cycles cycles) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds_from_cycles(cycles));
    return text;
}

double tone_hz(std::uint32_t divisor) {
    return static_cast<double>(timer_input_hz) / std::max<std::uint32_t>(divisor, 1);
}

std::string Screen::row_text(int row) const {
    std::string text;
    for (int column = 0; column < columns; ++column) {
        text.push_back(static_cast<char>(at(row, column).character));
    }
    return text;
}

std::string Screen::row_attributes(int row) const {
    std::string text;
    char hex[3];
    for (int column = 0; column < columns; ++column) {
        std::snprintf(hex, sizeof hex, "%02X", at(row, column).attribute);
        text += hex;
    }
    return text;
}

struct SimulatedPc::Parts {
    explicit Parts(Config& config)
        : video(config), numeric_unit(config.coprocessor, std::move(config.faults)), dos(config) {}

    Video video;
    Speaker speaker;
    NumericUnit numeric_unit;
    DosServices dos;
    Captures captures;
};

SimulatedPc::SimulatedPc(Config config)
    : m_config(checked(std::move(config))), m_parts(std::make_unique<Parts>(m_config)) {
    const double day_fraction = m_config.start_seconds / 86400.0;
    m_ticks = static_cast<std::uint32_t>(std::floor(day_fraction * ticks_per_day)) % ticks_per_day;
    std::stable_sort(m_config.keys.begin(), m_config.keys.end(),
                     [](const ScheduledKey& a, const ScheduledKey& b) { return a.time < b.time; });
    for (std::size_t i = 0; i < vector_count; ++i) {
        m_vectors[i] = platform_handler(static_cast<Vector>(i));
    }
}

SimulatedPc::~SimulatedPc() = default;

void SimulatedPc::observe_border_sets(std::function<void(const Screen&)> observer) {
    m_parts->captures.observe_border_sets(std::move(observer));
}

void SimulatedPc::capture_at(Cycles time) {
    m_parts->captures.capture_at(time);
}

RunResult SimulatedPc::run(const std::function<void(Machine&)>& program, Cycles until) {
    m_parts->captures.order_times();
    m_until = until;
    RunResult result;
    try {
        program(*this);
        result.outcome = Outcome::returned;
        m_parts->captures.take_all(m_parts->video, m_now);
    } catch (const ProgramExit&) {
        result.outcome = Outcome::exited;
        result.exit_code = m_exit_code;
    } catch (const RunStopped&) {
        result.outcome = Outcome::stopped;
    }
    result.end_time = m_now;
    return result;
}

Screen SimulatedPc::screen() const {
    return m_parts->video.screen(m_now);
}

const std::vector<Screen>& SimulatedPc::captures() const {
    return m_parts->captures.captures();
}

std::vector<ToneStretch> SimulatedPc::tones() const {
    return m_parts->speaker.tones(m_now);
}

const std::vector<PaletteRegisters>& SimulatedPc::palette_loads() const {
    return m_parts->video.palette_loads();
}

const std::vector<std::uint8_t>& SimulatedPc::mode_sets() const {
    return m_parts->video.mode_sets();
}

std::uint64_t SimulatedPc::retrace_waits() const {
    return m_parts->video.retrace_waits();
}

std::uint64_t SimulatedPc::cursor_calls() const {
    return m_parts->video.cursor_calls();
}

std::uint8_t SimulatedPc::border() const {
    return m_parts->video.border();
}

HardwareCursor SimulatedPc::hardware_cursor() const {
    return m_parts->video.hardware_cursor();
}

bool SimulatedPc::platform_handler_installed(Vector which) const {
    return m_vectors[vector_index(which)] ==
           const_cast<SimulatedPc*>(this)->platform_handler(which);
}

SpeakerGate SimulatedPc::speaker_gate() const {
    return m_parts->speaker.gate();
}

TimerDivisor SimulatedPc::timer_divisor(TimerChannel channel) const {
    return channel == TimerChannel::system_tick ? m_system_divisor : m_parts->speaker.divisor();
}

std::uint64_t SimulatedPc::numeric_unit_resets() const {
    return m_parts->numeric_unit.resets();
}

std::span<const std::uint8_t> SimulatedPc::segment(DisplaySegment which) const {
    return m_parts->video.segment(which);
}

void SimulatedPc::raise(Vector which) {
    note_call();
    m_vectors[vector_index(which)]();
}

// -- Video BIOS

VideoState SimulatedPc::video_state() {
    note_call();
    return m_parts->video.video_state();
}

CursorState SimulatedPc::read_cursor(std::uint8_t page) {
    note_call();
    return m_parts->video.read_cursor(page);
}

void SimulatedPc::set_cursor_shape(CursorShape shape) {
    note_call();
    m_parts->video.set_cursor_shape(shape);
}

void SimulatedPc::set_cursor_position(std::uint8_t page, CursorPosition position) {
    note_call();
    m_parts->video.set_cursor_position(page, position);
}

void SimulatedPc::set_border(std::uint8_t colour) {
    note_call();
    m_parts->video.set_border(colour);
    m_parts->captures.border_set(m_parts->video, m_now);
}

EgaInformation SimulatedPc::ega_information() {
    note_call();
    return m_parts->video.ega_information();
}

DisplayCombination SimulatedPc::display_combination() {
    note_call();
    return m_parts->video.display_combination();
}

void SimulatedPc::set_palette_registers(const PaletteRegisters& registers) {
    note_call();
    m_parts->video.set_palette_registers(registers);
}

void SimulatedPc::set_video_mode(std::uint8_t mode) {
    note_call();
    m_parts->video.set_video_mode(mode);
}

std::span<std::uint8_t> SimulatedPc::display_memory(DisplaySegment segment) {
    note_call();
    return m_parts->video.display_memory(segment);
}

bool SimulatedPc::in_horizontal_retrace() {
    note_call();
    return m_parts->video.in_horizontal_retrace();
}

// -- Keyboard

bool SimulatedPc::keystroke_waiting() {
    note_call();
    if (m_type_ahead.empty()) {
        wait_for_interrupt();
    }
    return !m_type_ahead.empty();
}

Keystroke SimulatedPc::take_keystroke() {
    note_call();
    while (m_type_ahead.empty()) {
        wait_for_interrupt();
    }
    const Keystroke key = m_type_ahead.take();
    m_keys_taken.push_back(TakenKey{m_now, key});
    return key;
}

// -- Clock, timer, interrupts

std::uint32_t SimulatedPc::tick_count() {
    note_call();
    return m_ticks;
}

void SimulatedPc::set_timer_divisor(TimerChannel channel, TimerDivisor divisor) {
    note_call();
    if (divisor.count == 0 || divisor.count > 65536) {
        throw MachineFault("timer divisor out of range");
    }
    if (channel == TimerChannel::system_tick) {
        m_system_divisor = divisor;
        m_system_epoch = m_now;
        m_next_timer = m_now + divisor.count;
    } else {
        m_parts->speaker.set_divisor(divisor, m_now);
    }
}

void SimulatedPc::set_speaker_gate(SpeakerGate gate) {
    note_call();
    m_parts->speaker.set_gate(gate, m_now);
}

void SimulatedPc::end_of_interrupt() {
    note_call();
    m_interrupt_in_service = false;
}

void SimulatedPc::disable_interrupts() {
    note_call();
    m_interrupts_enabled = false;
}

void SimulatedPc::enable_interrupts() {
    note_call();
    m_interrupts_enabled = true;
}

// The first interrupt of channel 0's schedule after now. Time moves only to
// the next event, so that is nearly always the one after the last.
Cycles SimulatedPc::next_timer_interrupt() {
    const Cycles period = m_system_divisor.count;
    if (m_next_timer <= m_now) {
        m_next_timer = m_next_timer + period > m_now
                           ? m_next_timer + period
                           : m_system_epoch + ((m_now - m_system_epoch) / period + 1) * period;
    }
    return m_next_timer;
}

void SimulatedPc::wait_for_interrupt() {
    if (!m_interrupts_enabled) {
        throw MachineFault("wait with interrupts held off: the machine would hang");
    }
    m_calls_since_wait = 0;
    m_parts->video.check_display_notices(m_now);
    const Cycles timer_time = next_timer_interrupt();
    const bool key_scheduled = m_next_scheduled_key < m_config.keys.size();
    const Cycles key_time =
        key_scheduled ? std::max(m_config.keys[m_next_scheduled_key].time, m_now) : ~Cycles{0};
    const bool key_first = key_scheduled && key_time < timer_time;
    const Cycles next = key_first ? key_time : timer_time;
    if (next > m_until) {
        m_parts->captures.take_before(m_until + 1, m_parts->video, m_now);
        m_now = m_until;
        throw RunStopped{};
    }
    if (m_parts->captures.pending()) {
        m_parts->captures.take_before(next, m_parts->video, m_now);
    }
    m_now = next;

    const Vector source = key_first ? Vector::keyboard : Vector::timer;
    if (key_first) {
        m_arriving_key = m_config.keys[m_next_scheduled_key++].key;
    }
    if (m_interrupt_in_service) {
        // The interrupt controller holds further requests until the
        // handler in service acknowledges.
        if (key_first) {
            ++m_keys_lost;
        } else {
            ++m_timer_interrupts_missed;
        }
        return;
    }
    m_interrupt_in_service = true;
    m_interrupts_enabled = false;
    m_vectors[vector_index(source)]();
    m_interrupts_enabled = true;
}

// -- Vectors

InterruptHandler SimulatedPc::vector(Vector which) {
    note_call();
    return m_vectors[vector_index(which)];
}

void SimulatedPc::set_vector(Vector which, InterruptHandler handler) {
    note_call();
    m_vectors[vector_index(which)] = handler;
}

InterruptHandler SimulatedPc::platform_handler(Vector which) {
    switch (kit::platform_handler(which)) {
    case kit::PlatformHandler::timer:
        return InterruptHandler{&platform_timer_interrupt, this};
    case kit::PlatformHandler::keyboard:
        return InterruptHandler{&platform_keyboard_interrupt, this};
    case kit::PlatformHandler::trap:
        break;
    }
    return InterruptHandler{&platform_trap, this};
}

void SimulatedPc::platform_timer_interrupt(void* self) {
    auto& pc = *static_cast<SimulatedPc*>(self);
    if (++pc.m_ticks >= ticks_per_day) {
        pc.m_ticks = 0;
    }
    pc.m_interrupt_in_service = false;
}

void SimulatedPc::platform_keyboard_interrupt(void* self) {
    auto& pc = *static_cast<SimulatedPc*>(self);
    if (!pc.m_type_ahead.push(pc.m_arriving_key)) {
        ++pc.m_keys_lost;
    }
    pc.m_interrupt_in_service = false;
}

void SimulatedPc::platform_trap(void*) {
    throw MachineFault("a trap or critical error reached the platform's own handler");
}

// -- Numeric unit

bool SimulatedPc::coprocessor_fitted() {
    note_call();
    return m_parts->numeric_unit.fitted();
}

NumericStatus SimulatedPc::take_numeric_status() {
    note_call();
    return m_parts->numeric_unit.take_status(m_now);
}

void SimulatedPc::reset_numeric_unit() {
    note_call();
    m_parts->numeric_unit.reset(m_now);
}

// -- DOS

DosVersion SimulatedPc::dos_version() {
    note_call();
    return m_parts->dos.version();
}

bool SimulatedPc::reserve_memory(std::uint32_t bytes) {
    note_call();
    return largest_memory_block() >= bytes;
}

std::uint32_t SimulatedPc::largest_memory_block() {
    note_call();
    return m_parts->dos.largest_memory_block();
}

EnvironmentValue SimulatedPc::environment(std::span<const std::uint8_t> name) {
    note_call();
    return m_parts->dos.environment(name);
}

std::span<const std::uint8_t> SimulatedPc::command_tail() {
    note_call();
    return m_parts->dos.command_tail();
}

void SimulatedPc::error_reported() {
    if (!m_error_report_time) {
        m_error_report_time = m_now;
    }
}

void SimulatedPc::exit_program(std::uint8_t exit_code) {
    m_exit_code = exit_code;
    m_parts->captures.take_all(m_parts->video, m_now);
    throw ProgramExit{};
}

// -- Recording

void SimulatedPc::note_call() {
    if (++m_calls_since_wait > spin_limit) {
        throw MachineFault("the program spins without ever waiting");
    }
}

// Not a call the program waits on: a store is no step of its own.
void SimulatedPc::display_memory_written() {
    m_parts->video.display_memory_written();
}

} // namespace pc::sim
