#pragma once

class QQuickWindow;

namespace pelarin {

class Navigator;

// With PELARIN_TRACE_FRAMES=1 the client writes a line to standard error
// for every frame it draws ("frame <n> <route>"), so the start-up benchmark
// can see the first frame, the welcome page's first frame and idle frames.
void installFrameTrace(QQuickWindow& window, Navigator& navigator);

} // namespace pelarin
