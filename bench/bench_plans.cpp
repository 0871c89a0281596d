// The plan page opened to its tiles on screen, against a floor measured in
// the same run: the page's two service calls (plans, then coupons) made
// directly with QNetworkAccessManager, each answered after 40 ms as over a
// real network. Then the CPU the page uses while only
// the recommended plan's countdown ticks. Software rendering, offscreen,
// fake service.
#include "app_fixture.h"
#include "bench_support.h"
#include "components/loader.h"
#include "purchase/plan_page.h"
#include "qml_fixture.h"
#include "shell/chinese.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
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
    table.insert(QStringLiteral("/plans"), defaultRoutes().value(QStringLiteral("/plans")));
    return table;
}

void wait(QNetworkReply* reply)
{
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    reply->readAll();
    reply->deleteLater();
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

    QmlShell c(Os::Linux, routes(), {400, 720});
    if (!c.ready()) {
        std::fprintf(stderr, "no window\n");
        return 1;
    }
    const QByteArray plans =
        QStringLiteral(
            R"([{"id":1,"name":"月卡","price":1990,"label":"新人特惠"},)"
            R"({"id":2,"name":"年卡","price":9900,"label":"热卖","recommended":true,"expiredAt":%1},)"
            R"({"id":3,"name":"季卡","price":4990}])")
            .arg(QDateTime::currentSecsSinceEpoch() + 3 * 86400)
            .toUtf8();
    const QByteArray coupons =
        R"([{"id":5,"title":"新人券","description":"d","discount":500,"minAmount":0,"expiredAt":"2030-01-01T00:00:00"},)"
        R"({"id":6,"title":"年卡券","description":"d","discount":3000,"minAmount":5000,"expiredAt":"2030-01-01T00:00:00"}])";
    c.service.script("/api/v2/plans/list", Answer::result(plans));
    c.service.script("/api/v1/coupons/list", Answer::result(coupons));
    await(c.t.user.setToken(5, QStringLiteral("t5")));
    PageState* home = c.open(QStringLiteral("/home"));

    QNetworkAccessManager nam;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(FakeService::caCertificates());
    const auto post = [&](const QString& path) {
        QUrl url = c.service.url();
        url.setPath(path);
        QNetworkRequest request(url);
        request.setSslConfiguration(tls);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        return nam.post(request, QByteArrayLiteral("{}"));
    };

    // A service 40 ms away, as over a real network, for the page and the floor alike.
    for (const char* path : {"/api/v2/plans/list", "/api/v1/coupons/list"}) {
        Answer answer = Answer::result(QByteArray(path).contains("plans") ? plans : coupons);
        answer.delayMs = 40;
        c.service.script(QLatin1String(path), answer);
    }

    std::vector<double> client, floor;
    for (int i = 0; i <= cycles; ++i) {
        // Past the response cache's age: every opening asks the service, as the floor does.
        c.t.clock.advance(11s);
        PlanPageState* page = nullptr;
        bool drawn = false;
        const auto start = Steady::now();
        home->pushNamed(QStringLiteral("/plans"));
        page = c.top<PlanPageState>();
        Steady::time_point shown;
        {
            QEventLoop loop;
            const QMetaObject::Connection frames =
                QObject::connect(c.window, &QQuickWindow::frameSwapped, &loop, [&] {
                    if (page->loader()->status() == LoaderState::Status::Content &&
                        c.find(QStringLiteral("planTile"))) {
                        shown = Steady::now();
                        drawn = true;
                        loop.quit();
                    }
                });
            QTimer::singleShot(10000, &loop, &QEventLoop::quit);
            loop.exec();
            QObject::disconnect(frames);
        }
        if (!drawn) {
            std::fprintf(stderr, "the plan page did not show its plans\n");
            return 1;
        }
        const double ms = std::chrono::duration<double, std::milli>(shown - start).count();
        c.navigator().pop(c.navigator().top());
        QTest::qWait(200);

        const auto floorStart = Steady::now();
        wait(post(QStringLiteral("/api/v2/plans/list")));
        wait(post(QStringLiteral("/api/v1/coupons/list")));
        const double f = millisSince(floorStart);
        if (i > 0) { // the first round loads the page's code and fonts
            client.push_back(ms);
            floor.push_back(f);
        }
    }
    const double m = median(client), f = median(floor);
    std::printf("cycles: %d\n", cycles);
    std::printf(
        "plan page opened -> tiles drawn, median: %.2f ms (floor %.2f ms) ratio %.3f (goal: at most 1.2)\n",
        m, f, m / f);

    // Only the countdown moves: what the page costs meanwhile.
    home->pushNamed(QStringLiteral("/plans"));
    QTest::qWait(1500);
    // The test clock moves only when told: a second per second, as the real one.
    QTimer clockTick;
    QObject::connect(&clockTick, &QTimer::timeout, [&] { c.t.clock.advance(1s); });
    clockTick.start(1000);
    int frames = 0;
    QObject::connect(c.window, &QQuickWindow::frameSwapped, [&] { ++frames; });
    const double cpuStart = cpuSeconds();
    const auto wallStart = Steady::now();
    QTest::qWait(stillSeconds * 1000);
    const double cpu = cpuSeconds() - cpuStart;
    const double wall = millisSince(wallStart) / 1000;
    std::printf(
        "plan page with its countdown for %.1f s: CPU %.2f%% of one core, %d frames (goal: under 2%%)\n",
        wall, 100 * cpu / wall, frames);
    return 0;
}
