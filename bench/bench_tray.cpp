// Resident memory of the client connected and hidden in the tray, against
// the floor measured in the same run: an empty Qt Quick Controls window
// (bench_startup_floor) in its own process. The client here is the real
// window and home page over the fake service and fake local programs, in
// this process (so its figure carries the test service too). Phases: shown
// and connected; hidden by a plain hide(); shown again; hidden through the
// tray (scene graph, graphics and caches released, the pages of mapped files
// only this process holds given back); shown again, timed to its first frame.
// PELARIN_BENCH_HIDDEN_SECONDS sets how long each hidden phase lasts (60).
#include "app_fixture.h"
#include "bench_support.h"
#include "connect/connect_panel.h"
#include "connected_client.h"
#include "home/home_page.h"
#include "qml_fixture.h"
#include "shell/chinese.h"
#include "ssr_uri.h"
#include "tray/tray_state.h"

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(PelarinPlugin)

using namespace pelarin;
using namespace pelarin::test;
using namespace pelarin::bench;

namespace {
// Resident memory in MB, or another line of /proc/<pid>/status (RssAnon: the heap's part).
double residentMbOf(qint64 pid, const QByteArray& key = "VmRSS:")
{
    return statusKb(pid, key) / 1024.0;
}

// Runs the event loop for the time given: timers and the connection's checks go on.
void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The empty window's resident memory once it has drawn and settled.
double floorMb()
{
    QProcess floor;
    floor.start(QStringLiteral(PELARIN_FLOOR_BINARY), {});
    QString err;
    if (!QTest::qWaitFor(
            [&] {
                floor.waitForReadyRead(50);
                err += QString::fromUtf8(floor.readAllStandardError());
                return err.contains(QLatin1String("pelarin-trace frame 1 "));
            },
            30000)) {
        return 0;
    }
    idle(2000);
    const double mb = residentMbOf(floor.processId());
    floor.terminate();
    floor.waitForFinished(5000);
    return mb;
}

// Milliseconds from showing the window to its next frame drawn.
template <typename Show> double timedShow(QQuickWindow* window, Show show)
{
    bool drawn = false;
    const QMetaObject::Connection frame =
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { drawn = true; });
    const auto start = Steady::now();
    show();
    const bool ok = QTest::qWaitFor([&] { return drawn; }, 10000);
    QObject::disconnect(frame);
    return ok ? millisSince(start) : -1;
}

} // namespace

int main(int argc, char* argv[])
{
    const QByteArray qpa = qgetenv("PELARIN_BENCH_QPA");
    qputenv("QT_QPA_PLATFORM", qpa.isEmpty() ? QByteArray("offscreen") : qpa);
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    installChinese(application);
    const int hiddenMs = countFromEnvironment("PELARIN_BENCH_HIDDEN_SECONDS", 60) * 1000;

    const double floor = floorMb();
    if (floor <= 0) {
        std::fprintf(stderr, "the floor window did not draw\n");
        return 1;
    }

    Client c;
    if (!c.ready()) {
        std::fprintf(stderr, "no window\n");
        return 1;
    }
    await(c.t.user.setToken(5, QStringLiteral("t5")));
    auto* home = c.open<HomePageState>(QStringLiteral("/home"));
    if (!QTest::qWaitFor([&] { return c.t.node.effective().id == 7; }, 10000)) {
        std::fprintf(stderr, "the home page did not load\n");
        return 1;
    }
    home->panel()->switchVpn();
    if (!QTest::qWaitFor([&] { return c.vpn.state() == ProxyState::connected; }, 20000)) {
        std::fprintf(stderr, "not connected\n");
        return 1;
    }
    if (QTest::qWaitFor([&] { return c.navigator().top()->isDialog(); }, 2000)) {
        c.navigator().pop(c.navigator().top()); // the recommended sites
    }
    idle(2000);
    const double shown = residentMbOf(0);

    c.window->hide();
    idle(hiddenMs);
    const double plainHidden = residentMbOf(0);
    const double plainShowMs = timedShow(c.window, [&] { c.window->show(); });
    if (!QTest::qWaitForWindowExposed(c.window)) {
        std::fprintf(stderr, "the window did not come back after hide()\n");
        return 1;
    }
    idle(2000);
    const double shownAgain = residentMbOf(0);

    TrayState tray(c.app, c.window);
    tray.hideWindow();
    idle(hiddenMs);
    const double trayHidden = residentMbOf(0);
    const double trayHiddenAnon = residentMbOf(0, "RssAnon:");
    const double trayHiddenFile = residentMbOf(0, "RssFile:");
    const bool stillConnected = c.vpn.state() == ProxyState::connected;
    const double trayShowMs = timedShow(c.window, [&] { tray.showWindow(); });
    const bool exposed = QTest::qWaitForWindowExposed(c.window);
    idle(2000);
    const double restored = residentMbOf(0);
    const int ink = [&] {
        const QImage image = c.window->grabWindow();
        int count = 0;
        for (int y = 0; y < image.height(); y += 4) {
            for (int x = 0; x < image.width(); x += 4) {
                count += qGray(image.pixel(x, y)) > 128 ? 1 : 0;
            }
        }
        return count;
    }();

    std::printf("hidden for %d s each phase, platform %s\n", hiddenMs / 1000,
                qPrintable(QGuiApplication::platformName()));
    std::printf("floor (empty window, own process)  %7.1f MB resident\n", floor);
    std::printf("client shown, connected            %7.1f MB  (%.2fx floor)\n", shown, shown / floor);
    std::printf("client hidden by hide()            %7.1f MB  (%.2fx floor)\n", plainHidden,
                plainHidden / floor);
    std::printf("client shown again                 %7.1f MB, first frame after %.1f ms\n", shownAgain,
                plainShowMs);
    std::printf("client hidden in the tray          %7.1f MB  (%.2fx floor, goal < 50 MB: %s)\n", trayHidden,
                trayHidden / floor, trayHidden < 50 ? "met" : "NOT met");
    std::printf("  of which heap (RssAnon) %.1f MB, mapped files (RssFile: libraries, fonts) %.1f MB\n",
                trayHiddenAnon, trayHiddenFile);
    std::printf("client shown from the tray         %7.1f MB, drawn again: %s, first frame after %.1f ms\n",
                restored, exposed && ink > 0 ? "yes" : "no", trayShowMs);
    std::printf("connected all along: %s\n", stillConnected ? "yes" : "no");
    await(c.vpn.disconnect());
    return stillConnected && exposed && ink > 0 ? 0 : 1;
}
