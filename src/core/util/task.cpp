#include "util/task.h"

#include <QLoggingCategory>

#include <exception>

Q_LOGGING_CATEGORY(lcTask, "pelarin.task")

namespace pelarin {

namespace {
QCoro::Task<> guarded(QCoro::Task<> task, const char* what)
{
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        qCWarning(lcTask) << what << "failed:" << e.what();
    } catch (...) {
        qCWarning(lcTask) << what << "failed with an unknown error";
    }
}
} // namespace

void spawn(QCoro::Task<> task, const char* what)
{
    // A dropped QCoro task keeps running and frees itself when it finishes.
    guarded(std::move(task), what);
}

} // namespace pelarin
