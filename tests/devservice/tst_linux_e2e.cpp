// The client's main job on Linux, end to end: the development service hands
// out a node that is a real shadowsocks-libev ss-server on this machine; the
// facade connects through pelarin-ss-local alone, the one local program; a
// web request made through 127.0.0.1:12307 arrives through ss-server and is
// counted in the traffic the facade tells; the desktop proxy
// setting (gsettings on dconf, in the private session of
// with-private-session.sh) follows, and comes back after a disconnect or a
// hard kill.
#include "fake_programs.h"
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
#include <cstdio>

using namespace pelarin;
using namespace pelarin::test;

namespace {
const QString helper = QStringLiteral(PELARIN_SYSPROXY_HELPER);

QString mode()
{
    return gsettings({"get", "org.gnome.system.proxy", "mode"});
}

// Where this test keeps the back end's files; the child process gets the same.
HttpProxyOptions linuxOptions(const QString& dir)
{
    HttpProxyOptions options;
    options.os = Os::Linux;
    options.ssrLocal = QStringLiteral(PELARIN_SS_LOCAL);
    options.runtimeDir = dir + "/run";
    options.sysproxyHelper = helper;
    options.sysproxyState = dir + "/previous.json";
    options.recordPath = dir + "/system-proxy-on";
    return options;
}

// Child process: connect with the link it was given and wait to be killed.
int connectedChild(const QString& dir, const QString& uri)
{
    VpnProxy vpn(VpnProxy::platformBackend(linuxOptions(dir), VpnChannel::instance()));
    if (!await(vpn.connect(uri))) {
        return 2;
    }
    std::printf("connected\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
} // namespace

class TestLinuxEndToEnd : public QObject {
    Q_OBJECT

    QProcess ssServer;
    QByteArray ssServerLog;
    quint16 ssPort = 0;
    std::unique_ptr<LiveService> live;
    QString uri;

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariable("PELARIN_PRIVATE_SESSION") != QLatin1String("1")) {
            QSKIP("needs the private session of with-private-session.sh");
        }
        for (const char* program : {"ss-server", "gsettings"}) {
            QVERIFY2(!QStandardPaths::findExecutable(program).isEmpty(), program);
        }
        if (!servesHttp(QStringLiteral(PELARIN_SS_LOCAL))) {
            QSKIP("this pelarin-ss-local serves no HTTP port (no --http-listen)");
        }
        for (quint16 port : {HttpProxy::httpPort, HttpProxy::socksPort}) {
            QTcpServer probe;
            QVERIFY2(probe.listen(QHostAddress::LocalHost, port), "ports 12307 and 12308 must be free");
        }

        // The node: a real ss-server on loopback, logging every connection it makes.
        ssPort = freePort();
        ssServer.setProcessChannelMode(QProcess::MergedChannels);
        connect(&ssServer, &QProcess::readyRead, this, [this] { ssServerLog += ssServer.readAll(); });
        ssServer.start(QStandardPaths::findExecutable("ss-server"),
                       {"-s", "127.0.0.1", "-p", QString::number(ssPort), "-k", "e2e-secret", "-m",
                        "chacha20-ietf-poly1305", "-v"});
        QVERIFY(ssServer.waitForStarted());

        // The service's configuration with that node as its only one.
        QFile defaults(QStringLiteral(PELARIN_DEVSERVICE_DEFAULTS));
        QVERIFY(defaults.open(QIODevice::ReadOnly));
        QJsonObject config = QJsonDocument::fromJson(defaults.readAll()).object();
        config["nodes"] = QJsonArray{QJsonObject{{"id", 1},
                                                 {"name", "本机节点"},
                                                 {"features", "e2e"},
                                                 {"type", 1},
                                                 {"initialDelay", 1},
                                                 {"server", "127.0.0.1"},
                                                 {"port", ssPort},
                                                 {"protocol", "origin"},
                                                 {"method", "chacha20-ietf-poly1305"},
                                                 {"obfs", "plain"},
                                                 {"password", "e2e-secret"}}};
        live = std::make_unique<LiveService>(QJsonDocument(config).toJson());
        live->registerAccount();
        uri = await(NodeProxy::of(live->context()).call("acquire", {{"node_id", 1}}))["uri"].toString();
        QVERIFY(uri.startsWith("ssr://"));
    }

