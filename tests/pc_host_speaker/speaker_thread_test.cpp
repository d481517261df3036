// The speaker thread and its queue: the caller's changes always get
// through, newest first, and a device that fails in any way, throwing
// included, only moves the speaker on to the next one.
#include "pc/host/speaker/thread.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using pc::host::ChangeQueue;
using pc::host::DeviceChoice;
using pc::host::SpeakerChange;
using pc::host::ThreadedSpeaker;

// Exercises a ChangeQueue by itself, then a ThreadedSpeaker built from lists of named device
// factories. The queue test overfills a small queue and then waits on it with a deadline, with a
// second thread pushing, and after a stop request. The speaker tests poll name() to see which
// factory won, and the recording device appends divisors to a vector that the test owns.
SpeakerChange change_at(std::chrono::milliseconds at, std::uint32_t divisor) {
    return {pc::host::MonotonicTime{at}, true, divisor};
}

TEST(ChangeQueue, GivesWayOldestFirstWhenFull) {
    ChangeQueue queue(4);
    // Seven pushes into room for four: 1, 2 and 3 are given up, 4 to 7 remain in order, and the
    // dropped count is 3.
    for (std::uint32_t divisor = 1; divisor <= 7; ++divisor) {
        queue.push(change_at(std::chrono::milliseconds(divisor), divisor));
    }
    std::vector<SpeakerChange> taken;
    EXPECT_FALSE(queue.wait(std::nullopt, taken));
    std::vector<std::uint32_t> divisors;
    for (const auto& change : taken) {
        divisors.push_back(change.divisor);
    }
    EXPECT_EQ(divisors, (std::vector<std::uint32_t>{4, 5, 6, 7}));
    EXPECT_EQ(queue.dropped(), 3u);

    // Empty, it waits until its deadline, or with none until a change
    // comes; stopped, it says so at once.
    taken.clear();
    const auto before_deadline = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.wait(before_deadline + 5ms, taken));
    EXPECT_GE(std::chrono::steady_clock::now() - before_deadline, 5ms);
    EXPECT_TRUE(taken.empty());
    const auto before_change = std::chrono::steady_clock::now();
    // The start time is read before this thread exists, so a wait that really blocks for the
    // change cannot measure less than the 50 ms slept here.
    std::thread later([&queue] {
        std::this_thread::sleep_for(50ms);
        queue.push(change_at(8ms, 8));
    });
    EXPECT_FALSE(queue.wait(std::nullopt, taken));
    EXPECT_GE(std::chrono::steady_clock::now() - before_change, 50ms);
    later.join();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].divisor, 8u);
    queue.request_stop();
    EXPECT_TRUE(queue.wait(std::nullopt, taken));
}

// Keeps only a reference, so the vector has to outlive the speaker that owns the device.
class RecordingDevice final : public pc::host::SoundDevice {
public:
    explicit RecordingDevice(std::vector<std::uint32_t>& divisors) : m_divisors(divisors) {}
    bool play(ChangeQueue& changes) override {
        return pc::host::play_on_time(changes, [this](const SpeakerChange& change) {
            m_divisors.push_back(change.divisor);
            return true;
        });
    }

private:
    std::vector<std::uint32_t>& m_divisors;
};

class ThrowingDevice final : public pc::host::SoundDevice {
public:
    bool play(ChangeQueue&) override { throw std::runtime_error("the device went away"); }
};

TEST(ThreadedSpeaker, MovesPastDevicesThatFailOrThrow) {
    std::vector<std::uint32_t> divisors;
    {
        // Each entry fails at a different stage: no device, a throw while opening, a device that
        // opens but throws once played. Only the last one works.
        ThreadedSpeaker speaker({
            {"alsa", []() -> std::unique_ptr<pc::host::SoundDevice> { return nullptr; }},
            {"console", []() -> std::unique_ptr<pc::host::SoundDevice> { throw std::bad_alloc(); }},
            {"bell", [] { return std::make_unique<ThrowingDevice>(); }},
            {"recording", [&divisors] { return std::make_unique<RecordingDevice>(divisors); }},
        });
        ASSERT_TRUE(speaker.wait_until_settled(5000ms));
        // The bell device opens and fails only in play, so the speaker may count as settled before
        // it has moved on. Hence up to 100 polls of 10 ms.
        for (int i = 0; i < 100 && std::string(speaker.name()) != "recording"; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_STREQ(speaker.name(), "recording");
        speaker.change(change_at(0ms, 11931));
        speaker.change(change_at(1ms, 5965));
    }
    // The vector has no lock, so it is read only after the inner scope has destroyed the speaker.
    EXPECT_EQ(divisors, (std::vector<std::uint32_t>{11931, 5965}));
}

TEST(ThreadedSpeaker, IsSilentWhenNoDeviceOpens) {
    ThreadedSpeaker speaker(
        {{"alsa", []() -> std::unique_ptr<pc::host::SoundDevice> { return nullptr; }}});
    ASSERT_TRUE(speaker.wait_until_settled(5000ms));
    EXPECT_STREQ(speaker.name(), "none");
    speaker.change(change_at(0ms, 11931));
}

} // namespace
