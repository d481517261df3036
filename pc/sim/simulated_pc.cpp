/*
 * Runs a program against a simulated PC on which time moves when the program waits, not with each
 * call it makes. A typical machine call counts itself in note_call() and goes on to the member of
 * Parts that holds the state, with m_now as its time where one is needed. wait_for_interrupt() is
 * the engine: it moves m_now to the next timer interrupt or scripted key, takes the captures due
 * on the way and runs the vector. Control comes back to run() by a plain return, or by an
 * exception for an exit or the time limit.
 */
#include "pc/sim/simulated_pc.hpp"

#include "captures.hpp"
#include "dos_services.hpp"
#include "interrupts.hpp"
#include "keyboard.hpp"
#include "numeric_unit.hpp"
#include "speaker.hpp"
#include "timer.hpp"
#include "video.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pc::sim {

namespace {

// How the program leaves run(): thrown through the console and the lock
// program, which hold nothing but RAII state.
struct ProgramExit {};
// Thrown by wait_for_interrupt() when the next event lies beyond m_until.
struct RunStopped {};

// A program that makes this many machine calls without once waiting would
// spin for ever on a real PC.
constexpr std::uint64_t spin_limit = 50'000'000;

// A configuration that describes a PC that could exist.
Config checked(Config config) {
    if (const std::string error = configuration_error(config); !error.empty()) {
        throw std::invalid_argument(error);
    }
    return config;
}

} // namespace

// Gives the reason the mode or page does not suit the adapter, or an empty string when both do.
// The mode is judged first, since the page count means something only for a mode the adapter has.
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
        // In mode 3 the pages are 0 to 3, so page 4 is refused; mode 1 allows pages up to 7.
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
    // Rounding to the nearest cycle keeps a product that lands a hair below a whole number from
    // coming out one cycle short.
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
    // A divisor of 0 counts as 1, which keeps the division defined.
    return static_cast<double>(timer_input_hz) / std::max<std::uint32_t>(divisor, 1);
}

std::string Screen::row_text(int row) const {
    std::string text;
    for (int column = 0; column < columns; ++column) {
        text.push_back(static_cast<char>(at(row, column).character));
    }
    return text;
}

// Two hexadecimal digits for each column, so the attribute of column c starts at position 2 * c:
// attributes 0x07 and 0x1F give "071F".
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
    // Members are built in the order of their declaration, so interrupts must stay ahead of the
    // timer and the keyboard, which are handed a reference to it. The keys and the faults are
    // moved out of config on the way: the video comes after the first move and DOS after both, so
    // neither can count on finding them there.
    explicit Parts(Config config)
        : timer(config.start_seconds, interrupts), keyboard(std::move(config.keys), interrupts),
          video(config), numeric_unit(config.coprocessor, std::move(config.faults)), dos(config) {
        // Waits for the constructor's body because the keyboard's handler carries a pointer to the
        // keyboard. For the same reason a Parts must stay at one address, as it does behind the
        // unique_ptr.
        interrupts.install_platform_handlers(timer.platform_handler(), keyboard.platform_handler());
    }

    // What every wait looks at first.
    Interrupts interrupts;
    Timer timer;
    Keyboard keyboard;
    Video video;
    Speaker speaker;
    NumericUnit numeric_unit;
    DosServices dos;
    Captures captures;
};

// checked() runs before Parts is built, so a mode or page that does not fit throws
// std::invalid_argument before any part sees it.
SimulatedPc::SimulatedPc(Config config)
    : m_parts(std::make_unique<Parts>(checked(std::move(config)))) {}

// Defaulted here, where Parts is a complete type, as the unique_ptr needs in order to delete it.
SimulatedPc::~SimulatedPc() = default;

void SimulatedPc::capture_at(Cycles time) {
    m_parts->captures.capture_at(time);
}

void SimulatedPc::observe_border_sets(std::function<void(const Screen&)> observer) {
    m_parts->captures.observe_border_sets(std::move(observer));
}

