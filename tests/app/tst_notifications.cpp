// Notifications through a notification service of the test's own on a
// private session bus (run under with-private-session.sh).
#include "app_fixture.h"
#include "platform/notifier.h"
#include "qml_fixture.h"
#include "ssr_uri.h"
#include "tray/notifications.h"
#include "util/preferences.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>
#include <QWindow>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(PelarinPlugin)

using namespace pelarin;
using namespace pelarin::test;
using namespace std::chrono_literals;

namespace {
// Stands in for the desktop's daemon: records every Notify call.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QList<QStringList> received; // app, summary, body

public Q_SLOTS:
    // The parameter types make up the D-Bus signature that callers use, so the unused parameters
    // have to stay, though unnamed.
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int)
    {
        received << QStringList{app, summary, body};
        // The number of calls so far serves as the notification's id: the first gets 1, so 0,
        // which the protocol does not allow as an id, is never returned.
        return uint(received.size());
    }
};

// Builds a node address that carries the allowance in its "duration" parameter, in seconds. The
// tests pass 0 where the allowance must not end the connection.
QString nodeLink(qint64 allowanceSeconds)
{
    return ssrUri("127.0.0.1", "8388", "origin", "aes-256-cfb", "plain", "secret",
                  {{"duration", QByteArray::number(allowanceSeconds)}});
}

// The Windows back end over the fake programs, in their folder, restarting at once.
HttpProxyOptions windowsBackend(const QTemporaryDir& data)
{
    HttpProxyOptions options;
    options.os = Os::Windows;
    options.restartPause = 5ms;
    options.privoxyConfigPath = data.filePath(QStringLiteral("privoxy.config"));
    options.recordPath = data.filePath(QStringLiteral("state/system-proxy"));
    options.runtimeDir = data.filePath(QStringLiteral("run"));
    options.probePorts = false; // the stand-ins listen nowhere
    return options;
}

// The real desktop back end over fake programs, its allowance read every
// few milliseconds on the manual clock, and the notifications wired as in
// the client, to the session bus.
struct Rig : DesktopPrograms {
    Rig()
        : t(QUrl(QStringLiteral("https://127.0.0.1:9")), Os::Windows)
        , vpn([this](Proxy::StateCallback callback) -> std::unique_ptr<Proxy> {
            HttpProxyOptions options = windowsBackend(data);
            options.clock = &t.clock;
            options.checkPeriod = 5ms;
            return std::make_unique<HttpProxy>(std::move(callback), options);
        })
        , notifier(systemNotifier([this](const QString& title, const QString&) { fallback << title; }))
        , notifications(vpn, t.user, *notifier, [this] { return window.isActive(); })
    {
        notifications.setCheckPeriod(5ms);
    }

    void account(bool vip, std::chrono::seconds left)
    {
        // The end is counted from the manual clock, so advancing that clock brings the account
        // closer to it. It is written as UTC text in ISO form.
        const QString end = t.clock.now().addSecs(left.count()).toUTC().toString(Qt::ISODate);
        await(t.user.setToken(5, QStringLiteral("t5")));
        // Only one of the two ends is set, and which one decides between the membership and the
        // trial warning.
        await(t.user.updateUserInfo(
            {{vip ? QStringLiteral("vipExpiredAt") : QStringLiteral("trialExpiredAt"), end}}));
    }

    // The order of the members matters: vpn's factory uses the clock in t, and notifications
    // refers to vpn, t.user, the notifier and the window. Destruction runs the other way round, so
    // notifications goes before everything it refers to.
    TestContext t;
    VpnProxy vpn;
    QWindow window;
    QStringList fallback;
    std::unique_ptr<Notifier> notifier;
    Notifications notifications;
};

// The client in its window against the fake service, signed in as a previous
// run left it, over the real desktop back end and fake local programs, its
// notifications wired as in the client and its snack bars recorded. The
// window counts as behind another: only the kind of event decides.
struct Client : DesktopPrograms, QmlShell {
    explicit Client(bool connectOnStart)
        : QmlShell(Os::Windows, routesWithHome(), {400, 720},
                   [this](Proxy::StateCallback callback) -> std::unique_ptr<Proxy> {
                       return std::make_unique<HttpProxy>(std::move(callback), windowsBackend(data));
                   })
        , notifier(systemNotifier([this](const QString& title, const QString&) { fallback << title; }))
        , notifications(vpn, t.user, *notifier, [] { return false; })
    {
        QObject::connect(&app.messenger(), &Messenger::shown,
                         [this](const QString& text) { snacks << text; });
        service.script("/api/v1/users/info", Answer::result(R"({"username":"u5","vipExpiredAt":")" +
                                                            iso(t.clock.now().addDays(30)) + "\"}"));
        service.script("/api/v1/nodes/recommended",
                       Answer::result(R"({"id":7,"name":"东京","features":"","type":1})"));
        service.script("/api/v1/nodes/acquire", Answer::result("{\"uri\":\"" + nodeLink(0).toUtf8() + "\"}"));
        service.script("/api/v1/system/config", Answer::result("{}"));
        service.script("/api/v1/ads/banners", Answer::result("[]"));
        PreferenceStore previous(t.preferences.filePath(), &t.secure);
        Preferences prefs = await(Preferences::getInstance(previous));
        await(prefs.setString(prefkeys::udid, QStringLiteral("U-5")));
        await(prefs.setInt(prefkeys::id, 5));
        await(prefs.setString(prefkeys::token, QStringLiteral("t5")));
        await(prefs.setBool(prefkeys::connectOnStart, connectOnStart));
    }

    QQuickItem* visibleText(const QString& text)
    {
        for (QQuickItem* item : itemsUnder(topView())) {
            if (item->property("text").toString() == text && item->isVisible() && item->opacity() > 0) {
                return item;
            }
        }
        return nullptr;
    }

    QStringList fallback;
    QStringList snacks;
    std::unique_ptr<Notifier> notifier;
    Notifications notifications;
};
} // namespace

