// The smart node's connection when its node dies, end to end on Linux: two
// nodes served by pelarin-ssr-server, the development service recommending
// the first, the back end with pelarin-ss-local alone. The first node
// is killed; once three requests in a row went unanswered the client measures
// the nodes through pelarin-ss-local --probe and moves to the live one, and
// web traffic flows again without a click.
#include "gsettings.h"
#include "http_origin.h"
#include "live_service.h"
#include "node/latency_probe.h"
#include "proxy/failover.h"
#include "proxy/http_proxy.h"
#include "proxy/proxy.h"
#include "proxy/vpn_channel.h"
#include "proxy_printing.h"
#include "rpc/node.h"
#include "run_task.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace pelarin;
using namespace pelarin::test;

namespace {

// A node of the development service's configuration, served by our node server.
struct ServedNode {
    ServedNode(QJsonObject settings)
        : config(std::move(settings))
    {
        config["port"] = freePort();
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, &process, [this] { log += process.readAll(); });
        QStringList args{"-s", "127.0.0.1",
                         "-p", QString::number(config["port"].toInt()),
                         "-k", config["password"].toString(),
                         "-m", config["method"].toString(),
                         "-O", config["protocol"].toString(),
                         "-o", config["obfs"].toString()};
        for (const auto& [key, option] : {std::pair{"obfsParam", "-g"}, std::pair{"protocolParam", "-G"}}) {
            if (!config[key].toString().isEmpty()) {
                args << option << config[key].toString();
            }
        }
        process.start(PELARIN_SSR_SERVER, args);
    }
    QJsonObject config;
    QProcess process;
    QByteArray log;
};

} // namespace

class TestLinuxEndToEndFailover : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariable("PELARIN_PRIVATE_SESSION") != QLatin1String("1")) {
            QSKIP("needs the private session of with-private-session.sh");
        }
        QVERIFY(!QStandardPaths::findExecutable("gsettings").isEmpty());
        for (quint16 port : {HttpProxy::httpPort, HttpProxy::socksPort}) {
            QTcpServer probe;
            QVERIFY2(probe.listen(QHostAddress::LocalHost, port), "ports 12307 and 12308 must be free");
        }
    }

    void theSmartNodesConnectionMovesFromAKilledNodeToALiveOne()
    {
        QFile defaults(QStringLiteral(PELARIN_DEVSERVICE_DEFAULTS));
        QVERIFY(defaults.open(QIODevice::ReadOnly));
        QJsonObject config = QJsonDocument::fromJson(defaults.readAll()).object();
        const QJsonArray nodes = config["nodes"].toArray();
        // The recommended one (the lowest figure of the service) and another open to everyone.
        ServedNode first(nodes.at(0).toObject());
        ServedNode second(nodes.at(1).toObject());
        QCOMPARE(second.config["type"].toInt(), 1);
        QTRY_VERIFY(first.log.contains("serving") && second.log.contains("serving"));
        config["nodes"] = QJsonArray{first.config, second.config};
        LiveService live(QJsonDocument(config).toJson());
        live.registerAccount();
        const AppContext ctx = live.context();

        QTemporaryDir dir;
        gsettings({"set", "org.gnome.system.proxy", "mode", "'none'"});
        HttpProxyOptions options;
        options.os = Os::Linux;
        options.runtimeDir = dir.filePath("run");
        options.sysproxyHelper = PELARIN_SYSPROXY_HELPER;
        options.sysproxyState = dir.filePath("previous.json");
        options.recordPath = dir.filePath("system-proxy-on");
        options.ssrLocal = PELARIN_SS_LOCAL;
        VpnProxy vpn(VpnProxy::platformBackend(options, VpnChannel::instance()));
        LatencyProberOptions probing;
        probing.program = PELARIN_SS_LOCAL;
        probing.runtimeDir = options.runtimeDir;
        probing.target = live.service().baseUrl();
        probing.clock = ctx.clock;
        LatencyProber prober(probing);
        Failover failover(vpn, ctx, &prober);
        QSignalSpy switched(&failover, &Failover::switched);
        QStringList failures;
        connect(&vpn, &VpnProxy::failed, this, [&failures](const QString& text) { failures << text; });

        // Connected as the connect panel does it with the smart node: the service's recommendation.
        const std::optional<Node> recommended = await(NodeProxy::of(ctx).recommended());
        QVERIFY(recommended);
        QCOMPARE(recommended->id, first.config["id"].toInteger());
        ctx.node->setCurrent(recommended);
        const QString uri = await(NodeProxy::of(ctx).acquire(recommended->id))["uri"].toString();
        QVERIFY(await(vpn.prepare()));
        QVERIFY(await(vpn.connect(uri)));
        QTRY_COMPARE(vpn.state(), ProxyState::connected);
        HttpOrigin origin("through whichever node answers");
        QVERIFY(fetchesThroughProxy(origin, HttpProxy::httpPort));

        // The first node dies. The local client's unanswered requests are what
        // the back end reports as nodeUnresponsive; here the test says it.
        first.process.kill();
        QVERIFY(first.process.waitForFinished());
        Q_EMIT vpn.nodeUnresponsive(3);
        QVERIFY(switched.wait(30000));
        QCOMPARE(switched.size(), 1);
        QCOMPARE(switched.at(0).at(0).toString(),
                 QStringLiteral("已切换到 %1").arg(second.config["name"].toString()));
        QCOMPARE(ctx.node->effective().id, second.config["id"].toInteger());
        QCOMPARE(prober.result(first.config["id"].toInteger())->reason, QStringLiteral("refused"));
        QVERIFY(prober.result(second.config["id"].toInteger())->ok);
        QTRY_COMPARE(vpn.state(), ProxyState::connected);
        const int before = origin.requests;
        QVERIFY(fetchesThroughProxy(origin, HttpProxy::httpPort));
        QVERIFY(origin.requests > before);
        QTRY_VERIFY(second.log.contains(QString("localhost:%1 sent").arg(origin.serverPort()).toUtf8()));
        QCOMPARE(failures, QStringList()); // nothing but the one message
        QCOMPARE(switched.size(), 1);

        QVERIFY(await(vpn.disconnect()));
        QTRY_COMPARE(vpn.state(), ProxyState::disconnected);
        QCOMPARE(gsettings({"get", "org.gnome.system.proxy", "mode"}), QStringLiteral("'none'"));
        second.process.terminate();
        QVERIFY(second.process.waitForFinished());
    }
};

QTEST_GUILESS_MAIN(TestLinuxEndToEndFailover)

#include "tst_linux_e2e_failover.moc"
