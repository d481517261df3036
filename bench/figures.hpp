// The benchmarks' figures, each printed on one line as
//
//   figure: value (goal ...) met|MISSED
//
// and the exit code: 1 when any goal was missed.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct Figure {
    std::string name;
    std::string value;
    std::string goal;
    bool met = false;
};

class Figures {
public:
    // Prints the figure at once, so a long run shows its progress.
    void add(Figure figure);
    int exit_code() const { return m_all_met ? 0 : 1; }

private:
    bool m_all_met = true;
};

std::string format(const char* pattern, double value);
double median(std::vector<double> values);
// The value below which `fraction` of the values lie (nearest rank).
double percentile(std::vector<double> values, double fraction);

} // namespace bench
