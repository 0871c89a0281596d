/*
 * Drives the VpnProxy facade from both ends: calls go in at the top, while a back end under the
 * test's control answers them and reports state, failures and traffic from below. ScriptedProxy
 * replaces the back end itself; NativeVpn sits one layer lower and plays the native side of a
 * VpnChannel, so ChannelProxy and the channel run for real. The later tests leave the facade out
 * and exercise the channels and the desktop host directly. Log capture is set up once for the
 * whole run, and the channel log and the disposal counter outlive single tests, so tests clear the
 * one and compare the other with an earlier reading.
 */
#include "fake_programs.h"
#include "proxy/http_proxy.h"
#include "proxy/platform_channel.h"
#include "proxy/proxy.h"
#include "proxy/vpn_channel.h"
#include "proxy_printing.h"
#include "run_task.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

using namespace pelarin;
using namespace pelarin::test;

namespace {
QStringList g_channelLog;

// Takes the place of the handler installed before it, so messages of other categories are dropped,
// not printed.
void captureChannelLog(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    // The category can be null, and it is a plain C string; QByteArray makes the comparison go by
    // content instead of by pointer.
    if (context.category && QByteArray(context.category) == "pelarin.channel") {
        g_channelLog << message;
    }
}

// A back end whose answers and state reports the test decides.
class ScriptedProxy final : public Proxy {
public:
    using Proxy::Proxy;
    QStringList calls;
    bool answer = true;
    QString reason; // told during a connect
    ProxyState initial = ProxyState::disconnected;

    // This and the next three methods play the back end speaking up by itself, outside any call
    // from the facade.
    void report(ProxyState state) { reportState(state); }
    void fail(const QString& text) { reportFailure(text); }
    void carry(const Traffic& traffic) { reportTraffic(traffic); }
    void silent(int count) { reportUnresponsive(count); }
    QCoro::Task<bool> prepare() override { return record("prepare"); }
    QCoro::Task<bool> connect(QString uri, ProxyMode mode) override
    {
        // The reason goes out before the answer, so the facade has already heard it when the
        // attempt comes back false. It is sent whatever `answer` holds.
        if (!reason.isEmpty()) {
            reportFailure(reason);
        }
        return record("connect " + uri + ' ' + textOf(mode));
    }
    QCoro::Task<bool> disconnect() override { return record("disconnect"); }
    QCoro::Task<bool> setMode(ProxyMode mode) override { return record("setMode " + textOf(mode)); }
    // Stays at the scripted start value; later calls of report() do not change it.
    QCoro::Task<ProxyState> getState() override { co_return initial; }
    void dispose() override { ++disposals; }
    // Static, so it can still be read after the facade has let go of the back end. It is never
    // reset, hence tests compare against a count taken beforehand.
    static inline int disposals = 0;

private:
    // A QCoro task starts running when called and nothing here suspends, so the call is in the
    // list before the caller gets its task back. That is why a mode change shows up in `calls`
    // without being awaited.
    QCoro::Task<bool> record(QString call)
    {
        calls << call;
        co_return answer;
    }
};

// The native VPN service, scripted: answers per method, failures on demand.
struct NativeVpn {
    // The handler keeps a pointer to this object, so it has to stay alive and in place while the
    // channel can still call it.
    explicit NativeVpn(VpnChannel& channel)
    {
        channel.channel().setNativeHandler([this](MethodCall call) -> QCoro::Task<QVariant> {
            // Logged before the failure check, so refused calls count too, and `calls` and
            // `arguments` stay parallel by index.
            calls << call.method;
            arguments << call.arguments;
            if (failing.contains(call.method)) {
                throw PlatformException("ERR", "native said no");
            }
            // A method without a scripted answer yields an invalid QVariant, which stands for a
            // native side that returns no value.
            co_return answers.value(call.method);
        });
    }
    QVariantMap answers;
    QStringList failing;
    QStringList calls;
    QList<QVariantMap> arguments;
};

// Sends a state number the way the native side would. An exception from the receiving end passes
// through await to the caller, which the tests for a missing receiver rely on.
void updateState(VpnChannel& channel, int state)
{
    await(channel.channel().receive({"updateState", {{"state", state}}}));
}
} // namespace

class TestVpnProxy : public QObject {
    Q_OBJECT

