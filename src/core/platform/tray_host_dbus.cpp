/*
 * Asks the session bus whether the watcher is registered and, if so, whether a host has joined it;
 * without a bus or a watcher the answer is no.
 */
#include "platform/tray_host.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>

namespace pelarin {

bool trayHostPresent()
{
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) {
        return false;
    }
    const auto registered = bus.interface()->isServiceRegistered(watcher);
    if (!registered.isValid() || !registered.value()) {
        return false;
    }
    QDBusInterface properties(watcher, QStringLiteral("/StatusNotifierWatcher"), watcher, bus);
    // An unreadable property gives an invalid QVariant, hence false.
    return properties.property("IsStatusNotifierHostRegistered").toBool();
}

} // namespace pelarin
