// Around the lock program's own steps: the start sequence with its two
// refusals, the step bookkeeping that turns numeric faults into errors, the
// error report, and the orderly end.
//
//   starting --refused--> back in DOS (message at the top left)
//   starting --> running --end_program / report_error--> ending --> DOS
//
// Every way out ends with exit code 0, after the queued tones have played
// and the machine is put back as it was found.
#include "internal.hpp"
#include "verify.hpp"

namespace console {

namespace {

constexpr std::uint8_t refusal_attribute = 0x1F;
constexpr std::uint16_t report_location_below = 256;

struct SavedVectors {
    pc::InterruptHandler divide_error;
    pc::InterruptHandler overflow;
    pc::InterruptHandler keyboard;
    pc::InterruptHandler critical_error;
};

struct StepState {
    ProgramLocation location;
    // The first fault of the running step; none when it raised none.
    ErrorNumber pending_fault = ErrorNumber::none;
    bool uses_numeric_unit = false;
    bool ending = false;
};

constinit SavedVectors g_saved{};
constinit StepState g_step{};

[[noreturn]] void end_sequence();

// Exit code 0 on every way out. The call does not come back: a virtual
// call carries no promise of that to the compiler, so the trap says it.
[[noreturn]] void exit_to_dos() {
    detail::machine().exit_program(0);
    __builtin_trap();
}

void divide_error_trap(void*) {
    report_error(ErrorNumber::division_by_zero);
}
void overflow_trap(void*) {
    report_error(ErrorNumber::overflow);
}

// Keys reach the BIOS buffer untouched.
void keyboard_interrupt(void*) {
    g_saved.keyboard();
}

// Answered with "ignore", so DOS shows no abort, retry or ignore prompt.
// The program does no disk or device work, so no operation of its own can
// meet one.
void critical_error_interrupt(void*) {}

void install_handlers() {
    auto& machine = detail::machine();
    g_saved.divide_error = machine.vector(pc::Vector::divide_error);
    g_saved.overflow = machine.vector(pc::Vector::overflow);
    g_saved.keyboard = machine.vector(pc::Vector::keyboard);
    g_saved.critical_error = machine.vector(pc::Vector::critical_error);
    machine.set_vector(pc::Vector::divide_error, {&divide_error_trap, nullptr});
    machine.set_vector(pc::Vector::overflow, {&overflow_trap, nullptr});
    machine.set_vector(pc::Vector::keyboard, {&keyboard_interrupt, nullptr});
    machine.set_vector(pc::Vector::critical_error, {&critical_error_interrupt, nullptr});
}

void restore_handlers() {
    auto& machine = detail::machine();
    machine.set_vector(pc::Vector::divide_error, g_saved.divide_error);
    machine.set_vector(pc::Vector::overflow, g_saved.overflow);
    machine.set_vector(pc::Vector::keyboard, g_saved.keyboard);
    machine.set_vector(pc::Vector::critical_error, g_saved.critical_error);
}

// The first letter of an environment variable's value, in upper case; 0
// when the variable is absent or empty.
std::uint8_t first_letter(TextView name) {
    const auto value =
        detail::machine().environment(std::span<const std::uint8_t>(name.data(), name.length()));
    if (!value.present || value.value.empty()) {
        return 0;
    }
    const std::uint8_t letter = value.value[0];
    return (letter >= 'a' && letter <= 'z') ? static_cast<std::uint8_t>(letter - 'a' + 'A')
                                            : letter;
}

bool decide_numeric_unit() {
    switch (first_letter("87"_text)) {
    case 'F':
        return false;
    case 'Y':
    case 'T':
        return true;
    default:
        return detail::machine().coprocessor_fitted();
    }
}

detail::SnowCheck snow_check() {
    switch (first_letter("CGASNOWCHK"_text)) {
    case 'Y':
    case 'T':
        return detail::SnowCheck::on;
    case 'F':
        return detail::SnowCheck::off;
    default:
        return detail::SnowCheck::by_adapter;
    }
}

// Written straight into colour display memory: the console is not set up.
[[noreturn]] void refuse(TextView message) {
    auto& machine = detail::machine();
    const auto memory = machine.display_memory(pc::DisplaySegment::colour);
    for (std::uint16_t i = 0; i < message.length(); ++i) {
        memory[2 * i] = message[i];
        memory[2 * i + 1] = refusal_attribute;
    }
    machine.display_memory_written();
    restore_handlers();
    exit_to_dos();
}

// The numeric unit's sticky flags, read at the end of a step and by each
// conversion within it. The first fault seen wins; of flags raised together
// by one stretch of arithmetic, an invalid operation counts first, then a
// division by zero, then an overflow.
void note_numeric_status() {
    const pc::NumericStatus status = detail::machine().take_numeric_status();
    if (g_step.pending_fault != ErrorNumber::none || !status.any()) {
        return;
    }
    if (status.invalid) {
        g_step.pending_fault = ErrorNumber::out_of_range;
    } else if (status.divide_by_zero) {
        g_step.pending_fault = ErrorNumber::division_by_zero;
    } else {
        g_step.pending_fault = ErrorNumber::overflow;
    }
}

void report_pending_fault() {
    note_numeric_status();
    if (g_step.pending_fault != ErrorNumber::none) {
        report_error(g_step.pending_fault);
    }
}

void end_sequence() {
    g_step.ending = true;
    detail::finish_tones();
    detail::restore_screen();
    restore_handlers();
    exit_to_dos();
}

} // namespace

namespace detail {

constinit pc::Machine* g_machine = nullptr;

} // namespace detail

void run_program(pc::Machine& machine, MainSequence main_sequence) {
    detail::g_machine = &machine;
    g_step = StepState{};
    g_saved = SavedVectors{};

    g_step.uses_numeric_unit = decide_numeric_unit();
    detail::AdapterFacts adapter;
    adapter.snow_check = snow_check();
    const pc::DosVersion dos = machine.dos_version();
    adapter.answers_ega_information = machine.ega_information().answered;
    adapter.answers_display_combination = machine.display_combination().answered;

    install_handlers();

    if (dos.major < 2) {
        refuse("Requires DOS #2.XX/3.XX"_text);
    }
    // Short of the whole string space, the program runs in what DOS has
    // beyond its code, data and stack; texts that find no room then end it
    // with error 14.
    std::uint32_t string_space = detail::string_space_bytes;
    if (!machine.reserve_memory(detail::memory_needed_bytes)) {
        const std::uint32_t largest = machine.largest_memory_block();
        if (largest < detail::memory_beside_string_space_bytes ||
            largest >= detail::memory_needed_bytes || !machine.reserve_memory(largest)) {
            refuse("Program too big to fit in memory"_text);
        }
        string_space = largest - detail::memory_beside_string_space_bytes;
    }

    detail::set_up_screen(adapter);
    detail::set_up_tones();
    detail::set_up_string_space(string_space);
    if (g_step.uses_numeric_unit) {
        machine.reset_numeric_unit();
    } else {
        machine.take_numeric_status();
    }

    main_sequence();
    end_program();
}

MemoryNeeded memory_needed() {
    return {detail::memory_needed_bytes, detail::string_space_bytes,
            detail::memory_beside_string_space_bytes};
}

void start_program() {
    detail::empty_every_text();
    detail::stop_tone();
}

void at(ProgramLocation location) {
    report_pending_fault();
    g_step.location = location;
}

std::int16_t whole_number(double value) {
    note_numeric_status();
    if (detail::is_finite(value) && value > -32769 && value < 32768) {
        const double rounded = detail::round_half_even(value);
        if (rounded >= -32768 && rounded <= 32767) {
            return static_cast<std::int16_t>(rounded);
        }
    }
    if (g_step.pending_fault == ErrorNumber::none) {
        g_step.pending_fault = ErrorNumber::overflow;
    }
    // What the numeric unit stores for a value it cannot convert.
    return -32768;
}

void report_error(ErrorNumber error) {
    const auto error_number = static_cast<std::uint16_t>(error);
    if (g_step.ending) {
        end_sequence();
    }
    g_step.ending = true;
    auto& machine = detail::machine();
    if (g_step.uses_numeric_unit) {
        machine.reset_numeric_unit();
    } else {
        machine.take_numeric_status();
    }
    g_step.pending_fault = ErrorNumber::none;

    detail::set_attribute(0x07);
    {
        detail::OutputBracket bracket;
        detail::line_advance();
    }
    write_text(error_report_word);
    write_number(error_number);
    if (error_number < report_location_below) {
        write_text(error_location_words);
        write_number(g_step.location.value);
    }
    machine.error_reported();
    end_sequence();
}

void end_program() {
    report_pending_fault();
    end_sequence();
}

} // namespace console
