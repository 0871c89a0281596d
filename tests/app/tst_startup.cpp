/*
 * Drives the start-up page through a fixture and checks where it ends: at /home, at /welcome, or
 * still on the page with its spinner, an error or a dialog. A typical test stores the values of an
 * earlier run, scripts the platform's permission answers, calls start() and polls the navigator's
 * stack until it settles. That order counts, because the checks read the stored values and use up
 * the answers on their own once the app has started. The fixture's counters of requests, exits,
 * leaves and keychain calls tell a check that ran from one that is still held.
 */
#include "app_fixture.h"
#include "info/protocol_page.h"
#include "qml_fixture.h"
#include "start/startup_page.h"
#include "util/preferences.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Pulls the statically linked QML plugin into the executable. Nothing else here refers to it, so
// without this line the linker could leave it out and the views would not load.
Q_IMPORT_QML_PLUGIN(PelarinPlugin)

using namespace pelarin;
using namespace pelarin::test;

namespace {
// What a previous run left in the preference file and the keychain.
void storeRun(AppFixture& fx, bool udid, bool token, std::optional<bool> accepted = {})
{
    // A separate store on the fixture's file that shares its keychain, so the app under test finds
    // the values where an earlier process would have left them.
    PreferenceStore previous(fx.t.preferences.filePath(), &fx.t.secure);
    Preferences prefs = await(Preferences::getInstance(previous));
    if (udid) {
        await(prefs.setString(prefkeys::udid, QStringLiteral("U-123")));
    }
    // Id and token go together: later tests expect user 5 with token "t5" once these two have been
    // read back.
    if (token) {
        await(prefs.setInt(prefkeys::id, 5));
        await(prefs.setString(prefkeys::token, QStringLiteral("t5")));
    }
    // An empty optional leaves the key out altogether, which is the state of a user who was never
    // asked; iosAsksForConsentFirst() depends on that.
    if (accepted) {
        await(prefs.setBool(prefkeys::accepted, *accepted));
    }
}

// Takes the bottom route, so it finds the page even while a dialog lies above it. Call it only
// after start(), as value(0) of an empty stack is null; once another page has replaced the
// start-up page the cast gives null.
StartupPageState* startup(AppFixture& fx)
{
    return qobject_cast<StartupPageState*>(fx.navigator().routes().value(0)->controller());
}

// Raw bytes, so that comparing two readings shows a rewrite of any kind, even one that keeps the
// same values.
QByteArray fileText(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The text items of the view, shown or not.
QStringList textsUnder(QQuickItem* view)
{
    QStringList texts;
    const QList<QQuickItem*> items = itemsUnder(view);
    for (QQuickItem* item : items) {
        // Asks by class name because QQuickText, the type behind QML's Text, is declared only in a
        // private Qt header.
        if (item->inherits("QQuickText")) {
            texts << item->property("text").toString();
        }
    }
    return texts;
}

// Compares only the end of the source, so the folder and scheme in front of the file name do not
// matter. It is false for an empty stack, which lets QTRY_VERIFY poll it.
bool topIsDialog(AppFixture& fx, const char* file)
{
    Route* top = fx.navigator().top();
    return top && top->isDialog() && top->source().toString().endsWith(QLatin1String(file));
}
} // namespace

class TestStartup : public QmlTestCase {
    Q_OBJECT

private Q_SLOTS:
    // /home needs both the device id and the token; either one alone leads to /welcome. The four
    // combinations run on Windows, the other systems repeat the complete one to show that their
    // extra step lets it through.
    void loginCheckDecides_data()
    {
        QTest::addColumn<Os>("os");
        QTest::addColumn<bool>("udid");
        QTest::addColumn<bool>("token");
        QTest::addColumn<QString>("next");
        QTest::addColumn<int>("source");
        QTest::newRow("windows, device id and token") << Os::Windows << true << true << "/home" << 1;
        QTest::newRow("windows, token without device id") << Os::Windows << false << true << "/welcome" << 1;
        QTest::newRow("windows, device id without token") << Os::Windows << true << false << "/welcome" << 1;
        QTest::newRow("windows, nothing stored") << Os::Windows << false << false << "/welcome" << 1;
        QTest::newRow("macos, device id and token") << Os::MacOS << true << true << "/home" << 1;
        QTest::newRow("linux, device id and token") << Os::Linux << true << true << "/home" << 1;
        QTest::newRow("android, granted") << Os::Android << true << true << "/home" << 1;
        QTest::newRow("ios, accepted before") << Os::IOS << true << true << "/home" << 1;
    }

