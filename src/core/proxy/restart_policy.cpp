#include "proxy/restart_policy.h"

#include <algorithm>

namespace pelarin {

std::optional<std::chrono::milliseconds> RestartPolicy::ended(Clock::time_point startedAt,
                                                              Clock::time_point now)
{
    constexpr auto window = std::chrono::minutes(1);
    while (!m_ends.empty() && now - m_ends.front() >= window) {
        m_ends.pop_front();
    }
    m_ends.push_back(now);
    if (int(m_ends.size()) >= maxEndsPerMinute) {
        return std::nullopt;
    }
    // A program that ran for a good while before it ended starts a new series.
    if (now - startedAt >= window) {
        m_inARow = 0;
    }
    const int doublings = std::min(m_inARow++, 4);
    return m_first * (1 << doublings);
}

void RestartPolicy::reset()
{
    m_ends.clear();
    m_inARow = 0;
}

} // namespace pelarin
