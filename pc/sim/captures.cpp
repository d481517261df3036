/*
 * Copies the screen once for each time asked for; order_times() must sort the times before
 * take_before() walks them.
 */
#include "captures.hpp"

#include "video.hpp"

#include <algorithm>

namespace pc::sim {

void Captures::border_set(const Video& video, Cycles now) const {
    if (m_border_observer) {
        m_border_observer(video.screen(now));
    }
}

void Captures::order_times() {
    std::stable_sort(m_times.begin() + static_cast<std::ptrdiff_t>(m_next), m_times.end());
}

void Captures::take_before(Cycles time, const Video& video, Cycles now) {
    // A time equal to `time` stays pending: with 5 and 9 waiting, take_before(9) captures only 5.
    while (m_next < m_times.size() && m_times[m_next] < time) {
        Screen shot = video.screen(now);
        shot.time = m_times[m_next++];
        m_captures.push_back(std::move(shot));
    }
}

} // namespace pc::sim
