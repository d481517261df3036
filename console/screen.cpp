// The text screen: 25 rows of 40 or 80 cells in the displayed page's display
// memory, the console's own cursor, the current attribute and the border.
//
// Every byte reaches the screen through put_byte(), which stores cells
// straight into display memory; the BIOS is called only for the cursor and
// the border. On a plain colour adapter in the 80-column colour modes each
// store first waits for the start of a horizontal retrace, so the screen
// shows no snow.
//
//   attribute bit  7      6..4        3..0
//                  blink  background  foreground
#include "internal.hpp"
#include "verify.hpp"

namespace console {

namespace {

constexpr std::int16_t screen_rows = pc::text_rows;
constexpr std::int16_t text_window_rows = 24;

// Row and column count from 1 and must stay on the screen, because cell() does not check them. The
// page pointer leads into the machine's display memory and is null until set_up_screen() has run.
// start_shape is the cursor shape as found, for putting back; shown_shape is the one used while
// the program runs.
struct ScreenState {
    std::uint8_t* page = nullptr;
    std::uint8_t displayed_page = 0;
    std::int16_t columns = 80;
    std::uint8_t start_mode = 3;
    pc::CursorShape start_shape;
    pc::CursorShape shown_shape;
    std::int16_t row = 1;
    std::int16_t column = 1;
    bool cursor_visible = false;
    bool input_cursor = false;
    std::uint8_t attribute = 0x07;
    bool retrace_wait = false;
    bool ega_or_vga = false;
};

constinit ScreenState g_screen{};

// Video BIOS 1002h tables: the adapter's default palette, black border last.
constexpr pc::PaletteRegisters default_colour_palette{0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
                                                      0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B,
                                                      0x3C, 0x3D, 0x3E, 0x3F, 0x00};
constexpr pc::PaletteRegisters default_monochrome_palette{0x00, 0x08, 0x08, 0x08, 0x08, 0x08,
                                                          0x08, 0x08, 0x10, 0x18, 0x18, 0x18,
                                                          0x18, 0x18, 0x18, 0x18, 0x00};

// There are two independent reasons to show the cursor: move_cursor() asked for it, or a line is
// being typed. This reads the flags, not the hardware, so it stays true while an OutputBracket
// hides the cursor.
bool hardware_cursor_shown() {
    return g_screen.cursor_visible || g_screen.input_cursor;
}

pc::CursorShape hidden(pc::CursorShape shape) {
    shape.start_line |= pc::cursor_hidden_bit;
    return shape;
}

// The BIOS counts rows and columns from 0.
pc::CursorPosition bios_position() {
    return pc::CursorPosition{static_cast<std::uint8_t>(g_screen.row - 1),
                              static_cast<std::uint8_t>(g_screen.column - 1)};
}

// Video BIOS 02h and 01h: the hardware cursor at the console's cursor.
void place_hardware_cursor() {
    auto& machine = detail::machine();
    machine.set_cursor_position(g_screen.displayed_page, bios_position());
    machine.set_cursor_shape(g_screen.shown_shape);
}

void hide_hardware_cursor() {
    detail::machine().set_cursor_shape(hidden(g_screen.shown_shape));
}

// Status port 3DAh: wait until the beam is out of a retrace, then for the
// next one to begin.
void wait_for_retrace_start() {
    auto& machine = detail::machine();
    // A retrace already under way may be nearly over, so it is let pass first.
    while (machine.in_horizontal_retrace()) {
    }
    while (!machine.in_horizontal_retrace()) {
    }
}

// Two bytes a cell, row after row: in 80 columns, row 2 column 1 is at offset 160.
std::uint8_t* cell(std::int16_t row, std::int16_t column) {
    return g_screen.page + ((row - 1) * g_screen.columns + (column - 1)) * 2;
}

// Does not tell the machine about the store; the caller must do so when its batch of cells is
// done.
void store_cell(std::int16_t row, std::int16_t column, std::uint8_t character,
                std::uint8_t attribute) {
    if (g_screen.retrace_wait) {
        wait_for_retrace_start();
    }
    std::uint8_t* target = cell(row, column);
    target[0] = character;
    target[1] = attribute;
}

// fill_row and store_at_cursor each tell the machine once they have stored
// their cells.
void tell_of_stores() {
    detail::machine().display_memory_written();
}

void fill_row(std::int16_t row) {
    for (std::int16_t column = 1; column <= g_screen.columns; ++column) {
        store_cell(row, column, ' ', g_screen.attribute);
    }
    tell_of_stores();
}

// Rows 2 to 24 move up to rows 1 to 23; row 24 is blanked; row 25 stays.
void scroll_text_window() {
    // Working downwards reads each row before it is overwritten. Working upwards would copy row 24
    // into every row above it.
    for (std::int16_t row = 1; row < text_window_rows; ++row) {
        for (std::int16_t column = 1; column <= g_screen.columns; ++column) {
            const std::uint8_t* source = cell(row + 1, column);
            store_cell(row, column, source[0], source[1]);
        }
    }
    // The notice given at the end of this fill also covers the cells moved above.
    fill_row(text_window_rows);
}

// Blanks row 25 too, unlike scrolling, and uses the current attribute for all cells.
void clear_cells() {
    g_screen.row = 1;
    g_screen.column = 1;
    for (std::int16_t row = 1; row <= screen_rows; ++row) {
        fill_row(row);
    }
}

// Control bytes 28 to 31 move the cursor one cell. Left from column 1 goes
// to the last column of the row above, as line input's erase needs; right
// from the last column goes to column 1 of the row below. None of them
// moves off the screen or scrolls.
void cursor_right() {
    if (g_screen.column < g_screen.columns) {
        ++g_screen.column;
    } else if (g_screen.row < screen_rows) {
        g_screen.column = 1;
        ++g_screen.row;
    }
}

// With 80 columns, a character echoed at row 5 column 80 leaves the cursor at row 6 column 1. The
// erase then steps back to column 80, stores a blank, which wraps again, and steps back once more.
void cursor_left() {
    if (g_screen.column > 1) {
        --g_screen.column;
    } else if (g_screen.row > 1) {
        g_screen.column = g_screen.columns;
        --g_screen.row;
    }
}

void store_at_cursor(std::uint8_t character) {
    store_cell(g_screen.row, g_screen.column, character, g_screen.attribute);
    tell_of_stores();
    // The wrap happens as soon as the last column is filled, so the column is in range again
    // before the next store. Filling the last cell of row 24 therefore scrolls at once.
    if (++g_screen.column > g_screen.columns) {
        detail::line_advance();
    }
}

[[noreturn]] void out_of_range() {
    report_error(ErrorNumber::out_of_range);
}

} // namespace

namespace detail {

// Must run before any output, since it finds the page that all stores go to. It also takes over
// the cursor position, so output continues where the cursor stood.
void set_up_screen(const AdapterFacts& adapter) {
    auto& machine = detail::machine();
    const pc::VideoState video = machine.video_state();
    const pc::CursorState cursor = machine.read_cursor(video.page);

    g_screen = ScreenState{};
    g_screen.start_mode = video.mode;
    g_screen.displayed_page = video.page;
    g_screen.columns = (video.mode == 0 || video.mode == 1) ? 40 : 80;
    const auto segment =
        video.mode == 7 ? pc::DisplaySegment::monochrome : pc::DisplaySegment::colour;
    // The cells take 2000 or 4000 bytes, but pages start at multiples of 2048 or 4096: page 1 in
    // 80 columns begins at offset 4096.
    const std::size_t page_bytes = g_screen.columns == 40 ? 2048 : 4096;
    const std::size_t page_start = video.page * page_bytes;
    const auto memory = machine.display_memory(segment);
    // The one check that the whole page lies inside display memory; later stores rely on it.
    KESTRA_VERIFY(page_start + screen_rows * g_screen.columns * 2 <= memory.size());
    g_screen.page = memory.data() + page_start;

    g_screen.row = static_cast<std::int16_t>(cursor.position.row + 1);
    g_screen.column = static_cast<std::int16_t>(cursor.position.column + 1);
    // A reported position beyond the screen is pulled back to the last row or column, or the first
    // store could land outside the page.
    if (g_screen.row > screen_rows) {
        g_screen.row = screen_rows;
    }
    if (g_screen.column > g_screen.columns) {
        g_screen.column = g_screen.columns;
    }

    // Some BIOSes report shapes that would show no cursor when put back.
    g_screen.start_shape = cursor.shape;
    // Only this copy is corrected; start_shape keeps what was reported, for restore_screen().
    pc::CursorShape shape = cursor.shape;
    if (video.mode == 7 && shape == pc::CursorShape{6, 7}) {
        shape = pc::CursorShape{11, 12};
    } else if (shape == pc::CursorShape{0, 0x67}) {
        shape = pc::CursorShape{6, 7};
    }
    // The cursor may have been hidden at the start, so the hidden bit is cleared here; hidden()
    // sets it again when needed.
    g_screen.shown_shape = pc::CursorShape{
        static_cast<std::uint8_t>(shape.start_line & ~pc::cursor_hidden_bit), shape.end_line};

    g_screen.attribute = 0x07;
    g_screen.cursor_visible = false;
    // Needs shown_shape, so it must come after the lines that work it out.
    hide_hardware_cursor();

    g_screen.ega_or_vga = adapter.answers_ega_information;
    if (g_screen.ega_or_vga) {
        machine.set_palette_registers(video.mode == 7 ? default_monochrome_palette
                                                      : default_colour_palette);
    }

    // Even a forced snow check applies only in modes 2 and 3. Left to the adapter, the wait is
    // used only when neither of the two adapter inquiries was answered.
    const bool eighty_column_colour = video.mode == 2 || video.mode == 3;
    switch (adapter.snow_check) {
    case SnowCheck::on:
        g_screen.retrace_wait = eighty_column_colour;
        break;
    case SnowCheck::off:
        g_screen.retrace_wait = false;
        break;
    case SnowCheck::by_adapter:
        g_screen.retrace_wait = eighty_column_colour && !adapter.answers_ega_information &&
                                !adapter.answers_display_combination;
        break;
    }
}

// Leaves the hardware cursor where the console's output ended, with the shape found at the start.
void restore_screen() {
    auto& machine = detail::machine();
    machine.set_cursor_position(g_screen.displayed_page, bios_position());
    machine.set_cursor_shape(g_screen.start_shape);
    if (g_screen.ega_or_vga) {
        machine.set_palette_registers(g_screen.start_mode == 7 ? default_monochrome_palette
                                                               : default_colour_palette);
    }
    // The mode is set only if it no longer matches the one found at the start.
    if (machine.video_state().mode != g_screen.start_mode) {
        machine.set_video_mode(g_screen.start_mode);
    }
}

// Only a cursor on row 24 or 25 makes the window scroll, and either way it ends up on row 24.
void line_advance() {
    g_screen.column = 1;
    if (g_screen.row < text_window_rows) {
        ++g_screen.row;
        return;
    }
    scroll_text_window();
    g_screen.row = text_window_rows;
}

// Moves only the console's own cursor, not the hardware one, so callers put an OutputBracket
// around their calls. Bytes without a case here, 8 among them, are stored as characters, which is
// why line input erases with 29.
void put_byte(std::uint8_t byte) {
    switch (byte) {
    case 7:
        queue_beep();
        return;
    case 9:
        // Stores at least one blank and stops at columns 1, 9, 17 and so on: from column 9 it goes
        // on to 17. From column 73 of 80 the eighth blank wraps to column 1, which also ends the
        // loop.
        do {
            store_at_cursor(' ');
        } while ((g_screen.column - 1) % 8 != 0);
        return;
    // Each of the two advances a line by itself, so the pair 13, 10 would advance two.
    case 10:
    case 13:
        line_advance();
        return;
    case 11:
        g_screen.row = 1;
        g_screen.column = 1;
        return;
    case 12:
        clear_cells();
        return;
    case 28:
        cursor_right();
        return;
    case 29:
        cursor_left();
        return;
    case 30:
        if (g_screen.row > 1) {
            --g_screen.row;
        }
        return;
    case 31:
        if (g_screen.row < screen_rows) {
            ++g_screen.row;
        }
        return;
    default:
        store_at_cursor(byte);
        return;
    }
}

void set_attribute(std::uint8_t attribute) {
    g_screen.attribute = attribute;
}

// Turning it on places the hardware cursor at the console's cursor, even if it was already shown.
// Turning it off hides the cursor only when move_cursor() has not asked for it as well.
void set_input_cursor(InputCursor input_cursor) {
    const bool on = input_cursor == InputCursor::on;
    if (on == g_screen.input_cursor) {
        return;
    }
    const bool was_shown = hardware_cursor_shown();
    g_screen.input_cursor = on;
    if (hardware_cursor_shown()) {
        place_hardware_cursor();
    } else if (was_shown) {
        hide_hardware_cursor();
    }
}

// Hides the cursor during output, and the destructor shows it again at the new position. Brackets
// are not counted: the end of an inner one would show the cursor while the outer one is still
// writing.
OutputBracket::OutputBracket() : m_cursor_was_shown(hardware_cursor_shown()) {
    if (m_cursor_was_shown) {
        hide_hardware_cursor();
    }
}

OutputBracket::~OutputBracket() {
    // With the cursor hidden throughout, the hardware position is left behind; it catches up at
    // the next placing.
    if (m_cursor_was_shown && hardware_cursor_shown()) {
        place_hardware_cursor();
    }
}

void write_fitted(TextView bytes) {
    if (bytes.empty()) {
        return;
    }
    OutputBracket bracket;
    // Keeps a text on one row where it can, counting each byte as one cell. From column 75 of 80,
    // six bytes still fit (74 + 6 = 80) and seven start a new line. A text longer than a row
    // starts a new line even from column 1, then wraps as it is stored.
    if (g_screen.column - 1 + bytes.length() > g_screen.columns) {
        line_advance();
    }
    for (const std::uint8_t byte : bytes) {
        put_byte(byte);
    }
}

} // namespace detail

void clear_screen() {
    detail::OutputBracket bracket;
    clear_cells();
}

void set_colours(std::int16_t foreground, std::int16_t background, std::int16_t border) {
    // As unsigned values, negative arguments become large ones (-1 is 65535), so a single upper
    // limit rejects both kinds.
    const auto f = static_cast<std::uint16_t>(foreground);
    const auto b = static_cast<std::uint16_t>(background);
    const auto r = static_cast<std::uint16_t>(border);
    if (f > 31) {
        out_of_range();
    }
    // Keeps the background and rebuilds blink and foreground. Foregrounds 16 to 31 are colours 0
    // to 15 with blink: 20 gives 0x84.
    std::uint8_t attribute = g_screen.attribute & 0x70;
    attribute |= f <= 15 ? f : static_cast<std::uint8_t>(0x80 | (f - 16));
    g_screen.attribute = attribute;
    if (b > 15) {
        out_of_range();
    }
    // Only three bits hold the background, so 8 to 15 give the same colours as 0 to 7. Background
    // 1 turns 0x84 into 0x94.
    g_screen.attribute = static_cast<std::uint8_t>((g_screen.attribute & 0x8F) | ((b & 0x07) << 4));
    if (r > 15) {
        out_of_range();
    }
    detail::machine().set_border(static_cast<std::uint8_t>(r));
}

// Both coordinates are checked before anything changes. Row 25 is allowed, although scrolling
// leaves it alone.
void move_cursor(std::int16_t row, std::int16_t column, CursorShown shown) {
    const auto r = static_cast<std::uint16_t>(row);
    const auto c = static_cast<std::uint16_t>(column);
    if (r < 1 || r > screen_rows) {
        out_of_range();
    }
    if (c < 1 || c > static_cast<std::uint16_t>(g_screen.columns)) {
        out_of_range();
    }
    g_screen.row = row;
    g_screen.column = column;
    g_screen.cursor_visible = shown == CursorShown::yes;
    auto& machine = detail::machine();
    // The position is set even when the cursor stays hidden. During line input the cursor is shown
    // whatever the caller asked for.
    machine.set_cursor_position(g_screen.displayed_page, bios_position());
    machine.set_cursor_shape(hardware_cursor_shown() ? g_screen.shown_shape
                                                     : hidden(g_screen.shown_shape));
}

void write_text(TextView text) {
    detail::write_fitted(text);
}

void new_line() {
    detail::OutputBracket bracket;
    detail::put_byte(13);
}

void write_number(double value) {
    // format_number() insists on a finite value. report_error() itself writes numbers through
    // here, but only converted integers, so it cannot come back to this error.
    if (!detail::is_finite(value)) {
        report_error(ErrorNumber::overflow);
    }
    const detail::FormattedNumber number = detail::format_number(value);
    // The sign position and trailing blank count towards the fit, so a number is moved to the next
    // row whole rather than split.
    detail::write_fitted(number.view());
}

} // namespace console
