/*
 * Exercises the home page's controller by calling it directly: closing the application, the menu,
 * the drawer's reloads and the account switch. The fixture supplies the surroundings, with a
 * scripted service for the answers, a proxy back end whose state the test reports and whose calls
 * are recorded, and a counter of terminations. A test sets the connection state or a new answer,
 * triggers an action on the page, and then reads the navigation stack, the menu entries or those
 * records. Where nothing is supposed to happen, it waits a fixed time first, since an absent
 * effect cannot be awaited.
 */
#include "app_config.h"
#include "app_fixture.h"
#include "components/dialog_state.h"
#include "components/inner_drawer.h"
#include "connect/connect_panel.h"
#include "home/home_page.h"
#include "support/message.h"

#include <QTest>

using namespace pelarin;
using namespace pelarin::test;

namespace {
const QString unreadPath = QStringLiteral("/api/v1/messages/unread");
const QString configPath = QStringLiteral("/api/v1/system/config");

// The home page over a scripted proxy back end.
struct Home : AppFixture {
    // The answers are scripted and the user signed in before the page opens, because opening it
    // already requests the configuration. The default "{}" has no addresses, so the menu starts
    // without the entries that depend on them.
    explicit Home(Os os = Os::Linux, const Answer& config = Answer::result("{}"))
        : AppFixture(os, routesWithHome())
    {
        service.script(QStringLiteral("/api/v1/users/info"), Answer::result("{\"username\":\"u5\"}"));
        service.script(QStringLiteral("/api/v1/nodes/recommended"), Answer::result("null"));
        service.script(configPath, config);
        await(t.user.setToken(5, QStringLiteral("t5")));
        home = open<HomePageState>(QStringLiteral("/home"));
    }

    // Plays the part of the desktop window. The wait ends when the request has been handled, not
    // when the user has answered: a question may still be showing afterwards.
    void requestClose()
    {
        DesktopHost host(channel, Os::Linux);
        await(host.requestClose());
    }
    int dialogs()
    {
        // Counts over the whole stack, so that a second dialog under or over the first would be
        // noticed.
        int n = 0;
        for (Route* route : app.navigator().routes()) {
            n += route->isDialog();
        }
        return n;
    }
    // Null when the top route's controller is not a dialog.
    DialogState* dialog() { return qobject_cast<DialogState*>(app.navigator().top()->controller()); }
    QStringList titles()
    {
        QStringList titles;
        for (const QVariant& entry : home->menu()->entries()) {
            titles << entry.toMap().value("title").toString();
        }
        return titles;
    }

    // The page state goes away with its route, so this pointer must not be used once the page has
    // been replaced. A test that replaces it keeps a QPointer.
    HomePageState* home = nullptr;
};
} // namespace

