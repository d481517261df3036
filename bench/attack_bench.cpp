// kestra under attack, measured as a passer-by and another process meet it:
//
//   a paste of 100 KB of random bytes while the alarm holds, then the
//   owner's password, typed once the type-ahead has room for it:
//     time from the end of the paste to the unlock
//     peak resident memory, and what the paste added to it
//   the password on the command line, polled in /proc/PID/cmdline from
//   another process over 300 starts, while two threads of this process
//   keep two processors busy, as a build beside it would; a start in
//   which the poller lost its processor while the password showed is not
//   timed, and another made in its place:
//     the starts in which it was seen, and how long it showed
//     the same for a program that only hides its arguments at pre-init,
//     for reference: the kernel's and the dynamic loader's share
//
// Prints each figure beside its goal; exits 1 when a goal is missed.
#include "bench/figures.hpp"
#include "tests/support/detached_spawn.hpp"
#include "tests/support/program_texts.hpp"
#include "tests/support/pty_session.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kestra::testing;
using bench::format;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr const char* kestra_binary = KESTRA_BINARY;
constexpr const char* hide_floor_binary = HIDE_FLOOR;
constexpr std::string_view count_label = "Keys pressed while you were gone : ";

const std::string password = "hunter";
constexpr std::size_t type_ahead_keys = 15;
// One pass of the watch loop while the alarm holds: three tones of 10 ticks.
constexpr double alarm_pass_seconds = 30 / 18.20648193359375;

bench::Figures g_figures;

void figure(const std::string& name, const std::string& value, const std::string& goal, bool met) {
    g_figures.add({name, value, goal, met});
}

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// The key count the lock screen shows, or -1 before any key.
long shown_key_count(const PtySession& session) {
    const auto& screen = session.screen();
    for (int row = 0; row < screen.rows(); ++row) {
        const std::string text = screen.row_text(row);
        if (const auto at = text.find(count_label); at != std::string::npos) {
            return std::atol(text.c_str() + at + count_label.size());
        }
    }
    return -1;
}

void flood_then_password() {
    PtySession session(SessionOptions{{kestra_binary, password}, 25, 80, {"KESTRA_SPEAKER=none"}});
    if (!session.wait_for_text(notice, 15s)) {
        figure("flood then password: lock screen", "not reached", "shown", false);
        return;
    }
    session.settle(200ms);
    const long resident_before_kb = status_kb(session.pid(), "VmHWM:");

    std::mt19937 random(20261224);
    std::string paste(100 * 1024, '\0');
    for (char& byte : paste) {
        byte = static_cast<char>(random() & 0xFF);
    }
    session.type(paste);
    const auto flood_ended_at = Clock::now();

    // The owner types the password once the lock has taken as many keys as
    // it has, so that none of it is lost; again if it did not unlock once
    // those were taken (the key buffer may have been emptied inside it).
    bool unlocked_seen = false;
    long typed_at_count = -1;
    long room_from_count = -1;
    for (int attempt = 0; attempt < 3 && !unlocked_seen; ++attempt) {
        session.wait_until([&] { return shown_key_count(session) >= 0; }, 5s);
        if (room_from_count < 0) {
            room_from_count = shown_key_count(session);
        }
        const auto room = static_cast<long>(password.size());
        if (!session.wait_until([&] { return shown_key_count(session) >= room_from_count + room; },
                                60s)) {
            break;
        }
        typed_at_count = shown_key_count(session);
        session.type(password);
        const auto all_taken = static_cast<long>(type_ahead_keys + password.size());
        unlocked_seen = session.wait_until(
                            [&] {
                                return session.screen().shows(unlocked) ||
                                       shown_key_count(session) >= typed_at_count + all_taken;
                            },
                            90s) &&
                        session.screen().shows(unlocked);
        room_from_count = shown_key_count(session);
    }
    const double unlock_seconds = seconds(Clock::now() - flood_ended_at);
    const long peak_kb = status_kb(session.pid(), "VmHWM:");

    const double bound =
        static_cast<double>(type_ahead_keys + password.size()) * alarm_pass_seconds * 1.05;
    figure("flood then password: time to unlock after the flood ends",
           unlocked_seen ? format("%.1f s", unlock_seconds) : "never",
           format("<= %.1f s: the 15 keys of the type-ahead and the password's 6, one a "
                  "1.65 s pass",
                  bound),
           unlocked_seen && unlock_seconds <= bound);
    figure("flood then password: peak resident memory",
           format("%.2f MB", static_cast<double>(peak_kb) / 1024), "<= 8 MB",
           peak_kb > 0 && peak_kb <= 8 * 1024);
    figure("flood then password: memory the 100 KB paste added",
           format("%.0f KB", static_cast<double>(peak_kb - resident_before_kb)), "<= 512 KB",
           resident_before_kb > 0 && peak_kb - resident_before_kb <= 512);
}

