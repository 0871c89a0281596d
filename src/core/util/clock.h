#pragma once

#include <QDateTime>

#include <chrono>

namespace pelarin {

// Every place that reads the time goes through a Clock so tests can move time by hand.
class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock instant.
    virtual QDateTime now() const = 0;
    // Monotonic time for stopwatches; only differences are meaningful.
    virtual std::chrono::microseconds monotonic() const = 0;

    static const Clock& system();
};

class Stopwatch {
public:
    explicit Stopwatch(const Clock& clock)
        : m_clock(&clock)
        , m_start(clock.monotonic())
    {
    }
    std::chrono::microseconds elapsed() const { return m_clock->monotonic() - m_start; }
    qint64 elapsedMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed()).count();
    }

private:
    const Clock* m_clock;
    std::chrono::microseconds m_start;
};

// A clock that only moves when told to; for tests and deterministic tools.
class ManualClock : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000))
        : m_now(std::move(start))
    {
    }
    QDateTime now() const override { return m_now; }
    std::chrono::microseconds monotonic() const override { return m_mono; }
    void advance(std::chrono::microseconds by)
    {
        m_mono += by;
        m_now = m_now.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(by).count());
    }

private:
    QDateTime m_now;
    std::chrono::microseconds m_mono{0};
};

} // namespace pelarin
