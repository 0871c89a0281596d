// The default recommendation of the development service, end to end on Linux:
// an auth_aes128_md5 + tls1.2_ticket_auth node served by pelarin-ssr-server,
// the back end with pelarin-ss-local alone, a web request through
// 127.0.0.1:12307 that arrives at the origin, and nothing left after disconnect.
#include "gsettings.h"
#include "http_origin.h"
#include "live_service.h"
#include "local_client_probe.h"
#include "proxy/http_proxy.h"
#include "proxy/proxy.h"
#include "proxy/vpn_channel.h"
#include "proxy_printing.h"
#include "rpc/node.h"
#include "run_task.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace pelarin;
using namespace pelarin::test;

namespace {

// The state letter follows the bracketed command name in /proc/PID/stat, as in "812 (name) Z 1". A
// zombie thus counts as gone: it has exited and only waits to be reaped. With no such process the
// file does not open and the result is false.
bool alive(qint64 pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    return stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ");
}

} // namespace

class TestLinuxEndToEndSsr : public QObject {
    Q_OBJECT

    QProcess node;
    // Grows only while the event loop runs, so waits on its content use the QTRY macros.
    QByteArray nodeLog;
    std::unique_ptr<LiveService> live;
    QString uri;

private Q_SLOTS:
    void initTestCase()
    {
        // The test writes org.gnome.system.proxy, which in an ordinary session is the user's own
        // desktop setting. A skip here skips the test functions too, but cleanupTestCase still
        // runs.
        if (qEnvironmentVariable("PELARIN_PRIVATE_SESSION") != QLatin1String("1")) {
            QSKIP("needs the private session of with-private-session.sh");
        }
        QVERIFY(!QStandardPaths::findExecutable("gsettings").isEmpty());
        if (!servesHttp(QStringLiteral(PELARIN_SS_LOCAL))) {
            QSKIP("this pelarin-ss-local serves no HTTP port (no --http-listen)");
        }
        // Each probe closes at the end of its turn, so both ports are free again when the proxy
        // needs them.
        for (quint16 port : {HttpProxy::httpPort, HttpProxy::socksPort}) {
            QTcpServer probe;
            QVERIFY2(probe.listen(QHostAddress::LocalHost, port), "ports 12307 and 12308 must be free");
        }
        const quint16 port = freePort();
        node.setProcessChannelMode(QProcess::MergedChannels);
        // Connected before the start, so that no early output is missed.
        connect(&node, &QProcess::readyRead, this, [this] { nodeLog += node.readAll(); });
        node.start(PELARIN_SSR_SERVER,
                   {"-s", "127.0.0.1", "-p", QString::number(port), "-k", "dev-node-1", "-m", "aes-256-cfb",
                    "-O", "auth_aes128_md5", "-o", "tls1.2_ticket_auth"});
        QVERIFY(node.waitForStarted());
        // waitForStarted only shows that the process runs; this line in its log is what the test
        // takes as readiness.
        QTRY_VERIFY(nodeLog.contains("serving"));

        QFile defaults(QStringLiteral(PELARIN_DEVSERVICE_DEFAULTS));
        QVERIFY(defaults.open(QIODevice::ReadOnly));
        QJsonObject config = QJsonDocument::fromJson(defaults.readAll()).object();
        QJsonObject recommended = config["nodes"].toArray().at(0).toObject();
        // Ties the defaults to the -O argument above: a different recommendation stops the test
        // here, not later as a dead connection.
        QCOMPARE(recommended["protocol"].toString(), QString("auth_aes128_md5"));
        recommended["port"] = port;
        // QJson values are copies, so the changed node has to be written back. The list then holds
        // this node alone.
        config["nodes"] = QJsonArray{recommended};
        live = std::make_unique<LiveService>(QJsonDocument(config).toJson());
        live->registerAccount();
        uri = await(NodeProxy::of(live->context()).call("acquire", {{"node_id", 1}}))["uri"].toString();
        QVERIFY(uri.startsWith("ssr://"));
    }

    void cleanupTestCase()
    {
        if (node.state() == QProcess::NotRunning) {
            return; // skipped before the node started
        }
        node.terminate();
        // The exit status is known only after the process has finished. A process killed by the
        // signal itself would report CrashExit, so NormalExit shows that the server handles
        // SIGTERM.
        QVERIFY(node.waitForFinished());
        // A clean stop on SIGTERM.
        QCOMPARE(node.exitStatus(), QProcess::NormalExit);
        QCOMPARE(node.exitCode(), 0);
    }

    void webTrafficGoesThroughTheSsrNode()
    {
        QTemporaryDir dir;
        // A known starting value: 'manual' below is then the work of connect, and 'none' at the
        // end the work of disconnect.
        gsettings({"set", "org.gnome.system.proxy", "mode", "'none'"});
        HttpProxyOptions options;
        options.os = Os::Linux;
        options.runtimeDir = dir.filePath("run");
        options.sysproxyHelper = PELARIN_SYSPROXY_HELPER;
        options.sysproxyState = dir.filePath("previous.json");
        options.recordPath = dir.filePath("system-proxy-on");
        options.ssrLocal = PELARIN_SS_LOCAL;
        VpnProxy vpn(VpnProxy::platformBackend(options, VpnChannel::instance()));
        QVERIFY(await(vpn.prepare()));
        QVERIFY(await(vpn.connect(uri)));
        QTRY_COMPARE(vpn.state(), ProxyState::connected);
        QCOMPARE(gsettings({"get", "org.gnome.system.proxy", "mode"}), QStringLiteral("'manual'"));
        QFile pidFile(dir.filePath("run/pelarin-ss-local.pid"));
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        // toLongLong gives 0 for text that is not a number, which the next check refuses.
        const qint64 localPid = pidFile.readAll().toLongLong();
        QVERIFY(localPid > 0);
        QVERIFY(QFile::exists(dir.filePath("run/ss-local.json")));
        // Every local user may read a command line: the node's password is not on it.
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(localPid));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        // The arguments are separated by NUL bytes, which QByteArray keeps, so both searches cover
        // the whole command line.
        const QByteArray arguments = cmdline.readAll();
        QVERIFY(arguments.contains("ss-local.json"));
        QVERIFY(!arguments.contains("dev-node-1"));

        HttpOrigin origin("hello from ssr");
        QVERIFY(fetchesThroughProxy(origin, HttpProxy::httpPort));
        QVERIFY(origin.requests >= 1);
        // The node itself logged the connection to the origin.
        QTRY_VERIFY(nodeLog.contains(QString("localhost:%1 sent").arg(origin.serverPort()).toUtf8()));

        QVERIFY(await(vpn.disconnect()));
        QTRY_COMPARE(vpn.state(), ProxyState::disconnected);
        QCOMPARE(gsettings({"get", "org.gnome.system.proxy", "mode"}), QStringLiteral("'none'"));
        // Polled, since the process, its configuration file and its ports may go a little after
        // the state changes.
        QTRY_VERIFY(!alive(localPid));
        QTRY_VERIFY(!QFile::exists(dir.filePath("run/ss-local.json")));
        // The lambda runs anew at each try, and its probe closes on return, so a successful try
        // does not keep the port.
        QTRY_VERIFY([] {
            QTcpServer probe;
            return probe.listen(QHostAddress::LocalHost, HttpProxy::socksPort);
        }());
        QTRY_VERIFY([] {
            QTcpServer probe;
            return probe.listen(QHostAddress::LocalHost, HttpProxy::httpPort);
        }());
    }
};

QTEST_GUILESS_MAIN(TestLinuxEndToEndSsr)

#include "tst_linux_e2e_ssr.moc"