// QtTest runs the private slots, and each of them builds a new Home, so no connection, message or
// count is left over from another test.
class TestHome : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void closingWhileDisconnectedEndsAtOnce()
    {
        Home h;
        h.requestClose();
        QCOMPARE(h.terminations, 1);
        QCOMPARE(h.dialogs(), 0);
    }

    void closingWhileConnectedAsksOnce()
    {
        Home h;
        h.backend->report(ProxyState::connected);
        // Two requests in a row: the second finds the question already showing and must not add
        // another.
        h.requestClose();
        h.requestClose();
        QCOMPARE(h.dialogs(), 1);
        QCOMPARE(h.app.navigator().top()->source().fileName(), QStringLiteral("CloseDialog.qml"));
        QVERIFY(h.home->closeDialogShowing());

        // "取消": the connection and the application stay; the next close asks again.
        h.dialog()->close(false);
        QTRY_VERIFY(!h.home->closeDialogShowing());
        QCOMPARE(h.dialogs(), 0);
        QCOMPARE(h.terminations, 0);
        // Cancelling must not have touched the connection, so no call may have been recorded. This
        // also makes the list at the end the work of quit() alone.
        QVERIFY(h.backend->calls.isEmpty());
        h.requestClose();
        QCOMPARE(h.dialogs(), 1);

        // "退出": disconnect first, then end.
        auto* dialog = qobject_cast<CloseDialogState*>(h.dialog());
        QVERIFY(dialog);
        dialog->quit();
        QTRY_COMPARE(h.terminations, 1);
        QCOMPARE(h.backend->calls, QStringList{"disconnect"});
    }

    void quitEndsAlsoWhenTheConnectionEndedMeanwhile()
    {
        Home h;
        h.backend->report(ProxyState::connected);
        h.requestClose();
        // The connection drops while the question shows: nothing left to end.
        h.backend->report(ProxyState::disconnected);
        // The state is already disconnected here, so quitting must not depend on seeing a further
        // change to it.
        qobject_cast<CloseDialogState*>(h.dialog())->quit();
        QTRY_COMPARE(h.terminations, 1);
    }

    void closeAfterTheHomePageLeftDoesNothing()
    {
        Home h;
        h.backend->report(ProxyState::connected);
        const QPointer<HomePageState> page = h.home;
        h.home->pushReplacementNamed(QStringLiteral("/welcome"));
        // The replaced page is destroyed on a later turn of the event loop, and the close callback
        // has to be gone with it. Otherwise a close would call into a page that no longer exists.
        QTRY_VERIFY(!page);
        // Without the home page a close ends the application without a question.
        QVERIFY(!h.channel.hasCloseCallback());
        h.requestClose();
        QCOMPARE(h.terminations, 1);
        QCOMPARE(h.dialogs(), 0);
    }

    void menuEntries_data()
    {
        QTest::addColumn<int>("os");
        QTest::addColumn<QStringList>("titles");
        // The entries before and after the place where optional ones appear. On macOS the Telegram
        // entry goes between the two.
        const QStringList common{"我的帐户", "填写邀请码", "密码设置", "切换帐号"};
        const QStringList tail{"常见问题", "联系客服"};
        QTest::newRow("linux") << int(Os::Linux) << common + tail;
        QTest::newRow("windows") << int(Os::Windows) << common + tail;
        QTest::newRow("macos") << int(Os::MacOS) << common + QStringList{"设置Telegram代理"} + tail;
    }

    void menuEntries()
    {
        QFETCH(int, os);
        QFETCH(QStringList, titles);
        // Without the configuration the address entries stay hidden.
        Home h(Os(os), Answer::error(500, -500, "down"));
        // The titles are already as expected before the failed answer arrives, so a QTRY
        // comparison would pass too early. The pause lets the failure take effect first.
        QTest::qWait(200);
        QCOMPARE(h.titles(), titles);
    }

    void configurationShowsTheAddressEntries()
    {
        Home h(
            Os::Linux,
            Answer::result("{\"groupUrl\":\"https://t.me/g\",\"websiteUrl\":\"https://pelarin.example\"}"));
        QTRY_COMPARE(h.titles(),
                     (QStringList{"我的帐户", "填写邀请码", "密码设置", "切换帐号", "加入群组（需开启VPN）",
                                  "下载安卓/PC版本", "常见问题", "联系客服"}));
        h.platform.unopenable << QUrl("https://pelarin.example");
        h.home->menu()->activate(QStringLiteral("download")); // refused by the system: ignored
        h.home->menu()->activate(QStringLiteral("group"));
        h.home->menu()->activate(QStringLiteral("version")); // no such entry: nothing
        // Three activations, one launch: the refused address and the unknown key leave no trace,
        // and neither keeps the group entry from working.
        QCOMPARE(h.platform.launched, QList<QUrl>{QUrl("https://t.me/g")});
        h.home->menu()->activate(QStringLiteral("personal"));
        QTRY_COMPARE(h.stack().last(), QStringLiteral("/personal"));
        QCOMPARE(h.app.navigator().top()->arguments().toMap().value("_source").toInt(), 5);
    }

    void twoExpiredAnswersEndTheLoginOnce()
    {
        const Answer expired = Answer::error(401, -401, "expired");
        Home h(Os::Linux, expired);
        QStringList snacks;
        QObject::connect(&h.app.messenger(), &Messenger::shown,
                         [&snacks](const QString& text) { snacks << text; });
        h.service.script(QStringLiteral("/api/v1/users/info"), expired);
        // No event loop runs between this call and the toggle, so the requests are under way
        // together when the first expired answer ends the login.
        h.home->panel()->refresh();
        h.home->toggle(); // the menu loads the configuration again
        QTRY_COMPARE(h.stack(), QStringList{"/welcome"});
        // Gives the remaining expired answers time to arrive. They must add neither a second snack
        // bar nor another welcome page.
        QTest::qWait(200);
        QCOMPARE(snacks, QStringList{"登陆已失效"});
        QCOMPARE(h.stack(), QStringList{"/welcome"});
    }

    void drawerOpeningLoadsTheConfigurationAgain()
    {
        Home h(Os::Linux, Answer::error(500, -500, "down"));
        // One request comes from opening the page. It has to be sent before the new answer is
        // scripted, or the entry could appear without the drawer's help.
        QTRY_COMPARE(h.count(configPath), 1);
        QVERIFY(!h.titles().contains(QStringLiteral("加入群组（需开启VPN）")));
        h.service.script(configPath, Answer::result("{\"groupUrl\":\"https://t.me/g\"}"));
        h.home->toggle();
        QTRY_VERIFY(h.titles().contains(QStringLiteral("加入群组（需开启VPN）")));
        const QStringList keys = [&] {
            QStringList keys;
            for (const QVariant& entry : h.home->menu()->entries()) {
                keys << entry.toMap().value("key").toString();
            }
            return keys;
        }();
        // Each address brings its own entry: with only groupUrl in the answer, "group" appears and
        // "download" stays out.
        QCOMPARE(keys, (QStringList{"personal", "inviter", "password", "switchAccount", "group", "help",
                                    "support"}));
    }

    void drawerOpeningChecksUnreadOnce()
    {
        Home h;
        h.service.script(unreadPath, Answer::result("3"));
        QCOMPARE(h.titles().last(), QStringLiteral("联系客服"));
        QCOMPARE(h.home->menu()->entries().last().toMap().value("badge").toString(), QString());
        h.home->toggle();
        QTRY_COMPARE(h.t.messages.unread(), 3);
        QCOMPARE(h.home->menu()->entries().last().toMap().value("badge").toString(), QStringLiteral("3"));
        // Leaves time for a surplus request to show up before the count is compared.
        QTest::qWait(300);
        QCOMPARE(h.count(unreadPath), 1);
        QCOMPARE(h.reports().count(click(5, 7, 0, 0)), 1);

        // A failing check keeps the badge; closing checks nothing.
        h.service.script(unreadPath, Answer::error(500, -500, "down"));
        // The drawer is open, so this toggle closes it and the count stays at 1. The next one
        // opens it and brings the count to 2.
        h.home->toggle();
        QTest::qWait(300);
        QCOMPARE(h.count(unreadPath), 1);
        h.home->toggle();
        QTRY_COMPARE(h.count(unreadPath), 2);
        // The count rises when the request is made, before its failure has been handled. After
        // this pause the badge must still show the earlier 3.
        QTest::qWait(100);
        QCOMPARE(h.home->menu()->entries().last().toMap().value("badge").toString(), QStringLiteral("3"));
    }

    void accountSwitch()
    {
        Home h;
        h.backend->report(ProxyState::connected);
        // A connection and one message exist beforehand, so that both the untouched and the
        // cleared state can be told apart.
        h.t.messages.append(Message::create(QStringLiteral("hi"), h.t.clock));

        // Closing the sign-in page without signing in changes nothing.
        h.home->menu()->activate(QStringLiteral("switchAccount"));
        QCOMPARE(h.stack().last(), QStringLiteral("/login"));
        // Popped without a result, the sign-in page counts as abandoned; further down the result
        // true reports a successful sign-in.
        QVERIFY(h.app.navigator().pop(h.app.navigator().top()));
        QTest::qWait(50);
        QVERIFY(h.backend->calls.isEmpty());
        QCOMPARE(h.t.messages.count(), 1);

        h.home->menu()->activate(QStringLiteral("switchAccount"));
        QVERIFY(h.app.navigator().pop(h.app.navigator().top(), true));
        QTRY_COMPARE(h.stack().last(), QStringLiteral("/personal"));
        // Compared without waiting, as is the message count: the old account's connection and
        // messages must be gone by the time the personal page appears.
        QCOMPARE(h.backend->calls, QStringList{"disconnect"});
        QVERIFY((h.t.messages.count() == 0));
    }
};

QTEST_MAIN(TestHome)
#include "tst_home.moc"
