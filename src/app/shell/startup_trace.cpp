#include "shell/startup_trace.h"

#include "shell/navigator.h"

#include <QPointer>
#include <QQuickWindow>

#include <cstdio>

namespace pelarin {

void installFrameTrace(QQuickWindow& window, Navigator& navigator)
{
    if (qEnvironmentVariable("PELARIN_TRACE_FRAMES") != QLatin1String("1")) {
        return;
    }
    QPointer<Navigator> routes(&navigator);
    auto frames = std::make_shared<int>(0);
    // Queued to this thread when the scene graph renders on its own thread.
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [routes, frames] {
        const QString top = routes && routes->top() ? routes->top()->name() : QString();
        std::fprintf(stderr, "pelarin-trace frame %d %s\n", ++*frames, top.isEmpty() ? "-" : qPrintable(top));
        std::fflush(stderr);
    });
}

} // namespace pelarin
