// What the user is told when the desktop does not honour the system proxy:
// the connection works, and a snack bar says so once.
#include "app_fixture.h"
#include "proxy_printing.h"
#include "ssr_uri.h"

#include <QTest>

using namespace pelarin;
using namespace pelarin::test;

namespace {
const QString nodeUri = ssrUri("127.0.0.1", "8388", "origin", "aes-256-cfb", "plain", "pw");
} // namespace

class TestProxyNotice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void toldOnceAfterConnecting_data()
    {
        QTest::addColumn<int>("switchStatus"); // of pelarin-sysproxy "on"
        QTest::addColumn<QStringList>("snacks");

        // The status is what the fake pelarin-sysproxy exits with: 0 means the setting was
        // applied, and 3 and 6 each lead to a message of their own.
        QTest::newRow("applied") << 0 << QStringList();
        QTest::newRow("desktop without a proxy setting") << 3 << QStringList{HttpProxy::noSystemProxyText};
        QTest::newRow("desktop did not keep it") << 6 << QStringList{HttpProxy::proxyNotTakenText};
    }

    void toldOnceAfterConnecting()
    {
        QFETCH(int, switchStatus);
        QFETCH(QStringList, snacks);

        DesktopPrograms desktop;
        AppFixture f(Os::Linux, routesWithStandIns(), desktop.factory(Os::Linux));
        QStringList shown;
        QObject::connect(&f.app.messenger(), &Messenger::shown, [&](const QString& text) { shown << text; });
        QList<ProxyState> statesAtSnack;
        // Notes the connection state at the very moment a snack bar appears, because by the end of
        // the test the state has moved on to disconnected.
        QObject::connect(&f.app.messenger(), &Messenger::shown, [&] { statesAtSnack << f.vpn.state(); });
        QStringList failures;
        QObject::connect(&f.vpn, &VpnProxy::failed, [&](const QString& text) { failures << text; });

        // The second round repeats the same failing switch. A message for every connection would
        // leave two entries in shown.
        for (int round = 0; round < 2; ++round) {
            desktop.programs.setBehaviour(QStringLiteral("pelarin-sysproxy"),
                                          QStringLiteral("exit %1").arg(switchStatus));
            QVERIFY(await(f.vpn.connect(nodeUri)));
            QTRY_COMPARE(f.vpn.state(), ProxyState::connected);
            // In the second round the list already matches from the first, so this passes at once.
            // The comparison after the loop is what catches a repeated message.
            QTRY_COMPARE(shown, snacks);
            // Makes the program succeed again before the disconnect, so that only switching the
            // proxy on ever fails.
            desktop.programs.setBehaviour(QStringLiteral("pelarin-sysproxy"), QStringLiteral("exit 0"));
            QVERIFY(await(f.vpn.disconnect()));
            QTRY_COMPARE(f.vpn.state(), ProxyState::disconnected);
        }
        QCOMPARE(shown, snacks); // once, not at every connection
        // Shown with "connected" on screen, and not as a failure.
        for (const ProxyState state : statesAtSnack) {
            QCOMPARE(state, ProxyState::connected);
        }
        // The desktop's refusal must not come through failed(), since the connection itself works.
        QVERIFY(failures.isEmpty());
    }
};

QTEST_MAIN(TestProxyNotice)
#include "tst_proxy_notice.moc"
