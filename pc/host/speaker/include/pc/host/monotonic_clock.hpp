// The clock every part of the host keeps time by: monotonic, never set, so
// that a change of the wall clock moves no tone and no Escape wait. It sits
// with the speaker, the host library that the rest of the host links.
#pragma once

#include <chrono>

namespace pc::host {

using MonotonicClock = std::chrono::steady_clock;
using MonotonicTime = MonotonicClock::time_point;

} // namespace pc::host
