#pragma once

#include <chrono>
#include <deque>
#include <optional>

namespace pelarin {

// When to start a local program again that ended by itself: after a pause
// that doubles from `first` up to sixteen times it, and not at all once it has
// ended five times within a minute (a node that cannot work, a broken
// install): restarting it forever would only burn the CPU while the screen
// says "connected".
class RestartPolicy {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int maxEndsPerMinute = 5;

    explicit RestartPolicy(std::chrono::milliseconds first = std::chrono::milliseconds(500))
        : m_first(first)
    {
    }

    // The program started at `startedAt` ended at `now`: the pause before the
    // next start, or nothing when it should not be started again.
    std::optional<std::chrono::milliseconds> ended(Clock::time_point startedAt, Clock::time_point now);
    void reset();

private:
    std::chrono::milliseconds m_first;
    std::deque<Clock::time_point> m_ends; // within the last minute
    int m_inARow = 0;
};

} // namespace pelarin
