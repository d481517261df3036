// kestra's speed and memory on a pseudo-terminal, against its goals:
//
//   CPU while locked and idle, over 30 s      at most 0.2 % of one core
//   terminal bytes written by one redraw      at most 300
//   key to screen through the terminal        median at most 2 ms
//   start to first frame                      at most 20 ms
//   peak resident memory                      at most 8 MB
//
// Prints a table; exits 1 when a goal is missed.
#include "tests/host/pty_session.hpp"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <string>
#include <vector>

using namespace kestra_test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kestra = KESTRA_BINARY;
constexpr std::string_view notice =
    "This computer is being protected by the KESTRA Ver 1.0 Screen Saver by Tolmaren";

SessionOptions run_kestra(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kestra);
    return SessionOptions{std::move(arguments), 25, 80, {}};
}

// CPU time of every thread of a process, from the scheduler's own count.
double cpu_seconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double seconds = 0;
    if (DIR* directory = opendir(tasks.c_str())) {
        while (dirent* entry = readdir(directory)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
            unsigned long long on_cpu_ns = 0;
            schedstat >> on_cpu_ns;
            seconds += static_cast<double>(on_cpu_ns) / 1e9;
        }
        closedir(directory);
    }
    return seconds;
}

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Row {
    std::string measure;
    std::string goal;
    std::string measured;
    bool met;
};

struct IdleResult {
    double cpu_percent = 0;
    std::size_t largest_redraw_bytes = 0;
    int redraws = 0;
    long peak_resident_kb = 0;
};

// Locked with nobody at the keys for 30 s; the output comes in bursts, one
// a redraw. Then unlocked, for the memory the whole run took at its peak.
IdleResult idle_while_locked() {
    IdleResult result;
    PtySession session(run_kestra({"secret"}));
    if (!session.wait_until([&] { return session.screen().shows(notice); }, 15s)) {
        return result;
    }
    session.settle(200ms);
    const double cpu_before = cpu_seconds(session.pid());
    const auto start = Clock::now();
    std::size_t burst = 0;
    std::size_t seen = session.transcript().size();
    auto quiet_since = Clock::now();
    while (Clock::now() - start < 30s) {
        session.settle(20ms);
        const std::size_t now_seen = session.transcript().size();
        if (now_seen != seen) {
            burst += now_seen - seen;
            seen = now_seen;
            quiet_since = Clock::now();
        } else if (burst != 0 && Clock::now() - quiet_since > 500ms) {
            result.largest_redraw_bytes = std::max(result.largest_redraw_bytes, burst);
            ++result.redraws;
            burst = 0;
        }
    }
    const double cpu_used = cpu_seconds(session.pid()) - cpu_before;
    result.cpu_percent =
        100 * cpu_used / std::chrono::duration<double>(Clock::now() - start).count();
    if (burst != 0) {
        result.largest_redraw_bytes = std::max(result.largest_redraw_bytes, burst);
        ++result.redraws;
    }
    session.type("secret");
    if (const auto end = session.wait_for_end(10s)) {
        result.peak_resident_kb = end->peak_resident_kb;
    }
    return result;
}

// Keys typed at the first prompt, one at a time: from the key written to
// the master side to its asterisk read back.
std::vector<double> key_latencies_ms() {
    std::vector<double> latencies;
    PtySession session(run_kestra({}));
    if (!session.wait_for_text("Enter password     : ", 15s)) {
        return latencies;
    }
    session.settle(100ms);
    for (int key = 0; key < 200; ++key) {
        const std::size_t before = session.transcript().size();
        const auto typed_at = Clock::now();
        session.type("a");
        if (!session.wait_until([&] { return session.transcript().size() > before; }, 2s)) {
            break;
        }
        latencies.push_back(milliseconds(Clock::now() - typed_at));
        session.settle(5ms);
    }
    return latencies;
}

std::vector<double> start_to_first_frame_ms() {
    std::vector<double> times;
    for (int run = 0; run < 20; ++run) {
        const auto started_at = Clock::now();
        PtySession session(run_kestra({"secret"}));
        if (session.wait_until([&] { return !session.transcript().empty(); }, 5s)) {
            times.push_back(milliseconds(Clock::now() - started_at));
        }
    }
    return times;
}

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

} // namespace

int main() {
    std::printf("kestra benchmarks (%s)\n\n", kestra);
    std::fflush(stdout);

    const std::vector<double> starts = start_to_first_frame_ms();
    const std::vector<double> latencies = key_latencies_ms();
    const IdleResult idle = idle_while_locked();

    const double start_ms = median(starts);
    const double latency_ms = median(latencies);
    const double resident_mb = static_cast<double>(idle.peak_resident_kb) / 1024;
    std::vector<Row> rows{
        {"CPU while locked and idle, 30 s", "<= 0.2 % of a core",
         format("%.3f %%", idle.cpu_percent), idle.cpu_percent <= 0.2},
        {"terminal bytes, one redraw", "<= 300",
         format("%.0f", static_cast<double>(idle.largest_redraw_bytes)) + " (largest of " +
             std::to_string(idle.redraws) + ")",
         idle.redraws > 0 && idle.largest_redraw_bytes <= 300},
        {"key to screen, median", "<= 2 ms",
         format("%.3f ms", latency_ms) + " (" + std::to_string(latencies.size()) + " keys, max " +
             format("%.3f", latencies.empty()
                                ? 0.0
                                : *std::max_element(latencies.begin(), latencies.end())) +
             ")",
         !latencies.empty() && latency_ms <= 2},
        {"start to first frame, median", "<= 20 ms",
         format("%.2f ms", start_ms) + " (" + std::to_string(starts.size()) + " starts)",
         !starts.empty() && start_ms <= 20},
        {"peak resident memory", "<= 8 MB", format("%.2f MB", resident_mb),
         idle.peak_resident_kb > 0 && resident_mb <= 8},
    };

    std::printf("| %-34s | %-20s | %-38s | %-4s |\n", "measure", "goal", "measured", "");
    std::printf("|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(22, '-').c_str(),
                std::string(40, '-').c_str(), std::string(6, '-').c_str());
    bool all_met = true;
    for (const auto& row : rows) {
        std::printf("| %-34s | %-20s | %-38s | %-4s |\n", row.measure.c_str(), row.goal.c_str(),
                    row.measured.c_str(), row.met ? "met" : "MISS");
        all_met = all_met && row.met;
    }
    return all_met ? 0 : 1;
}
