#include "shell/pelarin_app.h"

#include "account/user_model.h"
#include "app_config.h"
#include "platform/autostart.h"
#include "platform/desktop_proxy.h"
#include "proxy/http_proxy.h"
#include "proxy/proxy.h"
#include "shell/page_state.h"
#include "upgrade/downloader.h"
#include "upgrade/installer_check.h"

#include <QJSEngine>
#include <QLoggingCategory>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTimer>

#include <coroutine>

Q_LOGGING_CATEGORY(lcApp, "pelarin.app")

namespace pelarin {

namespace {
QPointer<PelarinApp> g_current;

// Resumes its coroutine inside the signal: a queued resumption would wait
// behind the events already in the loop, another frame among them.
struct FirstFrameAwaiter {
    PelarinApp* app;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) const
    {
        QObject::connect(
            app, &PelarinApp::firstFrameDrawn, app, [awaiting] { awaiting.resume(); },
            Qt::SingleShotConnection);
    }
    void await_resume() const noexcept {}
};
} // namespace

// The path is relative and has no leading slash: "start/StartupPage.qml" becomes
// "qrc:/qt/qml/Pelarin/start/StartupPage.qml".
QUrl qmlUrl(const QString& path)
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Pelarin/") + path);
}

PelarinApp::PelarinApp(Globals globals, RouteTable routes, QObject* parent)
    : QObject(parent)
    , m_globals(globals)
    , m_routes(std::move(routes))
{
    g_current = this;
    // Whatever page is showing: a connection that failed or ended by itself is told.
    if (m_globals.vpn) {
        connect(m_globals.vpn, &VpnProxy::failed, this, [this](const QString& text) {
            if (m_connectFailuresHeld == 0 || m_globals.vpn->state() == ProxyState::connected) {
                m_messenger.showSnackbar(text);
            }
        });
        connect(m_globals.vpn, &VpnProxy::notice, &m_messenger, &Messenger::showSnackbar);
        // The helper that writes the setting has the last word on whether there is one.
        connect(m_globals.vpn, &VpnProxy::notice, this, [this](const QString& text) {
            m_noSystemProxyFound = m_noSystemProxyFound || text == HttpProxy::noSystemProxyText;
        });
    }
}

PelarinApp::~PelarinApp()
{
    // Done in the destructor body, while all members still exist. Members are destroyed in reverse
    // order of declaration, so the messenger and the downloader would otherwise go before the
    // navigator.
    m_navigator.clear();
}

Downloader& PelarinApp::downloader()
{
    if (!m_downloader) {
        m_downloader = std::make_unique<Downloader>(*m_globals.context.jrpc);
    }
    return *m_downloader;
}

InstallerCheck& PelarinApp::installerCheck()
{
    if (m_globals.installerCheck) {
        return *m_globals.installerCheck;
    }
    if (!m_systemCheck) {
        // Also makes the downloader if nobody has asked for it yet. The check is declared after
        // the downloader in the class and so is destroyed before it.
        m_systemCheck = systemInstallerCheck(os(), downloader());
    }
    return *m_systemCheck;
}

Autostart* PelarinApp::autostart()
{
    // Tested before the supplied object, so a phone gets null even when Globals carries an
    // autostart.
    if (os() == Os::Android || os() == Os::IOS) {
        return nullptr;
    }
    if (m_globals.autostart) {
        return m_globals.autostart;
    }
    if (!m_systemAutostart) {
        m_systemAutostart = systemAutostart(os());
    }
    return m_systemAutostart.get();
}

bool PelarinApp::systemProxyHonoured() const
{
    // Windows and macOS always have one.
    if (os() != Os::Linux) {
        return true;
    }
    if (m_noSystemProxyFound) {
        return false;
    }
    // Asked anew on each call; only the helper's negative finding above is remembered.
    return m_globals.systemProxyHonoured ? m_globals.systemProxyHonoured()
                                         : DesktopProxyProbe::fromEnvironment().systemProxyHonoured();
}

PelarinApp* PelarinApp::current()
{
    return g_current;
}

