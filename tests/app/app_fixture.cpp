/*
 * Drives the application under test with doubles: a scripted proxy back end, platform and
 * installer check that record what they are asked and give the answers a test sets. AppFixture
 * builds these around a fake service and hands PelarinApp pointers to them, while a scripted or a
 * real desktop back end reaches the VpnProxy through a factory. Tests then read back the calls the
 * doubles recorded and the requests the service received, filtered here into reports or by path.
 */
#include "app_fixture.h"

#include <algorithm>

namespace pelarin::test {

void ScriptedBackend::report(ProxyState next)
{
    // Stored before it is announced, so a getState() made while the report is handled already
    // gives the new state.
    state = next;
    reportState(next);
}

QCoro::Task<bool> ScriptedBackend::prepare()
{
    calls << QStringLiteral("prepare");
    co_return prepareAnswer;
}

QCoro::Task<bool> ScriptedBackend::connect(QString uri, ProxyMode)
{
    // Only the call is recorded: no state is reported, so a test that needs a connection calls
    // report(ProxyState::connected) itself.
    return record(QStringLiteral("connect ") + uri);
}

QCoro::Task<bool> ScriptedBackend::disconnect()
{
    calls << QStringLiteral("disconnect");
    report(ProxyState::disconnected);
    co_return true;
}

QCoro::Task<bool> ScriptedBackend::setMode(ProxyMode)
{
    return record(QStringLiteral("setMode"));
}

QCoro::Task<ProxyState> ScriptedBackend::getState()
{
    co_return state;
}

QCoro::Task<bool> ScriptedBackend::record(QString call)
{
    calls << call;
    co_return true;
}

QCoro::Task<std::optional<PermissionStatus>> ScriptedPlatform::requestStoragePermission()
{
    ++requests;
    if (answers.empty()) {
        co_return PermissionStatus::restricted;
    }
    const auto answer = answers.front();
    answers.pop_front();
    co_return answer;
}

QCoro::Task<bool> ScriptedInstallerCheck::verify(QString file, QUrl source)
{
    files << file;
    sources << source;
    if (meanwhile) {
        // Called once the file is recorded and before `answer` is read, so the hook can still
        // change the answer.
        meanwhile(file);
    }
    co_return answer;
}

DesktopPrograms::DesktopPrograms()
{
    for (const char* name : {"ss-local", "socks2http", "privoxy"}) {
        programs.setBehaviour(QString::fromLatin1(name), QStringLiteral("run"));
    }
}

VpnProxy::BackendFactory DesktopPrograms::factory(Os os)
{
    // The returned function keeps `this` and reads the folder paths when it is called, so the
    // DesktopPrograms has to outlive the VpnProxy that holds it.
    return [this, os](Proxy::StateCallback callback) -> std::unique_ptr<Proxy> {
        HttpProxyOptions options;
        options.os = os;
        options.ssrLocal = programs.ownLocalClient();
        options.privoxyConfigPath = data.filePath(QStringLiteral("privoxy.config"));
        options.recordPath = data.filePath(QStringLiteral("state/system-proxy"));
        options.runtimeDir = data.filePath(QStringLiteral("run"));
        options.sysproxyHelper = programs.path(QStringLiteral("pelarin-sysproxy"));
        options.sysproxyState = data.filePath(QStringLiteral("state/previous.json"));
        options.probePorts = false; // the stand-ins listen nowhere
        return std::make_unique<HttpProxy>(std::move(callback), options);
    };
}

RouteTable routesWithStandIns()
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

RouteTable routesWithHome()
{
    RouteTable routes = routesWithStandIns();
    routes.insert(QStringLiteral("/home"), defaultRoutes().value(QStringLiteral("/home")));
    return routes;
}

AppFixture::AppFixture(Os os, RouteTable routes, VpnProxy::BackendFactory factory)
    : t(service.url(), os)
    , platform(os)
    , channel(os, [this] { ++terminations; })
    , vpn(factory ? factory : [this](Proxy::StateCallback callback) -> std::unique_ptr<Proxy> {
        // `backend` only watches: ownership goes to the caller. It is declared before `vpn`, so
        // its null initialiser cannot wipe a pointer set while `vpn` is being built. With a
        // factory passed in it stays null.
        auto made = std::make_unique<ScriptedBackend>(std::move(callback));
        backend = made.get();
        return made;
    })
    , autostart(t.dir.filePath(QStringLiteral("autostart")), QStringLiteral("/opt/pelarin/bin/pelarin"))
    , app({t.context(), &vpn, &platform, &channel, &installerCheck, &autostart,
           [this] { return systemProxyHonoured; }, &prober},
          std::move(routes))
{
    channel.init();
}

QList<Report> AppFixture::reports() const
{
    QList<Report> found;
    for (const RecordedRequest& request : service.requests()) {
        if (request.path != QLatin1String("/api/v1/stats/event")) {
            continue;
        }
        Report report{request.queryValue(QStringLiteral("biz")).toInt(), {}};
        // Stops at the first missing number: p1=5 and p2=6 give {5, 6}, while p1=5 and p3=6 would
        // give {5}.
        for (int i = 1; request.hasQuery(QStringLiteral("p%1").arg(i)); ++i) {
            report.p << request.queryValue(QStringLiteral("p%1").arg(i)).toLongLong();
        }
        found << report;
    }
    std::sort(found.begin(), found.end());
    return found;
}

QList<RecordedRequest> AppFixture::requestsTo(const QString& path) const
{
    QList<RecordedRequest> found;
    for (const RecordedRequest& request : service.requests()) {
        if (request.path == path) {
            found << request;
        }
    }
    return found;
}

SignedIn::SignedIn()
{
    await(t.user.setToken(5, QStringLiteral("t5")));
    home = open(QStringLiteral("/home"));
    // Connected last, so snack bars shown while the page opens are not in `snacks`.
    QObject::connect(&app.messenger(), &Messenger::shown, [this](const QString& text) { snacks << text; });
}

} // namespace pelarin::test
