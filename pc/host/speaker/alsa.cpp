// The speaker through ALSA: the square wave, streamed to the default PCM.
//
// The stream is paced on the monotonic clock, not on the device: sample n
// of a stream stands for the moment `origin + n / rate`, and each change is
// placed at the sample of its own time stamp. The renderer keeps
// `arrival_allowance` behind the clock, so a change that comes a little
// late still lands on its sample; the device holds `cushion` more. Pitch and
// length are therefore exact whatever the scheduling, and the same on a
// device that takes samples as fast as they come (a file, the null PCM) as
// on one that plays them.
//
// The PCM is opened non-blocking: a device that stops taking samples loses
// them rather than holding up the thread, so the queue keeps draining.
//
//   state    the stream                       leaves for
//   resting  stopped, nothing written         running, when a change comes
//   running  rendered up to now - allowance   resting, after rest_after quiet
#include "pc/host/speaker/devices.hpp"
#include "pc/host/speaker/wave.hpp"

#include "alsa_library.hpp"

#include <algorithm>
#include <alloca.h>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace pc::host {

namespace {

void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}

void silence_alsa_messages(const AlsaLibrary& alsa) {
    static std::once_flag once;
    std::call_once(once, [&alsa] { alsa.snd_lib_error_set_handler(&ignore_alsa_message); });
}

struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { AlsaLibrary::get()->snd_pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

constexpr std::chrono::microseconds buffer_time{400'000};
constexpr std::chrono::microseconds period_time{10'000};
constexpr snd_pcm_uframes_t render_chunk_frames = 1024;

std::int64_t frames_in(std::chrono::nanoseconds span, std::uint32_t rate_hz) {
    return span.count() * rate_hz / 1'000'000'000;
}

struct StreamShape {
    std::uint32_t rate_hz = alsa_rate_hz;
    std::uint32_t channels = 1;
    snd_pcm_uframes_t buffer_frames = 0;
    snd_pcm_uframes_t cushion_frames = 0;
};

bool configure(const AlsaLibrary& alsa, snd_pcm_t* pcm, StreamShape& shape) {
    auto* hw = static_cast<snd_pcm_hw_params_t*>(alloca(alsa.snd_pcm_hw_params_sizeof()));
    std::memset(hw, 0, alsa.snd_pcm_hw_params_sizeof());
    unsigned rate = alsa_rate_hz;
    unsigned channels = 1;
    unsigned buffer_us = static_cast<unsigned>(buffer_time.count());
    unsigned period_us = static_cast<unsigned>(period_time.count());
    if (alsa.snd_pcm_hw_params_any(pcm, hw) < 0 ||
        alsa.snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        alsa.snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16) < 0 ||
        alsa.snd_pcm_hw_params_set_channels_near(pcm, hw, &channels) < 0 ||
        alsa.snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr) < 0 ||
        alsa.snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_us, nullptr) < 0 ||
        alsa.snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_us, nullptr) < 0 ||
        alsa.snd_pcm_hw_params(pcm, hw) < 0) {
        return false;
    }
    snd_pcm_uframes_t buffer_frames = 0;
    snd_pcm_uframes_t period_frames = 0;
    if (alsa.snd_pcm_hw_params_get_buffer_size(hw, &buffer_frames) < 0 ||
        alsa.snd_pcm_hw_params_get_period_size(hw, &period_frames, nullptr) < 0 || rate == 0 ||
        channels == 0 || buffer_frames < 2) {
        return false;
    }
    shape.rate_hz = rate;
    shape.channels = channels;
    shape.buffer_frames = buffer_frames;
    shape.cushion_frames =
        std::min<snd_pcm_uframes_t>(static_cast<snd_pcm_uframes_t>(frames_in(
                                        std::chrono::nanoseconds(AlsaTiming::cushion), rate)),
                                    buffer_frames / 2);

    auto* sw = static_cast<snd_pcm_sw_params_t*>(alloca(alsa.snd_pcm_sw_params_sizeof()));
    std::memset(sw, 0, alsa.snd_pcm_sw_params_sizeof());
    return alsa.snd_pcm_sw_params_current(pcm, sw) >= 0 &&
           alsa.snd_pcm_sw_params_set_start_threshold(
               pcm, sw, std::max<snd_pcm_uframes_t>(shape.cushion_frames, 1)) >= 0 &&
           alsa.snd_pcm_sw_params_set_avail_min(pcm, sw, period_frames) >= 0 &&
           alsa.snd_pcm_sw_params(pcm, sw) >= 0 && alsa.snd_pcm_prepare(pcm) >= 0;
}

