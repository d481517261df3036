// The host's speaker: what timer channel 2 and the gate bits of port 61h
// would make the PC speaker do, turned into sound on this machine.
//
// The host machine reports every change of the speaker (sounding at a
// divisor, or silent), stamped with the monotonic time of the tone step at
// which it happens. A speaker must never block, stall or fail the caller:
// where sound cannot be made, it stays silent.
#pragma once

#include "pc/host/monotonic_clock.hpp"
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace pc::host {

// How late a change may reach a speaker and still sound at its own time.
// The host hands the timer's changes over when its program thread wakes,
// at the next tick boundary (55 ms) or through the timer's stand-in
// (75 ms after the change was due); a speaker plays this far behind the
// clock, so that pitch and length stay exact.
inline constexpr std::chrono::milliseconds latest_change_arrival{100};

struct SpeakerChange {
    MonotonicTime at;
    bool sounding = false;
    // Timer channel 2's divisor: the pitch is 1193182 / divisor Hz.
    std::uint32_t divisor = 0;
};

class Speaker {
public:
    virtual ~Speaker() = default;
    // Called from the program's thread or the timer thread, in time order.
    virtual void change(const SpeakerChange& change) = 0;
    // The backend in use, for messages and tests: "alsa", "console",
    // "bell" or "none". Devices open on the speaker's own thread: until one
    // has, this is the backend being tried.
    virtual const char* name() const = 0;
};

// Output a speaker needs on the terminal (a bell, the Linux console's pitch
// and length sequences). Thread-safe; written out with the next frame, so
// it never interleaves with the screen's own output.
class TerminalSound {
public:
    virtual ~TerminalSound() = default;
    virtual void queue_terminal_bytes(std::string bytes) = 0;
};

// The terminal and `terminal` must outlive the speaker.
struct SpeakerContext {
    // The controlling terminal, open for reading and writing.
    int terminal_fd = -1;
    // The value of KESTRA_SPEAKER, or empty when unset.
    std::string choice;
    TerminalSound* terminal = nullptr;
};

// The first speaker that works, or the one KESTRA_SPEAKER names: alsa,
// console, bell or none (another value counts as unset). Never fails: the
// last resort is silence. Returns at once; the device is opened on the
// speaker's own thread, and closing the speaker waits a bounded time for
// the device to play out and close.
std::unique_ptr<Speaker> open_speaker(const SpeakerContext& context);

// The backend open_speaker would sound through, found by opening each
// device in turn, at once and on the caller's thread, and closing it
// again: for telling the user, not for a run. "none" when none opens.
const char* find_speaker(const SpeakerContext& context);

} // namespace pc::host
