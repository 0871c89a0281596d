/*
 * Serialises program runs with a ticket counter: run() takes a number and sleeps on the advanced
 * signal until m_serving reaches it, and a scope guard moves the counter on however the run ends.
 * runNow() stands outside that order: it kills the run in flight and blocks on a process of its
 * own.
 */
#include "platform/process_queue.h"

#include <QCoro/QCoroSignal>
#include <QLoggingCategory>
#include <QPointer>
#include <QScopeGuard>

Q_LOGGING_CATEGORY(lcQueue, "pelarin.process")

namespace pelarin {

ProcessQueue::ProcessQueue(QObject* parent)
    : QObject(parent)
{
}

QCoro::Task<int> ProcessQueue::run(Command command, std::function<void()> onTurn,
                                   std::function<void(int)> onEnd)
{
    const QPointer<ProcessQueue> self(this);
    const quint64 ticket = m_issued++;
    // Each advance wakes the waiters, and they compare tickets again: when run 0 ends, m_serving
    // becomes 1 and only ticket 1 goes on.
    while (self && self->m_serving != ticket) {
        co_await qCoro(self.data(), &ProcessQueue::advanced);
    }
    if (!self) {
        co_return -1;
    }
    if (onTurn) {
        onTurn();
    }
    // A child: a queue that goes away takes its program with it.
    auto* runner = new ProcessRunner(this);
    m_running = runner;
    // Set up before the start, so that a ProcessError advances the queue too; otherwise the later
    // tickets would wait forever.
    const auto next = qScopeGuard([self, runner] {
        runner->deleteLater();
        if (self) {
            if (self->m_running == runner) {
                self->m_running = nullptr;
            }
            ++self->m_serving;
            Q_EMIT self->advanced();
        }
    });
    int code = -1;
    try {
        co_await runner->start(command);
        const auto [exitCode, message] = co_await qCoro(runner, &ProcessRunner::ended);
        Q_UNUSED(message)
        code = exitCode.value_or(-1);
    } catch (const ProcessError& e) {
        qCDebug(lcQueue).noquote() << QStringLiteral("cannot run: ") + QString::fromUtf8(e.what());
    }
    if (onEnd && self) {
        onEnd(code);
    }
    co_return code;
}

int ProcessQueue::runNow(const Command& command, int timeoutMs)
{
    if (m_running) {
        m_running->kill();
    }
    QProcess process;
    process.start(resolveProgram(command.program), command.arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace pelarin
