// The screens a run captures: the screen as it stands at each time asked
// for, or, for times after the end, as the program left it; and the
// observer shown the screen whenever the program sets the border colour.
#pragma once

#include "pc/sim/simulated_pc.hpp"

#include <cstddef>
#include <functional>
#include <vector>

namespace pc::sim {

class Video;

class Captures {
public:
    void capture_at(Cycles time) { m_times.push_back(time); }
    void observe_border_sets(std::function<void(const Screen&)> observer) {
        m_border_observer = std::move(observer);
    }
    void border_set(const Video& video, Cycles now) const;

    // Before a run: the times asked for since the last capture, in order.
    void order_times();
    bool pending() const { return m_next < m_times.size(); }
    // The screen as it stands at `now`, for every time before `time`.
    void take_before(Cycles time, const Video& video, Cycles now);
    void take_all(const Video& video, Cycles now) { take_before(~Cycles{0}, video, now); }

    const std::vector<Screen>& captures() const { return m_captures; }

private:
    std::function<void(const Screen&)> m_border_observer;
    std::vector<Cycles> m_times;
    std::size_t m_next = 0;
    std::vector<Screen> m_captures;
};

} // namespace pc::sim
