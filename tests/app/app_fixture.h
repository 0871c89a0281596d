#pragma once

#include "fake_programs.h"
#include "fake_service.h"
#include "node/latency_probe.h"
#include "platform/autostart.h"
#include "proxy/http_proxy.h"
#include "proxy/platform_channel.h"
#include "proxy/proxy.h"
#include "run_task.h"
#include "shell/page_state.h"
#include "shell/pelarin_app.h"
#include "shell/platform.h"
#include "test_context.h"
#include "upgrade/installer_check.h"

#include <QDateTime>
#include <QUrlQuery>

#include <algorithm>
#include <deque>

namespace pelarin::test {

// An instant as the service writes it: ISO 8601 in UTC.
inline QByteArray iso(const QDateTime& instant)
{
    return instant.toUTC().toString(Qt::ISODate).toUtf8();
}

// A proxy back end whose state the test sets; it records the calls it gets.
class ScriptedBackend final : public Proxy {
public:
    using Proxy::Proxy;
    QStringList calls;
    ProxyState state = ProxyState::disconnected;
    bool prepareAnswer = true;

    void report(ProxyState next);
    void carry(const Traffic& traffic) { reportTraffic(traffic); }
    // The back end's word on a connection, as when it gives one up.
    void fail(const QString& text) { reportFailure(text); }
    QCoro::Task<bool> prepare() override;
    QCoro::Task<bool> connect(QString uri, ProxyMode) override;
    QCoro::Task<bool> disconnect() override;
    QCoro::Task<bool> setMode(ProxyMode) override;
    QCoro::Task<ProxyState> getState() override;
    void dispose() override {}

private:
    QCoro::Task<bool> record(QString call);
};

// Fake local programs and the real desktop back end over them. Made before
// the fixture that uses `factory`.
struct DesktopPrograms {
    DesktopPrograms();
    VpnProxy::BackendFactory factory(Os os);

    FakePrograms programs;
    QTemporaryDir data;
};

// The system's side of permissions and leaving the application, scripted.
class ScriptedPlatform final : public Platform {
public:
    using Platform::Platform;
    // Answers of the permission request, in order; once used up the system
    // answers with a status the client does not act on.
    std::deque<std::optional<PermissionStatus>> answers;
    int requests = 0;
    int settingsOpened = 0;
    int leaves = 0;
    QList<int> exits;

    QCoro::Task<std::optional<PermissionStatus>> requestStoragePermission() override;
    void openAppSettings() override { ++settingsOpened; }
    void leaveApp() override { ++leaves; }
    void exitProcess(int code) override { exits << code; }
    // Addresses opened outside the client; those in `unopenable` are refused.
    QList<QUrl> launched;
    QList<QUrl> unopenable;
    QString clipboard;
    bool systemCanOpen(const QUrl& url) override { return !unopenable.contains(url); }
    bool systemOpen(const QUrl& url) override
    {
        launched << url;
        return true;
    }
    void copyText(const QString& text) override { clipboard = text; }
    void resume() { Q_EMIT lifecycleChanged(AppLifecycleState::resumed); }
};

// The installer check, answered by the test; it records what it was given.
class ScriptedInstallerCheck final : public InstallerCheck {
public:
    bool answer = true;
    QStringList files;
    QList<QUrl> sources;
    // Runs while the check runs, as another program could.
    std::function<void(const QString& file)> meanwhile;
    QCoro::Task<bool> verify(QString file, QUrl source) override;
};

// Routes of later pages, standing in so that navigation to them can be seen.
RouteTable routesWithStandIns();

// The stand-ins with the real home page.
RouteTable routesWithHome();

// A statistics report as the fake service received it.
struct Report {
    int biz = 0;
    QList<qint64> p; // p1, p2, ...
    bool operator==(const Report&) const = default;
    bool operator<(const Report& other) const { return std::tie(biz, p) < std::tie(other.biz, other.p); }
};

inline QDebug operator<<(QDebug debug, const Report& report)
{
    return debug << report.biz << report.p;
}

// The client with every global object, wired to a fake service, a manual
// clock, a scripted proxy back end and a scripted system.
struct AppFixture {
    // Without a factory the proxy back end is a ScriptedBackend (`backend`).
    explicit AppFixture(Os os = Os::Linux, RouteTable routes = routesWithStandIns(),
                        VpnProxy::BackendFactory factory = {});

    Navigator& navigator() { return app.navigator(); }
    QStringList stack() { return navigator().names(); }
    template <typename T = PageState> T* page(int index)
    {
        return qobject_cast<T*>(app.navigator().routes().at(index)->controller());
    }
    template <typename T = PageState> T* top()
    {
        return qobject_cast<T*>(app.navigator().top()->controller());
    }

    // Pushes a route by name as its only page (as if the user got there).
    template <typename T = PageState> T* open(const QString& name, const QVariant& arguments = {})
    {
        Route* route = app.makeRoute(name, arguments);
        navigator().push(route);
        return qobject_cast<T*>(route->controller());
    }

    // Statistics reports received so far, sorted (their order on the wire is free).
    QList<Report> reports() const;
    int count(const QString& path) const { return service.count(path); }
    QList<RecordedRequest> requestsTo(const QString& path) const;

    FakeService service;
    TestContext t;
    ScriptedPlatform platform;
    PlatformChannel channel;
    int terminations = 0; // the host was asked to end the application
    ScriptedBackend* backend = nullptr;
    ScriptedInstallerCheck installerCheck;
    VpnProxy vpn;
    // Start at login in the test's own folder; the desktop's proxy setting as the test says.
    XdgAutostart autostart;
    bool systemProxyHonoured = true;
    // Without a program (setOptions) it measures nothing.
    LatencyProber prober{LatencyProberOptions{}};
    PelarinApp app;
};

// Signed in on the home page (a stand-in), with the snack bars recorded.
struct SignedIn : AppFixture {
    SignedIn();
    PageState* home = nullptr;
    QStringList snacks;
};

inline Report pv(qint64 page, qint64 source)
{
    return {1004, {page, source}};
}
inline Report click(qint64 page, qint64 id, qint64 value, qint64 ms)
{
    return {1005, {page, id, value, ms}};
}

} // namespace pelarin::test
