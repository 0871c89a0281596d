#include "traffic.h"

#include <cmath>
#include <cstdio>

namespace pelarin::ssr {

void Meter::sent(std::uint64_t n, bool direct)
{
    m_up += n;
    if (direct) {
        m_directUp += n;
    }
    changed();
}

void Meter::received(std::uint64_t n, bool direct)
{
    m_down += n;
    if (direct) {
        m_directDown += n;
    }
    changed();
}

void Meter::opened()
{
    ++m_open;
    changed();
}

void Meter::closed()
{
    if (m_open > 0) {
        --m_open;
    }
    changed();
}

void Meter::answered()
{
    m_silent = 0;
}

void Meter::noAnswer()
{
    ++m_silent;
    if (m_reporter) {
        m_reporter->noAnswer(m_silent);
    }
}

void Meter::changed()
{
    if (m_reporter) {
        m_reporter->changed();
    }
}

StatusReporter::StatusReporter(asio::io_context& io, Meter& meter,
                               std::function<void(const std::string&)> out, std::chrono::milliseconds period)
    : m_meter(meter)
    , m_out(std::move(out))
    , m_period(period)
    , m_timer(io)
    , m_lastUp(meter.up())
    , m_lastDown(meter.down())
    , m_lastAt(Clock::now())
{
    m_meter.m_reporter = this;
}

StatusReporter::~StatusReporter()
{
    *m_alive = false;
    m_meter.m_reporter = nullptr;
    try {
        m_timer.cancel(); // its handler checks m_alive anyway
    } catch (...) {
    }
}

void StatusReporter::changed()
{
    m_dirty = true;
    if (m_running) {
        return;
    }
    // Idle until now: the period starts with this change.
    m_running = true;
    m_lastAt = Clock::now();
    m_timer.expires_after(m_period);
    m_timer.async_wait([this, alive = m_alive](const std::error_code& ec) {
        if (!ec && *alive) {
            tick();
        }
    });
}

void StatusReporter::noAnswer(unsigned count)
{
    m_out("no-answer count=" + std::to_string(count));
}

void StatusReporter::tick()
{
    const Clock::time_point now = Clock::now();
    const double seconds = std::max(std::chrono::duration<double>(now - m_lastAt).count(), 1e-3);
    const std::uint64_t up = m_meter.up() - m_lastUp;
    const std::uint64_t down = m_meter.down() - m_lastDown;
    const bool moved = up > 0 || down > 0;
    const bool report = m_dirty || m_lastMoved;
    if (report) {
        m_out("traffic up=" + std::to_string(m_meter.up()) + " down=" + std::to_string(m_meter.down()) +
              " up_rate=" + std::to_string(std::llround(double(up) / seconds)) +
              " down_rate=" + std::to_string(std::llround(double(down) / seconds)) + " conns=" +
              std::to_string(m_meter.open()) + " direct_up=" + std::to_string(m_meter.directUp()) +
              " direct_down=" + std::to_string(m_meter.directDown()));
    }
    m_lastMoved = moved;
    m_lastUp = m_meter.up();
    m_lastDown = m_meter.down();
    m_lastAt = now;
    const bool again = m_dirty || moved;
    m_dirty = false;
    m_running = false;
    if (again) {
        // Another period: either more happens, or its line says the rates are zero.
        m_running = true;
        m_timer.expires_at(m_timer.expiry() + m_period);
        m_timer.async_wait([this, alive = m_alive](const std::error_code& ec) {
            if (!ec && *alive) {
                tick();
            }
        });
    }
}

void printStatusLine(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace pelarin::ssr