    void cleanupTestCase()
    {
        ssServer.kill();
        ssServer.waitForFinished();
    }

    void webTrafficGoesThroughTheNode()
    {
        QTemporaryDir dir;
        gsettings({"set", "org.gnome.system.proxy", "mode", "'auto'"});
        VpnProxy vpn(VpnProxy::platformBackend(linuxOptions(dir.path()), VpnChannel::instance()));
        QVERIFY(await(vpn.prepare()));
        QVERIFY(await(vpn.connect(uri)));
        QTRY_COMPARE(vpn.state(), ProxyState::connected);
        QCOMPARE(mode(), QStringLiteral("'manual'"));
        QCOMPARE(gsettings({"get", "org.gnome.system.proxy.http", "host"}), QStringLiteral("'127.0.0.1'"));
        QCOMPARE(gsettings({"get", "org.gnome.system.proxy.http", "port"}), QStringLiteral("12307"));
        // One local program, ours, serving both ports; no converter. The
        // back end's short-lived helpers (the system proxy's) may still be ending.
        const auto programs = [] {
            QStringList names = childNames();
            names.removeAll("ss-server"); // the node, started by this test
            names.removeAll("mosquitto"); // the development service's broker
            return names;
        };
        QTRY_COMPARE(programs(), QStringList{"pelarin-ss-loca"}); // the kernel keeps 15 characters
        for (quint16 port : {HttpProxy::httpPort, HttpProxy::socksPort}) {
            QTcpServer probe;
            QVERIFY2(!probe.listen(QHostAddress::LocalHost, port), "a port nobody serves");
        }

        // Even "localhost" goes through the tunnel, resolved by the node.
        const QByteArray hello = "hello from origin";
        HttpOrigin origin(hello);
        QVERIFY(fetchesThroughProxy(origin, HttpProxy::httpPort));
        QTRY_VERIFY(
            ssServerLog.contains(QString("connect to localhost:%1").arg(origin.serverPort()).toUtf8()));
        QVERIFY(origin.requests >= 1);
        // The program's status lines reach the facade.
        QTRY_VERIFY(vpn.lastTraffic() && vpn.lastTraffic()->down >= quint64(hello.size()));

        QVERIFY(await(vpn.disconnect()));
        QTRY_COMPARE(vpn.state(), ProxyState::disconnected);
        QCOMPARE(mode(), QStringLiteral("'auto'"));
        QVERIFY(!QFile::exists(dir.filePath("previous.json")));
    }

    void hardKillIsRepairedAtTheNextStart()
    {
        QTemporaryDir dir;
        gsettings({"set", "org.gnome.system.proxy", "mode", "'none'"});
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PELARIN_E2E_CHILD", dir.path());
        env.insert("PELARIN_E2E_URI", uri);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        // Its local programs write to the same output; wait for our own line.
        bool connected = false;
        QVERIFY(QTest::qWaitFor(
            [&] {
                while (child.canReadLine()) {
                    connected = connected || child.readLine().trimmed() == "connected";
                }
                return connected || child.state() == QProcess::NotRunning;
            },
            20000));
        QVERIFY(connected);
        QCOMPARE(mode(), QStringLiteral("'manual'"));

        child.kill();
        QVERIFY(child.waitForFinished());
        QCOMPARE(mode(), QStringLiteral("'manual'")); // nobody switched it back

        HttpProxy next({}, linuxOptions(dir.path()));
        await(next.recover());
        QCOMPARE(mode(), QStringLiteral("'none'"));
        // Its local programs died with it (or by the clean-up), so the ports are free again.
        QTRY_VERIFY([] {
            QTcpServer probe;
            return probe.listen(QHostAddress::LocalHost, HttpProxy::socksPort);
        }());
    }
};

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QString child = qEnvironmentVariable("PELARIN_E2E_CHILD");
    if (!child.isEmpty()) {
        return connectedChild(child, qEnvironmentVariable("PELARIN_E2E_URI"));
    }
    TestLinuxEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_linux_e2e.moc"
