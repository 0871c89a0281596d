/*
 * Drives the connect panel: it loads the account and node, turns user input into connecting or
 * disconnecting, and reports failures. A refresh hands _update() to the loader, whose status
 * connectOnStart() waits for. Connecting runs as a chain in _connect(): expiry check, recommend(),
 * prepare(), acquire(), startProxy(); a step that yields nothing ends it. Coroutines that use the
 * panel after a wait hold a QPointer to it and test that first, because the page may close
 * meanwhile.
 */
#include "connect/connect_panel.h"

#include "account/user_model.h"
#include "components/dialog_state.h"
#include "components/failures.h"
#include "components/loader.h"
#include "connect/ad_banner.h"
#include "connect/connect_button.h"
#include "connect/sites_dialog.h"
#include "proxy/local_status.h"
#include "proxy/proxy.h"
#include "rpc/errors.h"
#include "rpc/node.h"
#include "rpc/user.h"
#include "shell/pelarin_app.h"
#include "util/task.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QScopeGuard>

namespace pelarin {

namespace {
constexpr int plansFromExpired = 101;
constexpr int plansFromNodeList = 100;
} // namespace

ConnectState::ConnectState(PageState& root, QObject* parent)
    : SubPageState(root, parent)
    , m_loader(new LoaderState(root.app(), this))
    , m_banner(new AdBannerState(root, this))
{
    m_loader->setRetry([this] { refresh(); });
    connect(&app().vpn(), &VpnProxy::changed, this, &ConnectState::changed);
    connect(app().context().user, &UserModel::changed, this, &ConnectState::changed);
    // The texts depend on the proxy's state as well as on new figures, and leaving rest must catch
    // up on what was skipped, hence three triggers for one slot.
    connect(&app().vpn(), &VpnProxy::changed, this, &ConnectState::_updateTraffic);
    connect(&app().vpn(), &VpnProxy::traffic, this, &ConnectState::_updateTraffic);
    connect(&app(), &PelarinApp::restingChanged, this, &ConnectState::_updateTraffic);
    _updateTraffic();
}

void ConnectState::_updateTraffic()
{
    if (app().resting()) {
        return; // nobody sees it; brought up to date when the window comes back
    }
    const VpnProxy& vpn = app().vpn();
    // Guards both dereferences below: a connection may not have reported any figures yet. In other
    // states both texts become empty, so the last session's numbers disappear.
    const bool shown = vpn.state() == ProxyState::connected && vpn.lastTraffic();
    QString rate = shown ? rateText(*vpn.lastTraffic()) : QString();
    QString total = shown ? sessionText(*vpn.lastTraffic()) : QString();
    if (rate == m_trafficRate && total == m_trafficTotal) {
        return;
    }
    m_trafficRate = std::move(rate);
    m_trafficTotal = std::move(total);
    Q_EMIT trafficChanged();
}

QString ConnectState::modeText() const
{
    if (app().vpn().state() != ProxyState::connected) {
        return {};
    }
    return app().vpn().mode() == ProxyMode::smart ? smartModeText : globalModeText;
}

QString ConnectState::expiryPrefix() const
{
    return ConnectButtonState::durationPrefix(app().context().user->isVip());
}

// Chooses by isVip() just as expiryPrefix() does; the two must agree, or a trial date would follow
// the membership wording.
QString ConnectState::expiryLabel() const
{
    const UserModel& user = *app().context().user;
    return user.isVip() ? user.vipExpiredAt() : user.trialExpiredAt();
}

int ConnectState::buttonState() const
{
    // While _connect() is still choosing and acquiring a node the proxy may report disconnected,
    // so the flag takes precedence and the button shows 1 instead of 0.
    if (m_connecting) {
        return int(ProxyState::connecting);
    }
    // The button knows the four everyday states; anything else looks disconnected.
    const ProxyState state = app().vpn().state();
    // Relies on the enum's order: disconnecting (3) passes through as it is, and a value after it
    // becomes 0.
    return state <= ProxyState::disconnecting ? int(state) : int(ProxyState::disconnected);
}

void ConnectState::start()
{
    refresh();
    m_banner->load();
}

void ConnectState::refresh()
{
    // A QCoro task starts running when called, so the loader receives work already under way. The
    // retry set in the constructor comes here too.
    m_loader->setOperation(_update());
}

void ConnectState::setConnecting(bool connecting)
{
    m_connecting = connecting;
    Q_EMIT changed();
}

QCoro::Task<Node> ConnectState::_update()
{
    // Touches only the application's models, which outlive the panel.
    const AppContext ctx = app().context();
    // Before anything can connect: the mode of the last run.
    co_await app().vpn().restoreMode(*ctx.preferences);
    const QJsonObject info = co_await User::of(ctx).info();
    co_await ctx.user->updateUserInfo(info);
    co_await ctx.node->restoreSelection(*ctx.preferences);
    // Looked at after the saved choice is restored, since that decides whether a recommendation is
    // needed. Exceptions are not caught here and end the task the loader holds.
    if (ctx.node->effective().isSmart()) {
        std::optional<Node> recommended = co_await NodeProxy::of(ctx).recommended();
        ctx.node->setCurrent(std::move(recommended));
    }
    co_return ctx.node->effective();
}

QCoro::Task<> ConnectState::connectOnStart()
{
    const QPointer<ConnectState> self(this);
    // The account and the node as the service has them now. The wait looks
    // again every second, so a panel that goes away meanwhile ends it.
    while (m_loader->status() == LoaderState::Status::Waiting) {
        co_await qCoro(m_loader, &LoaderState::changed, std::chrono::seconds(1));
        if (!self) {
            co_return;
        }
    }
    // Stays out of the way after a failed load, during an attempt already begun, or when the proxy
    // is in use.
    if (m_loader->status() != LoaderState::Status::Content || m_connecting ||
        app().vpn().state() != ProxyState::disconnected) {
        co_return;
    }
    // startProxy() passes this flag on by value within _connect(), so the proxy attempt stays
    // quiet even after the guard has reset the member.
    m_quiet = true;
    const auto loud = qScopeGuard([self] {
        if (self) {
            self->m_quiet = false;
        }
    });
    co_await _connect();
}

void ConnectState::switchVpn()
{
    // Any state but disconnected leads to a disconnect, connecting included.
    if (app().vpn().state() == ProxyState::disconnected) {
        click(6);
        spawn(_connect(), "connect");
    } else {
        click(6, 1);
        // The proxy is a parameter, not a capture: parameters live in the coroutine's frame, while
        // captures would go with the temporary lambda at its first wait.
        spawn(
            [](VpnProxy& vpn) -> QCoro::Task<> {
                co_await vpn.disconnect();
            }(app().vpn()),
            "disconnect");
    }
}

// Service and transport failures end here; others are thrown on to the caller. The flag tells
// where the failure arose: code -403 from acquire() opens the expired dialog, while the same code
// from recommend() gives the general service message.
QCoro::Task<> ConnectState::handleFailure(std::exception_ptr failure, bool acquire)
{
    switch (classifyError(failure)) {
    case ErrorKind::Service: {
        const int code = serviceErrorCode(failure).value_or(0);
        if (code == loginExpiredCode) {
            co_await _disposeAuthFailed();
        } else if (acquire && code == -403) {
            // Not awaited, so _connect() can finish and its guard clears the connecting state
            // while the dialog is still open.
            spawn(_showExpired(), "expired dialog");
        } else if (_speaks()) {
            app().messenger().showServiceError();
        }
        co_return;
    }
    case ErrorKind::Transport:
        if (_speaks()) {
            app().messenger().showNetworkError();
        }
        co_return;
    case ErrorKind::Other:
        break;
    }
    std::rethrow_exception(failure);
}

QCoro::Task<> ConnectState::_connect(std::chrono::milliseconds delay)
{
    const QPointer<ConnectState> self(this);
    VpnProxy& vpn = app().vpn();
    // Checked before the flag is set, so an expired account never makes the button show
    // connecting.
    if (app().context().user->isExpired()) {
        co_await _showExpired();
        co_return;
    }
    setConnecting(true);
    // Clears the flag on every way out, exceptions included; from then on the button follows the
    // proxy's own state.
    const auto idle = qScopeGuard([self] {
        if (self) {
            self->setConnecting(false);
        }
    });
    // The reconnect on iOS passes a delay; the button already shows connecting during it.
    if (delay.count() > 0) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(delay);
        co_await qCoro(timer).waitForTimeout();
        if (!self) {
            co_return;
        }
    }
    const bool recommended = co_await recommend();
    if (!self || !recommended) {
        co_return;
    }
    // Comes before acquire(), so a refusal here ends the attempt without asking the service for a
    // node.
    const bool prepared = co_await vpn.prepare();
    if (!self || !prepared) {
        co_return;
    }
    const std::optional<QJsonObject> answer = co_await acquire();
    if (!self || !answer) {
        co_return;
    }
    startProxy(*answer);
}