    void loginCheckDecides()
    {
        QFETCH(Os, os);
        QFETCH(bool, udid);
        QFETCH(bool, token);
        QFETCH(QString, next);
        QFETCH(int, source);

        AppFixture fx(os);
        // Without the stored acceptance iOS would stop at the consent dialog and never reach the
        // login check.
        storeRun(fx, udid, token, os == Os::IOS ? std::optional<bool>(true) : std::nullopt);
        // Scripted for every system but used on Android alone, which the request count below
        // confirms.
        fx.platform.answers = {PermissionStatus::granted};
        fx.app.start();
        QTRY_COMPARE(fx.stack(), QStringList{next});
        QCOMPARE(fx.navigator().top()->arguments().toMap().value("_source"), QVariant(source));
        QCOMPARE(fx.platform.requests, os == Os::Android ? 1 : 0);
        // The device id is taken over even when the login fails: the row with an id and no token
        // ends at /welcome and still expects "U-123".
        QCOMPARE(fx.t.config.udid(), udid ? QStringLiteral("U-123") : QString());
        // Waiting for the number first lets the second report arrive before the exact lists are
        // compared.
        QTRY_COMPARE(fx.reports().size(), 2);
        // One view of the start-up page, then one of the page that followed: 5 for /home or 2 for
        // /welcome, with the source that page was given.
        QCOMPARE(fx.reports(), (QList<Report>{pv(1, 0), pv(next == "/home" ? 5 : 2, source)}));
    }

    // The start-up page is drawn before its checks can replace it; a window
    // that is never drawn holds them up for a second at most.
    void checksWaitForTheWindowsFirstFrame()
    {
        for (const bool drawn : {true, false}) {
            AppFixture fx(Os::Windows);
            storeRun(fx, true, true);
            QQuickWindow window;
            fx.app.drawIn(window);
            fx.app.start();
            QTest::qWait(100);
            // The start-up route has an empty name, so a stack of one empty string means the page
            // has not been left.
            QCOMPARE(fx.stack(), QStringList{""});
            if (drawn) {
                // The window is never shown and draws nothing itself, so the test gives the signal
                // in its place.
                Q_EMIT window.frameSwapped();
                // With the 100 ms already waited, this limit ends at about 600 ms, before the
                // one-second fallback. Passing therefore proves that the frame released the checks
                // and not the timer.
                QTRY_COMPARE_WITH_TIMEOUT(fx.stack(), QStringList{"/home"}, 500);
            } else {
                // Here only the fallback can release them, so the limit has to lie well beyond one
                // second.
                QTRY_COMPARE_WITH_TIMEOUT(fx.stack(), QStringList{"/home"}, 2000);
            }
        }
    }

    // The checks begin at the first frame itself, not behind what waits in
    // the event loop (the spinner's next frame among it).
    void checksBeginAtTheFirstFrame()
    {
        AppFixture fx(Os::Android);
        fx.platform.answers = {PermissionStatus::granted};
        QQuickWindow window;
        fx.app.drawIn(window);
        fx.app.start();
        // Gives whatever start() queued a chance to run, so the zero below means held back and not
        // merely late.
        QCoreApplication::processEvents();
        QCOMPARE(fx.platform.requests, 0);
        // -1 means the queued call has not run yet, which keeps it apart from a real count of 0.
        int requestsBeforeTheQueue = -1;
        // Queued before the frame is signalled, so it runs ahead of anything the frame's handler
        // might post. Checks that were posted would leave 0 here; 1 shows that the request was
        // made inside the signal itself.
        QMetaObject::invokeMethod(
            &fx.app, [&] { requestsBeforeTheQueue = fx.platform.requests; }, Qt::QueuedConnection);
        Q_EMIT window.frameSwapped();
        QTRY_VERIFY(requestsBeforeTheQueue >= 0);
        QCOMPARE(requestsBeforeTheQueue, 1);
        QTRY_COMPARE(fx.stack(), QStringList{"/welcome"});
    }

