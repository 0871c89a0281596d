#include "app_fixture.h"
#include "connect/connect_panel.h"
#include "qml_fixture.h"
#include "shell/chinese.h"

#include <QFile>
#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(PelarinPlugin)

using namespace pelarin;
using namespace pelarin::test;

namespace {
// The visible text items of the top view, by their text.
QQuickItem* visibleText(QmlShell& s, const QString& text)
{
    const QList<QQuickItem*> items = itemsUnder(s.topView());
    for (QQuickItem* item : items) {
        if (item->property("text").toString() == text && item->isVisible() && item->opacity() > 0) {
            return item;
        }
    }
    return nullptr;
}

// The whole client in its real window: fake service, fake local programs
// (Windows tables unless told), the real desktop back end.
struct Client : DesktopPrograms, QmlShell {
    explicit Client(Os os = Os::Windows)
        : QmlShell(os, defaultRoutes(), {400, 720}, factory(os))
    {
        const QDateTime now = QDateTime::currentDateTime();
        service.script("/api/v1/users/udid", Answer::result(R"("U-1")"));
        service.script("/api/v1/users/register", Answer::result(R"({"id":42,"token":"t42"})"));
        service.script("/api/v1/users/info", Answer::result(R"({"username":"u42","trialExpiredAt":")" +
                                                            iso(now.addDays(1)) + "\"}"));
        service.script("/api/v1/nodes/recommended",
                       Answer::result(R"({"id":7,"name":"东京","features":"","type":1})"));
        service.script(
            "/api/v1/nodes/acquire",
            Answer::result(
                "{\"uri\":\"ssr://MTI3LjAuMC4xOjgzODg6b3JpZ2luOmFlcy0yNTYtY2ZiOnBsYWluOmMyVmpjbVYwLz8\"}"));
        service.script("/api/v1/system/config", Answer::result("{}"));
        service.script("/api/v1/ads/banners", Answer::result("[]"));
    }

    // Registers with one click, connects with a click on the switch and closes the sites dialog.
    void registerAndConnect()
    {
        QVERIFY(ready());
        app.start();
        QTRY_COMPARE(stack(), QStringList{"/welcome"});
        QTRY_VERIFY(find("register"));
        QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(find("register")));
        QTRY_COMPARE_WITH_TIMEOUT(stack(), QStringList{"/home"}, 10000);

        // The panel has loaded: the recommended node is on the node button.
        QTRY_VERIFY(visibleText(*this, QStringLiteral("东京")));
        QQuickItem* button = find("connectButton");
        QVERIFY(button);
        QTRY_VERIFY(visibleText(*this, QStringLiteral("点击连接")));
        // The round face sits at the top centre of the switch.
        const QPoint face = button->mapToScene(QPointF(button->width() / 2, 49)).toPoint();
        QTest::mouseClick(window, Qt::LeftButton, {}, face);

        QTRY_COMPARE_WITH_TIMEOUT(vpn.state(), ProxyState::connected, 10000);
        // The recommended-sites dialog comes with the connection; close it.
        QTRY_VERIFY(find("ok"));
        QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(find("ok")));
        QTRY_COMPARE(navigator().count(), 1);
        QTRY_VERIFY(visibleText(*this, QStringLiteral("已连接")));
    }
};
} // namespace

class TestE2eHome : public QmlTestCase {
    Q_OBJECT

private Q_SLOTS:
    void registerConnectAndQuit()
    {
        Client c;
        c.registerAndConnect();
        if (QTest::currentTestFailed()) {
            return;
        }
        QTRY_VERIFY(visibleText(c, QStringLiteral("试用到期时间：")));
        // The Windows back end's local client says nothing of its traffic: no figures.
        QVERIFY(!c.find("trafficFigures")->isVisible());
        QCOMPARE(c.programs.calls("sysproxy").last().arguments, (QStringList{"global", "127.0.0.1:12307"}));
        const qint64 ssrPid = c.programs.calls("ss-local").value(0).pid;
        QVERIFY(processAlive(ssrPid));

        // The window closes: one question, then "退出".
        DesktopHost host(c.channel, Os::Windows);
        await(host.requestClose());
        QTRY_VERIFY(c.find("quit"));
        QTest::mouseClick(c.window, Qt::LeftButton, {}, centreOf(c.find("quit")));
        QTRY_COMPARE_WITH_TIMEOUT(c.terminations, 1, 10000);
        // The facade hears of the back end's last state on a later turn of the event loop.
        QTRY_COMPARE(c.vpn.state(), ProxyState::disconnected);
        QCOMPARE(c.programs.calls("sysproxy").last().arguments, (QStringList{"set", "1", ""}));
        QTRY_VERIFY(!processAlive(ssrPid));
        for (const ProgramCall& call : c.programs.calls()) {
            if (call.name == QLatin1String("ss-local") || call.name == QLatin1String("socks2http")) {
                QTRY_VERIFY(!processAlive(call.pid));
            }
        }
    }

    // On Linux the one local program tells what it carries: the panel shows
    // it over the switch while connected, and nothing once disconnected.
    void linuxPanelShowsWhatTheConnectionCarries()
    {
        Client c(Os::Linux);
        const QString lines = c.programs.path("ss-local.lines");
        QFile file(lines);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("traffic up=30000000 down=7329305 up_rate=12595 down_rate=1258291 conns=4\n");
        file.flush();
        c.programs.setBehaviour("ss-local", "lines");
        c.registerAndConnect();
        if (QTest::currentTestFailed()) {
            return;
        }
        QTRY_VERIFY(visibleText(c, QStringLiteral("↑ 12.3 KB/s ↓ 1.2 MB/s")));
        QVERIFY(visibleText(c, QStringLiteral("本次 35.6 MB")));
        QVERIFY(visibleText(c, ConnectState::globalModeText)); // the mode in force with them
        QQuickItem* figures = c.find("trafficFigures");
        QVERIFY(figures);
        // Over the switch, clear of the node button, inside the window.
        const QRectF drawn = figures->mapRectToScene(figures->childrenRect());
        const QRectF button = c.find("connectButton")->mapRectToScene(QRectF(0, 0, 1, 1));
        QVERIFY2(drawn.bottom() <= button.top() && drawn.top() > 0,
                 qPrintable(QStringLiteral("figures at %1..%2, switch at %3")
                                .arg(drawn.top())
                                .arg(drawn.bottom())
                                .arg(button.top())));

        // The rates fall to zero; the session's total stays.
        file.write("traffic up=30000000 down=7329305 up_rate=0 down_rate=0 conns=0\n");
        file.flush();
        QTRY_VERIFY(visibleText(c, QStringLiteral("↑ 0 B/s ↓ 0 B/s")));
        QVERIFY(visibleText(c, QStringLiteral("本次 35.6 MB")));

        await(c.vpn.disconnect());
        QTRY_COMPARE(c.vpn.state(), ProxyState::disconnected);
        QTRY_VERIFY(!visibleText(c, QStringLiteral("本次 35.6 MB")));
        QVERIFY(!figures->isVisible());
    }
};

QTEST_MAIN(TestE2eHome)
#include "tst_e2e_home.moc"
