/*
 * Connects the tray icon to the rest of the client: it condenses the proxy and the home page's
 * connect panel into one status, builds the tooltip and menu from it, and carries out the menu's
 * actions. Signals from the proxy, account, node, routes and panel meet in changed(), which also
 * refreshes the tooltip. It also shows and hides the main window, giving memory back some time
 * after hiding. The icon is made at the start, or later when a tray host appears, and m_available
 * decides whether the window may start hidden.
 */
#include "tray/tray_state.h"

#include "account/user_model.h"
#include "app_context.h"
#include "connect/connect_button.h"
#include "connect/connect_panel.h"
#include "home/home_page.h"
#include "node/node.h"
#include "platform/tray_host.h"
#include "platform/working_set.h"
#include "proxy/local_status.h"
#include "proxy/platform_channel.h"
#include "proxy/proxy.h"
#include "shell/pelarin_app.h"
#include "util/task.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPixmapCache>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

Q_LOGGING_CATEGORY(lcTray, "pelarin.tray")

namespace pelarin {

TrayState::TrayState(PelarinApp& app, QQuickWindow* window, QObject* parent)
    : QObject(parent)
    , hostPresent(&trayHostPresent)
    , m_app(&app)
    , m_window(window)
{
    const AppContext& ctx = app.context();
    // Reaching the connected state completes a connect begun from the menu, so later snack bars no
    // longer bring the window forward.
    connect(&app.vpn(), &VpnProxy::changed, this, [this] {
        if (m_app->vpn().state() == ProxyState::connected) {
            m_menuConnect = false;
        }
        Q_EMIT changed();
    });
    // Traffic goes straight to the tooltip without emitting changed(), since the status and the
    // menu do not depend on it.
    connect(&app.vpn(), &VpnProxy::traffic, this, &TrayState::_updateTooltip);
    connect(this, &TrayState::changed, this, &TrayState::_updateTooltip);
    connect(ctx.user, &UserModel::changed, this, &TrayState::changed);
    connect(ctx.node, &NodeModel::changed, this, &TrayState::changed);
    connect(&app.navigator(), &Navigator::countChanged, this, &TrayState::_onRoutesChanged);
    connect(&app.messenger(), &Messenger::shown, this, &TrayState::_onSnackbar);
    m_release.setSingleShot(true);
    m_release.setInterval(releaseDelay);
    connect(&m_release, &QTimer::timeout, this, &TrayState::_release);
    if (m_window) {
        // Hidden in the tray, the window keeps neither its scene graph nor
        // its graphics context; both are made again when it is shown.
        m_window->setPersistentSceneGraph(false);
        m_window->setPersistentGraphics(false);
    }
    // Home may already be on the route stack, in which case no count change would announce its
    // panel.
    _watchPanel();
}

TrayState::~TrayState() = default;

// Searches from the top of the stack, because dialogs or other pages can lie above home. Null when
// there is no home page, which callers must expect.
HomePageState* TrayState::_home() const
{
    const QList<Route*>& routes = m_app->navigator().routes();
    for (auto it = routes.crbegin(); it != routes.crend(); ++it) {
        if (auto* home = qobject_cast<HomePageState*>((*it)->controller())) {
            return home;
        }
    }
    return nullptr;
}

ConnectState* TrayState::_panel() const
{
    HomePageState* home = _home();
    return home ? home->panel() : nullptr;
}

void TrayState::_watchPanel()
{
    ConnectState* panel = _panel();
    if (panel == m_watchedPanel) {
        return;
    }
    if (m_watchedPanel) {
        // Drops whatever the old panel still has connected to this object, so a page on its way
        // out cannot trigger updates.
        disconnect(m_watchedPanel, nullptr, this, nullptr);
    }
    m_watchedPanel = panel;
    if (panel) {
        // The panel is busy before the facade is (recommendation, acquire).
        connect(panel, &ConnectState::changed, this, &TrayState::changed);
    }
}

void TrayState::_onRoutesChanged()
{
    // The panel is switched before changed() goes out, because that signal makes the tooltip be
    // rebuilt at once.
    _watchPanel();
    Q_EMIT changed();
    // A dialog wants an answer: a window hidden in the tray comes forward.
    Route* top = m_app->navigator().top();
    if (top && top->isDialog() && m_window && !m_window->isVisible()) {
        showWindow();
    }
}

void TrayState::_onSnackbar()
{
    // The messages of a connect started from the menu are seen.
    if (m_menuConnect && m_window && !m_window->isVisible()) {
        showWindow();
    }
}

// Gives 0 for off, 1 for in transition and 2 for connected; iconSource() uses the number as an
// array index, so a new value needs a new icon name. A busy panel wins over the proxy's own state.
int TrayState::status() const
{
    const ConnectState* panel = _panel();
    if (panel && panel->connecting()) {
        return 1;
    }
    switch (m_app->vpn().state()) {
    case ProxyState::connected:
        return 2;
    case ProxyState::connecting:
    case ProxyState::disconnecting:
        return 1;
    default:
        return 0;
    }
}

QUrl TrayState::iconSource() const
{
    static const char* const names[] = {"tray-disconnected.svg", "tray-connecting.svg", "tray-connected.svg"};
    return QUrl(QStringLiteral("qrc:/assets/images/") + QLatin1String(names[status()]));
}

QString TrayState::tooltip() const
{
    const AppContext& ctx = m_app->context();
    const int shown = status();
    QString stateText = shown == 0 ? disconnectedText : ConnectButtonState::stateLabelFor(shown);
    // status() folds disconnecting into 1, the same as connecting, so its own label is put in
    // here.
    if (m_app->vpn().state() == ProxyState::disconnecting) {
        stateText = ConnectButtonState::stateLabelFor(int(ProxyState::disconnecting));
    }
    QStringList lines{m_app->title() + QStringLiteral(" · ") + stateText};
    const std::optional<Traffic>& carried = m_app->vpn().lastTraffic();
    if (m_app->vpn().state() == ProxyState::connected && carried) {
        lines << rateText(*carried) + QStringLiteral(" · ") + sessionText(*carried);
    }
    // Without an account there is no node or expiry to show, and the text ends after the state
    // line.
    if (!ctx.user->signedIn()) {
        return lines.join(QLatin1Char('\n'));
    }
    lines << QStringLiteral("节点：") + ctx.node->name();
    // The home page's expiry line; a trial known only by its length says its minutes.
    const QString expiry = ctx.user->isVip() ? ctx.user->vipExpiredAt() : ctx.user->trialExpiredAt();
    lines << (expiry.isEmpty() ? ctx.user->durationInfo()
                               : ConnectButtonState::durationPrefix(ctx.user->isVip()) + expiry);
    return lines.join(QLatin1Char('\n'));
}

void TrayState::_updateTooltip()
{
    QString text = tooltip();
    // Many signals lead here, often with nothing visible changed; comparing the text keeps the
    // icon from being updated for them.
    if (text != m_tooltip) {
        m_tooltip = std::move(text);
        Q_EMIT tooltipChanged();
    }
}

QVariantList TrayState::entries() const
{
    const ConnectState* panel = _panel();
    const ProxyState state = m_app->vpn().state();
    // A panel that is already connecting counts as on although the proxy is still disconnected, so
    // the entry offers to disconnect.
    const bool off = state == ProxyState::disconnected && !(panel && panel->connecting());
    const auto entry = [](const QString& key, const QString& title, bool enabled) {
        return QVariantMap{{QStringLiteral("key"), key},
                           {QStringLiteral("title"), title},
                           {QStringLiteral("enabled"), enabled}};
    };
    // Connecting needs the home page (signed in) and a panel at rest.
    const bool switchable =
        panel && panel->actionable() && state != ProxyState::connecting && state != ProxyState::disconnecting;
    return {entry(showKey, QStringLiteral("显示窗口"), true),
            entry(connectKey, off ? QStringLiteral("连接") : QStringLiteral("断开连接"), switchable),
            entry(quitKey, QStringLiteral("退出"), true)};
}

void TrayState::setAvailable(bool available)
{
    if (available == m_available) {
        return;
    }
    m_available = available;
    Q_EMIT availableChanged();
}

void TrayState::activate(const QString& key)
{
    if (key == showKey) {
        showWindow();
    } else if (key == connectKey) {
        ConnectState* panel = _panel();
        // Checked again because the panel can have become busy between the menu being drawn and
        // the entry being chosen.
        if (!panel || !panel->actionable()) {
            return;
        }
        // Set before switchVpn(), which may report a problem right away. A disconnect leaves it
        // false, so its messages do not open the window.
        m_menuConnect = m_app->vpn().state() == ProxyState::disconnected;
        panel->switchVpn();
    } else if (key == quitKey) {
        // The home page's own way of quitting comes first, then the platform channel's; ending the
        // event loop directly is the last resort.
        if (HomePageState* home = _home()) {
            home->quit();
        } else if (PlatformChannel* channel = m_app->platformChannel()) {
            spawn(channel->terminate(), "quit from the tray");
        } else {
            QCoreApplication::quit();
        }
    } else {
        qCWarning(lcTray) << "no tray entry" << key;
    }
}

void TrayState::iconActivated()
{
    // A minimized window still counts as visible, so without the second test a click on the icon
    // would hide it instead of restoring it.
    if (m_window && m_window->isVisible() && m_window->visibility() != QWindow::Minimized) {
        hideWindow();
    } else {
        showWindow();
    }
}

void TrayState::showWindow()
{
    if (!m_window) {
        return;
    }
    // Cancels a release still pending from a recent hide, and ends the resting state before the
    // window is shown so that the page views are asked for again first.
    m_release.stop();
    m_app->setResting(false);
    if (m_window->visibility() == QWindow::Minimized) {
        m_window->showNormal();
    } else {
        m_window->show();
    }
    m_window->raise();
    m_window->requestActivate();
}

void TrayState::hideWindow()
{
    // Once the window has been put away, messages of an earlier menu connect no longer bring it
    // back.
    m_menuConnect = false;
    if (!m_window) {
        return;
    }
    m_window->hide();
    // The page views go now; what they held once their deletion has run.
    m_app->setResting(true);
    m_release.start();
}

void TrayState::_release()
{
    // placeWindow() can show the window without stopping the timer, so visibility is tested again
    // here.
    if (!m_window || m_window->isVisible()) {
        return;
    }
    m_window->releaseResources();
    // Collection runs before the cache is trimmed, because trimming drops just those components
    // that nothing uses any more.
    if (QQmlEngine* engine = qmlEngine(m_window)) {
        engine->collectGarbage();
        engine->trimComponentCache();
    }
    QPixmapCache::clear();
#if defined(__GLIBC__)
    // What was freed goes back to the system rather than staying in the heap.
    malloc_trim(0);
#endif
    // Libraries' code and the fonts' pages: back on the next touch.
    trimWorkingSet();
}

void TrayState::showMessage(const QString& title, const QString& body)
{
    Q_EMIT messageRequested(title, body);
}

void TrayState::start(QQmlEngine& engine, bool minimized)
{
    m_engine = &engine;
    m_startedMinimized = minimized;
    // False means that no icon could be tried yet, so the host is waited for. An icon that failed
    // to load returns true and is not retried.
    if (!_makeIcon()) {
        // Qt looks for the host once, when an icon is made: none is made until ours is there.
        m_hostWatch = std::make_unique<TrayHostWatch>();
        // Queued because the handler destroys the watch, which must not happen while the watch is
        // still emitting.
        connect(m_hostWatch.get(), &TrayHostWatch::appeared, this, &TrayState::_onHostAppeared,
                Qt::QueuedConnection);
    }
    // Comes after the attempt at an icon, since it relies on m_available being settled.
    placeWindow(minimized);
}

bool TrayState::_makeIcon()
{
    if (!m_engine || !hostPresent || !hostPresent()) {
        setAvailable(false);
        return false;
    }
    QQmlComponent component(m_engine, qmlUrl(QStringLiteral("tray/TrayIcon.qml")));
    if (component.isReady()) {
        m_icon.reset(component.createWithInitialProperties(
            {{QStringLiteral("controller"), QVariant::fromValue(this)}}));
    }
    if (!m_icon) {
        // Without an icon the client is as it was: the window and its close rules.
        qCWarning(lcTray) << "no tray icon:" << component.errorString();
        setAvailable(false);
    }
    return true;
}

void TrayState::_onHostAppeared()
{
    // A second queued signal may arrive after the icon was made; it must not make another.
    if (m_icon || !_makeIcon()) {
        return;
    }
    qCInfo(lcTray) << "a tray host came after the start: the icon is made";
    m_hostWatch.reset();
    // The start asked for a hidden window but had to show it for want of a tray. That wish is met
    // now, if the window is still open.
    if (m_startedMinimized && m_available && m_window && m_window->isVisible()) {
        hideWindow();
    }
}

void TrayState::placeWindow(bool minimized)
{
    if (!m_window) {
        return;
    }
    // Being minimized counts only with a tray available; otherwise the window is shown, as there
    // would be no icon to open it from.
    if (minimized && m_available) {
        hideWindow();
    } else {
        m_window->show();
    }
}

} // namespace pelarin
