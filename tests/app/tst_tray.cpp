#include "app_fixture.h"
#include "connect/connect_button.h"
#include "connect/connect_panel.h"
#include "home/home_page.h"
#include "node/node.h"
#include "qml_fixture.h"
#include "ssr_uri.h"
#include "tray/tray_state.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMutex>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <atomic>

Q_IMPORT_QML_PLUGIN(PelarinPlugin)

using namespace pelarin;
using namespace pelarin::test;
using namespace std::chrono_literals;

namespace {
const QString infoPath = QStringLiteral("/api/v1/users/info");
const QString recommendedPath = QStringLiteral("/api/v1/nodes/recommended");
const QString acquirePath = QStringLiteral("/api/v1/nodes/acquire");
const QString statsPath = QStringLiteral("/api/v1/stats/event");
const QString nodeUri = ssrUri("127.0.0.1", "8388", "origin", "aes-256-cfb", "plain", "secret");

// What one switch of the connection did, as far as anyone outside can see.
struct Trace {
    QStringList calls; // service paths, sorted (statistics apart)
    // Program and arguments, folders replaced: the others in order, and the
    // two local programs sorted. Each fake program logs its start itself, so
    // the two started together may log after what the client ran next.
    QStringList programs;
    QStringList localPrograms;
    QStringList snacks;
    QString top; // the file of the topmost route
    ProxyState state = ProxyState::disconnected;
    QList<qint64> switchClicks; // the connect button's click reports
    bool operator==(const Trace&) const = default;
};

QDebug operator<<(QDebug debug, const Trace& trace)
{
    return debug << trace.calls << trace.programs << trace.localPrograms << trace.snacks << trace.top
                 << int(trace.state) << trace.switchClicks;
}

// The home page over fake local programs against the fake service, the
// window hidden (as in the tray) and the tray's controller on top.
struct TrayHome : DesktopPrograms, AppFixture {
    enum class Account { Trial, Expired };

    explicit TrayHome(Account account = Account::Trial)
        : AppFixture(Os::Windows, routesWithHome(), factory(Os::Windows))
        , tray(app, &window)
    {
        QObject::connect(&app.messenger(), &Messenger::shown,
                         [this](const QString& text) { snacks << text; });
        const QDateTime end = t.clock.now().addSecs(account == Account::Trial ? 3600 : -60);
        service.script(infoPath,
                       Answer::result("{\"username\":\"u5\",\"trialExpiredAt\":\"" + iso(end) + "\"}"));
        service.script(recommendedPath,
                       Answer::result("{\"id\":7,\"name\":\"Tokyo\",\"features\":\"fast\",\"type\":1}"));
        service.script(acquirePath, Answer::result("{\"uri\":\"" + nodeUri.toUtf8() + "\"}"));
        service.script(QStringLiteral("/api/v1/system/config"), Answer::result("{}"));
        await(t.user.setToken(5, QStringLiteral("t5")));
        home = open<HomePageState>(QStringLiteral("/home"));
        QTRY_VERIFY(t.user.trialExpiredAt().size() > 0);
        QTRY_VERIFY(!home->panel()->connecting());
        QTest::qWait(50);
        service.clearRequests();
        programs.clearCalls();
    }

    // A fake program logs its start itself, which may come after the
    // connection was reported.
    bool localProgramsLogged()
    {
        return QTest::qWaitFor([this] {
            return !programs.calls(QStringLiteral("ss-local")).isEmpty() &&
                   !programs.calls(QStringLiteral("socks2http")).isEmpty();
        });
    }

    Trace trace()
    {
        Trace trace;
        for (const RecordedRequest& request : service.requests()) {
            if (request.path != statsPath) {
                trace.calls << request.path;
            } else if (request.queryValue(QStringLiteral("p2")) == QLatin1String("6")) {
                trace.switchClicks << request.queryValue(QStringLiteral("p3")).toLongLong();
            }
        }
        trace.calls.sort();
        for (const ProgramCall& call : programs.calls()) {
            const QString line = QString((QStringList{call.name} + call.arguments).join(QLatin1Char(' ')))
                                     .replace(data.path(), QStringLiteral("<data>"))
                                     .replace(programs.dir(), QStringLiteral("<bin>"));
            const bool local =
                call.name == QLatin1String("ss-local") || call.name == QLatin1String("socks2http");
            (local ? trace.localPrograms : trace.programs) << line;
        }
        trace.localPrograms.sort();
        trace.snacks = snacks;
        trace.top = navigator().top()->source().fileName();
        trace.state = vpn.state();
        return trace;
    }

