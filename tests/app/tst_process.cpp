/*
 * Runs the built client as a separate process against a fake service and judges it from outside:
 * by its exit code, by what it writes to stderr and by the window settings it leaves behind. Each
 * test makes the service and a private home first and the client last, so the process is gone
 * before the folders and the service it uses. Stderr is collected by a signal handler, so it grows
 * only while the test waits in a way that runs events, as the QTRY macros and qWait do.
 */
#include "fake_service.h"

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace pelarin::test;

namespace {
// A client process with its own folders, talking to the fake service.
struct Client {
    // Only the configuration folder varies: two clients over one home share its data and run
    // folders whatever config says.
    Client(const QTemporaryDir& home, const FakeService& service,
           const QString& config = QStringLiteral("cfg"))
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(config));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("PELARIN_TRACE_FRAMES"), QStringLiteral("1"));
        env.insert(QStringLiteral("PELARIN_API"), service.url().toString());
        env.insert(QStringLiteral("PELARIN_CA_FILE"), QStringLiteral(PELARIN_TEST_CERTS_DIR "/ca.pem"));
        // Never the user's own keyring.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        // With the address unset, D-Bus can still look for a session bus through the X display, so
        // that way is closed too.
        env.remove(QStringLiteral("DISPLAY"));
        process.setProcessEnvironment(env);
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { err += QString::fromUtf8(process.readAllStandardError()); });
    }
    // Waiting can still deliver output to the handler, which appends to err. Done here, it happens
    // while err exists; err is declared after process and so is destroyed before it.
    ~Client()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    void start(const QStringList& arguments = {})
    {
        process.start(QStringLiteral(PELARIN_BINARY), arguments);
    }

    QProcess process;
    QString err;
};

QTemporaryDir privateHome()
{
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("run"));
    // A runtime folder has to be open to its owner alone, and mkpath leaves the mode to the umask.
    QFile::setPermissions(home.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return home;
}
} // namespace

class TestProcess : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void unusableConfigurationOpensNoWindow()
    {
        FakeService service;
        QTemporaryDir home = privateHome();
        Client client(home, service);
        // The environment is the same as in the tests that do start, so the argument alone
        // accounts for the refusal.
        client.start({QStringLiteral("--api"), QStringLiteral("http://127.0.0.1:1")});
        QTRY_COMPARE_WITH_TIMEOUT(client.process.state(), QProcess::NotRunning, 20000);
        // An exit code means something only after a normal exit; a crash is ruled out first.
        QCOMPARE(client.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.process.exitCode(), 1);
        QVERIFY2(client.err.contains(QLatin1String("pelarin: cannot start:")), qPrintable(client.err));
        QVERIFY(!client.err.contains(QLatin1String("pelarin-trace frame")));
    }

    void secondLaunchStepsBackAndWindowIsRemembered()
    {
        FakeService service;
        QTemporaryDir home = privateHome();
        Client first(home, service);
        first.start();
        // The first client has to be up before the second starts, or either of them might be the
        // one to step back.
        QTRY_VERIFY2_WITH_TIMEOUT(first.err.contains(QLatin1String("/welcome")), qPrintable(first.err),
                                  20000);

        Client second(home, service);
        second.start();
        QTRY_COMPARE_WITH_TIMEOUT(second.process.state(), QProcess::NotRunning, 20000);
        QCOMPARE(second.process.exitCode(), 0);
        QVERIFY(!second.err.contains(QLatin1String("pelarin-trace frame")));
        QCOMPARE(first.process.state(), QProcess::Running);

        // Another configuration folder is another client.
        Client isolated(home, service, QStringLiteral("cfg-2"));
        isolated.start();
        QTRY_VERIFY_WITH_TIMEOUT(isolated.err.contains(QLatin1String("/welcome")), 20000);

        // Ended by the session: the window's place is kept for the next run.
        first.process.terminate();
        QTRY_COMPARE_WITH_TIMEOUT(first.process.state(), QProcess::NotRunning, 20000);
        QCOMPARE(first.process.exitCode(), 0);
        const QSettings window(home.filePath(QStringLiteral("cfg/Pelarin/Pelarin/window.ini")),
                               QSettings::IniFormat);
        // If the file or the key is missing, toRect() gives a null rectangle of size 0x0, so this
        // fails then as well.
        QCOMPARE(window.value(QStringLiteral("window/geometry")).toRect().size(), QSize(400, 720));
    }

    void withoutTrayHost_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("plain start") << QStringList{};
        QTest::newRow("--minimized") << QStringList{QStringLiteral("--minimized")};
    }

    // No tray host (no session bus at all): asked to start in the tray, the
    // window shows as usual; the icon, made after the first frame or at once,
    // fails nothing.
    void withoutTrayHost()
    {
        QFETCH(QStringList, arguments);
        FakeService service;
        QTemporaryDir home = privateHome();
        Client client(home, service);
        client.start(arguments);
        QTRY_VERIFY2_WITH_TIMEOUT(client.err.contains(QLatin1String("/welcome")), qPrintable(client.err),
                                  20000);
        // Not waited for: the line must be there by the time /welcome is. The space after the 1
        // keeps frame 10 from matching.
        QVERIFY(client.err.contains(QLatin1String("pelarin-trace frame 1 ")));
        QTest::qWait(1500); // past the first frame's second, when the icon is made at the latest
        QCOMPARE(client.process.state(), QProcess::Running);
        // Nothing said about a tray, the trace's own step names aside.
        QStringList said = client.err.split(QLatin1Char('\n'));
        said.removeIf([](const QString& line) { return line.startsWith(QLatin1String("pelarin-trace ")); });
        QVERIFY2(!said.join(QLatin1Char('\n')).contains(QLatin1String("tray"), Qt::CaseInsensitive),
                 qPrintable(client.err));
    }
};

// No GUI application is needed on this side, but the event loop is: QProcess reports output and
// exit through it.
QTEST_GUILESS_MAIN(TestProcess)
#include "tst_process.moc"