    ScriptedProxy* scripted = nullptr;
    // `scripted` only borrows the back end: the facade owns it, and each call here points it at
    // the newest one. Do not use it once that facade is disposed or destroyed.
    std::unique_ptr<VpnProxy> facadeWithScript(ProxyState initial = ProxyState::disconnected)
    {
        return std::make_unique<VpnProxy>([this, initial](Proxy::StateCallback callback) {
            auto backend = std::make_unique<ScriptedProxy>(std::move(callback));
            // Set before the back end is handed over, so the facade's first state query already
            // sees it.
            backend->initial = initial;
            scripted = backend.get();
            return backend;
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Lets debug messages of this category through to the handler; a default filter could
        // otherwise swallow them.
        QLoggingCategory::setFilterRules("pelarin.channel.debug=true");
        qInstallMessageHandler(captureChannelLog);
    }

    void desktopStartsDisconnectedWithoutNotification()
    {
        FakePrograms programs;
        VpnProxy vpn([](Proxy::StateCallback callback) {
            HttpProxyOptions options;
            options.os = Os::Linux;
            options.probePorts = false; // the stand-ins listen nowhere
            return std::make_unique<HttpProxy>(std::move(callback), options);
        });
        QSignalSpy changed(&vpn, &VpnProxy::changed);
        // Gives a queued first state query the chance to finish, so that a late notification would
        // be counted below.
        QCoreApplication::processEvents();
        QCOMPARE(vpn.state(), ProxyState::disconnected);
        QCOMPARE(vpn.mode(), ProxyMode::all);
        QCOMPARE(changed.size(), 0);
        // Another mode is stored and announced even though the desktop ignores it.
        vpn.setMode(ProxyMode::smart);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(vpn.mode(), ProxyMode::smart);
    }

    void operationsForwardToTheBackEnd()
    {
        auto vpn = facadeWithScript();
        QSignalSpy changed(vpn.get(), &VpnProxy::changed);
        QVERIFY(!await(vpn->disconnect())); // disconnected: the back end is not asked
        QVERIFY(scripted->calls.isEmpty());

        // This mode is already in force, so nothing is announced and nothing reaches the back end.
        vpn->setMode(ProxyMode::all);
        QCOMPARE(changed.size(), 0);
        QVERIFY(scripted->calls.isEmpty());
        vpn->setMode(ProxyMode::smart);
        QCOMPARE(changed.size(), 1);

        QVERIFY(await(vpn->prepare()));
        QVERIFY(await(vpn->connect("ssr://x")));
        // A true answer to connect does not move the scripted state; without this report the
        // facade would still count as disconnected and not forward the disconnect.
        scripted->report(ProxyState::connected);
        QVERIFY(await(vpn->disconnect()));
        QCOMPARE(scripted->calls, (QStringList{"setMode ProxyMode.smart", "prepare",
                                               "connect ssr://x ProxyMode.smart", "disconnect"}));

        scripted->answer = false;
        QVERIFY(!await(vpn->connect("ssr://y")));
    }

    // One text per failed attempt (the back end's reason, else the general
    // one), and a connection the back end ends by itself is told at once.
    void failuresAreToldOnceInTheUsersWords()
    {
        auto vpn = facadeWithScript();
        QStringList told;
        QObject::connect(vpn.get(), &VpnProxy::failed, [&](const QString& text) { told << text; });
        scripted->answer = false;
        QVERIFY(!await(vpn->connect("ssr://x")));
        scripted->reason = "ports busy";
        QVERIFY(!await(vpn->connect("ssr://x")));
        scripted->reason.clear();
        scripted->answer = true;
        QVERIFY(await(vpn->connect("ssr://x")));
        // Three attempts give two texts: the first has no reason and gets the general text, the
        // second gets only its own reason, and the third succeeds silently.
        QCOMPARE(told, (QStringList{VpnProxy::connectFailedText, "ports busy"}));
        scripted->fail("node failed");
        QCOMPARE(told.last(), QStringLiteral("node failed"));
    }

    // The back end's figures, told on when they change; a new connection starts from zero.
    void trafficAndSilenceReachTheFacade()
    {
        auto vpn = facadeWithScript();
        QVERIFY(!vpn->lastTraffic()); // a back end that never tells shows nothing
        QSignalSpy traffic(vpn.get(), &VpnProxy::traffic);
        QSignalSpy silent(vpn.get(), &VpnProxy::nodeUnresponsive);
        scripted->report(ProxyState::connected);
        QTRY_COMPARE(vpn->state(), ProxyState::connected);
        scripted->carry({100, 2000, 100, 2000});
        scripted->carry({100, 2000, 100, 2000});
        scripted->carry({100, 2000, 0, 0});
        // Of three reports the second equals the first and is held back; the third differs in its
        // last two figures, which makes two signals.
        QCOMPARE(traffic.size(), 2);
        QCOMPARE(traffic.at(0), (QVariantList{quint64(100), quint64(2000), quint64(100), quint64(2000)}));
        QCOMPARE(vpn->lastTraffic(), std::optional(Traffic{100, 2000, 0, 0}));
        scripted->silent(3);
        QCOMPARE(silent.size(), 1);
        QCOMPARE(silent.at(0).at(0).toInt(), 3);

        // Going through disconnected to connecting clears the remembered figures, so the repeated
        // ones below count as a change and raise the total from 2 to 3.
        scripted->report(ProxyState::disconnected);
        scripted->report(ProxyState::connecting);
        QTRY_COMPARE(vpn->state(), ProxyState::connecting);
        QVERIFY(!vpn->lastTraffic());
        scripted->carry({100, 2000, 0, 0}); // the same as before, but of this connection
        QCOMPARE(traffic.size(), 3);
    }

    void reportsBeyondTheFourVisibleStatesShowAsDisconnected()
    {
        auto vpn = facadeWithScript(ProxyState::connected);
        QCOMPARE(vpn->state(), ProxyState::connected); // this back end answers the first query at once
        QSignalSpy changed(vpn.get(), &VpnProxy::changed);
        // Starting from connected, the changes are to disconnected, connecting and disconnecting:
        // three in all. Invalid followed by unknown notifies once, because the shown state is
        // compared and not the reported one.
        const QList<std::pair<ProxyState, ProxyState>> reports{
            {ProxyState::connected, ProxyState::connected},
            {ProxyState::invalid, ProxyState::disconnected},
            {ProxyState::unknown, ProxyState::disconnected},
            {ProxyState::connecting, ProxyState::connecting},
            {ProxyState::connecting, ProxyState::connecting},
            {ProxyState::disconnecting, ProxyState::disconnecting},
        };
        for (const auto& [reported, shown] : reports) {
            scripted->report(reported);
            QCOMPARE(vpn->state(), shown);
        }
        QCOMPARE(changed.size(), 3); // equal reports in a row notify once
    }

    void disposeDetachesTheBackEnd()
    {
        auto vpn = facadeWithScript(ProxyState::connected);
        QTRY_COMPARE(vpn->state(), ProxyState::connected);
        const int disposals = ScriptedProxy::disposals;
        vpn->dispose();
        QCOMPARE(ScriptedProxy::disposals, disposals + 1);
        QCOMPARE(vpn->backend(), nullptr);
        // With the back end gone, operations answer false, while a mode change is still stored and
        // announced.
        QVERIFY(!await(vpn->prepare()));
        QVERIFY(!await(vpn->connect("ssr://x")));
        QVERIFY(!await(vpn->disconnect()));
        QSignalSpy changed(vpn.get(), &VpnProxy::changed);
        vpn->setMode(ProxyMode::smart);
        QCOMPARE(changed.size(), 1);
    }

    void channelProxyDrivesTheNativeService()
    {
        VpnChannel channel;
        NativeVpn native(channel);
        native.answers = {
            {"getState", 2}, {"prepare", true}, {"connect", true}, {"disconnect", true}, {"setMode", true}};
        // Declared after the channel and the native side, so it is destroyed before both.
        VpnProxy vpn([&](Proxy::StateCallback callback) {
            return std::make_unique<ChannelProxy>(std::move(callback), channel);
        });
        QTRY_COMPARE(vpn.state(), ProxyState::connected); // the first query's answer

        vpn.setMode(ProxyMode::smart);
        QVERIFY(await(vpn.connect("ssr://node")));
        QCOMPARE(native.arguments.last(), (QVariantMap{{"uri", "ssr://node"}, {"mode", 1}}));
        // indexOf picks the first setMode call, and the same index gives its arguments.
        QCOMPARE(native.arguments[native.calls.indexOf("setMode")], (QVariantMap{{"mode", 1}}));

        for (int n : {4, 5, 7, -1}) {
            // Back to connected before each number; otherwise every round after the first would
            // find disconnected already in place and prove nothing.
            updateState(channel, 2);
            QCOMPARE(vpn.state(), ProxyState::connected);
            updateState(channel, n);
            QCOMPARE(vpn.state(), ProxyState::disconnected);
        }
        // Disposing also takes the state receiver off the channel, so a later native update finds
        // no handler.
        vpn.dispose();
        QVERIFY_THROWS_EXCEPTION(MissingPluginException, updateState(channel, 1));
    }

    void vpnChannelAnswersAndDefaults()
    {
        VpnChannel channel;
        QVERIFY_THROWS_EXCEPTION(MissingPluginException, await(channel.prepare())); // no native side at all

        NativeVpn native(channel);
        QVERIFY(!await(channel.prepare())); // no value
        QVERIFY(!await(channel.connect("u", 0)));
        // "yes" is a deliberate trap: QVariant::toBool() would turn that string into true, so this
        // tells a strict check from a plain conversion.
        native.answers = {{"prepare", true}, {"connect", "yes"}, {"getState", 3}, {"storageDir", "/data/x"}};
        QVERIFY(await(channel.prepare()));
        QVERIFY(!await(channel.connect("u", 0))); // only a true answer counts
        QCOMPARE(await(channel.getState()), 3);
        QCOMPARE(await(channel.storageDir()), QStringLiteral("/data/x"));

        // Failures win over the answers still scripted above, so the results below are the
        // channel's fallbacks: false, -1 and no value.
        native.failing = {"prepare", "getState", "storageDir"};
        g_channelLog.clear();
        QVERIFY(!await(channel.prepare()));
        QCOMPARE(await(channel.getState()), -1);
        QCOMPARE(await(channel.storageDir()), std::nullopt);
        // value(0) gives an empty string when nothing was logged, so the comparison fails instead
        // of reading out of range.
        QCOMPARE(g_channelLog.value(0), QStringLiteral("`prepare` invoke failed. reason: native said no"));
    }

    void stateReceiverFollowsTheCallback()
    {
        VpnChannel channel;
        QVERIFY_THROWS_EXCEPTION(MissingPluginException, updateState(channel, 1)); // no receiver yet

        QList<int> first;
        QList<int> second;
        channel.setStateChangedCallback([&](int n) { first << n; });
        // Replaces the first callback instead of joining it, so only `second` receives the update.
        channel.setStateChangedCallback([&](int n) { second << n; });
        updateState(channel, 2);
        QCOMPARE(first, QList<int>());
        QCOMPARE(second, QList<int>{2});
        QVERIFY_THROWS_EXCEPTION(MissingPluginException, await(channel.channel().receive({"other", {}})));

        // An empty callback removes the handler altogether; updates are then refused, not silently
        // ignored.
        channel.setStateChangedCallback({});
        QVERIFY(!channel.channel().hasMethodCallHandler());
        QVERIFY_THROWS_EXCEPTION(MissingPluginException, updateState(channel, 3));
    }

    void platformChannelCloseAndTerminate()
    {
        // Shared by both channels below: the Windows one raises it to 1, and the last check shows
        // that the macOS one never adds to it.
        int exits = 0;
        PlatformChannel windows(Os::Windows, [&] { ++exits; });
        windows.init();
        int closes = 0;
        windows.setCloseCallback([&] { ++closes; });
        await(windows.channel().receive({"onClose", {}}));
        QCOMPARE(closes, 1);
        QCOMPARE(exits, 0);
        // Without a close callback, a close request falls through to the exit function.
        windows.setCloseCallback({});
        await(windows.channel().receive({"onClose", {}}));
        QCOMPARE(exits, 1);
        QVERIFY_THROWS_EXCEPTION(MissingPluginException, await(windows.channel().receive({"onOpen", {}})));

        // macOS asks the host to end the application and does nothing more itself.
        PlatformChannel mac(Os::MacOS, [&] { ++exits; });
        QStringList hostCalls;
        bool hostFails = false;
        mac.channel().setNativeHandler([&](MethodCall call) -> QCoro::Task<QVariant> {
            hostCalls << call.method;
            if (hostFails) {
                throw PlatformException("ERR", "busy");
            }
            co_return call.method == QLatin1String("resourcePath")
                ? QVariant("/Apps/P.app/Contents/Resources")
                : QVariant();
        });
        await(mac.terminate());
        QCOMPARE(await(mac.resourcePath()), QStringLiteral("/Apps/P.app/Contents/Resources"));
        hostFails = true;
        // A host that refuses is not passed on as an exception: terminate returns normally and
        // resourcePath gives no value. Both calls still appear in `hostCalls`, as they are logged
        // before the throw.
        await(mac.terminate());
        QCOMPARE(await(mac.resourcePath()), std::nullopt);
        QCOMPARE(hostCalls, (QStringList{"terminate", "resourcePath", "terminate", "resourcePath"}));
        QCOMPARE(exits, 1);
    }

    void desktopHostAnswersFromThisProcess()
    {
        PlatformChannel platform(Os::Linux, [] {});
        DesktopHost host(platform, Os::Linux);
        QCOMPARE(await(platform.resourcePath()), QCoreApplication::applicationDirPath());
        // The system is an argument, so the macOS layout can be checked on any platform. cleanPath
        // resolves the "..": a program in /x/MacOS gives /x/Resources.
        QCOMPARE(DesktopHost::resourceFolder(Os::MacOS),
                 QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../Resources"));
        int closes = 0;
        platform.init();
        platform.setCloseCallback([&] { ++closes; });
        // The request travels through the platform channel to the close callback set above.
        await(host.requestClose());
        QCOMPARE(closes, 1);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestVpnProxy)
#include "tst_vpn_proxy.moc"
