/*
 * Drives the settings page, the proxy mode page and connecting at launch, with the service,
 * platform and local programs faked. The tests work at two levels: some click the real QML window
 * through QmlShell, the others call the page's state object directly through the Settings and
 * Launch fixtures. Either way a test prepares the outside world first (scripted answers, stored
 * preferences, the autostart entry) and opens the page afterwards, because much of what is checked
 * is what a page picks up as it opens. Results are then read from the outside: the preference
 * store, the entry file, the clipboard, the recorded requests and the calls to the local program.
 * QTRY checks wait wherever a change may arrive through the event loop.
 */
#include "components/loader.h"
#include "connect/connect_panel.h"
#include "connect/proxy_page.h"
#include "home/home_page.h"
#include "node/node.h"
#include "proxy/http_proxy.h"
#include "qml_fixture.h"
#include "settings/settings_page.h"
#include "ssr_uri.h"
#include "util/preferences.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// A statically linked QML module has to be referenced by name, or the linker may drop its plugin
// and the engine would not find its types.
Q_IMPORT_QML_PLUGIN(PelarinPlugin)

using namespace pelarin;
using namespace pelarin::test;

namespace {
const QString infoPath = QStringLiteral("/api/v1/users/info");
const QString recommendedPath = QStringLiteral("/api/v1/nodes/recommended");
const QString acquirePath = QStringLiteral("/api/v1/nodes/acquire");
// Launch pastes this into a JSON string without escaping, so it must not contain a quote or a
// backslash.
const QString nodeUri = ssrUri("127.0.0.1", "8388", "origin", "aes-256-cfb", "plain", "secret");

// Asks the preference store itself, not the page, so a check on it shows that the choice was
// really stored. The optional keeps "nothing stored" apart from a stored false.
std::optional<bool> storedBool(AppFixture& fx, const QString& key)
{
    return Preferences(fx.t.preferences).getBool(key);
}

// Creates the missing parent folders and replaces an existing file. The result is true only if the
// whole of the data was accepted; if a parent of the path is a plain file, the open fails and the
// result is false.
bool write(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The settings page of a signed-in client, its snack bars recorded.
struct Settings : AppFixture {
    explicit Settings(Os os = Os::Linux)
        : AppFixture(os, routesWithHome())
    {
        // Waited for here, so that a test can store values or open a page straight away on a store
        // that is already loaded.
        await(t.preferences.load());
        QObject::connect(&app.messenger(), &Messenger::shown,
                         [this](const QString& text) { snacks << text; });
    }
    SettingsPageState* openPage() { return open<SettingsPageState>(QStringLiteral("/settings")); }

    QStringList snacks;
};

// The home page over fake local programs against the fake service, opened
// as at launch (or, with `launched` false, as after a sign-in).
struct Launch : DesktopPrograms, AppFixture {
    enum class Account { Trial, Member, Expired };

    // Bases are built in the order they are declared, so the fake programs exist before the app
    // fixture and are still there while it is torn down.
    Launch()
        : AppFixture(Os::Windows, routesWithHome(), factory(Os::Windows))
    {
        QObject::connect(&app.messenger(), &Messenger::shown,
                         [this](const QString& text) { snacks << text; });
        // The whole stack is scanned at every change, so a dialog that was closed again stays on
        // record, and one that stays open while the stack changes is listed more than once.
        // Compare the list with an empty one; its length is not a number of dialogs.
        QObject::connect(&app.navigator(), &Navigator::countChanged, [this] {
            for (Route* route : app.navigator().routes()) {
                if (route->isDialog()) {
                    dialogs << route->source().fileName();
                }
            }
        });
        // Default answers for a launch that succeeds: node 7 is recommended and any acquire
        // returns an address. A test that needs something else scripts the same path again before
        // opening the page, as connectOnStart does with "null".
        service.script(recommendedPath, Answer::result(R"({"id":7,"name":"Tokyo","features":"","type":1})"));
        service.script(acquirePath, Answer::result("{\"uri\":\"" + nodeUri.toUtf8() + "\"}"));
        service.script(QStringLiteral("/api/v1/system/config"), Answer::result("{}"));
        service.script(QStringLiteral("/api/v1/ads/banners"), Answer::result("[]"));
    }

    void account(Account kind)
    {
        // Expiry times are counted from the fixture's clock, not from the real time. A member has
        // 30 days left and a trial one hour; the expired account is a trial that ended 60 seconds
        // ago and has no member date at all.
        const QDateTime now = t.clock.now();
        const QByteArray info =
            kind == Account::Member
                ? "{\"username\":\"u5\",\"vipExpiredAt\":\"" + iso(now.addDays(30)) + "\"}"
            : kind == Account::Trial
                ? "{\"username\":\"u5\",\"trialExpiredAt\":\"" + iso(now.addSecs(3600)) + "\"}"
                : "{\"username\":\"u5\",\"trialExpiredAt\":\"" + iso(now.addSecs(-60)) + "\"}";
        service.script(infoPath, Answer::result(info));
    }

    // Call this after the answers, the token and the preferences are in place, since the page may
    // start connecting as soon as it opens.
    HomePageState* openHome(bool launched)
    {
        QVariantMap arguments;
        if (launched) {
            // Without a launch the key is left out altogether instead of being set to false.
            arguments.insert(HomePageState::launchedKey, true);
        }
        home = open<HomePageState>(QStringLiteral("/home"), arguments);
        return home;
    }

    // The node ids the client acquired.
    QList<int> acquired() const
    {
        // Built from the recorded requests in their order, so an acquire the service refused
        // counts too. A body without a node_id would show up as 0 and fail the comparison instead
        // of going unnoticed.
        QList<int> ids;
        for (const RecordedRequest& request : requestsTo(acquirePath)) {
            ids << QJsonDocument::fromJson(request.body).object().value("node_id").toInt();
        }
        return ids;
    }

    // Null until openHome() has run.
    HomePageState* home = nullptr;
    QStringList snacks;
    QStringList dialogs; // every dialog that was ever on the stack
};
} // namespace

// Each test function builds its own fixture as a local object, so a row never sees the
// preferences, entries or messages of another.
class TestSettings : public QmlTestCase {
    Q_OBJECT

private Q_SLOTS:
    // The page in the real window: its switches move what they name, and a
    // switch whose change the system refused goes back.
    void pageControls_data()
    {
        QTest::addColumn<bool>("blocked"); // the autostart folder cannot be made
        QTest::newRow("entry written") << false;
        QTest::newRow("entry refused") << true;
    }

