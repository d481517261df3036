// The speaker's own thread, and the queue that feeds it.
//
// Callers hand speaker changes to a bounded queue and return at once; one
// thread of the speaker's own opens a sound device and plays the changes
// on it. Opening, playing and closing never happen on the caller's thread,
// so a slow or stalled device can hold up nothing but that thread. When a
// device cannot be opened, or fails while playing, the thread tries the
// next one in its list, and after the last it stays silent.
#pragma once

#include "pc/host/speaker/speaker.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace pc::host {

// A bounded first-in, first-out queue of speaker changes, and the request to
// stop. When the queue is full the oldest change gives way to the newest:
// the speaker's latest state always gets through, and the caller never
// waits for room.
class ChangeQueue {
public:
    explicit ChangeQueue(std::size_t capacity);

    void push(const SpeakerChange& change);
    void request_stop();

    enum class Arrivals : std::uint8_t {
        wake,              // a change that arrives ends the wait
        wait_for_deadline, // only the deadline or stop does
    };

    // Waits until a change waits (unless told otherwise), stop is requested
    // or `deadline` passes (no deadline: no time limit), then moves every
    // waiting change to the end of `out`. True when stop has been requested.
    bool wait(std::optional<MonotonicTime> deadline, std::vector<SpeakerChange>& out,
              Arrivals arrivals = Arrivals::wake);

    bool stop_requested() const;
    std::uint64_t dropped() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<SpeakerChange> m_ring;
    std::size_t m_head = 0;
    std::size_t m_count = 0;
    std::uint64_t m_dropped = 0;
    bool m_stop = false;
    bool m_woken_by_arrivals = true;
};

// A sound device, opened and used on the speaker thread only.
class SoundDevice {
public:
    virtual ~SoundDevice() = default;
    // Plays the queue's changes until stop is requested (true) or the
    // device fails (false).
    virtual bool play(ChangeQueue& changes) = 0;
};

// A backend the speaker may use: its name, and how to open its device on
// the speaker thread (null when it cannot be had).
struct DeviceChoice {
    const char* name = "none";
    std::function<std::unique_ptr<SoundDevice>()> open;
};

// Hands every change to `apply` at its time plus `lag`, waiting for times
// still to come. Returns true when stop is requested, false when `apply`
// fails.
bool play_on_time(ChangeQueue& changes, const std::function<bool(const SpeakerChange&)>& apply,
                  std::chrono::nanoseconds lag = std::chrono::nanoseconds{0});

class ThreadedSpeaker final : public Speaker {
public:
    explicit ThreadedSpeaker(std::vector<DeviceChoice> choices);
    ~ThreadedSpeaker() override;
    ThreadedSpeaker(const ThreadedSpeaker&) = delete;
    ThreadedSpeaker& operator=(const ThreadedSpeaker&) = delete;

    void change(const SpeakerChange& change) override;
    const char* name() const override;

    // Waits until a device is open or every choice has failed. False when
    // `timeout` passed first.
    bool wait_until_settled(std::chrono::milliseconds timeout) const;
    // Changes that gave way to newer ones because the queue was full.
    std::uint64_t changes_dropped() const;

    static constexpr std::size_t queue_capacity = 256;
    // How long the end waits for the device to play out and close; a device
    // that takes longer is left to its thread.
    static constexpr std::chrono::milliseconds closing_limit{1500};

private:
    struct Shared;
    static void run(std::shared_ptr<Shared> shared, std::vector<DeviceChoice> choices);

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

} // namespace pc::host
