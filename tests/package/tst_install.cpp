// cmake --install into a temporary prefix: the files a desktop expects, valid
// for its tools, and the installed client running from there against the
// fake service.
#include "fake_service.h"
#include "proxy/http_proxy.h"
#include "shell/single_instance.h"
#include "util/preferences.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace pelarin;
using namespace pelarin::test;

namespace {
// Runs the build's install step once into a temporary prefix shared by the whole suite, then
// checks what landed there. The first tests look at single files: paths, execute bits, icon
// pixels, desktop and metainfo text. One test instead installs a single component under a staging
// root for several prefixes, to see where the recovery entry goes. The last tests start installed
// programs and judge them by exit code, output and the files they leave. Since the prefix is
// shared, a test that changes a file in it has to put it back.
const QString appId = QStringLiteral(PELARIN_APP_ID);

// The code stays -1 for a process that was killed or crashed, so a check for 0 fails on it as on
// an ordinary error exit.
struct Run {
    int code = -1;
    QString out;
};

Run run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env = {})
{
    QProcess process;
    // A default-constructed environment is empty, and setting it would start the child with no
    // variables at all. Skipping the call lets the child inherit this process's environment.
    if (!env.isEmpty()) {
        process.setProcessEnvironment(env);
    }
    // With both channels in one text, a failed check prints the tool's error messages along with
    // its normal output.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// The keys of a desktop entry's main group, localised ones with their [locale].
QMap<QString, QString> desktopEntry(const QString& path)
{
    // An unreadable file gives an empty map, so the caller's comparison fails on a missing value.
    // If a key is repeated, its last value is kept.
    QFile file(path);
    QMap<QString, QString> keys;
    if (!file.open(QIODevice::ReadOnly)) {
        return keys;
    }
    bool inMain = false;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line.startsWith('[')) {
            // Each group header switches collection on or off, so a Name or Exec in a later group
            // cannot replace the main one.
            inMain = line == QLatin1String("[Desktop Entry]");
        } else if (inMain && line.contains('=') && !line.startsWith('#')) {
            // Splits at the first '=' only: "Exec=env A=1 tool" gives the key "Exec" and the value
            // "env A=1 tool".
            keys.insert(line.section('=', 0, 0).trimmed(), line.section('=', 1).trimmed());
        }
    }
    return keys;
}

// At file scope it outlives every test, and its destructor removes the installed tree when the
// program ends.
QTemporaryDir g_prefix;
} // namespace

class TestInstall : public QObject {
    Q_OBJECT

    QString installed(const QString& relative) const { return QDir(g_prefix.path()).filePath(relative); }

private Q_SLOTS:
    // Qt Test calls this before the other slots and runs none of them if it fails, so later tests
    // can rely on a finished install.
    void initTestCase()
    {
        // QStandardPaths builds its per-application folders from these names, so they are set
        // before a test asks for a default path in this process.
        QCoreApplication::setOrganizationName(QStringLiteral("Pelarin"));
        QCoreApplication::setApplicationName(QStringLiteral("Pelarin"));
        const Run install = run(QStringLiteral(PELARIN_CMAKE_COMMAND),
                                {"--install", PELARIN_BUILD_DIR, "--prefix", g_prefix.path()});
        QVERIFY2(install.code == 0, qPrintable(install.out));
    }

