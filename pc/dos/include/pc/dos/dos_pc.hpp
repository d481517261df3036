// The real DOS PC: BIOS, DOS, the timer chip, speaker and interrupt
// controller of the machine KESTRA.COM runs on.
//
// The console sees display memory as near bytes; on a real PC it is far
// (B800h or B000h). The console writes into a view of the displayed page
// inside the program's segment, and once the console has told of its stores
// the machine writes out the cells that changed whenever the program waits,
// polls the keyboard, moves or shapes the cursor, or ends. The retrace wait the console asks for is
// made on those real writes.
//
// Interrupts reach the console's handlers through the entries of
// interrupts.S; a saved vector is a far pointer, called with PUSHF and a
// far call. Vectors are set through DOS, except from inside an interrupt,
// while the console holds interrupts off (DOS may enable them) and on DOS 1
// (which has no such service): there the table is written directly with
// interrupts held off.
#pragma once

#include "pc/dos/real_mode.hpp"
#include "pc/kit/text_adapter.hpp"
#include "pc/pc.hpp"

#include <array>
#include <cstdint>

namespace pc::dos {

class DosPc final : public Machine {
public:
    constexpr DosPc() = default;
    DosPc(const DosPc&) = delete;
    DosPc& operator=(const DosPc&) = delete;

    // Once, before the program: the break keys and the co-processor's
    // error signal get the machine's own handlers, and the numeric unit or
    // the software path is chosen.
    void start();
    // Runs the handler installed in an entry's slot (pc::Vector's order).
    void interrupt(std::uint32_t slot);

    VideoState video_state() override;
    CursorState read_cursor(std::uint8_t page) override;
    void set_cursor_shape(CursorShape shape) override;
    void set_cursor_position(std::uint8_t page, CursorPosition position) override;
    void set_border(std::uint8_t colour) override;
    EgaInformation ega_information() override;
    DisplayCombination display_combination() override;
    void set_palette_registers(const PaletteRegisters& registers) override;
    void set_video_mode(std::uint8_t mode) override;
    std::span<std::uint8_t> display_memory(DisplaySegment segment) override;
    void display_memory_written() override;
    bool in_horizontal_retrace() override;
    bool keystroke_waiting() override;
    Keystroke take_keystroke() override;
    std::uint32_t tick_count() override;
    void set_timer_divisor(TimerChannel channel, TimerDivisor divisor) override;
    void set_speaker_gate(SpeakerGate gate) override;
    void end_of_interrupt() override;
    void disable_interrupts() override;
    void enable_interrupts() override;
    void wait_for_interrupt() override;
    InterruptHandler vector(Vector which) override;
    void set_vector(Vector which, InterruptHandler handler) override;
    bool coprocessor_fitted() override;
    NumericStatus take_numeric_status() override;
    void reset_numeric_unit() override;
    DosVersion dos_version() override;
    bool reserve_memory(std::uint32_t bytes) override;
    EnvironmentValue environment(std::span<const std::uint8_t> name) override;
    std::span<const std::uint8_t> command_tail() override;
    [[noreturn]] void exit_program(std::uint8_t exit_code) override;

private:
    // The break keys and the co-processor's signal, beside pc::Vector's.
    static constexpr std::size_t own_vector_count = 3;

    struct DisplayView {
        bool mapped = false;
        std::uint16_t segment = 0;
        std::uint16_t offset = 0;
        std::uint16_t bytes = 0;
    };

    FarPointer read_vector(std::uint8_t number) const;
    void write_vector(std::uint8_t number, FarPointer target);
    void write_out_display();
    void drop_display_view();

    std::uint8_t m_dos_major = 0;
    bool m_software_arithmetic = false;
    bool m_retrace_wait = false;
    kit::AlternatingRetrace m_retrace;
    bool m_video_state_read = false;
    bool m_interrupts_held = false;
    DisplayView m_view;
    // The console stored into the view since it was last written out.
    bool m_view_written = false;
    std::array<InterruptHandler, vector_count> m_installed{};
    // The far pointer behind each saved vector handed to the console.
    std::array<FarPointer, vector_count> m_saved{};
    std::array<FarPointer, own_vector_count> m_own_saved{};
    std::array<std::uint8_t, 64> m_environment_value{};
};

} // namespace pc::dos
