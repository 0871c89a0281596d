#pragma once

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>

class QSocketNotifier;

namespace pelarin {

// Ends the process cleanly when the session ends under it: on SIGTERM,
// SIGINT and SIGHUP (logout, shutdown, a closed terminal) it runs the
// teardown, then quits the event loop with code 0. Unix only; elsewhere the
// application's session-end hooks call the same teardown.
class SessionGuard : public QObject {
    Q_OBJECT
public:
    using Teardown = std::function<QCoro::Task<>()>;
    explicit SessionGuard(Teardown teardown, QObject* parent = nullptr);
    ~SessionGuard() override;

Q_SIGNALS:
    void signalled(int signal);

private:
    void _onSignal();

    Teardown m_teardown;
    QSocketNotifier* m_notifier = nullptr;
    bool m_tearingDown = false;
};

} // namespace pelarin
