/*
 * Tests what the home page's connect panel does from a press to the final state, and the node list
 * and proxy mode pages around it. Home builds a signed-in client with its first load done; a test
 * then changes the scripted answers or the back end's state, acts on the panel or a page, and
 * checks the snack bars, dialogs, routes, back end calls and statistics that follow. Effects that
 * arrive through the event loop are polled with QTRY macros, while several checks that nothing
 * happens first wait a little.
 */
#include "app_fixture.h"
#include "components/dialog_state.h"
#include "components/loader.h"
#include "connect/connect_panel.h"
#include "connect/node_list_page.h"
#include "connect/proxy_page.h"
#include "home/home_page.h"
#include "node/node.h"
#include "ssr_uri.h"
#include "util/preferences.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace pelarin;
using namespace pelarin::test;
using namespace std::chrono_literals;

namespace {
const QString infoPath = QStringLiteral("/api/v1/users/info");
const QString recommendedPath = QStringLiteral("/api/v1/nodes/recommended");
const QString acquirePath = QStringLiteral("/api/v1/nodes/acquire");
const QString listPath = QStringLiteral("/api/v1/nodes/list");

const QString nodeUri = ssrUri("127.0.0.1", "8388", "origin", "aes-256-cfb", "plain", "secret");

// The default type 1 is the one open to guests; nodeListRows covers 2 and 0. The name goes in
// unescaped, so it must not hold quotes or backslashes.
QByteArray nodeJson(qint64 id, int type = 1, const QByteArray& name = "Tokyo")
{
    return "{\"id\":" + QByteArray::number(id) + ",\"name\":\"" + name +
           "\",\"features\":\"fast\",\"type\":" + QByteArray::number(type) + "}";
}

// The home page over fake local programs (Windows tables) or a scripted
// back end, against the fake service; snack bars and states recorded.
struct Home : DesktopPrograms, AppFixture {
    // Trial has an hour left, Member has thirty days of membership and no trial date, Expired had
    // a trial that ended a minute ago.
    enum class Account { Trial, Member, Expired };

    // The base order matters: DesktopPrograms is built first, so factory(os) can be called while
    // AppFixture is initialised, and destroyed last, after the back end that uses its programs.
    // With realBackend false the empty factory makes AppFixture create its ScriptedBackend, and
    // only then may a test use `backend`, which is null otherwise.
    explicit Home(Os os = Os::Windows, bool realBackend = true, Account account = Account::Trial)
        : AppFixture(os, routesWithHome(), realBackend ? factory(os) : VpnProxy::BackendFactory())
    {
        // Connected before the sign-in and not cleared at the end of the constructor, so a snack
        // bar shown by the first load would also appear in a test's list.
        QObject::connect(&app.messenger(), &Messenger::shown,
                         [this](const QString& text) { snacks << text; });
        const QDateTime now = t.clock.now();
        QByteArray info = "{\"username\":\"u5\",\"passwordSet\":false";
        if (account == Account::Trial) {
            info += ",\"trialExpiredAt\":\"" + iso(now.addSecs(3600)) + "\"";
        } else if (account == Account::Member) {
            info += ",\"vipExpiredAt\":\"" + iso(now.addDays(30)) + "\"";
        } else {
            info += ",\"trialExpiredAt\":\"" + iso(now.addSecs(-60)) + "\"";
        }
        info += "}";
        service.script(infoPath, Answer::result(info));
        service.script(recommendedPath, Answer::result(nodeJson(7)));
        // The name differs from the "u5" of the account answer, so a test can tell whether the
        // acquire answer was taken over.
        service.script(acquirePath,
                       Answer::result("{\"uri\":\"" + nodeUri.toUtf8() + "\",\"username\":\"after\"}"));
        service.script(QStringLiteral("/api/v1/system/config"), Answer::result("{}"));
        await(t.user.setToken(5, QStringLiteral("t5")));
        home = open<HomePageState>(QStringLiteral("/home"));
        panel = home->panel();
        QObject::connect(panel, &ConnectState::changed, [this] { buttonStates << panel->buttonState(); });
        // The panel's own first load has to finish first: only then can its requests and button
        // changes be cleared, so that nodesCalled() and buttonStates start from nothing in a test.
        QTRY_COMPARE(panel->loader()->status(), LoaderState::Status::Content);
        service.clearRequests();
        buttonStates.clear();
    }

