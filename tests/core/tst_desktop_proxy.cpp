/*
 * Checks how the probe decides whether a desktop honours a system proxy setting, and the text of
 * the proxy exports for a terminal. One test points the probe's fields at a temporary folder
 * holding at most one file per row, so the verdict hangs on that file alone. Another builds the
 * probe from environment variables and compares the search paths it derives. That one changes
 * variables of the whole process, so it has to put them back before later tests run.
 */
#include "platform/desktop_proxy.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace pelarin;

namespace {
// Creates missing parent folders first, since opening a file for writing does not make them.
// Default permissions leave the mode the system gave; a failed open, a short write or a refused
// mode change returns false.
bool write(const QString& path, const QByteArray& data, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        return false;
    }
    file.close();
    return permissions == QFile::Permissions() || file.setPermissions(permissions);
}
} // namespace

class TestDesktopProxy : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void desktopsWithAProxySetting_data()
    {
        QTest::addColumn<QString>("file"); // made under the temporary folder; empty: none
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("honoured");
        QTest::newRow("nothing (sway, Hyprland)") << "" << QByteArray() << false << false;
        QTest::newRow("GNOME's schema")
            << "schemas/org.gnome.system.proxy.gschema.xml" << QByteArray("<x/>") << false << true;
        QTest::newRow("another schema only")
            << "schemas/org.gnome.desktop.interface.gschema.xml" << QByteArray("<x/>") << false << false;
        // The explicit length keeps the embedded NULs: without it the array would stop after the
        // first 8 bytes. Here 8 + 2 + 22 + 2 = 34, which leaves out the final s.
        QTest::newRow("compiled table with it")
            << "schemas/gschemas.compiled" << QByteArray("GVariant\0\0org.gnome.system.proxy\0\0s", 34)
            << false << true;
        QTest::newRow("compiled table without it")
            << "schemas/gschemas.compiled" << QByteArray("GVariant\0\0org.gnome.desktop.a11y\0", 33) << false
            << false;
        QTest::newRow("kwriteconfig5") << "bin/kwriteconfig5" << QByteArray("#!/bin/sh\n") << true << true;
        QTest::newRow("kwriteconfig6") << "bin/kwriteconfig6" << QByteArray("#!/bin/sh\n") << true << true;
        // Same name and content as the passing row above; the missing execute bit alone turns the
        // answer to no.
        QTest::newRow("kwriteconfig5 not executable")
            << "bin/kwriteconfig5" << QByteArray("#!/bin/sh\n") << false << false;
        QTest::newRow("KDE's proxy file")
            << "config/kioslaverc" << QByteArray("[Proxy Settings]\n") << false << true;
    }

    void desktopsWithAProxySetting()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(bool, executable);
        QFETCH(bool, honoured);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("schemas")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("bin")));
        if (!file.isEmpty()) {
            const auto mode = executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                         : QFile::ReadOwner | QFile::WriteOwner;
            QVERIFY(write(dir.filePath(file), content, mode));
        }
        DesktopProxyProbe probe;
        // The folder that does not exist comes first: the schema rows pass only if the probe goes
        // on to the next one.
        probe.schemaDirs = {dir.filePath(QStringLiteral("missing")), dir.filePath(QStringLiteral("schemas"))};
        probe.programDirs = {dir.filePath(QStringLiteral("bin"))};
        probe.kdeConfig = dir.filePath(QStringLiteral("config/kioslaverc"));
        QCOMPARE(probe.systemProxyHonoured(), honoured);
    }

    void probeFollowsTheEnvironment_data()
    {
        QTest::addColumn<QString>("schemaDir"); // GSETTINGS_SCHEMA_DIR
        QTest::addColumn<QString>("dataDirs");  // XDG_DATA_DIRS
        QTest::addColumn<QStringList>("expected");
        const QString home = QStringLiteral("/h/data/glib-2.0/schemas");
        // Empty variables count as unset: no schema folder is added, and the data folders fall
        // back to /usr/local/share and /usr/share.
        QTest::newRow("defaults") << ""
                                  << ""
                                  << QStringList{home, "/usr/local/share/glib-2.0/schemas",
                                                 "/usr/share/glib-2.0/schemas"};
        QTest::newRow("data dirs") << ""
                                   << "/nix/share:/usr/share"
                                   << QStringList{home, "/nix/share/glib-2.0/schemas",
                                                  "/usr/share/glib-2.0/schemas"};
        QTest::newRow("schema dir first")
            << "/s1:/s2"
            << "/usr/share" << QStringList{"/s1", "/s2", home, "/usr/share/glib-2.0/schemas"};
    }

    void probeFollowsTheEnvironment()
    {
        QFETCH(QString, schemaDir);
        QFETCH(QString, dataDirs);
        QFETCH(QStringList, expected);
        // Every variable set below has to be in this list, or its test value leaks into the tests
        // after this one.
        const QList<QByteArray> names{"GSETTINGS_SCHEMA_DIR", "XDG_DATA_DIRS", "XDG_DATA_HOME",
                                      "XDG_CONFIG_HOME", "PATH"};
        QHash<QByteArray, QByteArray> saved;
        for (const QByteArray& name : names) {
            saved.insert(name, qgetenv(name.constData()));
        }
        // A failing QCOMPARE returns from the function at once; the guard still runs then, while
        // names and saved, declared before it, are alive.
        const auto restore = qScopeGuard([&] {
            for (const QByteArray& name : names) {
                qputenv(name.constData(), saved.value(name));
            }
        });
        qputenv("GSETTINGS_SCHEMA_DIR", schemaDir.toUtf8());
        qputenv("XDG_DATA_DIRS", dataDirs.toUtf8());
        qputenv("XDG_DATA_HOME", "/h/data");
        qputenv("XDG_CONFIG_HOME", "/h/config");
        qputenv("PATH", "/p1:/p2");
        const DesktopProxyProbe probe = DesktopProxyProbe::fromEnvironment();
        QCOMPARE(probe.schemaDirs, expected);
        QCOMPARE(probe.programDirs, (QStringList{"/p1", "/p2"}));
        QCOMPARE(probe.kdeConfig, QStringLiteral("/h/config/kioslaverc"));
    }

    void terminalLines()
    {
        QCOMPARE(proxyEnvironmentLines(QStringLiteral("127.0.0.1"), 12307),
                 QStringLiteral("export http_proxy=http://127.0.0.1:12307\n"
                                "export https_proxy=http://127.0.0.1:12307\n"
                                "export HTTP_PROXY=http://127.0.0.1:12307\n"
                                "export HTTPS_PROXY=http://127.0.0.1:12307\n"));
    }
};

QTEST_GUILESS_MAIN(TestDesktopProxy)
#include "tst_desktop_proxy.moc"