// Only the two private exceptions become outcomes. Others, MachineFault among them, pass through
// to the caller, who then gets no RunResult.
RunResult SimulatedPc::run(const std::function<void(Machine&)>& program, Cycles until) {
    m_parts->captures.order_times();
    m_until = until;
    RunResult result;
    try {
        program(*this);
        result.outcome = Outcome::returned;
        // A plain return takes the remaining captures here. An exit has taken them before its
        // throw, and a stop has taken those up to the limit, so the handlers below need not.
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

// -- Observation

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
    return m_parts->interrupts.platform_handler_installed(which);
}

SpeakerGate SimulatedPc::speaker_gate() const {
    return m_parts->speaker.gate();
}

TimerDivisor SimulatedPc::timer_divisor(TimerChannel channel) const {
    return channel == TimerChannel::system_tick ? m_parts->timer.divisor()
                                                : m_parts->speaker.divisor();
}

std::uint32_t SimulatedPc::ticks() const {
    return m_parts->timer.ticks();
}

std::uint64_t SimulatedPc::keys_lost() const {
    return m_parts->keyboard.keys_lost();
}

const std::vector<TakenKey>& SimulatedPc::keys_taken() const {
    return m_parts->keyboard.keys_taken();
}

std::uint64_t SimulatedPc::timer_interrupts_missed() const {
    return m_parts->interrupts.timer_interrupts_missed();
}

std::uint64_t SimulatedPc::numeric_unit_resets() const {
    return m_parts->numeric_unit.resets();
}

std::span<const std::uint8_t> SimulatedPc::segment(DisplaySegment which) const {
    return m_parts->video.segment(which);
}

void SimulatedPc::raise(Vector which) {
    note_call();
    // Runs the vector without touching the in-service or enabled flags, unlike the path for the
    // timer and the keyboard.
    m_parts->interrupts.raise(which);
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
    // Must follow the change of colour, since the captures are handed the video as it now stands.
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

// Not a call the program waits on: a store is no step of its own.
void SimulatedPc::display_memory_written() {
    m_parts->video.display_memory_written();
}

bool SimulatedPc::in_horizontal_retrace() {
    note_call();
    return m_parts->video.in_horizontal_retrace();
}

// -- Keyboard

bool SimulatedPc::keystroke_waiting() {
    note_call();
    // An empty poll costs one wait, so a program that polls in a loop sees time pass and keys
    // arrive, and its spin count starts afresh. The interrupt may have been the timer's, so the
    // type-ahead is looked at again for the answer.
    if (!m_parts->keyboard.key_waiting()) {
        wait_for_interrupt();
    }
    return m_parts->keyboard.key_waiting();
}

Keystroke SimulatedPc::take_keystroke() {
    note_call();
    // One wait brings one event, perhaps a timer interrupt or a key that is lost, so this repeats
    // until a key is there, as take() requires. If none comes, the wait that would pass m_until
    // leaves by RunStopped.
    while (!m_parts->keyboard.key_waiting()) {
        wait_for_interrupt();
    }
    return m_parts->keyboard.take(m_now);
}

// -- Clock, timer, interrupts

std::uint32_t SimulatedPc::tick_count() {
    // Reading the count moves no time on: a loop that watches it must also wait, or note_call()
    // ends it with a fault.
    note_call();
    return m_parts->timer.ticks();
}

void SimulatedPc::set_timer_divisor(TimerChannel channel, TimerDivisor divisor) {
    note_call();
    // Counts are plain numbers from 1 to 65536. The timer chip's own convention of writing 65536
    // as 0 does not apply, so 0 is a fault.
    if (divisor.count == 0 || divisor.count > 65536) {
        throw MachineFault("timer divisor out of range");
    }
    if (channel == TimerChannel::system_tick) {
        m_parts->timer.set_divisor(divisor, m_now);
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
    m_parts->interrupts.end_of_interrupt();
}

void SimulatedPc::disable_interrupts() {
    note_call();
    m_parts->interrupts.disable();
}

void SimulatedPc::enable_interrupts() {
    note_call();
    m_parts->interrupts.enable();
}

// Time moves to the next event, a timer interrupt or a scripted key, and
// that one interrupt runs.
void SimulatedPc::wait_for_interrupt() {
    Parts& parts = *m_parts;
    // Interrupts::run() turns interrupts off around a handler, so a handler that waits without
    // first enabling them ends here too.
    if (!parts.interrupts.enabled()) {
        throw MachineFault("wait with interrupts held off: the machine would hang");
    }
    m_calls_since_wait = 0;
    parts.video.check_display_notices(m_now);
    const Cycles timer_time = parts.timer.next_interrupt(m_now);
    const bool key_scheduled = parts.keyboard.key_scheduled();
    const Cycles key_time = key_scheduled ? parts.keyboard.next_arrival(m_now) : ~Cycles{0};
    // On a tie the timer goes first. With both due at 500, the timer's interrupt runs at 500, the
    // key stays scheduled, and the next wait is still offered it at 500.
    const bool key_first = key_scheduled && key_time < timer_time;
    const Cycles next = key_first ? key_time : timer_time;
    if (next > m_until) {
        // An event exactly at m_until still runs; only a later one stops the program. The + 1
        // brings in a capture due at m_until itself, and it cannot wrap, because next is greater
        // than m_until.
        parts.captures.take_before(m_until + 1, parts.video, m_now);
        m_now = m_until;
        throw RunStopped{};
    }
    if (parts.captures.pending()) {
        // Done before the handler runs, so these captures show the display as it stood before this
        // interrupt could change it.
        parts.captures.take_before(next, parts.video, m_now);
    }
    m_now = next;

    const Vector source = key_first ? Vector::keyboard : Vector::timer;
    // The handler reads the arriving key, so it must be set before the vector runs. This also
    // moves the script on, even if the key is then lost.
    if (key_first) {
        parts.keyboard.arrive();
    }
    // The program has enabled interrupts but not yet acknowledged the last one. Time has moved all
    // the same, and the request is counted as lost or missed, not kept for later.
    if (parts.interrupts.in_service()) {
        if (key_first) {
            parts.keyboard.lose_arriving_key();
        } else {
            parts.interrupts.miss_timer_interrupt();
        }
        return;
    }
    parts.interrupts.run(source);
}

// -- Vectors

InterruptHandler SimulatedPc::vector(Vector which) {
    note_call();
    return m_parts->interrupts.vector(which);
}

void SimulatedPc::set_vector(Vector which, InterruptHandler handler) {
    note_call();
    m_parts->interrupts.set_vector(which, handler);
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
    // Only a comparison with the largest block; no reservation is recorded here.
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
    // Keeps the time of the first report; later ones leave it alone.
    if (!m_error_report_time) {
        m_error_report_time = m_now;
    }
}

void SimulatedPc::exit_program(std::uint8_t exit_code) {
    m_exit_code = exit_code;
    // Has to come before the throw, since run() takes no captures when it catches ProgramExit. The
    // exit code travels in m_exit_code because the exception carries nothing.
    m_parts->captures.take_all(m_parts->video, m_now);
    throw ProgramExit{};
}

void SimulatedPc::note_call() {
    // The count restarts at each wait that gets past the enabled check; call 50,000,000 after it
    // still passes and the next one faults.
    if (++m_calls_since_wait > spin_limit) {
        throw MachineFault("the program spins without ever waiting");
    }
}

} // namespace pc::sim
