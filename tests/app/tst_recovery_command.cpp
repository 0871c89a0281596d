// "pelarin --recover-system-proxy", the command of the autostart entry that
// undoes a crashed run at login: the real client binary against the real
// system-proxy helper, gsettings in a private D-Bus session
// (with-private-session.sh) and stand-ins for the local programs.
#include "fake_programs.h"
#include "gsettings.h"
#include "proxy/http_proxy.h"
#include "run_task.h"
#include "shell/single_instance.h"
#include "ssr_uri.h"
#include "util/preferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <memory>

using namespace pelarin;
using namespace pelarin::test;

namespace {
const QString proxy = QStringLiteral("org.gnome.system.proxy");
const QString http = QStringLiteral("org.gnome.system.proxy.http");

QString desktopSetting()
{
    return QStringList{gsettings({"get", proxy, "mode"}), gsettings({"get", http, "host"}),
                       gsettings({"get", http, "port"}), gsettings({"get", proxy, "ignore-hosts"})}
        .join(' ');
}

void setUsersSetting()
{
    gsettings({"set", proxy, "mode", "'auto'"});
    gsettings({"set", http, "host", "'10.1.1.1'"});
    gsettings({"set", http, "port", "3128"});
    gsettings({"set", proxy, "ignore-hosts", "['intranet.example']"});
}

// The client's own files, found the way the client finds them.
struct ClientFiles {
    ClientFiles()
        : key(SingleInstance::defaultKey(PreferenceStore::defaultFilePath()))
        , options(desktopProxyOptions(key))
    {
    }
    QString key;
    HttpProxyOptions options;
};

bool named(qint64 pid, const QByteArray& name)
{
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').value(0) == name;
}
} // namespace

class TestRecoveryCommand : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariable("PELARIN_PRIVATE_SESSION") != QLatin1String("1")) {
            QSKIP("needs the private session of with-private-session.sh");
        }
        QCoreApplication::setOrganizationName(QStringLiteral("Pelarin"));
        QCoreApplication::setApplicationName(QStringLiteral("Pelarin"));
    }

    void init()
    {
        // Each case starts with no record, no saved setting and no id files.
        const ClientFiles files;
        QDir(QFileInfo(files.options.recordPath).absolutePath()).removeRecursively();
        QDir(files.options.runtimeDir).removeRecursively();
    }

    void undoesWhatACrashedRunLeft_data()
    {
        QTest::addColumn<bool>("crashed");       // killed while connected, or disconnected cleanly
        QTest::addColumn<bool>("clientRunning"); // a client holds the single-instance lock
        QTest::addColumn<bool>("undone");        // the user's setting back, our leftover stopped
        QTest::newRow("killed while connected") << true << false << true;
        QTest::newRow("ended cleanly: nothing to do") << false << false << false;
        QTest::newRow("killed, and a client running again") << true << true << false;
    }

    void undoesWhatACrashedRunLeft()
    {
        QFETCH(bool, crashed);
        QFETCH(bool, clientRunning);
        QFETCH(bool, undone);

        FakePrograms programs;
        programs.setBehaviour("ss-local", "run");
        setUsersSetting();
        const QString usersSetting = desktopSetting();

        // A client connected through the real helper, then gone.
        const ClientFiles files;
        HttpProxyOptions options = files.options;
        options.sysproxyHelper = QStringLiteral(PELARIN_SYSPROXY_HELPER);
        options.ssrLocal = programs.ownLocalClient();
        options.probePorts = false;
        {
            HttpProxy client({}, options);
            await(client.prepare());
            QVERIFY(await(client.connect(
                ssrUri("node.example", "8388", "origin", "aes-256-cfb", "plain", "pw"), ProxyMode::all)));
            QVERIFY(desktopSetting() != usersSetting);
            if (!crashed) {
                QVERIFY(await(client.disconnect()));
                // The user picks a proxy of their own afterwards: not ours to touch.
                gsettings({"set", proxy, "mode", "'manual'"});
            }
            // Killed: nothing more happens, but its programs die with it.
        }
        QCOMPARE(QFile::exists(files.options.recordPath), crashed);
        const QString before = desktopSetting();

        // A program of ours that outlived the run, as its id file says.
        qint64 leftover = 0;
        QVERIFY(QProcess::startDetached(programs.path("ss-local"), {}, {}, &leftover));
        const auto killLeftover = qScopeGuard([leftover] { ::kill(pid_t(leftover), SIGKILL); });
        QTRY_VERIFY(named(leftover, "ss-local"));
        QDir().mkpath(files.options.runtimeDir);
        QFile pidFile(files.options.runtimeDir + "/ss-local.pid");
        QVERIFY(pidFile.open(QIODevice::WriteOnly));
        pidFile.write(QByteArray::number(leftover));
        pidFile.close();

        std::unique_ptr<SingleInstance> running;
        std::unique_ptr<QSignalSpy> woken;
        if (clientRunning) {
            running = std::make_unique<SingleInstance>(files.key);
            QVERIFY(running->claim());
            woken = std::make_unique<QSignalSpy>(running.get(), &SingleInstance::activationRequested);
        }

        // No display and a platform that does not exist: a GUI application would abort.
        QProcess recovery;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "no-such-platform");
        env.insert("PELARIN_TRACE_FRAMES", "1");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        recovery.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        recovery.start(QStringLiteral(PELARIN_BINARY), {"--recover-system-proxy"});
        QVERIFY(recovery.waitForFinished(5000));
        const qint64 took = clock.elapsed();
        std::printf("recovery command: %lld ms (%s)\n", qlonglong(took), QTest::currentDataTag());
        const QByteArray err = recovery.readAllStandardError();
        QCOMPARE(recovery.exitStatus(), QProcess::NormalExit);
        QVERIFY2(recovery.exitCode() == 0, err.constData());
        QVERIFY2(!err.contains("pelarin-trace frame"), err.constData()); // no window drawn

        if (undone) {
            QCOMPARE(desktopSetting(), usersSetting);
            QVERIFY(!QFile::exists(files.options.recordPath));
            QTRY_VERIFY(!processAlive(leftover));
        } else {
            QCOMPARE(desktopSetting(), before);
            QCOMPARE(QFile::exists(files.options.recordPath), crashed);
            QVERIFY(processAlive(leftover));
        }
        if (woken) {
            QCoreApplication::processEvents();
            QTest::qWait(100);
            QCOMPARE(woken->size(), 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestRecoveryCommand)
#include "tst_recovery_command.moc"
