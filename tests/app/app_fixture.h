#pragma once

#include "fake_programs.h"
#include "fake_service.h"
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

    void report(ProxyState next)
    {
        state = next;
        reportState(next);
    }
    QCoro::Task<bool> prepare() override
    {
        calls << QStringLiteral("prepare");
        co_return prepareAnswer;
    }
    QCoro::Task<bool> connect(QString uri, ProxyMode) override
    {
        return record(QStringLiteral("connect ") + uri);
    }
    QCoro::Task<bool> disconnect() override
    {
        calls << QStringLiteral("disconnect");
        report(ProxyState::disconnected);
        co_return true;
    }
    QCoro::Task<bool> setMode(ProxyMode) override { return record(QStringLiteral("setMode")); }
    QCoro::Task<ProxyState> getState() override { co_return state; }
    void dispose() override {}

private:
    QCoro::Task<bool> record(QString call)
    {
        calls << call;
        co_return true;
    }
};

// Fake local programs and the real desktop back end over them. Made before
// the fixture that uses `factory`.
struct DesktopPrograms {
    DesktopPrograms()
    {
        for (const char* name : {"ss-local", "socks2http", "privoxy"}) {
            programs.setBehaviour(QString::fromLatin1(name), QStringLiteral("run"));
        }
    }

    VpnProxy::BackendFactory factory(Os os)
    {
        return [this, os](Proxy::StateCallback callback) -> std::unique_ptr<Proxy> {
            HttpProxyOptions options;
            options.os = os;
            options.privoxyConfigPath = data.filePath(QStringLiteral("privoxy.config"));
            options.recordPath = data.filePath(QStringLiteral("state/system-proxy"));
            options.runtimeDir = data.filePath(QStringLiteral("run"));
            options.sysproxyHelper = programs.path(QStringLiteral("pelarin-sysproxy"));
            options.sysproxyState = data.filePath(QStringLiteral("state/previous.json"));
            options.probePorts = false; // the stand-ins listen nowhere
            return std::make_unique<HttpProxy>(std::move(callback), options);
        };
    }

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

    QCoro::Task<std::optional<PermissionStatus>> requestStoragePermission() override
    {
        ++requests;
        if (answers.empty()) {
            co_return PermissionStatus::restricted;
        }
        const auto answer = answers.front();
        answers.pop_front();
        co_return answer;
    }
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
    QCoro::Task<bool> verify(QString file, QUrl source) override
    {
        files << file;
        sources << source;
        if (meanwhile) {
            meanwhile(file);
        }
        co_return answer;
    }
};

// Routes of later pages, standing in so that navigation to them can be seen.
inline RouteTable routesWithStandIns()
{
    RouteTable routes = defaultRoutes();
    const auto standIn = [](int page) {
        return RouteSpec{QUrl(), [page](PelarinApp& app) -> QObject* {
                             return new PageState(app, page);
                         }};
    };
    routes.insert(QStringLiteral("/home"), standIn(5));
    routes.insert(QStringLiteral("/personal"), standIn(11));
    routes.insert(QStringLiteral("/plans"), standIn(7));
    routes.insert(QStringLiteral("/web"), standIn(9));
    return routes;
}

// The stand-ins with the real home page.
inline RouteTable routesWithHome()
{
    RouteTable routes = routesWithStandIns();
    routes.insert(QStringLiteral("/home"), defaultRoutes().value(QStringLiteral("/home")));
    return routes;
}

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
                        VpnProxy::BackendFactory factory = {})
        : t(service.url(), os)
        , platform(os)
        , channel(os, [this] { ++terminations; })
        , vpn(factory ? factory : [this](Proxy::StateCallback callback) -> std::unique_ptr<Proxy> {
            auto made = std::make_unique<ScriptedBackend>(std::move(callback));
            backend = made.get();
            return made;
        })
        , autostart(t.dir.filePath(QStringLiteral("autostart")), QStringLiteral("/opt/pelarin/bin/pelarin"))
        , app({t.context(), &vpn, &platform, &channel, &installerCheck, &autostart,
               [this] {
                   return systemProxyHonoured;
               }},
              std::move(routes))
    {
        channel.init();
    }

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
    QList<Report> reports() const
    {
        QList<Report> found;
        for (const RecordedRequest& request : service.requests()) {
            if (request.path != QLatin1String("/api/v1/stats/event")) {
                continue;
            }
            Report report{request.queryValue(QStringLiteral("biz")).toInt(), {}};
            for (int i = 1; request.hasQuery(QStringLiteral("p%1").arg(i)); ++i) {
                report.p << request.queryValue(QStringLiteral("p%1").arg(i)).toLongLong();
            }
            found << report;
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    int count(const QString& path) const { return service.count(path); }
    QList<RecordedRequest> requestsTo(const QString& path) const
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest& request : service.requests()) {
            if (request.path == path) {
                found << request;
            }
        }
        return found;
    }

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
    PelarinApp app;
};

// Signed in on the home page (a stand-in), with the snack bars recorded.
struct SignedIn : AppFixture {
    SignedIn()
    {
        await(t.user.setToken(5, QStringLiteral("t5")));
        home = open(QStringLiteral("/home"));
        QObject::connect(&app.messenger(), &Messenger::shown,
                         [this](const QString& text) { snacks << text; });
    }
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
