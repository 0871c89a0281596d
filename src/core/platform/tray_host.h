#pragma once

namespace pelarin {

// Whether the desktop shows tray icons. On Linux that is a StatusNotifierItem
// host behind org.kde.StatusNotifierWatcher on the session bus (what Qt's own
// tray asks too); Windows and macOS always have one.
bool trayHostPresent();

} // namespace pelarin
