/*
 * Decides whether this desktop has a system proxy setting that programs follow, and writes shell
 * lines for programs that read their environment instead. fromEnvironment() gathers candidate
 * folders and paths without testing them; systemProxyHonoured() then looks on disk and stops at
 * the first sign it finds. proxyEnvironmentLines() depends on neither.
 */
#include "platform/desktop_proxy.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace pelarin {

namespace {
// Empty parts are dropped, so an unset variable gives an empty list and "/a::/b" gives two
// folders.
QStringList split(const QString& variable)
{
    return qEnvironmentVariable(variable.toLatin1().constData()).split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

bool hasSchema(const QString& dir)
{
    const QDir folder(dir);
    if (folder.exists(DesktopProxyProbe::gnomeSchema + QStringLiteral(".gschema.xml"))) {
        return true;
    }
    // Where only the compiled table is shipped: schema names are plain text
    // in it (the proxy schema and its children come in one package).
    QFile compiled(folder.filePath(QStringLiteral("gschemas.compiled")));
    return compiled.open(QIODevice::ReadOnly) &&
           compiled.readAll().contains(DesktopProxyProbe::gnomeSchema.toLatin1());
}
} // namespace

DesktopProxyProbe DesktopProxyProbe::fromEnvironment()
{
    DesktopProxyProbe probe;
    probe.schemaDirs = split(QStringLiteral("GSETTINGS_SCHEMA_DIR"));
    QStringList dataDirs{QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)};
    const QStringList system = split(QStringLiteral("XDG_DATA_DIRS"));
    // An unset or empty XDG_DATA_DIRS means the default folders of the XDG rules.
    dataDirs += system.isEmpty()
                    ? QStringList{QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")}
                    : system;
    for (const QString& dir : dataDirs) {
        probe.schemaDirs << dir + QStringLiteral("/glib-2.0/schemas");
    }
    probe.programDirs = split(QStringLiteral("PATH"));
    probe.kdeConfig = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                      QStringLiteral("/kioslaverc");
    return probe;
}

bool DesktopProxyProbe::systemProxyHonoured() const
{
    for (const QString& dir : schemaDirs) {
        if (hasSchema(dir)) {
            return true;
        }
    }
    const QStringList kdeTools{QStringLiteral("kwriteconfig6"), QStringLiteral("kwriteconfig5")};
    for (const QString& tool : kdeTools) {
        if (!QStandardPaths::findExecutable(tool, programDirs).isEmpty()) {
            return true;
        }
    }
    return !kdeConfig.isEmpty() && QFile::exists(kdeConfig);
}

QString proxyEnvironmentLines(const QString& host, int port)
{
    const QString address = QStringLiteral("http://%1:%2").arg(host).arg(port);
    QString lines;
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) {
        // Both arguments are filled in one pass, so a percent sign in the address is not taken for
        // a placeholder.
        lines += QStringLiteral("export %1=%2\n").arg(QLatin1String(name), address);
    }
    return lines;
}

} // namespace pelarin