    QString topSource() { return app.navigator().top()->source().fileName(); }
    bool nodesCalled() const { return count(recommendedPath) + count(acquirePath) > 0; }
    // The values of the panel's click reports with this element number.
    QList<qint64> clicks(int id) const
    {
        QList<qint64> values;
        for (const Report& report : reports()) {
            // A report {1005, {5, 6, 0, ms}} gives 0 for id 6: the list holds page, element and
            // value in that order. QList::value() gives 0 past the end, so a shorter report is not
            // read out of range.
            if (report.biz == 1005 && report.p.value(0) == 5 && report.p.value(1) == id) {
                values << report.p.value(2);
            }
        }
        return values;
    }

    HomePageState* home = nullptr;
    ConnectState* panel = nullptr;
    QStringList snacks;
    QList<int> buttonStates;
};

Answer failure(const QString& kind)
{
    if (kind == "transport") {
        return Answer::drop();
    }
    // "other" becomes Answer::error(500, -500, "no") and "-403" becomes Answer::error(403, -403,
    // "no"). Text that is no number would give code 0, so a new kind needs its own case.
    const int code = kind == "other" ? -500 : kind.toInt();
    return Answer::error(-code, code, "no");
}
} // namespace

class TestConnect : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void connectSequence_data()
    {
        QTest::addColumn<QString>("recommended"); // "" keeps the node answer
        QTest::addColumn<QString>("acquire");     // "" keeps the uri answer
        QTest::addColumn<QString>("missing");     // a local program that cannot start
        QTest::addColumn<QString>("snack");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<bool>("connected");

        QTest::newRow("success") << ""
                                 << ""
                                 << ""
                                 << ""
                                 << "SitesDialog.qml" << true;
        // The word null is a successful answer without a node, which gets a different message from
        // a request that fails.
        QTest::newRow("no recommendation") << "null"
                                           << ""
                                           << ""
                                           << "暂无节点可用，请稍候再试"
                                           << "" << false;
        QTest::newRow("recommendation fails") << "other"
                                              << ""
                                              << ""
                                              << "服务异常，请稍候再试"
                                              << "" << false;
        // This code opens the dialog and shows no snack bar; the -401 code is tested apart in
        // acquireLoginExpiredSignsOut, as it leaves the home page.
        QTest::newRow("acquire -403") << ""
                                      << "-403"
                                      << ""
                                      << ""
                                      << "ExpiredDialog.qml" << false;
        QTest::newRow("acquire other error") << ""
                                             << "other"
                                             << ""
                                             << "服务异常，请稍候再试"
                                             << "" << false;
        QTest::newRow("acquire transport") << ""
                                           << "transport"
                                           << ""
                                           << "网络异常，请检查网络或稍候再试"
                                           << "" << false;
        QTest::newRow("no uri") << ""
                                << "{}"
                                << ""
                                << "节点不可用，请稍候再试"
                                << "" << false;
        QTest::newRow("local client cannot start") << ""
                                                   << ""
                                                   << "ss-local"
                                                   << "连接失败，请稍候再试"
                                                   << "" << false;
        QTest::newRow("null uri") << ""
                                  << "{\"uri\":null}"
                                  << ""
                                  << "节点不可用，请稍候再试"
                                  << "" << false;
    }

    void connectSequence()
    {
        QFETCH(QString, recommended);
        QFETCH(QString, acquire);
        QFETCH(QString, missing);
        QFETCH(QString, snack);
        QFETCH(QString, dialog);
        QFETCH(bool, connected);

        Home h;
        // Start from the smart node so the recommendation is asked for, past
        // the response cache's age for the panel's own recommendation.
        h.t.node.setCurrent(std::nullopt);
        h.t.clock.advance(11s);
        if (recommended == "null") {
            h.service.script(recommendedPath, Answer::result("null"));
        } else if (!recommended.isEmpty()) {
            h.service.script(recommendedPath, failure(recommended));
        }
        // A cell starting with a brace is the body of a successful answer, any other text a kind
        // for failure(): "{}" is a good answer without a uri, "other" an error.
        if (acquire.startsWith('{')) {
            h.service.script(acquirePath, Answer::result(acquire.toUtf8()));
        } else if (!acquire.isEmpty()) {
            h.service.script(acquirePath, failure(acquire));
        }

        // Removed after Home is ready, so the page and the acquire request work as usual and only
        // the start of the program fails.
        if (!missing.isEmpty()) {
            h.programs.remove(missing);
        }

        h.panel->switchVpn();
        // Read without waiting: the first change must be signalled inside switchVpn(). value(0) of
        // an empty list is 0, so a missing signal fails the check too.
        QCOMPARE(h.buttonStates.value(0), 1); // busy look at once
        QTRY_VERIFY(!h.panel->connecting());
        if (connected) {
            QTRY_COMPARE(h.vpn.state(), ProxyState::connected);
            QTRY_COMPARE(h.panel->buttonState(), 2);
            QCOMPARE(h.programs.calls("sysproxy").last().arguments,
                     (QStringList{"global", "127.0.0.1:12307"}));
            // A guest's account follows the acquire answer.
            QTRY_COMPARE(h.t.user.username().value_or(QString()), QStringLiteral("after"));
        } else {
            QTest::qWait(100);
            QCOMPARE(h.vpn.state(), ProxyState::disconnected);
            QVERIFY(h.programs.calls("ss-local").isEmpty());
            QTRY_COMPARE(h.panel->buttonState(), 0);
        }
        QTRY_COMPARE(h.snacks, snack.isEmpty() ? QStringList() : QStringList{snack});
        QCOMPARE(h.app.navigator().top()->isDialog(), !dialog.isEmpty());
        if (!dialog.isEmpty()) {
            QCOMPARE(h.topSource(), dialog);
        }
        // (A dropped connection is sent again by Qt's network stack itself.)
        QCOMPARE(h.count(acquirePath) > 0, recommended.isEmpty());
        // One click report with value 0, whatever the outcome; a press that disconnects reports 1,
        // see disconnectReportsValueOne.
        QTRY_COMPARE(h.clicks(6), QList<qint64>{0});
        // Awaited so the disconnect is over before Home and its fake programs are destroyed.
        await(h.vpn.disconnect());
    }

    void expiredAccountAsksNothing()
    {
        Home h(Os::Windows, true, Home::Account::Expired);
        h.panel->switchVpn();
        // Checked without waiting: the dialog has to open within switchVpn() itself, before any
        // request could be answered.
        QCOMPARE(h.topSource(), QStringLiteral("ExpiredDialog.qml"));
        QVERIFY(!h.nodesCalled());
        QVERIFY(h.buttonStates.isEmpty()); // never the busy look

        // "充值会员" opens the plans with source 101.
        qobject_cast<DialogState*>(h.app.navigator().top()->controller())->close(true);
        QTRY_COMPARE(h.stack().last(), QStringLiteral("/plans"));
        QCOMPARE(h.app.navigator().top()->arguments().toMap().value("_source").toInt(), 101);
    }

    void acquireLoginExpiredSignsOut()
    {
        Home h;
        h.service.script(acquirePath, failure("-401"));
        h.panel->switchVpn();
        // The whole stack is compared: the home page is gone, not covered by the welcome page.
        QTRY_COMPARE(h.stack(), QStringList{"/welcome"});
        QCOMPARE(h.snacks, QStringList{"登陆已失效"});
        QVERIFY(!h.t.user.token());
        QVERIFY(h.programs.calls().isEmpty()); // the proxy was never touched
    }

    void prepareRefusedEndsSilently()
    {
        Home h(Os::Linux, false);
        h.backend->prepareAnswer = false;
        h.panel->switchVpn();
        QTRY_VERIFY(!h.panel->connecting());
        // The sequence stops at prepare: no connect follows, no uri is acquired, and the refusal
        // is not shown as an error.
        QCOMPARE(h.backend->calls, QStringList{"prepare"});
        QCOMPARE(h.count(acquirePath), 0);
        QVERIFY(h.snacks.isEmpty());
    }

    void memberAccountIsNotUpdatedFromAcquire()
    {
        Home h(Os::Linux, false, Home::Account::Member);
        h.panel->switchVpn();
        QTRY_COMPARE(h.backend->calls, (QStringList{"prepare", "connect " + nodeUri}));
        QTRY_VERIFY(!h.panel->connecting());
        // Gives a wrong update time to arrive: the acquire answer carries "after", and the member
        // has to stay "u5".
        QTest::qWait(50);
        QCOMPARE(h.t.user.username().value_or(QString()), QStringLiteral("u5"));
    }

    // The panel's figures change only with their text, and not at all while
    // the window rests in the tray; shown again, it has the latest.
    void trafficFiguresFollowTheFacade()
    {
        Home h(Os::Linux, false);
        QSignalSpy figures(h.panel, &ConnectState::trafficChanged);
        h.backend->carry({1, 2, 3, 4}); // not connected: nothing shown
        h.backend->report(ProxyState::connected);
        QTRY_COMPARE(h.vpn.state(), ProxyState::connected);
        // The figures carried before the connection appear with it: rates of 3 up and 4 down, and
        // a total of 1 + 2 = 3 bytes, all in one signal.
        QCOMPARE(h.panel->trafficRate(), QStringLiteral("↑ 3 B/s ↓ 4 B/s"));
        QCOMPARE(h.panel->trafficTotal(), QStringLiteral("本次 3 B"));
        QCOMPARE(figures.size(), 1);
        // With units of 1024: 12595 / 1024 is 12.3 KB, 1258291 / 1048576 is 1.2 MB, and 30000000 +
        // 7329305 = 37329305 bytes are 35.6 MB. The next call adds five bytes, which does not
        // change the rounded total, so no further signal comes.
        h.backend->carry({30000000, 7329305, 12595, 1258291});
        h.backend->carry({30000000, 7329310, 12595, 1258291}); // the same text
        QCOMPARE(figures.size(), 2);
        QCOMPARE(h.panel->trafficRate(), QStringLiteral("↑ 12.3 KB/s ↓ 1.2 MB/s"));
        QCOMPARE(h.panel->trafficTotal(), QStringLiteral("本次 35.6 MB"));

        h.app.setResting(true);
        // Resting holds back both the signal and the text: the old rates stay until
        // setResting(false), which brings the latest ones in a single signal.
        h.backend->carry({30000000, 7329305, 0, 0});
        QCOMPARE(figures.size(), 2);
        QCOMPARE(h.panel->trafficRate(), QStringLiteral("↑ 12.3 KB/s ↓ 1.2 MB/s"));
        h.app.setResting(false);
        QCOMPARE(figures.size(), 3);
        QCOMPARE(h.panel->trafficRate(), QStringLiteral("↑ 0 B/s ↓ 0 B/s"));

        h.backend->report(ProxyState::disconnected);
        QTRY_COMPARE(h.panel->trafficRate(), QString());
        QCOMPARE(h.panel->trafficTotal(), QString());
    }

    // While connected the panel names the mode in force, and follows a switch.
    void panelSaysWhichModeIsOn()
    {
        Home h(Os::Linux, false);
        QCOMPARE(h.panel->modeText(), QString());
        h.backend->report(ProxyState::connected);
        QTRY_COMPARE(h.panel->modeText(), ConnectState::globalModeText);
        QSignalSpy changed(h.panel, &ConnectState::changed);
        // The checks that follow do not wait, so the mode and its signal have to change within
        // this call.
        h.vpn.setMode(ProxyMode::smart);
        QVERIFY(!changed.isEmpty());
        QCOMPARE(h.panel->modeText(), ConnectState::smartModeText);
        h.backend->report(ProxyState::disconnected);
        QTRY_COMPARE(h.panel->modeText(), QString());
    }

    // The mode kept from the last run is the facade's before anything connects.
    void panelRestoresTheKeptModeBeforeConnecting()
    {
        Home h(Os::Linux, false);
        QCOMPARE(h.vpn.mode(), ProxyMode::all);
        AppFixture next(Os::Linux, routesWithHome()); // the next start over the same preferences
        {
            // Both files are closed when this block ends, which flushes the copy before the next
            // client reads it.
            QFile from(h.t.preferences.filePath());
            QFile to(next.t.preferences.filePath());
            // Written through Preferences and awaited, so the value is stored before the file is
            // copied.
            QVERIFY(await(Preferences(h.t.preferences).setInt(prefkeys::proxyMode, 1)));
            QVERIFY(from.open(QIODevice::ReadOnly) && to.open(QIODevice::WriteOnly));
            to.write(from.readAll());
        }
        // Copying alone changes nothing: the facade still has its starting mode, and the kept one
        // is in force only by the time the home page has loaded.
        QCOMPARE(next.vpn.mode(), ProxyMode::all);
        next.service.script(infoPath, Answer::result("{\"username\":\"u5\"}"));
        next.service.script(recommendedPath, Answer::result(nodeJson(7)));
        next.service.script(QStringLiteral("/api/v1/system/config"), Answer::result("{}"));
        await(next.t.user.setToken(5, QStringLiteral("t5")));
        auto* home = next.open<HomePageState>(QStringLiteral("/home"));
        QTRY_COMPARE(home->panel()->loader()->status(), LoaderState::Status::Content);
        QCOMPARE(next.vpn.mode(), ProxyMode::smart);
    }

    void disconnectReportsValueOne()
    {
        Home h(Os::Linux, false);
        // Puts the facade in the connected state, which makes the same switchVpn() disconnect
        // instead of connect.
        h.backend->report(ProxyState::connected);
        h.panel->switchVpn();
        QTRY_COMPARE(h.backend->calls, QStringList{"disconnect"});
        QTRY_COMPARE(h.clicks(6), QList<qint64>{1});
    }

    void selectingNodes_data()
    {
        QTest::addColumn<int>("os");
        QTest::addColumn<bool>("connected");
        QTest::newRow("disconnected") << int(Os::Linux) << false;
        QTest::newRow("connected") << int(Os::Linux) << true;
        QTest::newRow("connected on iOS") << int(Os::IOS) << true;
    }

    void selectingNodes()
    {
        QFETCH(int, os);
        QFETCH(bool, connected);
        Home h(Os(os), false);
        // Long enough for the check at 150 ms to fall inside the delay, and short enough for the
        // QTRY_COMPARE below to see the reconnect before it times out.
        h.panel->iosReconnectDelay = 300ms;
        if (connected) {
            h.backend->report(ProxyState::connected);
        }
        h.panel->selectNode();
        QCOMPARE(h.stack().last(), QStringLiteral("/nodes"));
        Node picked{9, QStringLiteral("Osaka"), {}, 1, QStringLiteral("https://x/o.png"), 0};
        h.top<NodeListPageState>()->pop(QVariant::fromValue(picked));
        QTRY_COMPARE(h.t.node.effective().id, qint64(9));
        QTRY_COMPARE(Preferences(h.t.preferences).getString(prefkeys::nodeIconUri),
                     std::optional<QString>(QStringLiteral("https://x/o.png")));
        if (!connected) {
            QTest::qWait(50);
            QVERIFY(h.backend->calls.isEmpty());
            return;
        }
        // Changing nodes while connected goes disconnect, prepare, connect. On iOS the delay lies
        // between the first two, and only there does the test require a pause.
        QTRY_COMPARE(h.backend->calls.value(0), QStringLiteral("disconnect"));
        if (Os(os) == Os::IOS) {
            QTest::qWait(150);
            QCOMPARE(h.backend->calls, QStringList{"disconnect"}); // still waiting
        }
        QTRY_COMPARE(h.backend->calls.size(), 3);
        QCOMPARE(h.backend->calls.mid(1), (QStringList{"prepare", "connect " + nodeUri}));
        // Home cleared the requests of the first load, so value(0) is the acquire of this
        // reconnect, and its body has to name the picked node.
        QCOMPARE(QJsonDocument::fromJson(h.requestsTo(acquirePath).value(0).body)
                     .object()
                     .value("node_id")
                     .toInt(),
                 9);
    }

    void pickingTheCurrentNodeChangesNothing()
    {
        Home h(Os::Linux, false);
        h.backend->report(ProxyState::connected);
        int changes = 0;
        QObject::connect(&h.t.node, &NodeModel::changed, [&] { ++changes; });
        h.panel->selectNode();
        h.top<NodeListPageState>()->pop(QVariant::fromValue(h.t.node.effective()));
        QTest::qWait(50);
        QCOMPARE(changes, 0);
        QVERIFY(h.backend->calls.isEmpty());
    }

    void nodeListAsksForMembership()
    {
        Home h(Os::Linux, false);
        h.panel->selectNode();
        // The list can close with two kinds of result: a Node to use, or true to ask for
        // membership, which opens the plans with source 100; the expired dialog gives 101.
        h.top<NodeListPageState>()->pop(true);
        QTRY_COMPARE(h.stack().last(), QStringLiteral("/plans"));
        QCOMPARE(h.app.navigator().top()->arguments().toMap().value("_source").toInt(), 100);
    }

    void nodeListRows_data()
    {
        QTest::addColumn<bool>("member");
        QTest::newRow("guest") << false;
        QTest::newRow("member") << true;
    }

    void nodeListRows()
    {
        QFETCH(bool, member);
        Home h(Os::Linux, false, member ? Home::Account::Member : Home::Account::Trial);
        h.service.script(listPath, Answer::result("[" + nodeJson(1, 1, "Open") + "," + nodeJson(7, 2, "Vip") +
                                                  "," + nodeJson(8, 0, "Zero") + "]"));
        auto* list = h.open<NodeListPageState>(QStringLiteral("/nodes"));
        QTRY_COMPARE(list->rows().size(), 3);
        QList<bool> badges, selected;
        for (const QVariant& row : list->rows()) {
            badges << row.toMap().value("badge").toBool();
            selected << row.toMap().value("selected").toBool();
        }
        // Only type 1 is free of a badge for a guest: type 0 counts like type 2. A member gets no
        // badge on any of the three rows.
        QCOMPARE(badges, member ? (QList<bool>{false, false, false}) : (QList<bool>{false, true, true}));
        // The recommended node 7 was current when the list opened.
        QCOMPARE(selected, (QList<bool>{false, true, false}));

        // The index is the row's place in the list, so this picks "Vip": it closes the list for a
        // member and opens a dialog for a guest.
        list->pick(1);
        if (member) {
            QTRY_COMPARE(h.stack().last(), QStringLiteral("/home")); // closed with the node
            return;
        }
        QCOMPARE(h.topSource(), QStringLiteral("VipNodeDialog.qml"));
        qobject_cast<DialogState*>(h.app.navigator().top()->controller())->close();
        QTRY_VERIFY(!h.app.navigator().top()->isDialog());
        QVERIFY(list->mounted()); // "取消" leaves the list open
        list->pick(0);            // open to everyone
        QTRY_COMPARE(h.stack().last(), QStringLiteral("/home"));
    }

    void nodeListRefreshSkipsTheCache()
    {
        Home h(Os::Linux, false);
        h.service.script(listPath, Answer::result("[]"));
        auto* list = h.open<NodeListPageState>(QStringLiteral("/nodes"));
        QTRY_COMPARE(list->loader()->status(), LoaderState::Status::Content);
        QVERIFY(list->rows().isEmpty()); // the empty view
        list->loader()->retry();         // default options: answered from memory
        QTRY_COMPARE(list->loader()->status(), LoaderState::Status::Content);
        QCOMPARE(h.count(listPath), 1);

        // Past the memory's age the refresh symbol asks the service, and its
        // answer is not kept: the next default load asks again.
        h.t.clock.advance(11s);
        list->refresh(true);
        QTRY_COMPARE(h.count(listPath), 2);
        QTRY_COMPARE(list->loader()->status(), LoaderState::Status::Content);
        // The clock has not moved since the refresh, so an answer kept from it would be used here;
        // the third request shows that it was not.
        list->loader()->retry();
        QTRY_COMPARE(h.count(listPath), 3);
    }

    void smartNodeHighlightsNothing()
    {
        Home h(Os::Linux, false);
        // No current node means the smart choice. Row 7 is the node the service recommends, and
        // even that one must stay unmarked.
        h.t.node.setCurrent(std::nullopt);
        h.service.script(listPath, Answer::result("[" + nodeJson(1) + "," + nodeJson(7) + "]"));
        auto* list = h.open<NodeListPageState>(QStringLiteral("/nodes"));
        QTRY_COMPARE(list->rows().size(), 2);
        for (const QVariant& row : list->rows()) {
            QVERIFY(!row.toMap().value("selected").toBool());
        }
    }

    void proxyModeSwitches()
    {
        AppFixture f;
        auto* page = f.open<ProxyPageState>(QStringLiteral("/settings/proxy"));
        QVERIFY(page->global()); // the facade starts in "all"
        page->toggle();
        QTRY_VERIFY(!page->global());
        QCOMPARE(f.vpn.mode(), ProxyMode::smart);
        // Smart is stored as 1 and all as 0. These numbers outlast a run, so changing them would
        // give a user the wrong mode at the next start.
        QCOMPARE(Preferences(f.t.preferences).getInt(prefkeys::proxyMode), std::optional<qint64>(1));
        page->toggle();
        QTRY_VERIFY(page->global());
        QCOMPARE(f.vpn.mode(), ProxyMode::all);
        QCOMPARE(Preferences(f.t.preferences).getInt(prefkeys::proxyMode), std::optional<qint64>(0));
        QVERIFY(f.reports().isEmpty()); // no page number, no statistics
    }
};

QTEST_MAIN(TestConnect)
#include "tst_connect.moc"