PelarinApp* PelarinApp::create(QQmlEngine*, QJSEngine*)
{
    PelarinApp* app = current();
    Q_ASSERT_X(app, "PelarinApp", "made before the QML engine loads");
    // An engine takes ownership of what a singleton's create() returns unless told otherwise, and
    // would delete the application object along with itself.
    QJSEngine::setObjectOwnership(app, QJSEngine::CppOwnership);
    return app;
}

QString PelarinApp::title() const
{
    return m_globals.context.config->appName();
}

void PelarinApp::setResting(bool resting)
{
    if (resting != m_resting) {
        m_resting = resting;
        Q_EMIT restingChanged();
    }
}

QString PelarinApp::osText() const
{
    return osName(os());
}

void PelarinApp::start()
{
    const RouteSpec home = homeRoute();
    auto* route = new Route(QString(), QVariant(), home.source);
    // The controller is called without a test, so the home route must have one; table entries may
    // go without.
    _adopt(route, home.controller(*this));
    m_navigator.push(route);
}

void PelarinApp::drawIn(QQuickWindow& window)
{
    m_awaitingFirstFrame = true;
    const auto drawn = [this] {
        if (m_awaitingFirstFrame) {
            m_awaitingFirstFrame = false;
            Q_EMIT firstFrameDrawn();
        }
    };
    // Queued here when the scene graph renders on its own thread.
    connect(&window, &QQuickWindow::frameSwapped, this, drawn, Qt::SingleShotConnection);
    QTimer::singleShot(1000, this, drawn);
    // Hidden in the tray is the desktop's pause.
    connect(&window, &QWindow::visibleChanged, this,
            [this](bool visible) { m_globals.platform->setWindowShown(visible); });
}

QCoro::Task<> PelarinApp::firstFrame()
{
    if (m_awaitingFirstFrame) {
        co_await FirstFrameAwaiter{this};
    }
}

void PelarinApp::openUrl(const QUrl& url)
{
    if (m_globals.platform->canLaunch(url)) {
        m_globals.platform->launch(url);
    }
}

void PelarinApp::_adopt(Route* route, QObject* controller)
{
    route->setController(controller);
    // Other controllers have no page life cycle and are only attached to the route.
    if (auto* page = qobject_cast<PageState*>(controller)) {
        page->bindRoute(route);
    }
}

// Makes the route and its state but does not show them; the caller pushes the result and must
// expect null for an unknown name.
Route* PelarinApp::makeRoute(const QString& name, const QVariant& arguments)
{
    const auto found = m_routes.constFind(name);
    if (found == m_routes.cend()) {
        qCWarning(lcApp) << "no route" << name << "in the route table; navigation ignored";
        return nullptr;
    }
    auto* route = new Route(name, arguments, found->source);
    if (found->controller) {
        _adopt(route, found->controller(*this));
    }
    return route;
}

Route* PelarinApp::makeDialog(const QUrl& source, QObject* controller, Route::Options options, bool take)
{
    // Set here whatever the caller passed in.
    options.dialog = true;
    auto* route = new Route(QString(), QVariant(), source, options);
    route->setController(controller, take);
    return route;
}

QCoro::Task<> PelarinApp::loginExpired()
{
    // Calls that fail together (the panel's and the menu's) end the login
    // once: a second answer finds the sequence running or the token gone.
    if (m_loginExpiring || !m_globals.context.user->token()) {
        co_return;
    }
    // Raised before the first suspension, so a call arriving while this one waits returns at the
    // check above.
    m_loginExpiring = true;
    QPointer<PelarinApp> self(this);
    // Lowers the flag on every way out. The application may be destroyed during a wait, hence the
    // QPointer here and the test after each co_await before members are used.
    const auto done = qScopeGuard([self] {
        if (self) {
            self->m_loginExpiring = false;
        }
    });
    UserModel* user = m_globals.context.user;
    co_await user->clearToken();
    if (!self) {
        co_return;
    }
    if (vpn().state() != ProxyState::disconnected) {
        co_await vpn().disconnect();
        if (!self) {
            co_return;
        }
    }
    m_messenger.showSnackbar(Messenger::loginExpiredText);
    // Null when the table has no "/welcome"; the token is then gone and the message shown, but the
    // stack stays as it is.
    if (Route* welcome = makeRoute(QStringLiteral("/welcome"), QVariant())) {
        m_navigator.pushAndRemoveAll(welcome);
    }
}

} // namespace pelarin
