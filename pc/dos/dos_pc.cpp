#include "pc/dos/dos_pc.hpp"

#include "pc/dos/arithmetic.hpp"
#include "pc/dos/real_operations.hpp"
#include "pc/kit/numeric_status_bits.hpp"

extern "C" {
// Placed by the linker script and the interrupt entries.
extern std::uint8_t kestra_dos_display_view[];
extern std::uint8_t kestra_dos_display_copy[];
extern std::uint8_t __wipe_start[];
extern std::uint8_t __bss_end[];
extern volatile std::uint16_t kestra_dos_interrupt_depth;
extern volatile std::uint16_t kestra_dos_coprocessor_errors;
void kestra_dos_divide_error_entry();
void kestra_dos_overflow_entry();
void kestra_dos_timer_entry();
void kestra_dos_keyboard_entry();
void kestra_dos_critical_error_entry();
void kestra_dos_break_entry();
void kestra_dos_coprocessor_entry();
}

namespace pc::dos {

namespace {

constexpr std::uint8_t vector_numbers[vector_count] = {0x00, 0x04, 0x08, 0x09, 0x24};
// Ctrl-Break, DOS's Ctrl-C, the co-processor's error signal (IRQ 13).
constexpr std::uint8_t own_vector_numbers[] = {0x1B, 0x23, 0x75};

constexpr std::uint16_t bios_data_segment = 0x40;
constexpr std::uint16_t bios_tick_count = 0x6C;
constexpr std::uint16_t status_port = 0x3DA;
constexpr std::uint16_t command_tail_offset = 0x80;
constexpr std::uint16_t environment_segment_offset = 0x2C;
constexpr std::uint16_t environment_limit = 32768;

std::uint16_t address_of(void (*entry)()) {
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(entry));
}

std::uint32_t hold_interrupts() {
    std::uint32_t flags;
    asm volatile("pushfl\n\tpopl %0\n\tcli" : "=r"(flags)::"memory");
    return flags;
}

void restore_interrupts(std::uint32_t flags) {
    asm volatile("pushl %0\n\tpopfl" ::"r"(flags) : "memory", "cc");
}

std::uint8_t in8(std::uint16_t port) {
    std::uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

void out8(std::uint16_t port, std::uint8_t value) {
    asm volatile("outb %0, %1" ::"a"(value), "Nd"(port));
}

struct VideoRegisters {
    std::uint16_t ax = 0;
    std::uint16_t bx = 0;
    std::uint16_t cx = 0;
    std::uint16_t dx = 0;
};

// Interrupt 10h. ES stays the program's segment, which 1002h needs.
VideoRegisters video_bios(VideoRegisters in) {
    asm volatile("int $0x10"
                 : "+a"(in.ax), "+b"(in.bx), "+c"(in.cx), "+d"(in.dx)
                 :
                 : "si", "di", "memory", "cc");
    return in;
}

std::uint16_t low_high(std::uint8_t low, std::uint8_t high) {
    return static_cast<std::uint16_t>(low | (high << 8));
}

std::uint8_t high_byte(std::uint16_t word) {
    return static_cast<std::uint8_t>(word >> 8);
}

std::uint8_t low_byte(std::uint16_t word) {
    return static_cast<std::uint8_t>(word);
}

// The first 64 bytes of an environment variable's value; the console reads
// only its first letter.
EnvironmentValue find_environment(std::uint16_t segment, std::span<const std::uint8_t> name,
                                  std::span<std::uint8_t> buffer) {
    std::uint32_t offset = 0;
    while (offset < environment_limit && far_read8(segment, offset) != 0) {
        std::uint32_t i = 0;
        while (i < name.size() && far_read8(segment, offset + i) == name[i]) {
            ++i;
        }
        const bool match = i == name.size() && far_read8(segment, offset + i) == '=';
        if (match) {
            offset += i + 1;
            std::size_t length = 0;
            while (offset < environment_limit && far_read8(segment, offset) != 0) {
                if (length < buffer.size()) {
                    buffer[length++] = far_read8(segment, offset);
                }
                ++offset;
            }
            return EnvironmentValue{true, buffer.first(length)};
        }
        while (offset < environment_limit && far_read8(segment, offset) != 0) {
            ++offset;
        }
        ++offset;
    }
    return {};
}

} // namespace

bool coprocessor_in_use(EnvironmentValue variable_87, bool equipment_list_coprocessor) {
    if (variable_87.present && !variable_87.value.empty()) {
        switch (variable_87.value[0]) {
        case 'F':
        case 'f':
            return false;
        case 'Y':
        case 'y':
        case 'T':
        case 't':
            return true;
        default:
            break;
        }
    }
    return equipment_list_coprocessor;
}

void DosPc::start() {
    m_dos_major = dos_version().major;
    for (std::size_t i = 0; i < own_vector_count; ++i) {
        m_own_saved[i] = read_vector(own_vector_numbers[i]);
    }
    const FarPointer break_handler{address_of(&kestra_dos_break_entry), program_segment()};
    write_vector(own_vector_numbers[0], break_handler);
    write_vector(own_vector_numbers[1], break_handler);
    write_vector(own_vector_numbers[2],
                 FarPointer{address_of(&kestra_dos_coprocessor_entry), program_segment()});

    static constexpr std::uint8_t name_87[] = {'8', '7'};
    if (!coprocessor_in_use(environment(name_87), coprocessor_fitted())) {
        use_software_arithmetic();
        m_software_arithmetic = true;
    }
    if (!m_software_arithmetic) {
        coprocessor::reset();
    }
}

void DosPc::interrupt(std::uint32_t slot) {
    if (slot < vector_count && m_installed[slot]) {
        m_installed[slot]();
    }
}

// -- Video BIOS

VideoState DosPc::video_state() {
    const VideoRegisters out = video_bios({.ax = 0x0F00});
    m_video_state_read = true;
    return VideoState{low_byte(out.ax), high_byte(out.ax), high_byte(out.bx)};
}

CursorState DosPc::read_cursor(std::uint8_t page) {
    write_out_display();
    const VideoRegisters out = video_bios({.ax = 0x0300, .bx = low_high(0, page)});
    return CursorState{CursorPosition{high_byte(out.dx), low_byte(out.dx)},
                       CursorShape{high_byte(out.cx), low_byte(out.cx)}};
}

void DosPc::set_cursor_shape(CursorShape shape) {
    write_out_display();
    video_bios({.ax = 0x0100, .cx = low_high(shape.end_line, shape.start_line)});
}

void DosPc::set_cursor_position(std::uint8_t page, CursorPosition position) {
    write_out_display();
    video_bios(
        {.ax = 0x0200, .bx = low_high(0, page), .dx = low_high(position.column, position.row)});
}

void DosPc::set_border(std::uint8_t colour) {
    write_out_display();
    video_bios({.ax = 0x0B00, .bx = colour});
}

EgaInformation DosPc::ega_information() {
    const VideoRegisters out = video_bios({.ax = 0x1200, .bx = 0xFF10});
    if (low_byte(out.bx) == 0x10) {
        return {};
    }
    return EgaInformation{true, high_byte(out.bx) != 0, low_byte(out.bx)};
}

DisplayCombination DosPc::display_combination() {
    const VideoRegisters out = video_bios({.ax = 0x1A00});
    if (low_byte(out.ax) != 0x1A) {
        return {};
    }
    return DisplayCombination{true, low_byte(out.bx)};
}

void DosPc::set_palette_registers(const PaletteRegisters& registers) {
    write_out_display();
    video_bios(
        {.ax = 0x1002,
         .dx = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(registers.data()))});
}