    void pageControls()
    {
        QFETCH(bool, blocked);
        QmlShell s(Os::Linux, routesWithHome(), {400, 720});
        // On Linux this is what makes the page offer the proxy lines, and proxyLinesRow has to be
        // visible for the click further down.
        s.systemProxyHonoured = false;
        if (blocked) {
            // A plain file takes the name of the autostart folder, so the folder cannot be created
            // and writing the entry must fail.
            QVERIFY(write(QFileInfo(s.autostart.entryPath()).absolutePath(), "x"));
        }
        QVERIFY(s.ready());
        s.open<SettingsPageState>(QStringLiteral("/settings"));
        // Clicks are sent only once the page is fully opaque, when its opening transition is over.
        QTRY_COMPARE(s.topView()->opacity(), 1.0);
        // Sends a mouse event to the middle of the item, so the QML handlers and bindings are
        // tested along with the state object. The name doubles as the failure message and tells
        // which control was missing.
        const auto tap = [&s](const char* name) {
            QQuickItem* item = s.find(QLatin1String(name));
            QVERIFY2(item && item->isVisible(), name);
            QTest::mouseClick(s.window, Qt::LeftButton, {}, centreOf(item));
        };

        // A new offscreen window lets its first click go by: one on the empty page.
        QTest::mouseClick(s.window, Qt::LeftButton, {}, QPoint(200, 600));
        tap("startAtLoginSwitch");
        QQuickItem* startSwitch = s.find(QStringLiteral("startAtLoginSwitch"));
        QTRY_COMPARE(s.autostart.isEnabled(), !blocked);
        QTRY_COMPARE(startSwitch->property("checked").toBool(), !blocked);
        // In the refused case the switch and the entry end up off, just as they began, so the two
        // waits above can pass at once. This message is what proves that the click was handled.
        QCOMPARE(s.app.messenger().text(), blocked ? SettingsPageState::failedText : QString());
        if (!blocked) {
            // The second click starts from a switch that is on, and must delete the entry file
            // rather than just mark it as disabled.
            tap("startAtLoginSwitch");
            QTRY_VERIFY(!QFile::exists(s.autostart.entryPath()));
            QTRY_VERIFY(!startSwitch->property("checked").toBool());
        }

        tap("connectOnStartSwitch");
        QTRY_COMPARE(storedBool(s, prefkeys::connectOnStart), std::optional<bool>(true));
        QVERIFY(s.find(QStringLiteral("connectOnStartSwitch"))->property("checked").toBool());

        tap("proxyLinesRow");
        QCOMPARE(s.platform.clipboard, SettingsPageState::proxyLines());
        tap("proxyModeRow");
        QTRY_COMPARE(s.stack().last(), QStringLiteral("/settings/proxy"));
    }

