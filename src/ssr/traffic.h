#pragma once

// What the local client has carried, for the desktop back end: totals, open
// connections, and how many tunnels in a row got no answer from the node.
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pelarin::ssr {

class StatusReporter;

// Shared by every listener of a program; counts plain bytes (what the
// applications send and get), not the node protocol's own overhead. The
// totals hold both paths; the direct ones (smart mode) are also kept apart.
class Meter {
public:
    void sent(std::uint64_t n, bool direct = false);
    void received(std::uint64_t n, bool direct = false);
    void opened();
    void closed();
    // The node sent a tunnel's first byte: the silence run is over.
    void answered();
    // A tunnel was closed because the node sent nothing within the answer deadline.
    void noAnswer();

    std::uint64_t up() const { return m_up; }
    std::uint64_t down() const { return m_down; }
    std::uint64_t directUp() const { return m_directUp; }
    std::uint64_t directDown() const { return m_directDown; }
    std::size_t open() const { return m_open; }
    unsigned silentInARow() const { return m_silent; }

private:
    friend class StatusReporter;
    void changed();
    std::uint64_t m_up = 0;
    std::uint64_t m_down = 0;
    std::uint64_t m_directUp = 0;
    std::uint64_t m_directDown = 0;
    std::size_t m_open = 0;
    unsigned m_silent = 0;
    StatusReporter* m_reporter = nullptr;
};

// Status lines for the back end: a "traffic" line each period in which
// something changed, one more when the rates fall to zero, none while idle
// (its timer runs only then); a "no-answer" line at each unanswered tunnel.
class StatusReporter {
public:
    using Clock = std::chrono::steady_clock;
    StatusReporter(asio::io_context& io, Meter& meter, std::function<void(const std::string&)> out,
                   std::chrono::milliseconds period = std::chrono::seconds(1));
    ~StatusReporter();
    StatusReporter(const StatusReporter&) = delete;
    StatusReporter& operator=(const StatusReporter&) = delete;

private:
    friend class Meter;
    void changed();
    void noAnswer(unsigned count);
    void tick();
    Meter& m_meter;
    std::function<void(const std::string&)> m_out;
    std::chrono::milliseconds m_period;
    asio::steady_timer m_timer;
    bool m_running = false;
    bool m_dirty = false;     // a change since the last tick
    bool m_lastMoved = false; // the last line had a rate above zero
    std::uint64_t m_lastUp = 0;
    std::uint64_t m_lastDown = 0;
    Clock::time_point m_lastAt;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// One line on standard output, flushed at once (the back end reads a pipe).
void printStatusLine(const std::string& line);

} // namespace pelarin::ssr
