#include "app_fixture.h"
#include "qml_fixture.h"
#include "shell/chinese.h"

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
// (Windows tables), the real desktop back end.
struct Client : DesktopPrograms, QmlShell {
    Client()
        : QmlShell(Os::Windows, defaultRoutes(), {400, 720}, factory(Os::Windows))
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
};
} // namespace

class TestE2eHome : public QmlTestCase {
    Q_OBJECT

private Q_SLOTS:
    void registerConnectAndQuit()
    {
        Client c;
        QVERIFY(c.ready());
        c.app.start();
        QTRY_COMPARE(c.stack(), QStringList{"/welcome"});
        QTRY_VERIFY(c.find("register"));
        QTest::mouseClick(c.window, Qt::LeftButton, {}, centreOf(c.find("register")));
        QTRY_COMPARE_WITH_TIMEOUT(c.stack(), QStringList{"/home"}, 10000);

        // The panel has loaded: the recommended node is on the node button.
        QTRY_VERIFY(visibleText(c, QStringLiteral("东京")));
        QQuickItem* button = c.find("connectButton");
        QVERIFY(button);
        QTRY_VERIFY(visibleText(c, QStringLiteral("点击连接")));
        // The round face sits at the top centre of the switch.
        const QPoint face = button->mapToScene(QPointF(button->width() / 2, 49)).toPoint();
        QTest::mouseClick(c.window, Qt::LeftButton, {}, face);

        QTRY_COMPARE_WITH_TIMEOUT(c.vpn.state(), ProxyState::connected, 10000);
        // The recommended-sites dialog comes with the connection; close it.
        QTRY_VERIFY(c.find("ok"));
        QTest::mouseClick(c.window, Qt::LeftButton, {}, centreOf(c.find("ok")));
        QTRY_COMPARE(c.navigator().count(), 1);
        QTRY_VERIFY(visibleText(c, QStringLiteral("已连接")));
        QTRY_VERIFY(visibleText(c, QStringLiteral("试用到期时间：")));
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
};

QTEST_MAIN(TestE2eHome)
#include "tst_e2e_home.moc"
