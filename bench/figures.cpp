/*
 * Prints benchmark figures as they arrive, folds their verdicts into one lasting result, and
 * supplies the number formatting and rank statistics.
 */
#include "bench/figures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {

void Figures::add(Figure figure) {
    std::printf("%s: %s (goal %s) %s\n", figure.name.c_str(), figure.value.c_str(),
                figure.goal.c_str(), figure.met ? "met" : "MISSED");
    std::fflush(stdout);
    m_all_met = m_all_met && figure.met;
}

std::string format(const char* pattern, double value) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

double median(std::vector<double> values) {
    return percentile(std::move(values), 0.5);
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        // Zero would pass an upper-limit goal, so callers must check the sample count too.
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto rank =
        static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    // Four values at 0.5 give rank 2, index 1: the lower middle, not an average. The clamp keeps
    // rank 0 from wrapping.
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

} // namespace bench
