/*
 * Reads a process's costs from the text files under /proc and turns two readings into rates. A
 * caller takes one reading, takes another later and hands both to rates_between, the older first.
 * Nothing is kept between calls, so the caller holds the earlier reading.
 */
#include "bench/process_counters.hpp"

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>

namespace bench {

ProcessCounters read_counters(pid_t pid) {
    ProcessCounters counters;
    counters.at = std::chrono::steady_clock::now();
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* directory = opendir(tasks.c_str());
    if (directory == nullptr) {
        // The time is already set here, so an unreadable process looks like one that has used
        // nothing.
        return counters;
    }
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string task = tasks + "/" + entry->d_name;
        std::ifstream schedstat(task + "/schedstat");
        // Stays 0 if the thread ended after it was listed and its file no longer opens.
        unsigned long long on_cpu_ns = 0;
        schedstat >> on_cpu_ns;
        counters.cpu_seconds += static_cast<double>(on_cpu_ns) / 1e9;
        std::ifstream status(task + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("voluntary_ctxt_switches:")) {
                counters.wake_ups += std::stod(line.substr(line.find(':') + 1));
            }
        }
    }
    closedir(directory);
    return counters;
}

double minor_faults(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // The name may itself contain spaces or parentheses, so the fields are counted from the last
    // ')'.
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) {
        return -1;
    }
    // After the name in parentheses: state, parent, group, session,
    // terminal, its group, flags, then the minor faults.
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string skipped;
    for (int i = 0; i < 7; ++i) {
        fields >> skipped;
    }
    double faults = -1;
    fields >> faults;
    return faults;
}

ProcessRates rates_between(const ProcessCounters& before, const ProcessCounters& after) {
    const double seconds = std::chrono::duration<double>(after.at - before.at).count();
    if (seconds <= 0) {
        return {};
    }
    // 0.5 s of processor time over a 2 s span gives 25; several busy threads can exceed 100.
    return ProcessRates{100 * (after.cpu_seconds - before.cpu_seconds) / seconds,
                        (after.wake_ups - before.wake_ups) / seconds};
}

} // namespace bench
