/*
 * Checks what is left behind when a connected application is ended, by a signal it can handle or
 * by a hard kill. The test starts its own executable again with PELARIN_SHUTDOWN_CHILD set, and
 * main() then runs connectedChild() instead of the tests. The child connects through the fake
 * programs, prints one line with their process ids and waits in its event loop. The parent reads
 * that line, ends the child and looks at the recorded calls, the processes and the record file.
 */
#include "fake_programs.h"
#include "platform/session_guard.h"
#include "proxy/http_proxy.h"
#include "proxy/proxy.h"
#include "proxy/vpn_channel.h"
#include "run_task.h"
#include "ssr_uri.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>

using namespace pelarin;
using namespace pelarin::test;

namespace {
// Used by the child and by the proxy that recovers after it, so both agree on the record file and
// on the kind of commands.
HttpProxyOptions childOptions(const QString& recordPath)
{
    HttpProxyOptions options;
    options.os = Os::Windows;
    options.probePorts = false; // the stand-ins listen nowhere
    options.recordPath = recordPath;
    return options;
}

// Child process: connect through the fake programs, wire the session end as
// the application does, report the program ids and wait.
int connectedChild(const QString& recordPath)
{
    // Declared before the session guard, and so destroyed after it, because the guard's callback
    // refers to it.
    VpnProxy vpn(VpnProxy::platformBackend(childOptions(recordPath), VpnChannel::instance()));
    SessionGuard session([&vpn]() -> QCoro::Task<> { co_await vpn.disconnect(); });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit,
                     [&vpn] { static_cast<HttpProxy*>(vpn.backend())->shutdownNow(); });
    // Leaving without the "connected" line ends the parent's wait at once, and startConnected()
    // reports failure.
    if (!await(vpn.connect(ssrUri("h", "1", "origin", "aes-256-cfb", "plain", "p")))) {
        return 2;
    }
    auto* desktop = static_cast<HttpProxy*>(vpn.backend());
    std::printf("connected %lld %lld\n", desktop->ssrShell()->processId(),
                desktop->socksShell()->processId());
    // Output to a pipe is buffered in full; without the flush the line would stay here while
    // exec() runs and the parent would wait its 20 seconds for nothing.
    std::fflush(stdout);
    return QCoreApplication::exec();
}
} // namespace

class TestShutdown : public QObject {
    Q_OBJECT

    // Fake programs that keep running, and where the child records the system proxy.
    struct Rig {
        Rig()
        {
            programs.setBehaviour("ss-local", "run");
            programs.setBehaviour("socks2http", "run");
        }
        FakePrograms programs;
        QTemporaryDir data;
        // Initialised from data, so it must stay declared after it.
        QString record = data.filePath("system-proxy");
    };

    struct Child {
        QProcess process;
        qint64 ssrPid = 0;
        qint64 socksPid = 0;
    };

    bool startConnected(Child& child, const QString& recordPath)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PELARIN_SHUTDOWN_CHILD", recordPath);
        child.process.setProcessEnvironment(env);
        child.process.start(QCoreApplication::applicationFilePath(), {});
        if (!QTest::qWaitFor(
                [&] { return child.process.canReadLine() || child.process.state() == QProcess::NotRunning; },
                20000)) {
            return false;
        }
        // value() gives an empty entry for a missing word, so a short or empty line counts as a
        // failed start instead of reading past the end.
        const QList<QByteArray> words = child.process.readLine().trimmed().split(' ');
        if (words.value(0) != "connected") {
            return false;
        }
        child.ssrPid = words.value(1).toLongLong();
        child.socksPid = words.value(2).toLongLong();
        return processAlive(child.ssrPid) && processAlive(child.socksPid);
    }

private Q_SLOTS:
    void signalsDisconnectBeforeExit_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    void signalsDisconnectBeforeExit()
    {
        QFETCH(int, signal);
        Rig rig;
        FakePrograms& programs = rig.programs;
        const QString record = rig.record;
        Child child;
        QVERIFY(startConnected(child, record));
        QVERIFY(QFile::exists(record));

        ::kill(pid_t(child.process.processId()), signal);
        QVERIFY(child.process.waitForFinished(10000));
        // A signal left to its default action would show as a crash exit; a normal exit with code
        // 0 means the child caught it and left its event loop.
        QCOMPARE(child.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.process.exitCode(), 0);
        QCOMPARE(programs.calls("sysproxy").last().arguments, (QStringList{"set", "1", ""}));
        // No retry here: the programs must already be gone when the child has exited.
        QVERIFY(!processAlive(child.ssrPid));
        QVERIFY(!processAlive(child.socksPid));
        QVERIFY(!QFile::exists(record));
    }

    void hardKillIsUndoneAtTheNextStart()
    {
        Rig rig;
        FakePrograms& programs = rig.programs;
        const QString record = rig.record;
        Child child;
        QVERIFY(startConnected(child, record));

        // SIGKILL cannot be caught, so neither the session guard nor the aboutToQuit handler gets
        // to run.
        child.process.kill();
        QVERIFY(child.process.waitForFinished(10000));
        // Its programs die with it; the system proxy setting cannot, so the record stays.
        QTRY_VERIFY(!processAlive(child.ssrPid));
        QTRY_VERIFY(!processAlive(child.socksPid));
        QVERIFY(QFile::exists(record));

        // Drops the calls made by the child, so that the exact list below holds just those of
        // recover().
        programs.clearCalls();
        HttpProxy next({}, childOptions(record));
        await(next.recover());
        QCOMPARE(programs.commands(), (QList<Command>{{"sysproxy", {"set", "1", ""}},
                                                      {"taskkill", {"/f", "/t", "/im", "ss-local.exe"}},
                                                      {"taskkill", {"/f", "/t", "/im", "socks2http.exe"}}}));
        QVERIFY(!QFile::exists(record));
    }
};

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QString record = qEnvironmentVariable("PELARIN_SHUTDOWN_CHILD");
    // Must come before the tests run, or the child would start children of its own.
    if (!record.isEmpty()) {
        return connectedChild(record);
    }
    TestShutdown test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shutdown.moc"