    void deviceIdAlreadyKnownNeedsNoStoredOne()
    {
        AppFixture fx(Os::Windows);
        storeRun(fx, false, true);
        // The store holds a token and no device id, which alone would lead to /welcome; the id
        // already in the configuration makes the difference.
        fx.t.config.setUdid(QStringLiteral("U-9"));
        fx.app.start();
        QTRY_COMPARE(fx.stack(), QStringList{"/home"});
    }

    void absentHomeRouteLeavesTheSpinner()
    {
        RouteTable routes = defaultRoutes();
        routes.remove(QStringLiteral("/home"));
        AppFixture fx(Os::Windows, routes);
        storeRun(fx, true, true);
        // Has to be set before start(). It also works as a check, since Qt Test fails the function
        // if the announced warning never comes.
        QTest::ignoreMessage(QtWarningMsg, "no route \"/home\" in the route table; navigation ignored");
        fx.app.start();
        // A loaded user shows that the login check got as far as its decision, so the unchanged
        // stack below is not just an early look.
        QTRY_VERIFY(fx.t.user.isLoaded());
        QCoreApplication::processEvents();
        QCOMPARE(fx.stack(), QStringList{""});
    }

    // A keychain that holds the token but does not give it (locked, its unlock
    // prompt dismissed): the start-up stops at its error, so the welcome page
    // cannot offer a registration that would replace the account, until a
    // retry reads the token.
    void unreadableKeychainHoldsTheStartUp()
    {
        AppFixture fx(Os::Linux);
        storeRun(fx, true, true);
        const QString path = fx.t.preferences.filePath();
        const QByteArray file = fileText(path);
        QCOMPARE(fx.t.secure.entries.value("token"), QStringLiteral("t5"));
        fx.t.secure.readable = false;
        // storeRun() used the same keychain, so the count starts afresh and covers the app's own
        // reads only.
        fx.t.secure.calls = 0;

        fx.app.start();
        // The page is destroyed when /home replaces it. The guarded pointer lets the lambda below
        // report that as text instead of reading a dead object.
        const QPointer<StartupPageState> page = startup(fx);
        const auto error = [&page] {
            return page ? page->errorText() : QStringLiteral("(page left)");
        };
        // Spelled out here and compared with the constant further down, so both the wording and
        // the constant are held to it.
        QTRY_COMPARE(error(), QStringLiteral("无法读取已保存的登录信息"));
        QTest::qWait(20);
        QCOMPARE(fx.stack(), QStringList{""});
        // Still refused: the error again.
        page->retry();
        // The count is awaited before the text, because the text alone could still be the one left
        // by the first attempt.
        QTRY_COMPARE(fx.t.secure.calls, 2);
        QTRY_COMPARE(error(), StartupPageState::tokenUnreadableText);
        QCOMPARE(fx.stack(), QStringList{""});
        // A refused read must change nothing: the token, the number of keychain entries and the
        // bytes of the preference file are all as before.
        QCOMPARE(fx.t.secure.entries.value("token"), QStringLiteral("t5"));
        QCOMPARE(fx.t.secure.entries.size(), 1);
        QCOMPARE(fileText(path), file);

        fx.t.secure.readable = true;
        page->retry();
        QTRY_COMPARE(fx.stack(), QStringList{"/home"});
        QCOMPARE(fx.t.user.token(), QStringLiteral("t5"));
        QCOMPARE(fx.t.user.id(), 5);
        // Three reads: the start, the refused retry and the one that succeeded.
        QCOMPARE(fx.t.secure.calls, 3);
        QTRY_COMPARE(fx.reports(), (QList<Report>{pv(1, 0), pv(5, 1)}));
    }

    // In the real window: the first frame lays out no text, the error's text
    // and its button are made for the error, and a click on the button asks
    // the keychain again.
    void errorViewIsMadeOnlyForTheError()
    {
        QmlShell s;
        storeRun(s, true, true);
        s.t.secure.readable = false;
        s.t.secure.calls = 0;
        QVERIFY(s.ready());
        // The checks wait for the start-up page's frame.
        s.app.drawIn(*s.window);
        s.app.start();
        QQuickItem* view = s.topView();
        QVERIFY(view);
        // Looked at before the event loop turns, so the checks cannot have failed yet. Hidden
        // items are listed too, so an empty list means that no text item exists at all.
        QCOMPARE(textsUnder(view), QStringList());

        QTRY_VERIFY(textsUnder(view).contains(StartupPageState::tokenUnreadableText));
        QCOMPARE(s.t.secure.calls, 1);
        auto* retry = s.find(QStringLiteral("retry"));
        QVERIFY(retry);
        // The button needs its size before its centre can be worked out for the click.
        QTRY_VERIFY(retry->isVisible() && retry->width() > 0);
        s.t.secure.readable = true;
        QTest::mouseClick(s.window, Qt::LeftButton, {}, centreOf(retry));
        QTRY_COMPARE(s.stack(), QStringList{"/home"});
        QCOMPARE(s.t.secure.calls, 2);
    }

