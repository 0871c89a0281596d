// The node list with 20 nodes opened to its cards on screen, with the probes
// (pelarin-ss-local --probe through a real pelarin-ssr-server node, to a
// plain web origin) against the same list without them, taking turns in one run;
// then the CPU while the 20 nodes are measured: this process's, and its
// probes' (children). Software rendering, offscreen, fake service. Goals: the
// first frame with the cards within 1.1x; the client under 10% of one core.
#include "app_fixture.h"
#include "bench_support.h"
#include "components/loader.h"
#include "connect/node_list_page.h"
#include "http_origin.h"
#include "qml_fixture.h"
#include "shell/chinese.h"
#include "ssr_uri.h"

#include <QEventLoop>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <chrono>
#include <cstdio>
#include <vector>

Q_IMPORT_QML_PLUGIN(PelarinPlugin)

using namespace pelarin;
using namespace pelarin::test;
using namespace pelarin::bench;
using namespace std::chrono_literals;

namespace {

RouteTable routes()
{
    RouteTable table = routesWithStandIns();
    table.insert(QStringLiteral("/nodes"), defaultRoutes().value(QStringLiteral("/nodes")));
    return table;
}

double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    installChinese(application);
    const int cycles = countFromEnvironment("PELARIN_BENCH_CYCLES", 20);

    const quint16 nodePort = freePort();
    QProcess node;
    node.start(QStringLiteral(PELARIN_SSR_SERVER),
               {"-s", "127.0.0.1", "-p", QString::number(nodePort), "-k", "bench", "-m", "aes-256-cfb", "-O",
                "auth_aes128_md5", "-o", "tls1.2_ticket_auth", "--log-level", "warn"});
    node.waitForStarted();
    QTest::qWaitFor([&] {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, nodePort);
        return s.waitForConnected(100);
    });

    QmlShell c(Os::Linux, routes(), {400, 720});
    if (!c.ready()) {
        std::fprintf(stderr, "no window\n");
        return 1;
    }
    QTemporaryDir run;
    LatencyProberOptions probing;
    probing.program = QStringLiteral(PELARIN_SS_LOCAL);
    probing.runtimeDir = run.filePath(QStringLiteral("run"));
    // A plain web origin: the fake service's TLS handshakes would run in this
    // process and be counted as the client's, where the real service's run elsewhere.
    HttpOrigin origin("ok");
    probing.target = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(origin.serverPort()));
    probing.clock = &c.t.clock;
    QByteArray list = "[";
    for (int id = 1; id <= 20; ++id) {
        list += (id > 1 ? "," : "") +
                QStringLiteral(R"({"id":%1,"name":"节点 %1","features":"","type":1,"initialDelay":%2})")
                    .arg(id)
                    .arg(20 + id)
                    .toUtf8();
    }
    c.service.script(QStringLiteral("/api/v1/nodes/list"), Answer::result(list + "]"));
    const QString link = ssrUri("127.0.0.1", QByteArray::number(nodePort), "auth_aes128_md5", "aes-256-cfb",
                                "tls1.2_ticket_auth", "bench");
    c.service.script(QStringLiteral("/api/v1/nodes/acquire"),
                     Answer::result("{\"uri\":\"" + link.toUtf8() + "\"}"));
    await(c.t.user.setToken(5, QStringLiteral("t5")));
    PageState* home = c.open(QStringLiteral("/home"));

    // Opens the list and waits for the frame that shows its cards.
    const auto open = [&]() -> double {
        const auto start = Steady::now();
        home->pushNamed(QStringLiteral("/nodes"));
        auto* page = c.top<NodeListPageState>();
        Steady::time_point shown;
        bool drawn = false;
        QEventLoop loop;
        const QMetaObject::Connection frames =
            QObject::connect(c.window, &QQuickWindow::frameSwapped, &loop, [&] {
                if (page->loader()->status() == LoaderState::Status::Content &&
                    c.find(QStringLiteral("nodeRow"))) {
                    shown = Steady::now();
                    drawn = true;
                    loop.quit();
                }
            });
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        QObject::disconnect(frames);
        return drawn ? std::chrono::duration<double, std::milli>(shown - start).count() : -1;
    };
    const auto leave = [&] {
        QTest::qWaitFor([&] { return c.prober.busy(); }, 300); // the probes start a moment later
        if (c.prober.busy()) {
            QSignalSpy idle(&c.prober, &LatencyProber::idle);
            idle.wait(20000);
        }
        c.navigator().pop(c.navigator().top());
        QTest::qWait(200);
    };

    std::vector<double> with, without;
    for (int i = 0; i <= cycles; ++i) {
        // Taking turns, each first every other cycle; past the caches' ages, so
        // that every opening asks the service (and measures again).
        for (const bool probes : {i % 2 == 0, i % 2 != 0}) {
            c.t.clock.advance(11min);
            c.prober.setOptions(probes ? probing : LatencyProberOptions{});
            const double ms = open();
            leave();
            if (ms < 0) {
                std::fprintf(stderr, "the node list did not show its cards\n");
                return 1;
            }
            if (i > 0) { // the first round loads the page's code and fonts
                (probes ? with : without).push_back(ms);
            }
        }
    }
    const double m = median(with), f = median(without);
    std::printf("cycles: %d, 20 nodes\n", cycles);
    std::printf(
        "node list opened -> cards drawn, median: %.2f ms with probes (without %.2f ms) ratio %.3f (goal: "
        "at most 1.1)\n",
        m, f, m / f);

    // The CPU while the 20 nodes are measured: from the first probe to the
    // last figure, on a list already drawn (its drawing is the first part's).
    c.prober.setOptions(LatencyProberOptions{});
    home->pushNamed(QStringLiteral("/nodes"));
    auto* page = c.top<NodeListPageState>();
    QTest::qWaitFor([&] { return c.find(QStringLiteral("nodeRow")) != nullptr; }, 10000);
    QTest::qWait(300);
    c.t.clock.advance(11min);
    c.prober.setOptions(probing);
    QSignalSpy figures(&c.prober, &LatencyProber::measured);
    page->refresh();
    QTest::qWaitFor([&] { return c.prober.busy(); }, 2000);
    const double cpuStart = cpuSeconds();
    const double childStart = childrenCpuSeconds();
    const auto wallStart = Steady::now();
    QTest::qWaitFor([&] { return figures.count() >= 20; }, 20000);
    const double wall = millisSince(wallStart) / 1000;
    const double cpu = cpuSeconds() - cpuStart;
    const double children = childrenCpuSeconds() - childStart;
    int measured = 0;
    for (int id = 1; id <= 20; ++id) {
        measured += c.prober.result(id) && c.prober.result(id)->ok ? 1 : 0;
    }
    std::printf(
        "measuring 20 nodes took %.2f s (%d figures): the client %.1f%% of one core (goal: under 10%%), "
        "its probes %.1f%%\n",
        wall, measured, 100 * cpu / wall, 100 * children / wall);
    node.terminate();
    node.waitForFinished();
    return 0;
}