// The BIOS clears the screen of the new mode: the view is left behind.
void DosPc::set_video_mode(std::uint8_t mode) {
    write_out_display();
    drop_display_view();
    video_bios({.ax = mode});
}

// -- Display memory

// The view holds the displayed page when the console asks for the segment
// it shows; before the console has read the video state (the refusals at
// start) and for the other segment, it holds the segment's first cells.
std::span<std::uint8_t> DosPc::display_memory(DisplaySegment segment) {
    write_out_display();
    std::uint16_t page_start = 0;
    std::uint16_t bytes = 4000;
    if (m_video_state_read) {
        const VideoState video = video_state();
        const kit::TextPage page = kit::text_page(video.mode, video.page);
        bytes = static_cast<std::uint16_t>(page.bytes);
        if (page.segment == segment) {
            page_start = static_cast<std::uint16_t>(page.start);
        }
    }
    m_view = DisplayView{
        true, static_cast<std::uint16_t>(segment == DisplaySegment::colour ? 0xB800 : 0xB000),
        page_start, bytes};
    for (std::uint16_t i = 0; i < bytes; i += 4) {
        const std::uint32_t cells = far_read32(m_view.segment, page_start + i);
        __builtin_memcpy(kestra_dos_display_view + i, &cells, 4);
        __builtin_memcpy(kestra_dos_display_copy + i, &cells, 4);
    }
    auto* const base = near_pointer<std::uint8_t>(static_cast<std::uint16_t>(
        reinterpret_cast<std::uintptr_t>(kestra_dos_display_view) - page_start));
    return std::span<std::uint8_t>(base, std::size_t{page_start} + bytes);
}

