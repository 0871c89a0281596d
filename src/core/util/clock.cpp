/*
 * Supplies the real clock as one shared, stateless instance: wall time comes from Qt, stopwatch
 * time from steady_clock, which wall-clock changes do not move.
 */
#include "util/clock.h"

namespace pelarin {

namespace {
class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    std::chrono::microseconds monotonic() const override
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
};
} // namespace

const Clock& Clock::system()
{
    static const SystemClock clock;
    return clock;
}

} // namespace pelarin