    // Paths are relative to the prefix, and that includes etc/: a temporary prefix keeps the
    // recovery entry inside itself.
    void filesInTheirPlaces_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("executable");
        QTest::newRow("client") << "bin/pelarin" << true;
        QTest::newRow("system-proxy helper") << "bin/pelarin-sysproxy" << true;
        QTest::newRow("local client") << "libexec/pelarin/pelarin-ss-local" << true;
        QTest::newRow("mainland ranges") << "libexec/pelarin/mainland-ranges.txt" << false;
        QTest::newRow("launcher entry") << "share/applications/" + appId + ".desktop" << false;
        QTest::newRow("metainfo") << "share/metainfo/" + appId + ".metainfo.xml" << false;
        QTest::newRow("scalable icon") << "share/icons/hicolor/scalable/apps/" + appId + ".svg" << false;
        QTest::newRow("recovery entry") << "etc/xdg/autostart/" + appId + "-recovery.desktop" << false;
    }

    void filesInTheirPlaces()
    {
        QFETCH(QString, path);
        QFETCH(bool, executable);
        const QFileInfo info(installed(path));
        QVERIFY2(info.isFile(), qPrintable(info.filePath()));
        // Compared in both directions: a data file with an execute bit fails just as a program
        // without one does.
        QCOMPARE(info.isExecutable(), executable);
        QVERIFY(info.size() > 0);
    }

    void bitmapIconsAtEverySize_data()
    {
        QTest::addColumn<int>("size");
        for (const int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
            QTest::addRow("%dpx", size) << size;
        }
    }

    void bitmapIconsAtEverySize()
    {
        QFETCH(int, size);
        // The first arg() fills both %1 marks and the second fills %2, so size 48 looks in
        // hicolor/48x48/apps.
        const QString path =
            installed(QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(appId));
        QImage icon(path);
        // A missing or undecodable file gives a null image. This has to be settled before the
        // pixel reads below, which need valid coordinates.
        QVERIFY2(!icon.isNull(), qPrintable(path));
        QCOMPARE(icon.size(), QSize(size, size));
        // Drawn, not blank: the corners are clear, the middle holds the dark tile or the mark.
        QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(icon.pixel(size / 2, size / 2)), 255);
        // The accent appears on the mark's stroke (the ring's foot, left of the centre).
        bool accent = false;
        // Both loop conditions test the flag, so the scan ends at the first match.
        for (int y = 0; y < size && !accent; ++y) {
            for (int x = 0; x < size && !accent; ++x) {
                const QColor c = icon.pixelColor(x, y);
                // Full opacity rules out blended edge pixels, so even the 16 px icon needs one
                // solid accent pixel. For example (240, 200, 40) passes, while a near-white (240,
                // 240, 240) fails on blue.
                accent = c.alpha() == 255 && c.red() > 220 && c.green() > 180 && c.blue() < 80;
            }
        }
        QVERIFY(accent);
    }

    void desktopToolsAcceptTheEntries_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("file");
        QTest::newRow("launcher entry")
            << "desktop-file-validate" << QStringList() << "share/applications/" + appId + ".desktop";
        QTest::newRow("recovery entry")
            << "desktop-file-validate" << QStringList() << "etc/xdg/autostart/" + appId + "-recovery.desktop";
        // --no-net keeps the validation from depending on a network connection.
        QTest::newRow("metainfo") << "appstreamcli" << QStringList{"validate", "--no-net"}
                                  << "share/metainfo/" + appId + ".metainfo.xml";
    }

    void desktopToolsAcceptTheEntries()
    {
        QFETCH(QString, tool);
        QFETCH(QStringList, arguments);
        QFETCH(QString, file);
        const QString program = QStandardPaths::findExecutable(tool);
        // A missing tool fails the test and does not skip it, so a machine without the validators
        // cannot report success.
        QVERIFY2(!program.isEmpty(), qPrintable(tool + " missing (scripts/install-deps.sh)"));
        const Run check = run(program, arguments << installed(file));
        QVERIFY2(check.code == 0, qPrintable(check.out));
        // An exit code of 0 is not enough: output containing "error" fails too, while plain
        // warnings pass.
        QVERIFY2(!check.out.contains(QLatin1String("error")), qPrintable(check.out));
    }

    // One id everywhere, so the launcher, the icon theme, software centres
    // and the window manager see one application.
    void entriesNameTheSameApplication()
    {
        const auto entry = desktopEntry(installed("share/applications/" + appId + ".desktop"));
        QCOMPARE(entry.value("Name"), QStringLiteral("Pelarin"));
        QVERIFY(entry.value("Name[zh_CN]").contains(QStringLiteral("Pelarin")));
        QVERIFY(!entry.value("GenericName").isEmpty() && !entry.value("GenericName[zh_CN]").isEmpty());
        QVERIFY(!entry.value("Comment").isEmpty() && !entry.value("Comment[zh_CN]").isEmpty());
        // Desktop lists usually end in ';', so empty parts are dropped. Only the first category is
        // fixed; others may follow it.
        QCOMPARE(entry.value("Categories").split(';', Qt::SkipEmptyParts).value(0),
                 QStringLiteral("Network"));
        QCOMPARE(entry.value("Icon"), appId);
        // Only the program name is compared, which leaves room for arguments after it.
        QCOMPARE(entry.value("Exec").section(' ', 0, 0), QStringLiteral("pelarin"));
        // X11's window class is the application name the client sets.
        QCOMPARE(entry.value("StartupWMClass"), QStringLiteral("Pelarin"));

        const auto recovery = desktopEntry(installed("etc/xdg/autostart/" + appId + "-recovery.desktop"));
        QCOMPARE(recovery.value("Exec"), QStringLiteral("pelarin --recover-system-proxy"));
        QCOMPARE(recovery.value("NoDisplay"), QStringLiteral("true"));

        QFile metainfo(installed("share/metainfo/" + appId + ".metainfo.xml"));
        QVERIFY(metainfo.open(QIODevice::ReadOnly));
        // The checks below search raw bytes and do not parse the XML, so spacing, quoting and
        // attribute order in the metainfo must match them exactly.
        const QByteArray xml = metainfo.readAll();
        QVERIFY(xml.contains("<id>" + appId.toUtf8() + "</id>"));
        QVERIFY(xml.contains("<launchable type=\"desktop-id\">" + appId.toUtf8() + ".desktop</launchable>"));
        // The pattern stops after the version's closing quote, so further attributes may follow.
        QVERIFY(xml.contains("<release version=\"" PELARIN_VERSION "\""));
    }

    // Under /usr and /usr/local the entry leaves the prefix for the system's /etc; under the other
    // prefixes it stays inside. Only /usr/local is expected to name the program by its full path.
    void recoveryEntryWhereDesktopsReadIt_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("entry"); // where it lands, from the root
        QTest::addColumn<QString>("exec");
        const QString name = "/" + appId + "-recovery.desktop";
        QTest::newRow("/usr") << "/usr"
                              << "/etc/xdg/autostart" + name << "pelarin --recover-system-proxy";
        QTest::newRow("/usr/local") << "/usr/local"
                                    << "/etc/xdg/autostart" + name
                                    << "/usr/local/bin/pelarin --recover-system-proxy";
        // Inside the prefix: the installed client copies it to the user's folder (below).
        QTest::newRow("~/.local") << "/home/u/.local"
                                  << "/home/u/.local/etc/xdg/autostart" + name
                                  << "pelarin --recover-system-proxy";
        QTest::newRow("/opt") << "/opt/pelarin"
                              << "/opt/pelarin/etc/xdg/autostart" + name << "pelarin --recover-system-proxy";
    }

    // cmake --install of the recovery entry alone, under a staging root
    // (DESTDIR), for each kind of prefix: that is the one file installed.
    void recoveryEntryWhereDesktopsReadIt()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, entry);
        QFETCH(QString, exec);
        QTemporaryDir root;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // CMake puts DESTDIR in front of absolute install paths, so even the prefix /usr writes
        // below the temporary root and leaves the real system alone.
        env.insert("DESTDIR", root.path());
        const Run install =
            run(QStringLiteral(PELARIN_CMAKE_COMMAND),
                {"--install", PELARIN_BUILD_DIR, "--component", "recovery-entry", "--prefix", prefix}, env);
        QVERIFY2(install.code == 0, qPrintable(install.out));
        QStringList files;
        // Without the Hidden filter the iterator would not descend into ".local", and the ~/.local
        // row would find no file.
        QDirIterator it(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            // Cuts off the staging root but keeps the slash after it, giving a path such as
            // "/etc/xdg/autostart/...".
            files << it.next().mid(root.path().size());
        }
        // Comparing the whole list also catches a stray extra file in the component.
        QCOMPARE(files, QStringList{entry});
        const auto keys = desktopEntry(root.path() + entry);
        QCOMPARE(keys.value("Exec"), exec);
        // Named by its path, it is skipped once the program is gone.
        QCOMPARE(keys.value("TryExec"), exec.startsWith('/') ? exec.section(' ', 0, 0) : QString());
        const Run check = run(QStandardPaths::findExecutable("desktop-file-validate"), {root.path() + entry});
        QVERIFY2(check.code == 0 && !check.out.contains(QLatin1String("error")), qPrintable(check.out));
    }

    void installedLocalClientAnswers()
    {
        const Run caps = run(installed("libexec/pelarin/pelarin-ss-local"), {"--capabilities"});
        QCOMPARE(caps.code, 0);
        // Multiline mode lets ^ and $ match at each line. The feature must be a whole word:
        // "features: a ssr b" matches, "features: ssr-x" does not.
        QVERIFY2(caps.out.contains(
                     QRegularExpression("^features:.* ssr( |$)", QRegularExpression::MultilineOption)),
                 qPrintable(caps.out));
    }

    // The installed client on its own: its pages from its resources, its
    // helper beside it (it undoes a crash record before the first window).
    void installedClientShowsTheWelcomePage()
    {
        // A record of a run killed while connected, and a helper that logs its calls.
        QTemporaryDir home;
        QDir(home.path()).mkpath("run");
        // An XDG runtime directory is meant to be accessible to its owner alone, and Qt checks its
        // permissions.
        QFile::setPermissions(home.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString helper = installed("bin/pelarin-sysproxy");
        QVERIFY(QFile::rename(helper, helper + ".real"));
        // Set up only once the rename has succeeded, it also runs when a later check returns
        // early. The wrapper is removed first because QFile::rename does not overwrite an existing
        // file.
        const auto restore = qScopeGuard([helper] {
            QFile::remove(helper);
            QFile::rename(helper + ".real", helper);
        });
        {
            // The inner block closes the file before anything runs it: the text is flushed by
            // then, and Linux refuses to execute a file still open for writing.
            QFile wrapper(helper);
            QVERIFY(wrapper.open(QIODevice::WriteOnly));
            // Logs one line per call, the path it was called by and its arguments, then becomes
            // the real helper, so the caller still gets the real effect and exit code.
            wrapper.write("#!/bin/sh\necho \"$0 $*\" >>\"" + QFile::encodeName(home.filePath("helper.log")) +
                          "\"\nexec \"$0.real\" \"$@\"\n");
        }
        QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        FakeService service;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home.filePath("cfg"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("PELARIN_TRACE_FRAMES", "1");
        env.insert("PELARIN_API", service.url().toString());
        env.insert("PELARIN_CA_FILE", PELARIN_TEST_CERTS_DIR "/ca.pem");
        // Nothing from the build tree, and never the user's keyring or desktop.
        env.remove("PELARIN_SS_LOCAL");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        env.remove("DISPLAY");
        env.insert("PATH", "/usr/bin:/bin");

        // The record sits where the installed client looks: its files follow
        // the user, the preference file and the XDG folders.
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("cfg")));
        const QString record =
            desktopProxyOptions(SingleInstance::defaultKey(PreferenceStore::defaultFilePath())).recordPath;
        // A variable that was unset comes back as empty, which the XDG rules treat the same way.
        qputenv("XDG_DATA_HOME", dataHome);
        qputenv("XDG_CONFIG_HOME", configHome);
        // Checked before anything is created, so a path that ignored the temporary folders cannot
        // lead to writes in the user's real data.
        QVERIFY(record.startsWith(home.path()));
        QDir().mkpath(QFileInfo(record).absolutePath());
        QFile recordFile(record);
        QVERIFY(recordFile.open(QIODevice::WriteOnly));
        recordFile.write("system proxy on\n");
        // Closing flushes the record to disk before the client starts and looks for it.
        recordFile.close();

        QProcess client;
        client.setProcessEnvironment(env);
        QString err;
        // Each read drains the channel, so the text is collected in err, which the checks below
        // search as a whole.
        connect(&client, &QProcess::readyReadStandardError, this,
                [&] { err += QString::fromUtf8(client.readAllStandardError()); });
        client.start(installed("bin/pelarin"), {});
        // Declared after the client and err, this guard runs before they are destroyed, and before
        // the guard that swaps the helper back. The client gets ten seconds to end by itself
        // before it is killed.
        const auto stop = qScopeGuard([&client] {
            client.terminate();
            if (!client.waitForFinished(10000)) {
                client.kill();
                client.waitForFinished();
            }
        });
        // The macro keeps the event loop running while it waits, which lets the stderr handler and
        // the fake service in this process work.
        QTRY_VERIFY2_WITH_TIMEOUT(err.contains(QLatin1String("/welcome")), qPrintable(err), 30000);
        QVERIFY2(!err.contains(QLatin1String("is not installed")), qPrintable(err));
        // Qt names the source of a QML warning by its address, so a qrc:/ in the output points to
        // trouble in a page loaded from resources.
        QVERIFY2(!err.contains(QLatin1String("qrc:/")), qPrintable(err));

        QFile log(home.filePath("helper.log"));
        QVERIFY2(log.open(QIODevice::ReadOnly), "the installed helper was not run");
        // Without trimming, the final newline would add an empty element and a single call would
        // count as two.
        const QList<QByteArray> calls = log.readAll().trimmed().split('\n');
        QCOMPARE(calls.size(), 1);
        // The logged path shows that the client ran the helper of this installation, and "off"
        // that it was asked to undo the proxy.
        QVERIFY2(calls[0].startsWith(QFile::encodeName(helper) + " off"), calls[0].constData());
        QVERIFY(!QFile::exists(record));

        // Installed where no desktop reads its recovery entry, the client put a
        // copy in the user's autostart folder that starts this installation.
        const QString copy = home.filePath("cfg/autostart/" + appId + "-recovery.desktop");
        // Polled, since the copy may appear after the welcome page does.
        QTRY_VERIFY(QFile::exists(copy));
        const auto keys = desktopEntry(copy);
        // The entry inside the prefix has a bare "pelarin"; the copy must carry the full path, as
        // this prefix's bin folder is not on the PATH given to the client.
        QCOMPARE(keys.value("Exec"), installed("bin/pelarin") + " --recover-system-proxy");
        QCOMPARE(keys.value("TryExec"), installed("bin/pelarin"));
        QCOMPARE(keys.value("NoDisplay"), QStringLiteral("true"));
        const Run check = run(QStandardPaths::findExecutable("desktop-file-validate"), {copy});
        QVERIFY2(check.code == 0 && !check.out.contains(QLatin1String("error")), qPrintable(check.out));
        // What the desktop runs at login from it.
        const Run recovery =
            run(keys.value("Exec").section(' ', 0, 0), {keys.value("Exec").section(' ', 1)}, env);
        // The record is already gone and the client is still running here, so recovery has to
        // succeed with nothing left to undo.
        QVERIFY2(recovery.code == 0, qPrintable(recovery.out));
    }
};

// Creates a QCoreApplication, enough for the event loop and for reading images, so the test itself
// needs no display.
QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