// Called by the console only while its retrace wait is on. The wait itself
// is made here, on the real writes; the console's own stores into the view
// need none, so the beam is reported in and out of a retrace in turn.
bool DosPc::in_horizontal_retrace() {
    m_retrace_wait = true;
    return m_retrace.read();
}

// Only after a notice: an idle wait compares nothing.
void DosPc::write_out_display() {
    if (!m_view.mapped || !m_view_written) {
        return;
    }
    m_view_written = false;
    for (std::uint16_t i = 0; i < m_view.bytes; i += 4) {
        std::uint32_t written;
        std::uint32_t cells;
        __builtin_memcpy(&written, kestra_dos_display_copy + i, 4);
        __builtin_memcpy(&cells, kestra_dos_display_view + i, 4);
        if (cells == written) {
            continue;
        }
        if (!m_retrace_wait) {
            far_write32(m_view.segment, m_view.offset + i, cells);
        } else {
            for (std::uint16_t half = 0; half < 4; half += 2) {
                const std::uint32_t flags = hold_interrupts();
                while ((in8(status_port) & 1) != 0) {
                }
                while ((in8(status_port) & 1) == 0) {
                }
                far_write16(m_view.segment, m_view.offset + i + half,
                            static_cast<std::uint16_t>(cells >> (8 * half)));
                restore_interrupts(flags);
            }
        }
        __builtin_memcpy(kestra_dos_display_copy + i, &cells, 4);
    }
}

void DosPc::display_memory_written() {
    m_view_written = true;
}

void DosPc::drop_display_view() {
    m_view = DisplayView{};
}

// -- Keyboard

bool DosPc::keystroke_waiting() {
    write_out_display();
    bool none;
    std::uint16_t ax = 0x0100;
    asm volatile("int $0x16" : "+a"(ax), "=@ccz"(none)::"memory");
    if (!none) {
        return true;
    }
    asm volatile("sti\n\thlt" ::: "memory");
    ax = 0x0100;
    asm volatile("int $0x16" : "+a"(ax), "=@ccz"(none)::"memory");
    return !none;
}

Keystroke DosPc::take_keystroke() {
    std::uint16_t ax = 0x0000;
    asm volatile("int $0x16" : "+a"(ax)::"memory", "cc");
    return Keystroke{low_byte(ax), high_byte(ax)};
}

