#pragma once

#include <QCoro/QCoroTask>

namespace pelarin {

// Runs a coroutine without awaiting it. Failures are logged, never thrown
// into Qt's event loop.
void spawn(QCoro::Task<> task, const char* what);

} // namespace pelarin
