// The screen: the video BIOS's state (mode, page, cursor, border) and the
// two display segments, drawn to the terminal by the renderer, only what
// changed, each time the program is about to wait and at the end, in the
// terminal modes the lock sets. Terminal output another thread asks for
// (the speaker's bell, an answer about the modes) goes out with the next
// frame. The program's thread alone draws; only the queue of terminal
// bytes is shared.
#pragma once

#include "input_decoder.hpp"
#include "pc/host/host_pc.hpp"
#include "pc/host/terminal.hpp"
#include "pc/kit/text_adapter.hpp"
#include "pc/pc.hpp"
#include "renderer.hpp"
#include "terminal_modes.hpp"

#include <atomic>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace pc::host {

class Foreground;

class Screen {
public:
    Screen(Terminal& terminal, Foreground& foreground);
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // -- The video BIOS and display memory
    VideoState video_state() const;
    CursorState read_cursor(std::uint8_t page) const { return m_cursor.read(page); }
    void set_cursor_shape(CursorShape shape);
    void set_cursor_position(std::uint8_t page, CursorPosition position);
    void set_border(std::uint8_t colour);
    EgaInformation ega_information() const;
    DisplayCombination display_combination() const;
    void set_palette_registers(const PaletteRegisters& registers);
    void set_video_mode(std::uint8_t mode);
    std::span<std::uint8_t> display_memory(DisplaySegment segment);
    void display_memory_written() { note_change(); }
    bool in_horizontal_retrace() { return m_retrace.read(); }

    // Kept over the displayed page from `standing_lines_row` down, in every
    // frame and in the last screen at the end.
    void set_standing_lines(const std::vector<std::string>& lines);

    // The text of the cursor's row, blanks at its end left off.
    std::string cursor_row_text() const;

    // -- The terminal
    // Before the program's first frame: the modes asked about, then set;
    // then, with `ask_attributes`, DA, whose answer tells that the terminal
    // has been through it all.
    void start(NormalScreen normal_screen, bool ask_attributes = false);
    // The terminal's answer about one of its modes; what must be written
    // for it, if anything.
    std::string note_mode_report(InputDecoder::ModeReport report) { return m_modes.note(report); }
    // The modes as the way out puts them back, from what the terminal said.
    std::string hand_back_modes() const { return m_modes.hand_back(); }
    // Draws what changed and writes out the bytes queued.
    void present();
    // In the background nothing is drawn, nor rung: the queue is dropped.
    void drop_queued_bytes() { take_queued_bytes(); }
    // At the end: the last frame on the terminal's own screen, with little
    // patience for a terminal that takes no output.
    void finish();
    // From any thread.
    void queue_terminal_bytes(const std::string& bytes);

private:
    void note_change();
    // The displayed page as the program wrote it.
    ScreenImage displayed_image() const;
    // What the terminal is to show: the displayed page with the standing
    // lines over it.
    ScreenImage image();
    std::string take_queued_bytes();
    void write_out(std::string bytes);

    Terminal& m_terminal;
    Foreground& m_foreground;
    Renderer m_renderer;
    TerminalModes m_modes;
    TerminalSize m_size;
    std::uint8_t m_mode = 3;
    std::uint8_t m_page = 0;
    kit::CursorRecord m_cursor{CursorShape{6, 7}};
    std::uint8_t m_border = 0;
    std::vector<std::uint8_t> m_colour_memory;
    std::vector<std::uint8_t> m_monochrome_memory;
    kit::AlternatingRetrace m_retrace;
    // The standing lines' characters, a row of `text_columns` each, blank
    // where a line is shorter; empty when there are none.
    std::vector<std::uint8_t> m_standing;
    std::vector<std::uint8_t> m_composed;
    // Display memory, the mode, the border or the cursor may differ from
    // the last frame: an idle wake draws nothing and looks at nothing.
    std::atomic<bool> m_changed = true;
    // A frame was cut short: what the terminal shows is not known.
    bool m_output_broken_off = false;
    // The clock tick of the last repaint of the whole terminal.
    std::uint32_t m_last_repaint_tick = no_tick;
    static constexpr std::uint32_t no_tick = 0xFFFFFFFF;

    // The flag spares an idle wake the lock.
    std::mutex m_queue_lock;
    std::string m_queued_bytes;
    std::atomic<bool> m_bytes_queued = false;
};

} // namespace pc::host
