/*
 * Asks the session bus whether a tray host is registered, and turns two separate bus events into
 * the one `appeared` signal. The watch keeps no answer of its own, so a receiver queries again
 * each time it is told.
 */
#include "platform/tray_host.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusServiceWatcher>

namespace pelarin {

namespace {
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
} // namespace

bool trayHostPresent()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) {
        return false;
    }
    const auto registered = bus.interface()->isServiceRegistered(watcherService);
    if (!registered.isValid() || !registered.value()) {
        return false;
    }
    // Owning the name is not enough, since a watcher can run with no host behind it. A failed read
    // gives an invalid variant, which counts as false.
    QDBusInterface properties(watcherService, watcherPath, watcherService, bus);
    return properties.property("IsStatusNotifierHostRegistered").toBool();
}

TrayHostWatch::TrayHostWatch(QObject* parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    // The watcher's name gets an owner; or the watcher, there first, gets its host.
    auto* names =
        new QDBusServiceWatcher(watcherService, bus, QDBusServiceWatcher::WatchForRegistration, this);
    // This can fire before a host exists; the second connection then tells again.
    connect(names, &QDBusServiceWatcher::serviceRegistered, this, &TrayHostWatch::appeared);
    bus.connect(watcherService, watcherPath, watcherService, QStringLiteral("StatusNotifierHostRegistered"),
                this, SLOT(_onHostRegistered()));
}

void TrayHostWatch::_onHostRegistered()
{
    Q_EMIT appeared();
}

} // namespace pelarin