// Read from the BIOS data area, not through interrupt 1Ah, which would
// clear the midnight flag DOS needs to turn the date.
std::uint32_t DosPc::tick_count() {
    const std::uint32_t flags = hold_interrupts();
    const std::uint32_t ticks = far_read32(bios_data_segment, bios_tick_count);
    restore_interrupts(flags);
    return ticks;
}

// -- Timer, speaker, interrupt controller

void DosPc::set_timer_divisor(TimerChannel channel, TimerDivisor divisor) {
    const std::uint16_t count = static_cast<std::uint16_t>(divisor.count); // 65536 is 0
    if (channel == TimerChannel::system_tick) {
        out8(0x43, 0x36);
        out8(0x40, low_byte(count));
        out8(0x40, high_byte(count));
    } else {
        out8(0x43, 0xB6);
        out8(0x42, low_byte(count));
        out8(0x42, high_byte(count));
    }
}

void DosPc::set_speaker_gate(SpeakerGate gate) {
    const std::uint8_t control = in8(0x61);
    out8(0x61, gate == SpeakerGate::on ? static_cast<std::uint8_t>(control | 0x03)
                                       : static_cast<std::uint8_t>(control & ~0x03));
}

void DosPc::end_of_interrupt() {
    out8(0x20, 0x20);
}

void DosPc::disable_interrupts() {
    asm volatile("cli" ::: "memory");
    m_interrupts_held = true;
}

void DosPc::enable_interrupts() {
    m_interrupts_held = false;
    asm volatile("sti" ::: "memory");
}

void DosPc::wait_for_interrupt() {
    write_out_display();
    asm volatile("sti\n\thlt" ::: "memory");
}

// -- Vectors

FarPointer DosPc::read_vector(std::uint8_t number) const {
    if (m_dos_major < 2) {
        const std::uint32_t flags = hold_interrupts();
        const FarPointer target{far_read16(0, number * 4u), far_read16(0, number * 4u + 2)};
        restore_interrupts(flags);
        return target;
    }
    return dos_get_vector(number);
}

// DOS may enable interrupts inside its call, so it is not called where
// they are held off, nor from inside an interrupt, nor on DOS 1, which has
// no such function: there the table is written directly.
void DosPc::write_vector(std::uint8_t number, FarPointer target) {
    if (m_dos_major < 2 || m_interrupts_held || kestra_dos_interrupt_depth != 0) {
        const std::uint32_t flags = hold_interrupts();
        far_write16(0, number * 4u, target.offset);
        far_write16(0, number * 4u + 2, target.segment);
        restore_interrupts(flags);
        return;
    }
    dos_set_vector(number, target);
}

namespace {

void chain_to(void* saved) {
    auto* target = static_cast<FarPointer*>(saved);
    asm volatile("pushfw\n\tlcallw *(%0)" ::"r"(target) : "memory", "cc");
}

void (*const entries[vector_count])() = {&kestra_dos_divide_error_entry, &kestra_dos_overflow_entry,
                                         &kestra_dos_timer_entry, &kestra_dos_keyboard_entry,
                                         &kestra_dos_critical_error_entry};

} // namespace

// The console's handlers are called through their entry; any other vector
// is DOS's or the BIOS's, handed out as a far pointer to chain to.
InterruptHandler DosPc::vector(Vector which) {
    const auto slot = static_cast<std::size_t>(which);
    const FarPointer current = read_vector(vector_numbers[slot]);
    if (current == FarPointer{address_of(entries[slot]), program_segment()}) {
        return m_installed[slot];
    }
    m_saved[slot] = current;
    return InterruptHandler{&chain_to, &m_saved[slot]};
}

void DosPc::set_vector(Vector which, InterruptHandler handler) {
    const auto slot = static_cast<std::size_t>(which);
    if (handler.entry == &chain_to) {
        write_vector(vector_numbers[slot], *static_cast<const FarPointer*>(handler.context));
        return;
    }
    {
        const std::uint32_t flags = hold_interrupts();
        m_installed[slot] = handler;
        restore_interrupts(flags);
    }
    write_vector(vector_numbers[slot], FarPointer{address_of(entries[slot]), program_segment()});
}