    QQuickWindow window; // never shown: the client sits in the tray
    TrayState tray;
    HomePageState* home = nullptr;
    QStringList snacks;
};

// A panel's org.kde.StatusNotifierWatcher. It answers from a thread of its
// own, as a panel does from its own process: the client and Qt ask it with
// blocking calls.
class FakeTrayWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    std::atomic<bool> host = false;
    bool hostRegistered() const { return host; }
    int protocolVersion() const { return 0; }
    QStringList items() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_items;
    }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service)
    {
        const QMutexLocker lock(&m_mutex);
        m_items << service;
    }
    void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    mutable QMutex m_mutex;
    QStringList m_items;
};

// The panel's side of the session bus: its watcher, whose name it takes when
// the test says (a panel starting after the client at login).
struct Panel {
    static inline const QString service = QStringLiteral("org.kde.StatusNotifierWatcher");

    Panel()
    {
        bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("panel"));
        bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                               QDBusConnection::ExportAllProperties);
        // Moved after the registration, with what the bus gave it.
        watcher.moveToThread(&thread);
        thread.start();
    }
    ~Panel()
    {
        bus.unregisterService(service);
        QDBusConnection::disconnectFromBus(QStringLiteral("panel"));
        // Back to this thread, where it ends.
        QThread* here = QThread::currentThread();
        QMetaObject::invokeMethod(
            &watcher, [this, here] { watcher.moveToThread(here); }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }

    bool appear(bool withHost)
    {
        watcher.host = withHost;
        return bus.registerService(service);
    }
    void hostRegisters()
    {
        QMetaObject::invokeMethod(&watcher, [this] {
            watcher.host = true;
            Q_EMIT watcher.StatusNotifierHostRegistered();
        });
    }

    QThread thread;
    FakeTrayWatcher watcher;
    QDBusConnection bus{QString()};
};

QString entryTitle(const TrayState& tray, const QString& key)
{
    for (const QVariant& entry : tray.entries()) {
        if (entry.toMap().value(QStringLiteral("key")) == key) {
            return entry.toMap().value(QStringLiteral("title")).toString();
        }
    }
    return {};
}

bool entryEnabled(const TrayState& tray, const QString& key)
{
    for (const QVariant& entry : tray.entries()) {
        if (entry.toMap().value(QStringLiteral("key")) == key) {
            return entry.toMap().value(QStringLiteral("enabled")).toBool();
        }
    }
    return false;
}
} // namespace

class TestTray : public QObject {
    Q_OBJECT