class AlsaDevice final : public SoundDevice {
public:
    AlsaDevice(const AlsaLibrary& alsa, PcmHandle pcm, StreamShape shape)
        : m_alsa(alsa), m_pcm(std::move(pcm)), m_shape(shape),
          m_wave(shape.rate_hz, alsa_amplitude), m_mono(render_chunk_frames),
          m_frames(render_chunk_frames * shape.channels) {}

    bool play(ChangeQueue& changes) override;

private:
    bool start(MonotonicTime now);
    bool render_until(MonotonicTime horizon);
    void apply(const SpeakerChange& change);
    bool write(std::span<const std::int16_t> mono);
    bool write_silence(snd_pcm_uframes_t frames);
    bool write_interleaved(const std::int16_t* frames, snd_pcm_uframes_t count);
    bool recover(long error);
    bool rest_due() const;
    void play_out();

    const AlsaLibrary& m_alsa;
    PcmHandle m_pcm;
    StreamShape m_shape;
    SquareWave m_wave;
    std::vector<std::int16_t> m_mono;
    std::vector<std::int16_t> m_frames;

    bool m_running = false;
    MonotonicTime m_origin{};
    std::int64_t m_rendered = 0;
    std::int64_t m_quiet_from = 0;
    std::vector<SpeakerChange> m_pending;
    std::size_t m_next = 0;
};

bool AlsaDevice::play(ChangeQueue& changes) {
    std::optional<MonotonicTime> deadline;
    for (;;) {
        // A running stream takes its changes at its own pace: each lands on
        // its sample however late within the allowance, so an arrival need
        // not wake the thread.
        const bool stop = changes.wait(deadline, m_pending,
                                       m_running ? ChangeQueue::Arrivals::wait_for_deadline
                                                 : ChangeQueue::Arrivals::wake);
        const auto now = MonotonicClock::now();
        if (!m_running) {
            if (stop) {
                return true;
            }
            // Changes that bring no sound need no stream.
            const bool sounds = std::any_of(m_pending.begin(), m_pending.end(),
                                            [](const SpeakerChange& c) { return c.sounding; });
            if (!sounds) {
                for (const auto& change : m_pending) {
                    m_wave.set(change.sounding, change.divisor);
                }
                m_pending.clear();
                deadline.reset();
                continue;
            }
            if (!start(now)) {
                return false;
            }
        }
        // At the stop every change has come, so the stream is rendered up to
        // the clock and played out.
        if (!render_until(stop ? now : now - AlsaTiming::arrival_allowance)) {
            return false;
        }
        if (stop) {
            play_out();
            return true;
        }
        if (rest_due()) {
            m_alsa.snd_pcm_drop(m_pcm.get());
            m_running = false;
            deadline.reset();
            continue;
        }
        deadline = now + AlsaTiming::wake_interval;
    }
}

bool AlsaDevice::start(MonotonicTime now) {
    const auto state = m_alsa.snd_pcm_state(m_pcm.get());
    if (state != SND_PCM_STATE_PREPARED && m_alsa.snd_pcm_prepare(m_pcm.get()) < 0) {
        return false;
    }
    m_running = true;
    m_origin = now - AlsaTiming::arrival_allowance;
    m_rendered = 0;
    m_quiet_from = 0;
    return write_silence(m_shape.cushion_frames);
}

bool AlsaDevice::render_until(MonotonicTime horizon) {
    const std::int64_t target = frames_between(m_origin, horizon, m_shape.rate_hz);
    while (m_rendered < target) {
        // A change that came too late for its own sample sounds at the next.
        while (m_next < m_pending.size() &&
               frames_between(m_origin, m_pending[m_next].at, m_shape.rate_hz) <= m_rendered) {
            apply(m_pending[m_next++]);
        }
        std::int64_t until = target;
        if (m_next < m_pending.size()) {
            until =
                std::min(until, frames_between(m_origin, m_pending[m_next].at, m_shape.rate_hz));
        }
        const auto count = static_cast<std::size_t>(
            std::min<std::int64_t>(until - m_rendered, render_chunk_frames));
        const std::span<std::int16_t> chunk(m_mono.data(), count);
        m_wave.render(chunk);
        m_rendered += static_cast<std::int64_t>(count);
        if (!write(chunk)) {
            return false;
        }
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(m_next));
    m_next = 0;
    return true;
}

void AlsaDevice::apply(const SpeakerChange& change) {
    const bool was_audible = m_wave.audible();
    m_wave.set(change.sounding, change.divisor);
    if (was_audible && !m_wave.audible()) {
        m_quiet_from = m_rendered;
    }
}