std::string read_command_line(const std::string& path) {
    char buffer[4096];
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// Times this thread was taken off its processor for another.
long involuntary_switches() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

// How long the password showed in one start, in microseconds; 0 when no
// poll caught it; unmeasured when the poller itself was taken off its
// processor while the password showed, since the time it then reads is its
// own wait, not the window.
constexpr double unmeasured = -2;

double command_line_exposure_us(const char* binary, const std::string& secret) {
    int spawned = 0;
    const pid_t pid = kestra::testing::spawn_detached(binary, secret, spawned);
    if (spawned != 0) {
        return -1;
    }
    const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
    std::optional<Clock::time_point> first_seen;
    std::optional<Clock::time_point> hidden_at;
    long switches_when_seen = 0;
    long switches_when_hidden = 0;
    const auto give_up_at = Clock::now() + 2s;
    while (!hidden_at && Clock::now() < give_up_at) {
        const std::string line = read_command_line(path);
        const auto now = Clock::now();
        if (!line.starts_with(binary)) {
            if (line.empty() && first_seen) {
                hidden_at = now; // gone already
                switches_when_hidden = involuntary_switches();
            }
            continue; // not yet the new program
        }
        if (line.find(secret) != std::string::npos) {
            if (!first_seen) {
                first_seen = now;
                switches_when_seen = involuntary_switches();
            }
        } else {
            hidden_at = now;
            switches_when_hidden = involuntary_switches();
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!first_seen || !hidden_at) {
        return 0;
    }
    if (switches_when_hidden != switches_when_seen) {
        return unmeasured;
    }
    return std::chrono::duration<double, std::micro>(*hidden_at - *first_seen).count();
}

// Processors kept busy beside a measurement, for as long as it lives.
class BusyProcessors {
public:
    explicit BusyProcessors(int count) {
        for (int i = 0; i < count; ++i) {
            m_threads.emplace_back([this] {
                volatile std::uint64_t sum = 0;
                while (!m_stop.load(std::memory_order_relaxed)) {
                    for (int step = 0; step < 10'000; ++step) {
                        sum = sum + static_cast<std::uint64_t>(step);
                    }
                }
            });
        }
    }
    BusyProcessors(const BusyProcessors&) = delete;
    BusyProcessors& operator=(const BusyProcessors&) = delete;
    ~BusyProcessors() {
        m_stop = true;
        for (auto& thread : m_threads) {
            thread.join();
        }
    }

private:
    std::atomic<bool> m_stop = false;
    std::vector<std::thread> m_threads;
};

struct Exposure {
    int starts = 0;
    int caught = 0;
    int failed = 0;
    int unmeasured = 0;
    double mean_us = 0;
    double longest_us = 0;
};

// Starts until 300 were timed or showed nothing, at most 1000: on a
// loaded machine more polls lose their processor.
constexpr int judged_starts = 300;
constexpr int most_starts = 1000;

Exposure command_line_exposure(const char* binary) {
    Exposure exposure;
    double total_us = 0;
    for (; exposure.starts - exposure.unmeasured < judged_starts && exposure.starts < most_starts;
         ++exposure.starts) {
        const double shown =
            command_line_exposure_us(binary, "hunter2-" + std::to_string(exposure.starts));
        if (shown == unmeasured) {
            ++exposure.unmeasured;
        } else if (shown < 0) {
            ++exposure.failed;
        } else if (shown > 0) {
            ++exposure.caught;
            total_us += shown;
            exposure.longest_us = std::max(exposure.longest_us, shown);
        }
    }
    exposure.mean_us = exposure.caught == 0 ? 0 : total_us / exposure.caught;
    return exposure;
}

void command_line_window() {
    Exposure kestra;
    Exposure floor;
    {
        const BusyProcessors load(2);
        kestra = command_line_exposure(kestra_binary);
        floor = command_line_exposure(hide_floor_binary);
    }
    // How many starts showed it is reported, not judged: the window is
    // short, not gone. A start that failed judges nothing, nor does one
    // the poller could not time.
    figure("command line: starts in which the password was seen",
           std::to_string(kestra.caught + kestra.unmeasured) + " of " +
               std::to_string(kestra.starts) + ", " + std::to_string(kestra.failed) +
               " failed to start, " + std::to_string(kestra.unmeasured) +
               " not timed (the poller lost its processor while it showed), two processors "
               "busy beside",
           "every start made, 300 timed or unseen",
           kestra.failed == 0 && kestra.starts - kestra.unmeasured >= judged_starts);
    figure("command line: how long it showed, mean of the starts it was seen",
           format("%.3f ms", kestra.mean_us / 1000), "<= 0.5 ms", kestra.mean_us <= 500);
    figure("command line: how long it showed, longest", format("%.3f ms", kestra.longest_us / 1000),
           "<= 3 ms", kestra.longest_us <= 3000);
    figure("command line: a program that only hides it at pre-init, mean and longest",
           format("%.3f ms", floor.mean_us / 1000) + ", " +
               format("%.3f ms", floor.longest_us / 1000) + " (" +
               std::to_string(floor.caught + floor.unmeasured) + " of " +
               std::to_string(floor.starts) + " seen, " + std::to_string(floor.unmeasured) +
               " not timed)",
           "for reference: the kernel's and the dynamic loader's share", floor.failed == 0);
}

} // namespace

int main() {
    std::printf("kestra under attack (%s)\n\n", kestra_binary);
    std::fflush(stdout);
    command_line_window();
    flood_then_password();
    return g_figures.exit_code();
}