// -- Numeric unit

bool DosPc::coprocessor_fitted() {
    std::uint16_t equipment;
    asm volatile("int $0x11" : "=a"(equipment)::"memory");
    return (equipment & 0x02) != 0;
}

NumericStatus DosPc::take_numeric_status() {
    if (m_software_arithmetic) {
        return take_software_numeric_status();
    }
    std::uint16_t status;
    asm volatile("fnstsw %0\n\tfnclex" : "=a"(status)::"memory");
    const std::uint32_t flags = hold_interrupts();
    status |= kestra_dos_coprocessor_errors;
    kestra_dos_coprocessor_errors = 0;
    restore_interrupts(flags);
    return kit::numeric_status_from_bits(status);
}

void DosPc::reset_numeric_unit() {
    if (m_software_arithmetic) {
        reset_software_arithmetic();
        return;
    }
    coprocessor::reset();
    kestra_dos_coprocessor_errors = 0;
}

// -- DOS

DosVersion DosPc::dos_version() {
    std::uint16_t ax = 0x3000;
    asm volatile("int $0x21" : "+a"(ax)::"bx", "cx", "memory", "cc");
    // DOS 1 knows no function 30h and gives 0.
    return DosVersion{low_byte(ax) == 0 ? std::uint8_t{1} : low_byte(ax), high_byte(ax)};
}

// Function 4Ah on the block DOS gave the program, which starts at its
// segment prefix: the program's own segment.
bool DosPc::reserve_memory(std::uint32_t bytes) {
    const std::uint32_t paragraphs = (bytes + 15) / 16;
    if (paragraphs > 0xFFFF) {
        return false;
    }
    bool failed;
    std::uint16_t ax = 0x4A00;
    std::uint16_t bx = static_cast<std::uint16_t>(paragraphs);
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx), "=@ccc"(failed)::"memory");
    return !failed;
}

EnvironmentValue DosPc::environment(std::span<const std::uint8_t> name) {
    if (m_dos_major < 2) {
        return {};
    }
    const std::uint16_t segment = *near_pointer<const std::uint16_t>(environment_segment_offset);
    if (segment == 0) {
        return {};
    }
    return find_environment(segment, name, m_environment_value);
}

std::span<const std::uint8_t> DosPc::command_tail() {
    const auto* tail = near_pointer<const std::uint8_t>(command_tail_offset);
    const std::uint8_t length = tail[0] < 127 ? tail[0] : 127;
    return std::span<const std::uint8_t>(tail + 1, length);
}

// The password may still lie in the program's memory and in its command
// tail: both are wiped before DOS takes the memory back.
void DosPc::exit_program(std::uint8_t exit_code) {
    write_out_display();
    for (std::size_t i = own_vector_count; i-- > 0;) {
        write_vector(own_vector_numbers[i], m_own_saved[i]);
    }
    if (!m_software_arithmetic) {
        asm volatile("fninit" ::: "memory");
    }
    auto* tail = near_pointer<std::uint8_t>(command_tail_offset);
    for (std::uint16_t i = 0; i < 128; ++i) {
        tail[i] = 0;
    }
    tail[1] = '\r';
    for (std::uint8_t* byte = __wipe_start; byte != __bss_end; ++byte) {
        *static_cast<volatile std::uint8_t*>(byte) = 0;
    }
    // A refusal comes before the console has looked at the screen; it ends
    // through function 00h, as DOS 1 needs. Every other end gives its code.
    const bool refusal = !m_video_state_read;
    const std::uint16_t ax = m_dos_major >= 2 && !refusal
                                 ? static_cast<std::uint16_t>(0x4C00 | exit_code)
                                 : std::uint16_t{0};
    asm volatile("int $0x21" ::"a"(ax) : "memory");
    __builtin_unreachable();
}

} // namespace pc::dos
