// Time from the connect button's action to "已连接" drawn on screen, against
// a floor measured in the same run: the same service call and the same
// process starts made directly (QNetworkAccessManager, QProcess). Then the
// CPU the home page uses while connected and still. Software rendering,
// offscreen; fake service and fake local programs. Last, the desktop back end
// alone over the same fakes: the local programs one connect starts, with the
// Windows tables (a client and a converter) and on Linux (our one program).
#include "app_fixture.h"
#include "bench_support.h"
#include "connect/connect_panel.h"
#include "connected_client.h"
#include "home/home_page.h"
#include "proxy/http_proxy.h"
#include "qml_fixture.h"
#include "shell/chinese.h"
#include "ssr_uri.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

Q_IMPORT_QML_PLUGIN(PelarinPlugin)

using namespace pelarin;
using namespace pelarin::test;
using namespace pelarin::bench;

namespace {
// The recommended-sites dialog comes with every connection.
template <typename Shell> void closeSitesDialog(Shell& c)
{
    if (QTest::qWaitFor([&] { return c.navigator().top()->isDialog(); }, 2000)) {
        c.navigator().pop(c.navigator().top());
    }
}

struct BackEndRun {
    double connectMs = 0;
    double programsPerConnect = 0;
};

// Connects and disconnects the back end `cycles` times over fake programs.
BackEndRun measureBackEnd(Os os, int cycles)
{
    FakePrograms programs;
    QTemporaryDir data;
    for (const char* name : {"ss-local", "socks2http", "privoxy"}) {
        programs.setBehaviour(QString::fromLatin1(name), QStringLiteral("run"));
    }
    HttpProxyOptions options;
    options.os = os;
    options.probePorts = false; // the stand-ins listen nowhere
    options.runtimeDir = data.filePath(QStringLiteral("run"));
    options.recordPath = data.filePath(QStringLiteral("state/system-proxy"));
    options.sysproxyHelper = programs.path(QStringLiteral("pelarin-sysproxy"));
    options.sysproxyState = data.filePath(QStringLiteral("state/previous.json"));
    if (os == Os::Linux) {
        options.ssrLocal = programs.ownLocalClient();
    }
    const QString uri = ssrUri("127.0.0.1", "8388", "origin", "aes-256-cfb", "plain", "p");
    std::vector<double> times;
    {
        HttpProxy proxy({}, options);
        for (int i = 0; i < cycles; ++i) {
            const auto start = Steady::now();
            if (!await(proxy.connect(uri, ProxyMode::all))) {
                return {};
            }
            times.push_back(millisSince(start));
            await(proxy.disconnect());
        }
    }
    // The long-running programs record their start from their own process, a moment later.
    const auto kept = [&] {
        return programs.calls(QStringLiteral("ss-local")).size() +
               programs.calls(QStringLiteral("socks2http")).size() +
               programs.calls(QStringLiteral("privoxy")).size();
    };
    qsizetype seen = -1;
    while (seen != kept()) {
        seen = kept();
        QTest::qWait(200);
    }
    return {median(times), double(seen) / cycles};
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    installChinese(application);
    const int cycles = countFromEnvironment("PELARIN_BENCH_CYCLES", 30);
    const int stillSeconds = countFromEnvironment("PELARIN_BENCH_STILL_SECONDS", 20);

    Client c;
    if (!c.ready()) {
        std::fprintf(stderr, "no window\n");
        return 1;
    }
    await(c.t.user.setToken(5, QStringLiteral("t5")));
    auto* home = c.open<HomePageState>(QStringLiteral("/home"));
    ConnectState* panel = home->panel();
    if (!QTest::qWaitFor([&] { return c.t.node.effective().id == 7; }, 10000)) {
        std::fprintf(stderr, "the home page did not load\n");
        return 1;
    }
    QTest::qWait(300);

    Steady::time_point drawn, reported, connecting;
    QObject::connect(&c.vpn, &VpnProxy::changed, [&] {
        if (c.vpn.state() == ProxyState::connected) {
            reported = Steady::now();
        } else if (c.vpn.state() == ProxyState::connecting) {
            connecting = Steady::now();
        }
    });
    bool waitingForFrame = false;
    QObject::connect(c.window, &QQuickWindow::frameSwapped, [&] {
        if (waitingForFrame && panel->buttonState() == 2) {
            drawn = Steady::now();
            waitingForFrame = false;
        }
    });

    QNetworkAccessManager nam;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(FakeService::caCertificates());
    QUrl acquireUrl = c.service.url();
    acquireUrl.setPath(QStringLiteral("/api/v1/nodes/acquire"));

    std::vector<double> client, toState, toConnecting, floor, floorCall;
    for (int i = 0; i < cycles; ++i) {
        // The client: button action to the connected look on screen.
        waitingForFrame = true;
        const auto start = Steady::now();
        panel->switchVpn();
        // An event loop, not QTest::qWaitFor: that sleeps 10 ms between rounds,
        // which would add to every step of the sequence.
        {
            QEventLoop loop;
            const QMetaObject::Connection done = QObject::connect(
                c.window, &QQuickWindow::frameSwapped, &loop,
                [&] {
                    if (!waitingForFrame) {
                        loop.quit();
                    }
                },
                Qt::QueuedConnection);
            QTimer::singleShot(10000, &loop, &QEventLoop::quit);
            loop.exec();
            QObject::disconnect(done);
        }
        client.push_back(std::chrono::duration<double, std::milli>(drawn - start).count());
        toState.push_back(std::chrono::duration<double, std::milli>(reported - start).count());
        toConnecting.push_back(std::chrono::duration<double, std::milli>(connecting - start).count());
        closeSitesDialog(c);
        await(c.vpn.disconnect());
        const qsizetype taskkills = c.programs.calls("taskkill").size();
        // The clean-up that runs unawaited, out of both timings.
        if (!QTest::qWaitFor([&] { return c.programs.calls("taskkill").size() >= taskkills + 2; }, 10000)) {
            std::fprintf(stderr, "the programs were not cleaned up\n");
            return 1;
        }

        // The floor: the same call and the same programs, directly.
        const auto floorStart = Steady::now();
        QNetworkRequest request(acquireUrl);
        request.setSslConfiguration(tls);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply* reply = nam.post(request, QByteArrayLiteral(R"({"node_id":7})"));
        {
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        reply->readAll();
        reply->deleteLater();
        floorCall.push_back(millisSince(floorStart));
        DirectConnection direct;
        direct.connect();
        floor.push_back(millisSince(floorStart));
        direct.disconnect();
    }
    const double m = median(client), f = median(floor);
    std::printf("cycles: %d\n", cycles);
    std::printf("connect action -> connecting state (service done), median: %.2f ms (floor's call %.2f ms)\n",
                median(toConnecting), median(floorCall));
    std::printf("connect action -> connected state, median: %.2f ms\n", median(toState));
    std::printf("connect action -> \"已连接\" drawn, median: %.2f ms (floor %.2f ms) ratio %.3f (goal: at "
                "most 1.2)\n",
                m, f, m / f);

    // Connected and still: what the home page costs while nothing happens.
    panel->switchVpn();
    if (!QTest::qWaitFor([&] { return c.vpn.state() == ProxyState::connected; }, 10000)) {
        std::fprintf(stderr, "no connection\n");
        return 1;
    }
    closeSitesDialog(c);
    QTest::qWait(1000);
    int frames = 0;
    QObject::connect(c.window, &QQuickWindow::frameSwapped, [&] { ++frames; });
    const double cpuStart = cpuSeconds();
    const auto wallStart = Steady::now();
    // In an event loop: QTest::qWait wakes every 10 ms, which would count as the page's own.
    {
        QEventLoop loop;
        QTimer::singleShot(std::chrono::seconds(stillSeconds), &loop, &QEventLoop::quit);
        loop.exec();
    }
    const double cpu = cpuSeconds() - cpuStart;
    const double wall = millisSince(wallStart) / 1000;
    std::printf(
        "home page connected and still for %.1f s: CPU %.2f%% of one core, %d frames (goal: under 1%%)\n",
        wall, 100 * cpu / wall, frames);
    await(c.vpn.disconnect());

    const BackEndRun twoPrograms = measureBackEnd(Os::Windows, cycles);
    const BackEndRun oneProgram = measureBackEnd(Os::Linux, cycles);
    std::printf("local programs started per connect: Windows tables %.1f (client and converter), "
                "Linux %.1f (goal: 1, our one program)\n",
                twoPrograms.programsPerConnect, oneProgram.programsPerConnect);
    std::printf("back end connect over fakes, median: Windows tables %.2f ms, Linux %.2f ms\n",
                twoPrograms.connectMs, oneProgram.connectMs);
    return oneProgram.programsPerConnect == 1 ? 0 : 1;
}