class TestNotifications : public QmlTestCase {
    Q_OBJECT

    QDBusConnection m_serverBus{QStringLiteral("unset")};
    NotificationServer m_server;

private Q_SLOTS:
    void initTestCase()
    {
        QmlTestCase::initTestCase();
        QVERIFY2(qEnvironmentVariableIsSet("PELARIN_PRIVATE_SESSION"), "run under with-private-session.sh");
        // A connection of its own, as a daemon would have.
        m_serverBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("daemon"));
        QVERIFY(m_serverBus.isConnected());
        QVERIFY(
            m_serverBus.registerObject(DBusNotifier::objectPath, &m_server, QDBusConnection::ExportAllSlots));
        QVERIFY(m_serverBus.registerService(DBusNotifier::serviceName));
        QVERIFY(DBusNotifier::serviceAvailable());
    }

    // Runs before each test and each data row. The server is shared by all of them, so its records
    // must not leak from one to the next.
    void init() { m_server.received.clear(); }

    void onePerEvent_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("active"); // the window in front
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");

        // Gives every event two rows: with the window in the background one notification is
        // expected, with the window in front none.
        for (const bool active : {false, true}) {
            const char* where = active ? " / window in front" : "";
            QTest::addRow("allowance ends%s", where)
                << "allowance" << active << Notifications::endedTitle << Notifications::allowanceEndedText;
            QTest::addRow("local programs give up%s", where)
                << "programs" << active << Notifications::endedTitle << HttpProxy::nodeFailedText;
            QTest::addRow("trial ends soon%s", where)
                << "trial" << active << Notifications::trialEndingTitle << Notifications::endingText;
            QTest::addRow("membership ends soon%s", where)
                << "vip" << active << Notifications::vipEndingTitle << Notifications::endingText;
        }
    }

    void onePerEvent()
    {
        QFETCH(QString, event);
        QFETCH(bool, active);
        QFETCH(QString, title);
        QFETCH(QString, body);

        Rig rig;
        if (active) {
            rig.window.show();
            rig.window.requestActivate();
            // Activation is asynchronous. Going on without the wait could let an event happen
            // while the window still counts as inactive, and a notification would be sent.
            QTRY_VERIFY(rig.window.isActive());
        }
        const bool ending = event == "trial" || event == "vip";
        // Ending soon: 15 minutes left at the connect; otherwise a day.
        rig.account(event == "vip", ending ? 15min : std::chrono::seconds(24h));
        if (event == "programs") {
            // The program runs for half a second, long enough to reach the connected state, and
            // then exits with status 3. This has to be set before the connect starts it.
            rig.programs.setBehaviour(QStringLiteral("ss-local"), QStringLiteral("sleep 0.5 exit 3"));
        }
        QVERIFY(await(rig.vpn.prepare()));
        // An allowance of 300 seconds is 5 minutes: after the first advance of 4 minutes one is
        // left, and after the next 2 it is used up.
        QVERIFY(await(rig.vpn.connect(nodeLink(event == "allowance" ? 300 : 0))));
        QTRY_COMPARE(rig.vpn.state(), ProxyState::connected);

        // Still 11 minutes left: nothing to say yet.
        rig.t.clock.advance(4min);
        rig.notifications.check();
        QTest::qWait(50);
        // The failing program runs in real time, so its notification may have arrived already and
        // is left out of this check.
        if (event != "programs") {
            QCOMPARE(m_server.received.size(), 0);
        }

        // Past the event, then on well past it: the ticks go on reading the time.
        rig.t.clock.advance(2min);
        if (event == "allowance") {
            QTRY_COMPARE(rig.vpn.state(), ProxyState::disconnected);
        }
        if (event == "programs") {
            QTRY_COMPARE(rig.vpn.state(), ProxyState::disconnected);
        }
        if (ending) {
            // The clock now stands 6 minutes on, which leaves 9 of the 15. With the window in
            // front nothing will arrive, so there is nothing to wait for.
            QTRY_VERIFY(active || !m_server.received.isEmpty());
            // Brings the time left from 9 to 6 minutes, still before the end, so a warning
            // repeated at every check would show in the list.
            rig.t.clock.advance(3min);
            QTest::qWait(50);
        }
        QTest::qWait(100);
        const QList<QStringList> expected =
            active ? QList<QStringList>{} : QList<QStringList>{{QStringLiteral("Pelarin"), title, body}};
        // The whole list is compared, so a second notification for the same event fails just as a
        // missing one does.
        QCOMPARE(m_server.received, expected);
        QVERIFY(rig.fallback.isEmpty()); // the desktop's service was there
        await(rig.vpn.disconnect());
    }

    void attemptsAreToldInTheWindowOnly_data()
    {
        QTest::addColumn<bool>("atLogin"); // connect on start; otherwise a click on the button
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("notified"); // summaries
        QTest::addColumn<QStringList>("snacks");

        const QStringList ended{Notifications::endedTitle};
        const QStringList nodeFailed{HttpProxy::nodeFailedText};
        QTest::newRow("click, the attempt fails")
            << false << "attempt fails" << QStringList{} << QStringList{VpnProxy::connectFailedText};
        QTest::newRow("at login, the attempt fails")
            << true << "attempt fails" << QStringList{} << QStringList{};
        QTest::newRow("click, then the local program fails for good")
            << false << "program fails" << ended << nodeFailed;
        QTest::newRow("at login, then the local program fails for good")
            << true << "program fails" << ended << nodeFailed;
    }

    // A connect attempt that fails is told to the one who clicked, in the
    // window; made at login on its own, it is told to nobody. A connection
    // that was up and ended by itself is a notification.
    void attemptsAreToldInTheWindowOnly()
    {
        QFETCH(bool, atLogin);
        QFETCH(QString, fault);
        QFETCH(QStringList, notified);
        QFETCH(QStringList, snacks);

        Client c(atLogin);
        QVERIFY(c.ready());
        if (fault == "attempt fails") {
            c.programs.setBehaviour(QStringLiteral("sysproxy"), QStringLiteral("exit 1"));
        } else {
            c.programs.setBehaviour(QStringLiteral("ss-local"), QStringLiteral("sleep 0.5 exit 3"));
        }
        c.app.start();
        QTRY_COMPARE(c.stack(), QStringList{"/home"});
        if (!atLogin) {
            QTRY_VERIFY(c.visibleText(QStringLiteral("点击连接")));
            QQuickItem* button = c.find("connectButton");
            QVERIFY(button);
            // The round face sits at the top centre of the switch.
            QTest::mouseClick(c.window, Qt::LeftButton, {},
                              button->mapToScene(QPointF(button->width() / 2, 49)).toPoint());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!c.programs.calls(QStringLiteral("sysproxy")).isEmpty(), 10000);
        if (fault == "program fails") {
            QTRY_COMPARE(c.vpn.state(), ProxyState::connected);
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            c.vpn.state() == ProxyState::disconnected && c.snacks.size() >= snacks.size(), 15000);
        QTest::qWait(200); // whatever follows has had its turn
        QStringList summaries;
        for (const QStringList& message : std::as_const(m_server.received)) {
            summaries << message.value(1);
        }
        QCOMPARE(summaries, notified);
        QCOMPARE(c.snacks, snacks);
        QVERIFY(c.fallback.isEmpty());
    }

    // A renewal moves the end: the new end is warned of in its turn, once.
    void renewedEndWarnsAgain()
    {
        Rig rig;
        // Five minutes are already within the warning time, so the first notification comes right
        // after the connect.
        rig.account(false, 5min);
        QVERIFY(await(rig.vpn.prepare()));
        QVERIFY(await(rig.vpn.connect(nodeLink(0))));
        QTRY_COMPARE(m_server.received.size(), 1);
        rig.account(false, 30min);
        rig.notifications.check();
        // Of the renewed 30 minutes 9 are left, which is near enough to warn again. One more
        // minute leaves 8 and must add nothing.
        rig.t.clock.advance(21min);
        QTRY_COMPARE(m_server.received.size(), 2);
        rig.t.clock.advance(1min);
        QTest::qWait(50);
        QCOMPARE(m_server.received.size(), 2);
        await(rig.vpn.disconnect());
    }

    // Without the desktop's service, the tray's own message says it.
    void withoutServiceTheTraySays()
    {
        QVERIFY(m_serverBus.unregisterService(DBusNotifier::serviceName));
        // Takes the name back however the test ends, even when a failed check returns early.
        // Otherwise later tests would find no service.
        const auto restore = qScopeGuard([this] { m_serverBus.registerService(DBusNotifier::serviceName); });
        Rig rig;
        // A whole day is left, so no warning about the account can mix with the message expected
        // in fallback.
        rig.account(false, 24h);
        rig.programs.setBehaviour(QStringLiteral("ss-local"), QStringLiteral("sleep 0.5 exit 3"));
        QVERIFY(await(rig.vpn.prepare()));
        QVERIFY(await(rig.vpn.connect(nodeLink(0))));
        QTRY_COMPARE(rig.fallback, QStringList{Notifications::endedTitle});
        QVERIFY(m_server.received.isEmpty());
    }
};

// A Rig contains a QWindow, which needs a GUI application object.
QTEST_MAIN(TestNotifications)
#include "tst_notifications.moc"
