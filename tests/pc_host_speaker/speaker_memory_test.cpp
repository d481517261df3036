// The speaker's memory while changes keep coming: bounded whatever becomes
// of its devices. Its own program, since it counts every allocation.
#include "pc/host/speaker/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

std::atomic<long long> g_live_bytes{0};

// Each block carries its size in front of it, so that the delete without a
// size knows what it frees.
constexpr std::size_t header_bytes = alignof(std::max_align_t);

void* counted_allocation(std::size_t bytes) {
    void* block = std::malloc(bytes + header_bytes);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *static_cast<std::size_t*>(block) = bytes;
    g_live_bytes += static_cast<long long>(bytes);
    return static_cast<char*>(block) + header_bytes;
}

void counted_release(void* pointer) noexcept {
    if (pointer == nullptr) {
        return;
    }
    void* block = static_cast<char*>(pointer) - header_bytes;
    g_live_bytes -= static_cast<long long>(*static_cast<std::size_t*>(block));
    std::free(block);
}

} // namespace

void* operator new(std::size_t bytes) {
    return counted_allocation(bytes);
}
void* operator new[](std::size_t bytes) {
    return counted_allocation(bytes);
}
void operator delete(void* pointer) noexcept {
    counted_release(pointer);
}
void operator delete[](void* pointer) noexcept {
    counted_release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    counted_release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    counted_release(pointer);
}

namespace {

using namespace std::chrono_literals;
using pc::host::ThreadedSpeaker;

// Once every device has failed, the changes are taken and thrown away: a
// lock that sounds its alarm for hours must not grow for it.
TEST(ThreadedSpeakerMemory, StaysBoundedWhenEveryDeviceHasFailed) {
    ThreadedSpeaker speaker(
        {{"alsa", []() -> std::unique_ptr<pc::host::SoundDevice> { return nullptr; }}});
    ASSERT_TRUE(speaker.wait_until_settled(5000ms));
    ASSERT_STREQ(speaker.name(), "none");
    std::this_thread::sleep_for(20ms);
    const long long before = g_live_bytes.load();
    constexpr std::uint32_t batches = 400;
    constexpr std::uint32_t batch = ThreadedSpeaker::queue_capacity / 2;
    for (std::uint32_t i = 0; i < batches; ++i) {
        for (std::uint32_t j = 0; j < batch; ++j) {
            speaker.change({pc::host::MonotonicClock::now(), j % 2 == 0, 11931});
        }
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(20ms);
    const long long grown = g_live_bytes.load() - before;
    const std::uint64_t taken = std::uint64_t{batches} * batch - speaker.changes_dropped();
    // Enough changes went through the thread for a growth to show.
    ASSERT_GT(taken, 10'000u);
    EXPECT_LT(grown, 64 * 1024) << taken << " changes taken";
}

} // namespace
