// What a process has cost so far, all its threads together, from the
// scheduler's own counts in /proc: time on a processor (to the nanosecond)
// and voluntary context switches, which are its wake-ups; and the page
// faults the kernel served it without reading a disk.
#pragma once

#include <chrono>
#include <sys/types.h>

namespace bench {

struct ProcessCounters {
    double cpu_seconds = 0;
    double wake_ups = 0;
    std::chrono::steady_clock::time_point at;
};

ProcessCounters read_counters(pid_t pid);

// Per second of the span between two readings.
struct ProcessRates {
    double cpu_percent = 0; // of one core
    double wake_ups_per_second = 0;
};

// All threads' minor page faults so far, from /proc/PID/stat; -1 when the
// process is gone.
double minor_faults(pid_t pid);

ProcessRates rates_between(const ProcessCounters& before, const ProcessCounters& after);

} // namespace bench