    // The mode chosen with a click is the one the page shows at the next
    // start, and the one the facade connects in.
    void proxyPageKeepsTheModeAcrossARestart()
    {
        QByteArray kept; // the preferences as the first run left them
        const auto tap = [](QmlShell& s, const char* name) {
            QQuickItem* item = s.find(QLatin1String(name));
            QVERIFY2(item && item->isVisible(), name);
            QTest::mouseClick(s.window, Qt::LeftButton, {}, centreOf(item));
        };
        const auto checked = [](QmlShell& s, const char* name) {
            QQuickItem* item = s.find(QLatin1String(name));
            return item && item->property("checked").toBool();
        };
        {
            // The first run lives inside this block, so its window and its facade are gone before
            // the second run is built. The bytes in kept are all that passes between them.
            QmlShell s(Os::Linux, routesWithHome(), {400, 720});
            QVERIFY(s.ready());
            s.open<ProxyPageState>(QStringLiteral("/settings/proxy"));
            QTRY_COMPARE(s.topView()->opacity(), 1.0);
            QTRY_VERIFY(checked(s, "globalSwitch")); // nothing stored: global
            QVERIFY(!checked(s, "smartSwitch"));
            // A new offscreen window lets its first click go by: one on the empty page.
            QTest::mouseClick(s.window, Qt::LeftButton, {}, QPoint(200, 600));
            tap(s, "smartSwitch");
            // The mode is stored as a number: 1 for smart here, 0 for global at the end of the
            // test. The file is read only after this wait, when the new value is in the store.
            QTRY_COMPARE(Preferences(s.t.preferences).getInt(prefkeys::proxyMode), std::optional<qint64>(1));
            QCOMPARE(s.vpn.mode(), ProxyMode::smart);
            QVERIFY(!checked(s, "globalSwitch"));
            QFile file(s.t.preferences.filePath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            kept = file.readAll();
        }
        QmlShell s(Os::Linux, routesWithHome(), {400, 720});
        // The file has to be there before the shell is made ready, so that this run begins with
        // the preferences of the first.
        QVERIFY(write(s.t.preferences.filePath(), kept));
        QVERIFY(s.ready());
        QCOMPARE(s.vpn.mode(), ProxyMode::all); // the facade's own start
        s.open<ProxyPageState>(QStringLiteral("/settings/proxy"));
        QTRY_COMPARE(s.topView()->opacity(), 1.0);
        QTRY_VERIFY(checked(s, "smartSwitch"));
        QVERIFY(!checked(s, "globalSwitch"));
        // The facade was still in its global mode just before the page opened, so it is opening
        // the page that hands the stored mode over to it.
        QCOMPARE(s.vpn.mode(), ProxyMode::smart);
        // This is a new window as well, so it needs the same spare click before the one that
        // counts.
        QTest::mouseClick(s.window, Qt::LeftButton, {}, QPoint(200, 600));
        tap(s, "globalSwitch");
        QTRY_COMPARE(Preferences(s.t.preferences).getInt(prefkeys::proxyMode), std::optional<qint64>(0));
        QCOMPARE(s.vpn.mode(), ProxyMode::all);
        QTRY_VERIFY(!checked(s, "smartSwitch"));
    }

    void openingShowsTheEntryAsTheSystemHasIt_data()
    {
        // The entry and the stored choice vary independently. The rows where they disagree show
        // which one wins: an entry with a stored 0 gives on, and no entry with a stored 1 gives
        // off.
        QTest::addColumn<QByteArray>("entry"); // in the autostart folder before; empty: none
        QTest::addColumn<int>("stored");       // the choice stored before: -1 none, 0 off, 1 on
        QTest::addColumn<bool>("on");
        const QByteArray ours = XdgAutostart::entry(QStringLiteral("/opt/pelarin/bin/pelarin"));
        QTest::newRow("nothing anywhere") << QByteArray() << -1 << false;
        QTest::newRow("entry and choice agree") << ours << 1 << true;
        QTest::newRow("entry written outside the client") << ours << 0 << true;
        QTest::newRow("entry removed outside the client") << QByteArray() << 1 << false;
        // The file is still there, but its enabled key says false, which must count as off. The
        // replacement is made on a copy because replace() changes the array in place.
        QTest::newRow("entry switched off by the desktop")
            << QByteArray(ours).replace("X-GNOME-Autostart-enabled=true", "X-GNOME-Autostart-enabled=false")
            << 1 << false;
    }

    // Entry and choice are both set up before the page opens, as if changed while the client was
    // not running. With -1 the key is never written, and a key still missing at the end counts as
    // off.
    void openingShowsTheEntryAsTheSystemHasIt()
    {
        QFETCH(QByteArray, entry);
        QFETCH(int, stored);
        QFETCH(bool, on);
        Settings s;
        if (!entry.isEmpty()) {
            QVERIFY(write(s.autostart.entryPath(), entry));
        }
        if (stored >= 0) {
            QVERIFY(await(Preferences(s.t.preferences).setBool(prefkeys::startAtLogin, stored == 1)));
        }
        SettingsPageState* page = s.openPage();
        QVERIFY(page->startAtLoginOffered());
        QTRY_COMPARE(page->startAtLogin(), on);
        // The stored choice follows what the system holds.
        QTRY_COMPARE(storedBool(s, prefkeys::startAtLogin).value_or(false), on);
    }

    void startAtLoginSwitchWritesAndRemovesTheEntry()
    {
        Settings s;
        SettingsPageState* page = s.openPage();
        // Created after the page has opened, so signals sent while opening are not counted.
        QSignalSpy changes(page, &SettingsPageState::changed);

        page->setStartAtLogin(true);
        // The switch and the entry file are checked without waiting: both must have changed by the
        // time the setter returns. Only the stored preference is given time to follow.
        QVERIFY(page->startAtLogin());
        QVERIFY(!changes.isEmpty());
        QVERIFY(s.autostart.isEnabled());
        QFile entry(s.autostart.entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        // The newlines on both sides make this match the complete Exec line, so an extra or
        // missing argument fails the test.
        QVERIFY(entry.readAll().contains("\nExec=/opt/pelarin/bin/pelarin --minimized\n"));
        QTRY_COMPARE(storedBool(s, prefkeys::startAtLogin), std::optional<bool>(true));

        page->setStartAtLogin(false);
        QVERIFY(!page->startAtLogin());
        QVERIFY(!QFile::exists(s.autostart.entryPath()));
        QTRY_COMPARE(storedBool(s, prefkeys::startAtLogin), std::optional<bool>(false));
        QVERIFY(s.snacks.isEmpty());
    }

    void refusedEntryLeavesTheSwitchOff()
    {
        Settings s;
        // A file where the autostart folder should be.
        QVERIFY(write(QFileInfo(s.autostart.entryPath()).absolutePath(), "x"));
        SettingsPageState* page = s.openPage();
        QSignalSpy changes(page, &SettingsPageState::changed);
        page->setStartAtLogin(true);
        QVERIFY(!page->startAtLogin());
        QVERIFY(!changes.isEmpty()); // so a switch the user moved goes back
        QCOMPARE(s.snacks, QStringList{SettingsPageState::failedText});
        // What gets stored is the state that was reached, not the one asked for:
        // setStartAtLogin(true) was refused, so false is written.
        QTRY_COMPARE(storedBool(s, prefkeys::startAtLogin), std::optional<bool>(false));
    }

    void noStartAtLoginOnThePhones()
    {
        Settings s(Os::Android);
        SettingsPageState* page = s.openPage();
        QVERIFY(!page->startAtLoginOffered());
        // The setter is called although the switch is not offered, to show that it does nothing on
        // such a system even when reached some other way.
        page->setStartAtLogin(true);
        QVERIFY(!page->startAtLogin());
        QVERIFY(!QFile::exists(s.autostart.entryPath()));
    }

    void connectOnStartSwitchIsStored()
    {
        Settings s;
        QVERIFY(!s.openPage()->connectOnStart());
        s.top<SettingsPageState>()->setConnectOnStart(true);
        QTRY_COMPARE(storedBool(s, prefkeys::connectOnStart), std::optional<bool>(true));
        // The first page is taken off the stack once its value is stored, so the next one has to
        // read the store and cannot simply be the old state object.
        s.navigator().clear();
        // A page opened later reads it.
        SettingsPageState* again = s.openPage();
        QVERIFY(again->connectOnStart());
        again->setConnectOnStart(false);
        QVERIFY(!again->connectOnStart());
        QTRY_COMPARE(storedBool(s, prefkeys::connectOnStart), std::optional<bool>(false));
    }

    void proxyLinesOnDesktopsWithoutAProxySetting_data()
    {
        // The system travels as an int, which a QTest column takes without registering the enum as
        // a metatype. The honoured flag matters on Linux alone: the Windows and macOS rows have it
        // false and still expect no offer.
        QTest::addColumn<int>("os");
        QTest::addColumn<bool>("honoured"); // the Linux desktop applies a system proxy setting
        QTest::addColumn<bool>("offered");
        QTest::newRow("sway") << int(Os::Linux) << false << true;
        QTest::newRow("GNOME") << int(Os::Linux) << true << false;
        QTest::newRow("windows") << int(Os::Windows) << false << false;
        QTest::newRow("macos") << int(Os::MacOS) << false << false;
    }

    // A desktop that looks as if it had a proxy setting (KDE's file left
    // behind) but where the helper found none: its finding wins.
    void proxyLinesOnceTheHelperFoundNoSetting()
    {
        Settings s{Os::Linux};
        s.systemProxyHonoured = true;
        QVERIFY(!s.openPage()->proxyLinesOffered());
        // This notice must change nothing. Only the text saying that no system proxy setting was
        // found overrides systemProxyHonoured, so the page depends on exactly which notice was
        // sent.
        Q_EMIT s.vpn.notice(HttpProxy::proxyNotTakenText);
        QVERIFY(!s.openPage()->proxyLinesOffered());
        Q_EMIT s.vpn.notice(HttpProxy::noSystemProxyText);
        QVERIFY(s.openPage()->proxyLinesOffered());
    }

    void proxyLinesOnDesktopsWithoutAProxySetting()
    {
        QFETCH(int, os);
        QFETCH(bool, honoured);
        QFETCH(bool, offered);
        Settings s{Os(os)};
        s.systemProxyHonoured = honoured;
        SettingsPageState* page = s.openPage();
        QCOMPARE(page->proxyLinesOffered(), offered);
        // Called in every row. Where the lines are not offered it must leave the clipboard empty
        // and show no message.
        page->copyProxyLines();
        if (offered) {
            // Both spellings are listed because some programs read only the lower-case variables
            // and others the upper-case ones.
            QCOMPARE(s.platform.clipboard, QStringLiteral("export http_proxy=http://127.0.0.1:12307\n"
                                                          "export https_proxy=http://127.0.0.1:12307\n"
                                                          "export HTTP_PROXY=http://127.0.0.1:12307\n"
                                                          "export HTTPS_PROXY=http://127.0.0.1:12307\n"));
            QCOMPARE(s.snacks, QStringList{"已复制"});
        } else {
            QCOMPARE(s.platform.clipboard, QString());
            QVERIFY(s.snacks.isEmpty());
        }
    }

    void proxyModeRowNamesTheModeAndOpensItsPage()
    {
        Settings s;
        // Set before the page opens, to check the name it starts with; the change to global below
        // then has to reach the open page through its changed signal.
        s.vpn.setMode(ProxyMode::smart);
        SettingsPageState* page = s.openPage();
        QCOMPARE(page->proxyModeName(), QStringLiteral("智能模式"));
        QSignalSpy changes(page, &SettingsPageState::changed);
        s.vpn.setMode(ProxyMode::all);
        QVERIFY(!changes.isEmpty());
        QCOMPARE(page->proxyModeName(), QStringLiteral("全局模式"));
        page->openProxyMode();
        QTRY_COMPARE(s.stack().last(), QStringLiteral("/settings/proxy"));
    }

    void menuEntryAboveTheVersion()
    {
        Settings s;
        // The home page makes these requests when it opens. A null recommendation is enough here,
        // as the test only looks at the menu.
        s.service.script(infoPath, Answer::result("{\"username\":\"u5\"}"));
        s.service.script(recommendedPath, Answer::result("null"));
        s.service.script(QStringLiteral("/api/v1/system/config"), Answer::result("{}"));
        await(s.t.user.setToken(5, QStringLiteral("t5")));
        auto* home = s.open<HomePageState>(QStringLiteral("/home"));
        QStringList footer;
        for (const QVariant& entry : home->menu()->footer()) {
            footer << entry.toMap().value("key").toString();
        }
        // The order matters as well as the content: settings has to come before version.
        QCOMPARE(footer, (QStringList{"settings", "version"}));
        QCOMPARE(home->menu()->footer().constFirst().toMap().value("title").toString(),
                 QStringLiteral("设置"));
        home->menu()->activate(QStringLiteral("settings"));
        QTRY_COMPARE(s.stack().last(), QStringLiteral("/settings"));
        QVERIFY(s.top<SettingsPageState>());
        // The pages under the same name stay where they were.
        for (const char* route : {"/settings/password", "/settings/proxy"}) {
            QVERIFY(s.app.hasRoute(QLatin1String(route)));
        }
    }

    void connectOnStart_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("launched");
        QTest::addColumn<int>("account");
        QTest::addColumn<int>("lastNode");        // 0: none stored
        QTest::addColumn<QString>("recommended"); // "" the node 7; "null" none
        QTest::addColumn<QString>("acquire");     // "" an address; or an error code
        // The nodes asked for, whether or not the service granted them: the refused rows expect 3
        // here and still end disconnected.
        QTest::addColumn<QList<int>>("acquired");
        QTest::addColumn<bool>("connected");
        using A = Launch::Account;
        QTest::newRow("member with a last node: that node") << true << true << int(A::Member) << 3 << ""
                                                            << "" << QList<int>{3} << true;
        QTest::newRow("trial without a last node: the recommendation")
            << true << true << int(A::Trial) << 0 << ""
            << "" << QList<int>{7} << true;
        QTest::newRow("expired account: nothing") << true << true << int(A::Expired) << 3 << ""
                                                  << "" << QList<int>{} << false;
        QTest::newRow("switched off: nothing") << false << true << int(A::Member) << 3 << ""
                                               << "" << QList<int>{} << false;
        QTest::newRow("after a sign-in, not a launch: nothing") << true << false << int(A::Member) << 3 << ""
                                                                << "" << QList<int>{} << false;
        QTest::newRow("no node to recommend: nothing shown") << true << true << int(A::Trial) << 0 << "null"
                                                             << "" << QList<int>{} << false;
        QTest::newRow("acquire refused: no dialog") << true << true << int(A::Trial) << 3 << ""
                                                    << "-403" << QList<int>{3} << false;
        QTest::newRow("acquire fails: no message") << true << true << int(A::Member) << 3 << ""
                                                   << "-500" << QList<int>{3} << false;
    }

    void connectOnStart()
    {
        QFETCH(bool, on);
        QFETCH(bool, launched);
        QFETCH(int, account);
        QFETCH(int, lastNode);
        QFETCH(QString, recommended);
        QFETCH(QString, acquire);
        QFETCH(QList<int>, acquired);
        QFETCH(bool, connected);

        Launch l;
        l.account(Launch::Account(account));
        if (recommended == "null") {
            l.service.script(recommendedPath, Answer::result("null"));
        }
        if (!acquire.isEmpty()) {
            // The code is passed in both signs: "-403" becomes error(403, -403, "no").
            l.service.script(acquirePath, Answer::error(-acquire.toInt(), acquire.toInt(), "no"));
        }
        // Signed in before the home page opens, so that the page finds a user at once.
        await(l.t.user.setToken(5, QStringLiteral("t5")));
        if (lastNode != 0) {
            // Saves the choice the way the client does, so the launch has to find node 3 in the
            // preferences.
            await(l.t.node.saveSelection(l.t.preferences,
                                         Node{lastNode, QStringLiteral("Osaka"), {}, 1, {}, 0}));
            l.t.node.setCurrent(std::nullopt); // as at launch: only the stored choice
        }
        await(Preferences(l.t.preferences).setBool(prefkeys::connectOnStart, on));

        ConnectState* panel = l.openHome(launched)->panel();
        QTRY_COMPARE(panel->loader()->status(), LoaderState::Status::Content);
        // Wait for the last thing the row expects: the connection, or else the acquire request
        // that will fail. A row that expects neither has no event to wait for and relies on the
        // fixed pause below.
        if (connected) {
            QTRY_COMPARE(l.vpn.state(), ProxyState::connected);
        } else if (!acquired.isEmpty()) {
            QTRY_COMPARE(l.acquired().size(), acquired.size());
        }
        QTRY_VERIFY(!panel->connecting());
        // Whatever was going to follow has had its turn.
        QTest::qWait(100);
        QCOMPARE(l.acquired(), acquired);
        QCOMPARE(l.vpn.state(), connected ? ProxyState::connected : ProxyState::disconnected);
        // The local program must have been started exactly in the rows that connect, so a failed
        // or skipped attempt leaves no trace of it.
        QCOMPARE(l.programs.calls("ss-local").isEmpty(), !connected);
        // Never a dialog (not even the sites after connecting) nor a message.
        QCOMPARE(l.dialogs, QStringList());
        QCOMPARE(l.snacks, QStringList());
        QCOMPARE(l.stack(), QStringList{"/home"});
        // With a stored node the recommendation must not even be requested. This also holds for
        // the rows that do not connect.
        if (lastNode != 0) {
            QCOMPARE(l.count(recommendedPath), 0);
        }
        // Ends the connection while the fixture and its fake programs are still complete; rows
        // that never connected pass through here too.
        await(l.vpn.disconnect());
    }

    void launchThroughTheStartupPageConnects()
    {
        Launch l;
        l.account(Launch::Account::Member);
        {
            // As a previous run left it.
            PreferenceStore previous(l.t.preferences.filePath(), &l.t.secure);
            // This store works on the client's own preference file and secure store but is gone
            // before start(), so the client has to load these values itself, as after a real
            // restart.
            Preferences prefs = await(Preferences::getInstance(previous));
            QVERIFY(await(prefs.setString(prefkeys::udid, QStringLiteral("U-123"))));
            QVERIFY(await(prefs.setInt(prefkeys::id, 5)));
            QVERIFY(await(prefs.setString(prefkeys::token, QStringLiteral("t5"))));
            QVERIFY(await(prefs.setBool(prefkeys::connectOnStart, true)));
        }
        l.app.start();
        QTRY_COMPARE(l.stack(), QStringList{"/home"});
        // The startup page must pass on the same argument that openHome() sets by hand; without it
        // the home page would not connect by itself.
        QCOMPARE(l.navigator().top()->arguments().toMap().value(HomePageState::launchedKey), QVariant(true));
        QTRY_COMPARE(l.vpn.state(), ProxyState::connected);
        // No last node was stored, so the recommended node 7 is the one acquired.
        QCOMPARE(l.acquired(), QList<int>{7});
        QCOMPARE(l.dialogs, QStringList());
        await(l.vpn.disconnect());
    }
};

// The QmlShell tests open windows, so this needs the main function that creates a GUI application.
QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
