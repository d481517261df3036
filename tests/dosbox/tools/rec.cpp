// REC.COM: types keys and records the screen at chosen clock ticks while
// another program runs, for the tests that run KESTRA.COM in DOSBox.
//
//   REC PLAN.TXT [K] installs itself, resident, on the user tick (1Ch);
//                    with K, it keeps all memory but K kilobytes
//   REC /W OUT.BIN   writes what the resident copy recorded, the screen
//                    as it stands now last, and removes the resident copy
//
// A plan has one event a line, ticks counted from the installation:
//   C <tick>         record the screen
//   K <tick> <keys>  type the keys, one every 2 ticks (\r is Enter; \b is
//                    Ctrl-Break: the BIOS's 0000h in the buffer, then
//                    interrupts 1Bh and 23h, as the keyboard handler and
//                    DOS would raise them)
//
// A record is 4040 bytes: tick (2), cursor column and row, cursor start and
// end line, border, video mode (1 each), the 4000 bytes of the displayed
// page, then the vectors 00h, 04h, 08h, 09h, 1Bh, 23h, 24h and 75h as they
// stand (offset, segment). Files cannot be written from inside an interrupt, so the
// records wait in memory until the program under test has ended.
#include "dos.hpp"

using namespace tools;

namespace rec {

constexpr std::uint16_t bios = 0x40;
// Few enough that REC /W, which holds as many, still runs where a scenario
// leaves the program only 36 KB.
constexpr int most_captures = 6;
constexpr int most_keys = 160;
constexpr std::uint16_t page_bytes = 4000;
// A plan's Ctrl-Break, which no keystroke of the buffer can be.
constexpr std::uint16_t ctrl_break = 0xFFFF;

struct Capture {
    std::uint16_t tick = 0;
    std::uint8_t column = 0;
    std::uint8_t row = 0;
    std::uint8_t start_line = 0;
    std::uint8_t end_line = 0;
    std::uint8_t border = 0;
    std::uint8_t mode = 0;
    std::uint8_t cells[page_bytes] = {};
    FarPointer vectors[8] = {};
};
static_assert(sizeof(Capture) == 4040);

struct TimedKey {
    std::uint16_t tick = 0;
    std::uint16_t key = 0;
};

struct Recorder {
    char signature[8] = {'K', 'S', 'T', 'R', 'E', 'C', '0', '1'};
    FarPointer previous_user_tick;
    std::uint16_t ticks = 0;
    std::uint16_t capture_ticks[most_captures] = {};
    std::uint16_t planned_captures = 0;
    std::uint16_t taken_captures = 0;
    TimedKey keys[most_keys] = {};
    std::uint16_t planned_keys = 0;
    std::uint16_t typed_keys = 0;
};

} // namespace rec

// Named for the user-tick entry, which chains through the saved vector.
extern "C" {
constinit rec::Recorder rec_recorder;
void rec_user_tick_entry();
}