    // One switch by the button or by the menu, from the row's situation,
    // until everything it started has settled.
    static void run(const QString& situation, bool byMenu, Trace& trace, bool& windowShown)
    {
        TrayHome h(situation == "expired" ? TrayHome::Account::Expired : TrayHome::Account::Trial);
        h.t.node.setCurrent(std::nullopt); // the smart node: the recommendation is asked for
        h.t.clock.advance(11s);            // past the cached answer of the panel's own load
        if (situation == "no node") {
            h.service.script(recommendedPath, Answer::result("null"));
        } else if (situation == "acquire -403") {
            h.service.script(acquirePath, Answer::error(403, -403, "no"));
        } else if (situation == "no network") {
            h.service.script(acquirePath, Answer::drop());
        } else if (situation == "connected") {
            QVERIFY(await(h.vpn.prepare()));
            QVERIFY(await(h.vpn.connect(nodeUri)));
            QVERIFY(h.localProgramsLogged());
            h.programs.clearCalls();
        }
        if (byMenu) {
            h.tray.activate(TrayState::connectKey);
        } else {
            h.home->panel()->switchVpn();
        }
        QTRY_VERIFY(!h.home->panel()->connecting());
        // Settled: the facade has left the state it was in, or never moved.
        QTest::qWait(300);
        QTRY_VERIFY(h.vpn.state() != ProxyState::connecting && h.vpn.state() != ProxyState::disconnecting);
        QTRY_COMPARE(h.trace().switchClicks.size(), 1);
        if (h.vpn.state() == ProxyState::connected) {
            QVERIFY(h.localProgramsLogged());
        }
        windowShown = h.window.isVisible();
        trace = h.trace();
        await(h.vpn.disconnect());
    }

private Q_SLOTS:
    void menuSwitchIsTheButtons_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("state");        // the facade's state after it
        QTest::addColumn<QString>("top");      // the file on top after it
        QTest::addColumn<bool>("windowShown"); // the hidden window came forward
        // The recommended sites come with a connection: a dialog, so the window comes forward.
        QTest::newRow("connects") << "trial" << int(ProxyState::connected) << "SitesDialog.qml" << true;
        QTest::newRow("no node to recommend") << "no node" << 0 << "HomePage.qml" << true;
        QTest::newRow("acquire refused") << "acquire -403" << 0 << "ExpiredDialog.qml" << true;
        QTest::newRow("no network") << "no network" << 0 << "HomePage.qml" << true;
        QTest::newRow("expired account") << "expired" << 0 << "ExpiredDialog.qml" << true;
        QTest::newRow("disconnects") << "connected" << 0 << "HomePage.qml" << false;
    }

    // The menu's "连接"/"断开连接" runs the connect button's own sequence:
    // the same calls, programs, messages, dialogs and reports.
    void menuSwitchIsTheButtons()
    {
        QFETCH(QString, situation);
        QFETCH(int, state);
        QFETCH(QString, top);
        QFETCH(bool, windowShown);

        Trace byButton;
        Trace byMenu;
        bool shown = false;
        run(situation, false, byButton, shown);
        run(situation, true, byMenu, shown);
        QCOMPARE(byMenu, byButton);
        QCOMPARE(int(byMenu.state), state);
        QCOMPARE(byMenu.top, top);
        QCOMPARE(shown, windowShown);
        if (situation == "trial") {
            QCOMPARE(byMenu.calls, (QStringList{acquirePath, recommendedPath}));
            QVERIFY(byMenu.programs.join(QLatin1Char('\n'))
                        .contains(QLatin1String("sysproxy global 127.0.0.1:12307")));
        }
    }

    void entriesFollowTheConnection()
    {
        TrayHome h;
        QCOMPARE(entryTitle(h.tray, TrayState::showKey), QStringLiteral("显示窗口"));
        QCOMPARE(entryTitle(h.tray, TrayState::quitKey), QStringLiteral("退出"));
        QCOMPARE(entryTitle(h.tray, TrayState::connectKey), QStringLiteral("连接"));
        QVERIFY(entryEnabled(h.tray, TrayState::connectKey));
        QSignalSpy changes(&h.tray, &TrayState::changed);
        h.tray.activate(TrayState::connectKey);
        QVERIFY(!entryEnabled(h.tray, TrayState::connectKey)); // busy: no second switch
        QTRY_COMPARE(h.vpn.state(), ProxyState::connected);
        QTRY_VERIFY(entryEnabled(h.tray, TrayState::connectKey));
        QCOMPARE(entryTitle(h.tray, TrayState::connectKey), QStringLiteral("断开连接"));
        QVERIFY(changes.size() > 0);
        await(h.vpn.disconnect());
        QTRY_COMPARE(entryTitle(h.tray, TrayState::connectKey), QStringLiteral("连接"));
    }

    void tooltipFollowsTheState_data()
    {
        QTest::addColumn<int>("state"); // the facade's state
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("icon");
        QTest::newRow("disconnected") << 0 << 0 << "未连接"
                                      << "tray-disconnected.svg";
        QTest::newRow("connecting") << 1 << 1 << "正在连接"
                                    << "tray-connecting.svg";
        QTest::newRow("connected") << 2 << 2 << "已连接"
                                   << "tray-connected.svg";
        QTest::newRow("disconnecting") << 3 << 1 << "正在断开"
                                       << "tray-connecting.svg";
    }

    void tooltipFollowsTheState()
    {
        QFETCH(int, state);
        QFETCH(int, status);
        QFETCH(QString, label);
        QFETCH(QString, icon);

        AppFixture f(Os::Linux, routesWithHome());
        TrayState tray(f.app);
        QCOMPARE(tray.tooltip(),
                 f.app.title() + QStringLiteral(" · 未连接")); // signed out: the name and state only
        await(f.t.user.setToken(5, QStringLiteral("t5")));
        await(f.t.user.updateUserInfo({{QStringLiteral("trialExpiredAt"),
                                        f.t.clock.now().addSecs(3600).toUTC().toString(Qt::ISODate)}}));
        f.t.node.setCurrent(Node{.id = 3, .name = QStringLiteral("日本 01")});
        QSignalSpy changes(&tray, &TrayState::changed);
        f.backend->report(ProxyState(state));
        QCOMPARE(tray.status(), status);
        QCOMPARE(tray.iconSource().fileName(), icon);
        const QString node = QStringLiteral("\n节点：日本 01\n") + ConnectButtonState::durationPrefix(false) +
                             f.t.user.trialExpiredAt();
        QCOMPARE(tray.tooltip(), f.app.title() + QStringLiteral(" · ") + label + node);
        QVERIFY(f.t.user.trialExpiredAt().size() > 0);
        QCOMPARE(changes.isEmpty(), state == 0);

        // Connected, what the connection carries comes under the state once
        // the back end tells it; the tooltip alone changes, and only when its text does.
        QSignalSpy tooltips(&tray, &TrayState::tooltipChanged);
        changes.clear();
        f.backend->carry({30000000, 7329305, 12595, 1258291});
        f.backend->carry({30000000, 7329310, 12595, 1258291}); // 5 bytes more: the same text
        QCOMPARE(tooltips.size(), state == 2 ? 1 : 0);
        QVERIFY(changes.isEmpty());
        if (state == 2) {
            QCOMPARE(tray.tooltip(), f.app.title() +
                                         QStringLiteral(" · 已连接\n↑ 12.3 KB/s ↓ 1.2 MB/s · 本次 35.6 MB") +
                                         node);
        }

        // A member's line is the membership's; a node change is seen at once.
        await(f.t.user.updateUserInfo(
            {{QStringLiteral("vipExpiredAt"), f.t.clock.now().addDays(30).toUTC().toString(Qt::ISODate)}}));
        f.t.node.setCurrent(Node{.id = 4, .name = QStringLiteral("香港 02")});
        QVERIFY(tray.tooltip().endsWith(QStringLiteral("节点：香港 02\n") +
                                        ConnectButtonState::durationPrefix(true) + f.t.user.vipExpiredAt()));
    }

    void noTrayHost_data()
    {
        QTest::addColumn<bool>("askHost"); // false: the icon is made all the same
        QTest::newRow("the session bus is asked") << true;
        QTest::newRow("the icon finds none itself") << false;
    }

    // Without a tray host the client is as before: the window shows even
    // when asked to start in the tray, and nothing fails.
    void noTrayHost()
    {
        QFETCH(bool, askHost);
        qunsetenv("DBUS_SESSION_BUS_ADDRESS"); // no StatusNotifierWatcher can answer
        AppFixture f;
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQuickWindow window;
        TrayState tray(f.app, &window);
        if (!askHost) {
            tray.hostPresent = [] {
                return true;
            };
        }
        tray.start(engine, true);
        QVERIFY(!tray.available());
        QVERIFY(window.isVisible());
        // Where the icon was made, it loaded and stays unseen.
        QCOMPARE(bool(tray.icon()), !askHost);
        if (tray.icon()) {
            QVERIFY(!tray.icon()->property("visible").toBool());
            QCOMPARE(tray.icon()->property("tooltip").toString(), tray.tooltip());
        }
        // The controller still works on the window.
        tray.iconActivated();
        QVERIFY(!window.isVisible());
        QVERIFY(f.app.resting());
        tray.activate(TrayState::showKey);
        QVERIFY(window.isVisible());
        QVERIFY(!f.app.resting());
    }

    // Hidden in the tray the window keeps no page views; shown again, the
    // page is drawn anew from its controller.
    void restingWindowDropsItsViews()
    {
        QmlShell s(Os::Linux, routesWithStandIns(), {400, 720});
        QVERIFY(s.ready());
        s.open(QStringLiteral("/welcome"));
        QTRY_VERIFY(s.topView());
        const int shownItems = int(itemsUnder(s.window->contentItem()).size());
        TrayState tray(s.app, s.window);
        tray.hideWindow();
        QVERIFY(!s.window->isVisible());
        QVERIFY(!s.topView());
        QVERIFY(int(itemsUnder(s.window->contentItem()).size()) < shownItems / 2);
        tray.showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(s.window));
        QTRY_VERIFY(s.topView());
        QTRY_COMPARE(int(itemsUnder(s.window->contentItem()).size()), shownItems);
        QCOMPARE(s.stack(), QStringList{"/welcome"});
    }

    void lateTrayHost_data()
    {
        QTest::addColumn<bool>("minimized");
        QTest::addColumn<bool>("hostWithWatcher"); // false: the watcher's host registers after it
        QTest::newRow("--minimized") << true << true;
        QTest::newRow("--minimized, the host after its watcher") << true << false;
        QTest::newRow("shown") << false << true;
    }

    // Started at login before the panel: the window shows as without a tray,
    // and when the panel's watcher registers the icon appears on it; a client
    // started minimised then goes to the tray.
    void lateTrayHost()
    {
        QFETCH(bool, minimized);
        QFETCH(bool, hostWithWatcher);
        if (QGuiApplication::platformName() != QLatin1String("xcb") ||
            !qEnvironmentVariableIsSet("PELARIN_PRIVATE_SESSION")) {
            QSKIP("needs a display and a session bus of its own: ctest -R tst_tray_late_host");
        }
        constexpr auto watcherDelay = 2s;
        Panel panel;
        AppFixture f;
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQuickWindow window;
        TrayState tray(f.app, &window);
        tray.start(engine, minimized);
        QVERIFY(window.isVisible());
        QVERIFY(!tray.icon());
        QVERIFY(!tray.available());

        QTimer::singleShot(watcherDelay, &window,
                           [&panel, hostWithWatcher] { panel.appear(hostWithWatcher); });
        if (!hostWithWatcher) {
            QTRY_VERIFY_WITH_TIMEOUT(
                QDBusConnection::sessionBus().interface()->isServiceRegistered(Panel::service).value(),
                10000);
            // A watcher without a host shows no icon.
            QTest::qWait(200);
            QVERIFY(!tray.icon());
            QVERIFY(window.isVisible());
            panel.hostRegisters();
        }
        // The icon's own registration with the panel, through Qt's tray.
        QTRY_COMPARE_WITH_TIMEOUT(panel.watcher.items().size(), 1, 15000);
        QVERIFY(tray.icon());
        QVERIFY(tray.available());
        QVERIFY(tray.icon()->property("visible").toBool());
        QCOMPARE(window.isVisible(), !minimized);
        QCOMPARE(f.app.resting(), minimized);
    }

    void startingInTheTray_data()
    {
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("minimized");
        QTest::addColumn<bool>("shown");
        QTest::newRow("tray, --minimized") << true << true << false;
        QTest::newRow("tray") << true << false << true;
        QTest::newRow("no tray, --minimized") << false << true << true;
        QTest::newRow("no tray") << false << false << true;
    }

    void startingInTheTray()
    {
        QFETCH(bool, available);
        QFETCH(bool, minimized);
        QFETCH(bool, shown);
        AppFixture f;
        QQuickWindow window;
        TrayState tray(f.app, &window);
        tray.setAvailable(available);
        tray.placeWindow(minimized);
        QCOMPARE(window.isVisible(), shown);
        // A click on the icon turns it over, both ways.
        tray.iconActivated();
        QCOMPARE(window.isVisible(), !shown);
        tray.iconActivated();
        QCOMPARE(window.isVisible(), shown);
    }

    void quitFollowsTheCloseRules_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::newRow("disconnected") << false;
        QTest::newRow("connected") << true;
    }

    // "退出": disconnect first, then the host ends the application; never a question.
    void quitFollowsTheCloseRules()
    {
        QFETCH(bool, connected);
        AppFixture f(Os::Linux, routesWithHome());
        await(f.t.user.setToken(5, QStringLiteral("t5")));
        f.open<HomePageState>(QStringLiteral("/home"));
        TrayState tray(f.app);
        if (connected) {
            f.backend->report(ProxyState::connected);
        }
        tray.activate(TrayState::quitKey);
        QTRY_COMPARE(f.terminations, 1);
        QCOMPARE(f.backend->calls, connected ? QStringList{"disconnect"} : QStringList{});
        QCOMPARE(f.vpn.state(), ProxyState::disconnected);
        QVERIFY(!f.navigator().top()->isDialog());
    }
};

QTEST_MAIN(TestTray)
#include "tst_tray.moc"
