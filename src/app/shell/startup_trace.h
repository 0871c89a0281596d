#pragma once

class QQuickWindow;

namespace pelarin {

class Navigator;

// With PELARIN_TRACE_FRAMES=1 the client writes a line to standard error
// for every frame it draws ("frame <n> <route>"), so the start-up benchmark
// can see the first frame, the welcome page's first frame and idle frames.
void installFrameTrace(QQuickWindow& window, Navigator& navigator);

// With PELARIN_TRACE_FRAMES=1, a line "step <ns> <kB> <what>" when a step of
// the start ends: <ns> on the monotonic clock (std::chrono::steady_clock), so
// the benchmark can place each step against the moment it started us, and
// the peak resident memory so far.
void traceStartupStep(const char* what);

} // namespace pelarin
