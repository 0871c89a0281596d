#pragma once

#include <QString>
#include <QStringList>

namespace pelarin {

// Where a Linux desktop keeps a proxy setting its applications follow:
// GNOME's gsettings schema (read by every GLib program) or KDE's
// configuration and its tools. Window managers like sway or Hyprland have
// neither; programs there only read the proxy variables of their environment.
struct DesktopProxyProbe {
    static inline const QString gnomeSchema = QStringLiteral("org.gnome.system.proxy");

    // Folders of compiled GLib schemas: $GSETTINGS_SCHEMA_DIR, then
    // glib-2.0/schemas under $XDG_DATA_HOME and each of $XDG_DATA_DIRS.
    QStringList schemaDirs;
    // Where kwriteconfig5/6 are looked for ($PATH).
    QStringList programDirs;
    // KDE's proxy settings file ($XDG_CONFIG_HOME/kioslaverc).
    QString kdeConfig;

    static DesktopProxyProbe fromEnvironment();
    bool systemProxyHonoured() const;
};

// The shell lines that point a terminal's programs at the local HTTP proxy,
// lower and upper case, one per line.
QString proxyEnvironmentLines(const QString& host, int port);

} // namespace pelarin