bool AlsaDevice::rest_due() const {
    return !m_wave.audible() && m_next == m_pending.size() &&
           m_rendered - m_quiet_from >=
               frames_in(std::chrono::nanoseconds(AlsaTiming::rest_after), m_shape.rate_hz);
}

bool AlsaDevice::write(std::span<const std::int16_t> mono) {
    const std::size_t channels = m_shape.channels;
    for (std::size_t frame = 0; frame < mono.size(); ++frame) {
        std::fill_n(m_frames.begin() + static_cast<std::ptrdiff_t>(frame * channels), channels,
                    mono[frame]);
    }
    return write_interleaved(m_frames.data(), mono.size());
}

bool AlsaDevice::write_silence(snd_pcm_uframes_t frames) {
    std::fill(m_frames.begin(), m_frames.end(), std::int16_t{0});
    while (frames > 0) {
        const auto count = std::min(frames, render_chunk_frames);
        if (!write_interleaved(m_frames.data(), count)) {
            return false;
        }
        frames -= count;
    }
    return true;
}

// Writes what the device has room for, up to three cushions ahead of what it
// plays; the oldest frames give way, so a device that has stalled, or whose
// clock runs slow, drops sound instead of falling ever further behind.
bool AlsaDevice::write_interleaved(const std::int16_t* frames, snd_pcm_uframes_t count) {
    snd_pcm_t* pcm = m_pcm.get();
    for (int attempt = 0; attempt < 2; ++attempt) {
        snd_pcm_sframes_t avail = m_alsa.snd_pcm_avail_update(pcm);
        if (avail < 0) {
            if (!recover(avail)) {
                return false;
            }
            continue;
        }
        const auto room_ahead = static_cast<snd_pcm_sframes_t>(
                                    std::min(m_shape.buffer_frames, 3 * m_shape.cushion_frames)) -
                                (static_cast<snd_pcm_sframes_t>(m_shape.buffer_frames) - avail);
        const auto room = std::clamp<snd_pcm_sframes_t>(std::min(avail, room_ahead), 0,
                                                        static_cast<snd_pcm_sframes_t>(count));
        const auto skipped = count - static_cast<snd_pcm_uframes_t>(room);
        if (room == 0) {
            return true;
        }
        const snd_pcm_sframes_t written = m_alsa.snd_pcm_writei(
            pcm, frames + skipped * m_shape.channels, static_cast<snd_pcm_uframes_t>(room));
        if (written >= 0 || written == -EAGAIN) {
            return true;
        }
        if (!recover(written)) {
            return false;
        }
    }
    return true;
}

// An underrun or a suspend: the stream starts again with a fresh cushion.
bool AlsaDevice::recover(long error) {
    if (error == -EAGAIN) {
        return true;
    }
    if (m_alsa.snd_pcm_recover(m_pcm.get(), static_cast<int>(error), 1) < 0) {
        return false;
    }
    std::fill(m_frames.begin(), m_frames.end(), std::int16_t{0});
    auto cushion = m_shape.cushion_frames;
    while (cushion > 0) {
        const auto count = std::min(cushion, render_chunk_frames);
        if (m_alsa.snd_pcm_writei(m_pcm.get(), m_frames.data(), count) < 0) {
            return true; // the next write tries again
        }
        cushion -= count;
    }
    return true;
}

void AlsaDevice::play_out() {
    const auto limit = MonotonicClock::now() + AlsaTiming::play_out_limit;
    snd_pcm_sframes_t delay = 0;
    while (MonotonicClock::now() < limit &&
           m_alsa.snd_pcm_state(m_pcm.get()) == SND_PCM_STATE_RUNNING &&
           m_alsa.snd_pcm_delay(m_pcm.get(), &delay) >= 0 && delay > 0) {
        std::this_thread::sleep_for(AlsaTiming::wake_interval);
    }
}

} // namespace

std::unique_ptr<SoundDevice> open_alsa_device(const char* pcm_name) {
    const AlsaLibrary* alsa = AlsaLibrary::get();
    if (alsa == nullptr) {
        return nullptr;
    }
    silence_alsa_messages(*alsa);
    snd_pcm_t* raw = nullptr;
    if (alsa->snd_pcm_open(&raw, pcm_name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        return nullptr;
    }
    PcmHandle pcm(raw);
    StreamShape shape;
    if (!configure(*alsa, pcm.get(), shape)) {
        return nullptr;
    }
    return std::make_unique<AlsaDevice>(*alsa, std::move(pcm), shape);
}

} // namespace pc::host
