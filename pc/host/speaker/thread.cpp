// The speaker thread: opens the first device that can be had and plays the
// queued changes on it.
#include "pc/host/speaker/thread.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <pthread.h>

namespace pc::host {

ChangeQueue::ChangeQueue(std::size_t capacity) : m_ring(std::max<std::size_t>(capacity, 1)) {}

void ChangeQueue::push(const SpeakerChange& change) {
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        wake = m_woken_by_arrivals;
        if (m_count == m_ring.size()) {
            m_head = (m_head + 1) % m_ring.size();
            --m_count;
            ++m_dropped;
        }
        m_ring[(m_head + m_count) % m_ring.size()] = change;
        ++m_count;
    }
    // A waiter that takes its changes at its own pace is not woken for
    // them: a wake is a context switch.
    if (wake) {
        m_arrived.notify_one();
    }
}

void ChangeQueue::request_stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_arrived.notify_all();
}

bool ChangeQueue::wait(std::optional<MonotonicTime> deadline, std::vector<SpeakerChange>& out,
                       Arrivals arrivals) {
    std::unique_lock lock(m_mutex);
    m_woken_by_arrivals = arrivals == Arrivals::wake || !deadline;
    const auto ready = [this] { return m_stop || (m_woken_by_arrivals && m_count > 0); };
    if (deadline) {
        m_arrived.wait_until(lock, *deadline, ready);
    } else {
        m_arrived.wait(lock, ready);
    }
    m_woken_by_arrivals = true;
    for (; m_count > 0; --m_count) {
        out.push_back(m_ring[m_head]);
        m_head = (m_head + 1) % m_ring.size();
    }
    return m_stop;
}

bool ChangeQueue::stop_requested() const {
    std::lock_guard lock(m_mutex);
    return m_stop;
}

std::uint64_t ChangeQueue::dropped() const {
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

bool play_on_time(ChangeQueue& changes, const std::function<bool(const SpeakerChange&)>& apply,
                  std::chrono::nanoseconds lag) {
    std::vector<SpeakerChange> pending;
    std::size_t next = 0;
    for (;;) {
        std::optional<MonotonicTime> deadline;
        if (next < pending.size()) {
            deadline = pending[next].at + lag;
        }
        const bool stop = changes.wait(deadline, pending);
        const auto now = MonotonicClock::now();
        // At the stop every change still to come is applied at once, so the
        // device is left as the last change put it.
        while (next < pending.size() && (stop || pending[next].at + lag <= now)) {
            if (!apply(pending[next++])) {
                return false;
            }
        }
        if (stop) {
            return true;
        }
        if (next == pending.size()) {
            pending.clear();
            next = 0;
        }
    }
}

struct ThreadedSpeaker::Shared {
    ChangeQueue queue{queue_capacity};
    std::atomic<const char*> name{"none"};

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool settled = false;
    bool finished = false;

    void mark_settled() {
        {
            std::lock_guard lock(mutex);
            settled = true;
        }
        changed.notify_all();
    }
};

ThreadedSpeaker::ThreadedSpeaker(std::vector<DeviceChoice> choices)
    : m_shared(std::make_shared<Shared>()) {
    if (!choices.empty()) {
        m_shared->name = choices.front().name;
    }
    // The thread starts with every signal blocked, so that signals meant for
    // the program are never delivered to it, and a device that writes to a
    // closed pipe gets an error rather than ending the program.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        m_thread = std::thread(&ThreadedSpeaker::run, m_shared, std::move(choices));
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ThreadedSpeaker::~ThreadedSpeaker() {
    m_shared->queue.request_stop();
    bool finished = false;
    {
        std::unique_lock lock(m_shared->mutex);
        finished =
            m_shared->changed.wait_for(lock, closing_limit, [this] { return m_shared->finished; });
    }
    if (finished) {
        m_thread.join();
    } else {
        // The device is stuck in a call that does not return. The thread
        // keeps what it shares alive and ends with the process.
        m_thread.detach();
    }
}

void ThreadedSpeaker::change(const SpeakerChange& change) {
    m_shared->queue.push(change);
}

const char* ThreadedSpeaker::name() const {
    return m_shared->name.load();
}

bool ThreadedSpeaker::wait_until_settled(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_shared->mutex);
    return m_shared->changed.wait_for(lock, timeout, [this] { return m_shared->settled; });
}

std::uint64_t ThreadedSpeaker::changes_dropped() const {
    return m_shared->queue.dropped();
}

void ThreadedSpeaker::run(std::shared_ptr<Shared> shared, std::vector<DeviceChoice> choices) {
    bool stopped = false;
    for (auto& choice : choices) {
        if (shared->queue.stop_requested()) {
            break;
        }
        shared->name = choice.name;
        // A device that throws has failed like any other: the program must
        // never end for its sake.
        try {
            auto device = choice.open();
            if (!device) {
                continue;
            }
            shared->mark_settled();
            stopped = device->play(shared->queue);
        } catch (...) {
            stopped = false;
        }
        if (stopped) {
            break;
        }
    }
    if (!stopped) {
        shared->name = "none";
        shared->mark_settled();
        std::vector<SpeakerChange> discarded;
        while (!shared->queue.wait(std::nullopt, discarded)) {
            discarded.clear();
        }
    }
    {
        std::lock_guard lock(shared->mutex);
        shared->finished = true;
    }
    shared->changed.notify_all();
}

} // namespace pc::host