    // The welcome page is made without waiting for its backdrop, which is
    // decoded on a thread meanwhile and then shown.
    void welcomeBackdropIsDecodedWhileThePageIsMade()
    {
        constexpr int ready = 1, loading = 2; // Image.Ready, Image.Loading
        QmlShell s;
        QVERIFY(s.ready());
        int statusWhenMade = -1;
        // Runs inside the signal that adds the route, before the event loop can deliver the
        // decoded picture. Only the first reading is kept, as later insertions would overwrite it.
        connect(&s.navigator(), &QAbstractItemModel::rowsInserted, this, [&] {
            if (auto* backdrop = s.find(QStringLiteral("backdrop")); backdrop && statusWhenMade < 0) {
                statusWhenMade = backdrop->property("status").toInt();
            }
        });
        s.app.start();
        QTRY_COMPARE(s.stack(), QStringList{"/welcome"});
        QCOMPARE(statusWhenMade, loading);
        auto* backdrop = s.find(QStringLiteral("backdrop"));
        QVERIFY(backdrop);
        QTRY_COMPARE(backdrop->property("status").toInt(), ready);
        QVERIFY(backdrop->property("paintedWidth").toDouble() > 0);
    }

    void androidAsksAgainUntilTheUserDecides()
    {
        AppFixture fx(Os::Android);
        // No answer counts as denied.
        fx.platform.answers = {PermissionStatus::denied, std::nullopt, PermissionStatus::granted};
        fx.app.start();
        QTRY_COMPARE(fx.stack(), QStringList{"/welcome"});
        QCOMPARE(fx.platform.requests, 3);
    }

    void androidOtherStatusKeepsTheSpinner()
    {
        AppFixture fx(Os::Android);
        // Neither granted nor denied: the page asks no second time and does not go on to load the
        // user.
        fx.platform.answers = {PermissionStatus::limited};
        fx.app.start();
        QTRY_COMPARE(fx.platform.requests, 1);
        QTest::qWait(20);
        QCOMPARE(fx.stack(), QStringList{""});
        QCOMPARE(fx.platform.requests, 1);
        QVERIFY(!fx.t.user.isLoaded());
    }

    void androidPermanentlyDeniedThenGrantedInTheSettings()
    {
        AppFixture fx(Os::Android);
        fx.platform.answers = {PermissionStatus::permanentlyDenied};
        fx.app.start();
        QTRY_VERIFY(topIsDialog(fx, "PermissionDialog.qml"));
        StartupPageState* page = startup(fx);
        QVERIFY(page->permissionDialogShowing());
        // The dialog has no controller of its own, so its buttons act directly on the start-up
        // page.
        QCOMPARE(fx.navigator().top()->controller(), page);

        // Neither the barrier nor the back key closes it.
        fx.navigator().barrierTapped(fx.navigator().top());
        QVERIFY(!fx.navigator().back());
        QCOMPARE(fx.navigator().count(), 2);

        page->openSettings();
        QCOMPARE(fx.platform.settingsOpened, 1);
        // Set before resume(), which closes the dialog at once and brings on the second request.
        fx.platform.answers = {PermissionStatus::granted};
        fx.platform.resume();
        QVERIFY(!page->permissionDialogShowing());
        QTRY_COMPARE(fx.stack(), QStringList{"/welcome"});
        QCOMPARE(fx.platform.requests, 2);
    }

