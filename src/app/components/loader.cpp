/*
 * Follows a page's data operation and turns its outcome into the status, value or error text that
 * the view reads. Setting an operation resets those fields and spawns _run, which awaits the
 * result and hands it to _finish. Each set or clear raises the generation counter, which is how
 * _run recognises a result that has been replaced.
 */
#include "components/loader.h"

#include "components/failures.h"
#include "shell/pelarin_app.h"
#include "util/task.h"

#include <QTimer>

namespace pelarin {

LoaderState::LoaderState(PelarinApp& app, QObject* parent)
    : QObject(parent)
    , m_app(&app)
{
}

void LoaderState::setOperation(QCoro::Task<QVariant> operation)
{
    const int generation = ++m_generation;
    m_status = Status::Waiting;
    m_value = QVariant();
    m_errorText.clear();
    m_failure = nullptr;
    // Announced before the task starts, so Waiting is seen before any result.
    Q_EMIT changed();
    spawn(_run(std::move(operation), generation), "page data");
}

void LoaderState::clearOperation()
{
    ++m_generation;
    m_status = Status::Content;
    m_value = QVariant();
    m_errorText.clear();
    m_failure = nullptr;
    Q_EMIT changed();
}

void LoaderState::setRetry(std::function<void()> retry)
{
    m_retry = std::move(retry);
    Q_EMIT changed();
}

void LoaderState::retry()
{
    if (m_retry) {
        m_retry();
    }
}

QCoro::Task<> LoaderState::_run(QCoro::Task<QVariant> operation, int generation)
{
    // A copy held by the coroutine, because the object may be destroyed during the wait. It is
    // tested before m_generation, which would otherwise be read from a dead object.
    const std::shared_ptr<bool> alive = m_alive;
    QVariant value;
    std::exception_ptr failure;
    try {
        value = co_await std::move(operation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive || generation != m_generation) {
        co_return;
    }
    _finish(value, failure);
}

void LoaderState::_finish(const QVariant& value, std::exception_ptr failure)
{
    // An invalid value counts as an error even when nothing was thrown.
    if (!failure && value.isValid()) {
        m_status = Status::Content;
        m_value = value;
    } else {
        m_status = Status::Error;
        m_failure = failure;
        m_errorText = errorViewText(failure);
        if (serviceErrorCode(failure) == loginExpiredCode && m_app) {
            // As a task of its own, after the error view is shown.
            QTimer::singleShot(0, m_app, [app = m_app] {
                if (app) {
                    spawn(app->loginExpired(), "login expiry");
                }
            });
        }
    }
    Q_EMIT changed();
}

} // namespace pelarin
