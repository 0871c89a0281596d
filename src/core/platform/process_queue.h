#pragma once

#include "platform/process_runner.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>

namespace pelarin {

// Runs short programs one at a time, in the order they were asked for: two
// runs of a tool that switches one setting must never overlap, or the one
// that ends last wins whatever was asked last.
class ProcessQueue : public QObject {
    Q_OBJECT
public:
    explicit ProcessQueue(QObject* parent = nullptr);

    // Waits for the runs asked for earlier, then runs this one to its end.
    // The exit code; -1 when the program could not start or was stopped.
    // `onTurn` and `onEnd` run in the run's own turn: what they record about
    // it can be overtaken by no other run.
    QCoro::Task<int> run(Command command, std::function<void()> onTurn = {},
                         std::function<void(int)> onEnd = {});
    // Runs now and blocks until the program ends (at most `timeoutMs`), after
    // stopping the run in flight; for the way out of the process, when the
    // event loop will not turn again. The runs still waiting are not started
    // until the event loop turns.
    int runNow(const Command& command, int timeoutMs);

    bool busy() const { return m_running != nullptr; }

Q_SIGNALS:
    void advanced();

private:
    quint64 m_issued = 0;
    quint64 m_serving = 0;
    ProcessRunner* m_running = nullptr;
};

} // namespace pelarin
