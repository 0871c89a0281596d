/*
 * Writes start-up milestones and a running frame count to standard error, and stays silent unless
 * PELARIN_TRACE_FRAMES is exactly 1. Steps are reported by direct calls, while frames come from
 * the window's swap signal once the hook is installed. The first swap also goes through the step
 * path, so it gets a time and a memory figure before its own frame line.
 */
#include "shell/startup_trace.h"

#include "shell/navigator.h"

#include <QPointer>
#include <QQuickWindow>

#include <chrono>
#include <cstdio>

namespace pelarin {

namespace {
bool tracing()
{
    // Read once, on the first call: changing the variable later in the run has no effect.
    static const bool on = qEnvironmentVariable("PELARIN_TRACE_FRAMES") == QLatin1String("1");
    return on;
}

// The resident set's peak so far (VmHWM), in kB; 0 where there is no /proc.
long peakKb()
{
    long kb = 0;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            // The blank in the format matches any run of spaces or tabs, so "VmHWM:    51200 kB"
            // gives 51200. Other lines fail on the literal and leave kb at 0.
            if (std::sscanf(line, "VmHWM: %ld", &kb) == 1) {
                break;
            }
        }
        std::fclose(status);
    }
    return kb;
}
} // namespace

void traceStartupStep(const char* what)
{
    if (!tracing()) {
        return;
    }
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::fprintf(stderr, "pelarin-trace step %lld %ld %s\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                 peakKb(), what);
    std::fflush(stderr);
}

void installFrameTrace(QQuickWindow& window, Navigator& navigator)
{
    if (!tracing()) {
        return;
    }
    QPointer<Navigator> routes(&navigator);
    // A lambda's captures are const unless it is mutable, so the count sits behind a pointer it
    // may still increment.
    auto frames = std::make_shared<int>(0);
    // Queued to this thread when the scene graph renders on its own thread.
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [routes, frames] {
        if (*frames == 0) {
            traceStartupStep("first frame");
        }
        const QString top = routes && routes->top() ? routes->top()->name() : QString();
        std::fprintf(stderr, "pelarin-trace frame %d %s\n", ++*frames, top.isEmpty() ? "-" : qPrintable(top));
        std::fflush(stderr);
    });
}

} // namespace pelarin