QCoro::Task<bool> ConnectState::recommend()
{
    const QPointer<ConnectState> self(this);
    const AppContext ctx = app().context();
    if (!ctx.node->effective().isSmart()) {
        co_return true;
    }
    // Kept for later because co_await is not allowed inside a catch block, and handleFailure() has
    // to be awaited.
    std::exception_ptr failure;
    try {
        std::optional<Node> recommended = co_await NodeProxy::of(ctx).recommended();
        ctx.node->setCurrent(std::move(recommended));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return false;
    }
    if (failure) {
        co_await handleFailure(failure, false);
        co_return false;
    }
    // The request succeeded but brought no node to use, so there is no concrete id for acquire().
    if (ctx.node->effective().isSmart()) {
        _showMessage(noNodeText);
        co_return false;
    }
    co_return true;
}

QCoro::Task<std::optional<QJsonObject>> ConnectState::acquire()
{
    const QPointer<ConnectState> self(this);
    const AppContext ctx = app().context();
    std::exception_ptr failure;
    QJsonObject answer;
    try {
        answer = co_await NodeProxy::of(ctx).acquire(ctx.node->effective().id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return std::nullopt;
    }
    if (failure) {
        co_await handleFailure(failure, true);
        co_return std::nullopt;
    }
    co_return answer;
}

void ConnectState::startProxy(const QJsonObject& answer)
{
    const QJsonValue uri = answer.value(QLatin1String("uri"));
    // Also covers an answer without the key, whose value is undefined.
    if (!uri.isString()) {
        _showMessage(nodeUnavailableText);
        return;
    }
    // The sites open through the connection: offered once it is there, when
    // the user asked for it. A failed attempt is told by the application's
    // snack bar, unless nobody asked for it.
    spawn(
        [](QPointer<ConnectState> self, PelarinApp& app, QString link, bool offerSites) -> QCoro::Task<> {
            const bool quiet = !offerSites;
            if (quiet) {
                app.holdConnectFailures(true);
            }
            // Released however the attempt ends.
            const auto release = qScopeGuard([&app, quiet] {
                if (quiet) {
                    app.holdConnectFailures(false);
                }
            });
            const bool connected = co_await app.vpn().connect(link);
            if (connected && offerSites && self && self->shown()) {
                co_await DialogState::show(app, QStringLiteral("connect/SitesDialog.qml"),
                                           new SitesDialogState(app));
            }
        }(this, app(), uri.toString(), !m_quiet),
        "proxy connect");
    UserModel* user = app().context().user;
    // For a guest the answer doubles as account data and goes into the same model call that
    // _update() uses.
    if (user->isGuest()) {
        spawn(user->updateUserInfo(answer), "account update after acquire");
    }
}

void ConnectState::selectNode()
{
    click(4);
    spawn(_selectNode(), "node selection");
}

QCoro::Task<> ConnectState::_selectNode()
{
    const QPointer<ConnectState> self(this);
    const QVariant result = co_await pushNamed(QStringLiteral("/nodes"));
    if (!self || !result.isValid()) {
        co_return;
    }
    // Tested before the conversion below, which would turn a bool into a default Node. True asks
    // for the plans page; false does nothing.
    if (result.typeId() == QMetaType::Bool) {
        if (result.toBool()) {
            openNamed(QStringLiteral("/plans"), {}, plansFromNodeList);
        }
        co_return;
    }
    const Node picked = result.value<Node>();
    const AppContext ctx = app().context();
    VpnProxy& vpn = app().vpn();
    // Picking the node already in effect neither saves nor interrupts a running connection.
    if (picked.id == ctx.node->effective().id) {
        co_return;
    }
    // Saved before the reconnect, which reads the effective node again. When disconnected, saving
    // is all that happens.
    co_await ctx.node->saveSelection(*ctx.preferences, picked);
    if (!self || vpn.state() == ProxyState::disconnected) {
        co_return;
    }
    co_await vpn.disconnect();
    if (!self) {
        co_return;
    }
    const auto delay = app().os() == Os::IOS ? iosReconnectDelay : std::chrono::milliseconds(0);
    spawn(_connect(delay), "reconnect");
}

void ConnectState::openPlans()
{
    click(5);
    openNamed(QStringLiteral("/plans"));
}

QCoro::Task<> ConnectState::_showExpired()
{
    const QPointer<ConnectState> self(this);
    if (!_speaks()) {
        co_return;
    }
    const QVariant result = co_await DialogState::show(app(), QStringLiteral("connect/ExpiredDialog.qml"));
    // An answer other than true, such as an empty one, leaves the user on the panel.
    if (self && result == QVariant(true)) {
        openNamed(QStringLiteral("/plans"), {}, plansFromExpired);
    }
}

void ConnectState::_showMessage(const QString& text)
{
    if (_speaks()) {
        app().messenger().showSnackbar(text);
    }
}

QCoro::Task<> ConnectState::_disposeAuthFailed()
{
    if (_speaks()) {
        co_await app().loginExpired();
    }
}

} // namespace pelarin
