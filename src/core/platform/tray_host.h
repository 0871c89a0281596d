#pragma once

#include <QObject>

namespace pelarin {

// Whether the desktop shows tray icons. On Linux that is a StatusNotifierItem
// host behind org.kde.StatusNotifierWatcher on the session bus (what Qt's own
// tray asks too); Windows and macOS always have one.
bool trayHostPresent();

// Tells when a tray host may have come: at login the panel can register its
// watcher, and the watcher its host, after the client started. Ask
// `trayHostPresent` again when told. Without a session bus it never tells.
class TrayHostWatch final : public QObject {
    Q_OBJECT
public:
    explicit TrayHostWatch(QObject* parent = nullptr);

Q_SIGNALS:
    void appeared();

private Q_SLOTS:
    void _onHostRegistered();
};

} // namespace pelarin
