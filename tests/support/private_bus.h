#pragma once

#include <QProcess>
#include <QString>

namespace pelarin::test {

// A bus of the test's own: dbus-daemon with the session configuration, standing
// in for the system bus or a desktop session's bus. Gone with the object.
class PrivateBus {
public:
    PrivateBus()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        if (m_daemon.waitForStarted() && m_daemon.waitForReadyRead(10000)) {
            address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        }
    }
    ~PrivateBus()
    {
        m_daemon.terminate();
        m_daemon.waitForFinished(3000);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon did not start.
    QString address;

private:
    QProcess m_daemon;
};

} // namespace pelarin::test