namespace {

using namespace rec;

Recorder& g_recorder = rec_recorder;
Capture g_captures[most_captures];
std::uint8_t g_plan[2048];

void take(Capture& capture, std::uint16_t tick) {
    const std::uint8_t page = far_read8(bios, 0x62);
    const std::uint16_t cursor = far_read16(bios, 0x50 + 2 * page);
    const std::uint16_t start = far_read16(bios, 0x4E);
    capture.tick = tick;
    capture.column = static_cast<std::uint8_t>(cursor);
    capture.row = static_cast<std::uint8_t>(cursor >> 8);
    capture.end_line = far_read8(bios, 0x60);
    capture.start_line = far_read8(bios, 0x61);
    capture.border = far_read8(bios, 0x66) & 0x0F;
    capture.mode = far_read8(bios, 0x49);
    const std::uint16_t segment = capture.mode == 7 ? 0xB000 : 0xB800;
    for (std::uint16_t i = 0; i < page_bytes; ++i) {
        capture.cells[i] = far_read8(segment, start + i);
    }
    // Read from the table itself: no DOS call from inside an interrupt.
    for (int i = 0; i < 8; ++i) {
        capture.vectors[i] = FarPointer{far_read16(0, watched_vectors[i] * 4u),
                                        far_read16(0, watched_vectors[i] * 4u + 2)};
    }
}

// Into the BIOS type-ahead buffer, as the keyboard interrupt would; false
// when the buffer is full.
bool stuff(std::uint16_t key) {
    const std::uint16_t first = far_read16(bios, 0x80);
    const std::uint16_t last = far_read16(bios, 0x82);
    const std::uint16_t head = far_read16(bios, 0x1A);
    const std::uint16_t tail = far_read16(bios, 0x1C);
    std::uint16_t next = static_cast<std::uint16_t>(tail + 2);
    if (next >= last) {
        next = first;
    }
    if (next == head) {
        return false;
    }
    far_write16(bios, tail, key);
    far_write16(bios, 0x1C, next);
    return true;
}

bool is_digit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

void parse_plan(std::uint16_t length) {
    std::uint16_t i = 0;
    while (i < length) {
        const std::uint8_t kind = g_plan[i++];
        while (i < length && g_plan[i] == ' ') {
            ++i;
        }
        std::uint16_t tick = 0;
        while (i < length && is_digit(g_plan[i])) {
            tick = static_cast<std::uint16_t>(tick * 10 + (g_plan[i++] - '0'));
        }
        if (kind == 'C' && g_recorder.planned_captures < most_captures) {
            g_recorder.capture_ticks[g_recorder.planned_captures++] = tick;
        } else if (kind == 'K') {
            if (i < length && g_plan[i] == ' ') {
                ++i;
            }
            while (i < length && g_plan[i] != '\r' && g_plan[i] != '\n' &&
                   g_recorder.planned_keys < most_keys) {
                std::uint16_t key = g_plan[i++];
                if (key == '\\' && i < length && g_plan[i] == 'r') {
                    ++i;
                    key = 0x1C0D;
                } else if (key == '\\' && i < length && g_plan[i] == 'b') {
                    ++i;
                    key = ctrl_break;
                }
                g_recorder.keys[g_recorder.planned_keys++] = TimedKey{tick, key};
                tick = static_cast<std::uint16_t>(tick + 2);
            }
        }
        while (i < length && g_plan[i] != '\n') {
            ++i;
        }
        ++i;
    }
}

char* argument(std::uint16_t& length) {
    auto* tail = near_pointer<char>(0x80);
    std::uint8_t count = static_cast<std::uint8_t>(tail[0]);
    char* text = tail + 1;
    while (count > 0 && *text == ' ') {
        ++text;
        --count;
    }
    text[count] = 0;
    length = count;
    return text;
}

void say(const char* text) {
    std::size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    write_out(text, length);
}

[[noreturn]] void install(char* plan_name) {
    std::uint16_t leave_kilobytes = 0;
    for (char* c = plan_name; *c != 0; ++c) {
        if (*c == ' ') {
            *c = 0;
            for (++c; is_digit(static_cast<std::uint8_t>(*c)); ++c) {
                leave_kilobytes = static_cast<std::uint16_t>(leave_kilobytes * 10 + (*c - '0'));
            }
            break;
        }
    }
    const std::uint16_t file = open_file(plan_name);
    if (file == 0xFFFF) {
        say("REC: no plan\r\n");
        exit_with(1);
    }
    const std::uint16_t length = read_file(file, g_plan, sizeof g_plan);
    close_file(file);
    parse_plan(length);
    g_recorder.previous_user_tick = get_vector(0x1C);
    set_vector(0x1C, FarPointer{static_cast<std::uint16_t>(
                                    reinterpret_cast<std::uintptr_t>(&rec_user_tick_entry)),
                                program_segment()});
    std::uint16_t keep = 0x1000;
    if (leave_kilobytes != 0) {
        const std::uint16_t top = *near_pointer<const std::uint16_t>(0x02);
        const auto available = static_cast<std::uint16_t>(top - program_segment());
        // DOS puts a 16-byte block header before the next program's block.
        const auto leave = static_cast<std::uint16_t>(leave_kilobytes * 64 + 1);
        if (available > leave && available - leave > keep) {
            keep = static_cast<std::uint16_t>(available - leave);
        }
    }
    stay_resident(keep);
}

void write_records(const char* out_name) {
    const FarPointer user_tick = get_vector(0x1C);
    const std::uint16_t resident = user_tick.segment;
    const auto here = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(&g_recorder));
    for (std::uint16_t i = 0; i < sizeof g_recorder.signature; ++i) {
        if (far_read8(resident, here + i) != static_cast<std::uint8_t>(g_recorder.signature[i])) {
            say("REC: not resident\r\n");
            exit_with(1);
        }
    }
    // The resident copy's state, read through its segment.
    auto read_word = [&](const void* field) {
        return far_read16(resident,
                          static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(field)));
    };
    const FarPointer previous{read_word(&g_recorder.previous_user_tick.offset),
                              read_word(&g_recorder.previous_user_tick.segment)};
    set_vector(0x1C, previous);
    const std::uint16_t taken = read_word(&g_recorder.taken_captures);
    const std::uint16_t now = read_word(&g_recorder.ticks);

    const std::uint16_t file = create_file(out_name);
    if (file == 0xFFFF) {
        say("REC: cannot write\r\n");
        exit_with(1);
    }
    for (std::uint16_t i = 0; i < taken; ++i) {
        write_file_far(file, resident,
                       static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(&g_captures[i])),
                       sizeof(Capture));
    }
    take(g_captures[0], now);
    write_file_far(file, program_segment(),
                   static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(&g_captures[0])),
                   sizeof(Capture));
    close_file(file);
    free_memory(resident);
}

} // namespace

// From the user-tick entry, once a clock tick, with DS the resident copy's.
extern "C" void rec_user_tick() {
    const std::uint16_t tick = ++g_recorder.ticks;
    while (g_recorder.taken_captures < g_recorder.planned_captures &&
           g_recorder.capture_ticks[g_recorder.taken_captures] <= tick) {
        take(g_captures[g_recorder.taken_captures], tick);
        ++g_recorder.taken_captures;
    }
    while (g_recorder.typed_keys < g_recorder.planned_keys &&
           g_recorder.keys[g_recorder.typed_keys].tick <= tick) {
        const std::uint16_t key = g_recorder.keys[g_recorder.typed_keys].key;
        if (!stuff(key == ctrl_break ? 0 : key)) {
            break;
        }
        if (key == ctrl_break) {
            asm volatile("int $0x1b\n\tint $0x23" ::: "memory", "cc");
        }
        ++g_recorder.typed_keys;
    }
}

extern "C" [[noreturn]] void kestra_dos_main() {
    std::uint16_t length = 0;
    char* text = argument(length);
    if (length > 3 && text[0] == '/' && (text[1] == 'W' || text[1] == 'w') && text[2] == ' ') {
        write_records(text + 3);
        exit_with(0);
    }
    install(text);
}
