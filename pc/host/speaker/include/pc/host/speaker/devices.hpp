// The speaker's backends, each a sound device opened on the speaker thread:
//
//   name     sounds through                      pitch and length
//   alsa     ALSA's default PCM: a square wave   exact, placed at the sample
//   console  the Linux console's sound ioctl     the divisor itself, on time
//   bell     the terminal bell, once a tone      the console's bell escapes
//                                                where it has them; else none
//
// Each opener returns null when its device cannot be had here.
#pragma once

#include "pc/host/speaker/thread.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace pc::host {

// -- alsa

struct AlsaTiming {
    // How late a change may arrive and still be placed at its own sample.
    static constexpr std::chrono::milliseconds arrival_allowance = latest_change_arrival;
    // Sound kept in the device ahead of what it plays: the speaker's thread
    // wakes twice in a cushion, so a wake that comes late underruns nothing.
    static constexpr std::chrono::milliseconds cushion{100};
    static constexpr std::chrono::milliseconds wake_interval{50};
    // After this long without a sound the stream is stopped, so that a
    // silent lock screen holds no audio device busy.
    static constexpr std::chrono::seconds rest_after{2};
    // The longest the end waits for the device to play out what it holds.
    static constexpr std::chrono::milliseconds play_out_limit{500};
};

inline constexpr std::uint32_t alsa_rate_hz = 48000;
// A quarter of full scale: a square wave is loud.
inline constexpr std::int16_t alsa_amplitude = 8192;

// Also silences libasound's messages for the whole process: they would
// otherwise be written to standard error, over the lock screen.
std::unique_ptr<SoundDevice> open_alsa_device(const char* pcm_name = "default");

// -- console

// KIOCSOUND: the console's PC speaker at a timer divisor, 0 for silence.
// True when the console took it.
using ConsoleSoundCall = std::function<bool(std::uint32_t divisor)>;

// The console speaker of the terminal, when this process may sound it.
std::unique_ptr<SoundDevice> open_console_beeper(int terminal_fd);
// The same through `sound`, which is asked for silence first: nothing
// when it refuses.
std::unique_ptr<SoundDevice> open_console_beeper(ConsoleSoundCall sound);
std::unique_ptr<SoundDevice> make_console_beeper(ConsoleSoundCall sound);

// -- bell

enum class BellKind : std::uint8_t {
    plain,         // BEL only
    linux_console, // pitch and length set for each bell
};

// Tones above this are not heard, and ring no bell.
inline constexpr double highest_audible_hz = 20000;
// A bell's length when no tone has ended yet to go by: the standard beep.
inline constexpr std::chrono::milliseconds first_bell_length{247};
// The Linux console ignores a bell length from 2 s up.
inline constexpr std::chrono::milliseconds longest_bell_length{1999};

// The terminal's bell, when it is a terminal that has one: a terminal
// device whose TERM is set and not "dumb". `term` is TERM's value.
std::unique_ptr<SoundDevice> open_terminal_bell(int terminal_fd, TerminalSound* terminal,
                                                std::string_view term);
std::unique_ptr<SoundDevice> make_terminal_bell(TerminalSound& terminal, BellKind kind);

} // namespace pc::host