    void androidPermissionDialogExitAndReturn()
    {
        AppFixture fx(Os::Android);
        fx.platform.answers = {PermissionStatus::permanentlyDenied};
        fx.app.start();
        QTRY_VERIFY(topIsDialog(fx, "PermissionDialog.qml"));
        startup(fx)->leave();
        QCOMPARE(fx.platform.leaves, 1);
        // Back in the foreground: the dialog closes and the request runs again.
        fx.platform.resume();
        QCOMPARE(fx.navigator().count(), 1);
        QTRY_COMPARE(fx.platform.requests, 2);
        // No dialog showing: coming back asks nothing.
        fx.platform.resume();
        QTest::qWait(20);
        QCOMPARE(fx.platform.requests, 2);
    }

    void iosAsksForConsentFirst()
    {
        AppFixture fx(Os::IOS);
        storeRun(fx, true, true);
        fx.app.start();
        QTRY_VERIFY(topIsDialog(fx, "ConsentDialog.qml"));
        QVERIFY(!fx.t.user.isLoaded()); // the check waits for the answer
        QVERIFY(!fx.navigator().back());
        fx.navigator().barrierTapped(fx.navigator().top());
        QCOMPARE(fx.navigator().count(), 2);

        startup(fx)->agree();
        QTRY_COMPARE(fx.stack(), QStringList{"/home"});
        // Read through the store again, to show that the consent was kept and not only acted upon.
        const Preferences prefs = await(Preferences::getInstance(fx.t.preferences));
        QCOMPARE(prefs.getBool(prefkeys::accepted), std::optional<bool>(true));
    }

    void iosDisagreeEndsTheProcess()
    {
        AppFixture fx(Os::IOS);
        fx.app.start();
        QTRY_VERIFY(topIsDialog(fx, "ConsentDialog.qml"));
        startup(fx)->disagree();
        QCOMPARE(fx.platform.exits, QList<int>{0});
    }

    void iosConsentNotStoredKeepsTheSpinner()
    {
        AppFixture fx(Os::IOS);
        fx.app.start();
        QTRY_VERIFY(topIsDialog(fx, "ConsentDialog.qml"));
        // The store can no longer write: its file's place is taken by a folder.
        QFile::remove(fx.t.preferences.filePath());
        QVERIFY(QDir().mkpath(fx.t.preferences.filePath()));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot write"));
        startup(fx)->agree();
        // The dialog closes although the consent could not be saved, but the login check stays
        // held.
        QTRY_COMPARE(fx.navigator().count(), 1);
        QTest::qWait(20);
        QCOMPARE(fx.stack(), QStringList{""});
        QVERIFY(!fx.t.user.isLoaded());
    }

    void iosPrivacyLinkOpensTheProtocolRoute()
    {
        AppFixture fx(Os::IOS);
        fx.app.start();
        QTRY_VERIFY(topIsDialog(fx, "ConsentDialog.qml"));
        startup(fx)->openLink(QStringLiteral("/protocols/private"));
        // Over the dialog, which stays for the user's answer.
        QCOMPARE(fx.navigator().count(), 3);
        QVERIFY(fx.navigator().routes().at(1)->isDialog());
        auto* privacy = fx.top<ProtocolPageState>();
        QVERIFY(privacy);
        QCOMPARE(privacy->title(), QStringLiteral("隐私政策"));
        QCOMPARE(fx.navigator().top()->arguments(), QVariant(QVariantMap{{"_source", 1}}));
    }

    void consentTextIsSixPiecesInOrder()
    {
        const QString text = StartupPageState::consentText();
        const QStringList pieces{
            "1，为了给您提供服务，我们需要收集您的设备信息，网络信息。<br>",
            "2，我们需要定期或不定期地对提供网络服务的平台进行检测或更新，造成网络服务存在合理的中断，"
            "我们有义务进行提前通知，另外我们无需承担任何责任。<br>",
            "3，您可以查看完整版《",
            "<a href=\"/protocols/private\" style=\"color:#FDD904; text-decoration:underline\">隐私政策</a>",
            "》了解我们收集、使用、共享、存储信息的情况和对信息的保护措施。<br><br>",
            "如果您同意，请点击下方的“同意”按钮以接受我们的服务。",
        };
        // Compares the whole text, so a piece that is missing, repeated or out of place fails. The
        // link's target is the route that the test above passes to openLink().
        QCOMPARE(text, pieces.join(QString()));
        QCOMPARE(StartupPageState::consentTitle(), QStringLiteral("个人信息保护指引"));
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
