/*
 * Takes a press of the connect button through to the proxy facade, and handles the node choice,
 * the plans page and the reporting of failures. _update() first brings the account and node models
 * up to date; _connect() then refreshes a smart choice, calls prepare(), acquires a link for the
 * node and hands it to the facade. User, node and proxy state live in shared models, and the
 * user's and proxy's signals are relayed as changed(). The panel may leave the screen during a
 * co_await, which is why results are checked against a QPointer and _shown().
 */
#include "pages/connect_panel.h"

#include "account/user_model.h"
#include "components/connect_button.h"
#include "components/dialog_state.h"
#include "components/failures.h"
#include "components/loader.h"
#include "proxy/proxy.h"
#include "rpc/errors.h"
#include "rpc/node.h"
#include "rpc/user.h"
#include "shell/pelarin_app.h"
#include "util/task.h"

#include <QCoro/QCoroTimer>

namespace pelarin {

namespace {
constexpr int plansFromExpired = 101;
constexpr int plansFromNodeList = 100;
} // namespace

ConnectState::ConnectState(PelarinApp& app, PageState& root, QObject* parent)
    : SubPageState(parent)
    , m_app(&app)
    , m_loader(new LoaderState(app, this))
{
    setRoot(&root);
    m_loader->setRetry([this] { refresh(); });
    connect(&app.vpn(), &VpnProxy::changed, this, &ConnectState::changed);
    connect(app.context().user, &UserModel::changed, this, &ConnectState::changed);
}

QString ConnectState::expiryPrefix() const
{
    return ConnectButtonState::durationPrefix(m_app->context().user->isVip());
}

QString ConnectState::expiryLabel() const
{
    const UserModel& user = *m_app->context().user;
    return user.isVip() ? user.vipExpiredAt() : user.trialExpiredAt();
}

int ConnectState::buttonState() const
{
    if (_connecting) {
        return int(ProxyState::connecting);
    }
    // The button knows the four everyday states; anything else looks disconnected.
    const ProxyState state = m_app->vpn().state();
    // Relies on the enum's order: disconnecting must stay the last of the four everyday states,
    // since a larger value is shown as disconnected.
    return state <= ProxyState::disconnecting ? int(state) : int(ProxyState::disconnected);
}

void ConnectState::start()
{
    m_loader->setOperation(_update());
}

void ConnectState::refresh()
{
    start();
}

bool ConnectState::_shown() const
{
    return root() && root()->mounted();
}

void ConnectState::_setConnecting(bool connecting)
{
    _connecting = connecting;
    Q_EMIT changed();
}

QCoro::Task<Node> ConnectState::_update()
{
    const QPointer<ConnectState> self(this);
    const AppContext ctx = m_app->context();
    const QJsonObject info = co_await User::of(ctx).info();
    // The order matters: the account comes first, then the stored selection, because only the
    // restored selection tells whether a recommendation has to be fetched.
    co_await ctx.user->updateUserInfo(info);
    co_await ctx.node->restoreSelection(*ctx.preferences);
    if (ctx.node->effective().isSmart()) {
        std::optional<Node> recommended = co_await NodeProxy::of(ctx).recommended();
        ctx.node->setCurrent(std::move(recommended));
    }
    co_return ctx.node->effective();
}

void ConnectState::switchVpn()
{
    // Any state other than disconnected leads to a disconnect, even one that buttonState() shows
    // as disconnected.
    if (m_app->vpn().state() == ProxyState::disconnected) {
        click(6);
        spawn(_connect(), "connect");
    } else {
        click(6, 1);
        // The facade is a parameter, not a capture: captures die with the temporary lambda, while
        // parameters live in the coroutine's frame.
        spawn(
            [](VpnProxy& vpn) -> QCoro::Task<> {
                co_await vpn.disconnect();
            }(m_app->vpn()),
            "disconnect");
    }
}

// True means the caller has nothing left to do, even if the panel was off screen and no message
// appeared; false asks it to rethrow. Code -403 opens the expired dialog only for an acquire call;
// from a recommendation it is an ordinary service error.
QCoro::Task<bool> ConnectState::_handleFailure(std::exception_ptr failure, bool acquire)
{
    const QPointer<ConnectState> self(this);
    switch (classifyError(failure)) {
    case ErrorKind::Service: {
        const int code = serviceErrorCode(failure).value_or(0);
        if (code == loginExpiredCode) {
            co_await _disposeAuthFailed();
        } else if (acquire && code == -403) {
            // Spawned rather than awaited, so that _connect() can finish and clear the busy flag
            // while the dialog is still open.
            spawn(_showExpired(), "expired dialog");
        } else if (self && _shown()) {
            m_app->messenger().showServiceError();
        }
        co_return true;
    }
    case ErrorKind::Transport:
        if (self && _shown()) {
            m_app->messenger().showNetworkError();
        }
        co_return true;
    case ErrorKind::Other:
        break;
    }
    co_return false;
}

QCoro::Task<> ConnectState::_connect(std::chrono::milliseconds delay)
{
    const QPointer<ConnectState> self(this);
    const AppContext ctx = m_app->context();
    // Checked before the busy flag is set, so this early return has nothing to reset.
    if (ctx.user->isExpired()) {
        co_await _showExpired();
        co_return;
    }
    _setConnecting(true);
    // Holds whatever the steps below do not handle, so that the busy flag can be cleared before it
    // is thrown on.
    std::exception_ptr unexpected;
    try {
        if (delay.count() > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(delay);
            co_await qCoro(timer).waitForTimeout();
        }
        bool done = false;
        // C++ forbids co_await inside a catch block, so the failure is stored here and handled
        // after the block.
        std::exception_ptr failure;
        if (ctx.node->effective().isSmart()) {
            try {
                std::optional<Node> recommended = co_await NodeProxy::of(ctx).recommended();
                ctx.node->setCurrent(std::move(recommended));
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                const bool handled = co_await _handleFailure(failure, false);
                if (!handled) {
                    std::rethrow_exception(failure);
                }
                // Still smart after a successful call means that no concrete node was set, so
                // there is no id to acquire.
                done = true;
            } else if (ctx.node->effective().isSmart()) {
                _showMessage(noNodeText);
                done = true;
            }
        }
        if (!done) {
            const bool prepared = co_await m_app->vpn().prepare();
            // A false answer from prepare() ends the attempt without a message from the panel.
            done = !prepared;
        }
        QJsonObject answer;
        if (!done) {
            try {
                answer = co_await NodeProxy::of(ctx).acquire(ctx.node->effective().id);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                const bool handled = co_await _handleFailure(failure, true);
                if (!handled) {
                    std::rethrow_exception(failure);
                }
                done = true;
            }
        }
        if (!done) {
            const QJsonValue uri = answer.value(QLatin1String("uri"));
            if (!uri.isString()) {
                _showMessage(nodeUnavailableText);
            } else {
                // Not awaited: the panel's own busy state can end here, and the button then
                // follows the facade's state. The link is a copy, because the task may outlive the
                // answer it came from.
                spawn(
                    [](VpnProxy& vpn, QString link) -> QCoro::Task<> {
                        co_await vpn.connect(link);
                    }(m_app->vpn(), uri.toString()),
                    "proxy connect");
                // For a guest the acquire answer is also used as account information.
                if (ctx.user->isGuest()) {
                    spawn(ctx.user->updateUserInfo(answer), "account update after acquire");
                }
                if (self && _shown()) {
                    spawn(
                        [](PelarinApp& app) -> QCoro::Task<> {
                            co_await DialogState::show(app, QStringLiteral("pages/SitesDialog.qml"));
                        }(*m_app),
                        "sites dialog");
                }
            }
        }
    } catch (...) {
        unexpected = std::current_exception();
    }
    if (self) {
        _setConnecting(false);
    }
    if (unexpected) {
        std::rethrow_exception(unexpected);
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
    // The node page answers in three ways: an invalid value when nothing was chosen, a bool where
    // true leads on to the plans, or the picked Node.
    const QVariant result = co_await pushNamed(QStringLiteral("/nodes"));
    if (!self || !result.isValid()) {
        co_return;
    }
    if (result.typeId() == QMetaType::Bool) {
        if (result.toBool()) {
            co_await pushNamed(QStringLiteral("/plans"), {}, plansFromNodeList);
        }
        co_return;
    }
    const Node picked = result.value<Node>();
    const AppContext ctx = m_app->context();
    // Picking the node already in use saves nothing and leaves a running connection alone.
    if (picked.id == ctx.node->effective().id) {
        co_return;
    }
    co_await ctx.node->saveSelection(*ctx.preferences, picked);
    // The choice is already saved, so when disconnected it simply applies to the next connect.
    if (!self || m_app->vpn().state() == ProxyState::disconnected) {
        co_return;
    }
    co_await m_app->vpn().disconnect();
    if (!self) {
        co_return;
    }
    // On iOS the default wait is 2000 ms; elsewhere it is 0, for which _connect() skips its timer.
    const auto delay = m_app->os() == Os::IOS ? iosReconnectDelay : std::chrono::milliseconds(0);
    spawn(_connect(delay), "reconnect");
}

void ConnectState::openPlans()
{
    click(5);
    spawn(
        [](QPointer<ConnectState> self) -> QCoro::Task<> {
            if (self) {
                co_await self->pushNamed(QStringLiteral("/plans"));
            }
        }(this),
        "plans");
}

QCoro::Task<> ConnectState::_showExpired()
{
    const QPointer<ConnectState> self(this);
    if (!_shown()) {
        co_return;
    }
    const QVariant result = co_await DialogState::show(*m_app, QStringLiteral("pages/ExpiredDialog.qml"));
    // A dialog closed without an answer gives an invalid value, which does not equal true, so the
    // plans stay closed.
    if (self && result == QVariant(true)) {
        co_await pushNamed(QStringLiteral("/plans"), {}, plansFromExpired);
    }
}

void ConnectState::_showMessage(const QString& text)
{
    if (_shown()) {
        m_app->messenger().showSnackbar(text);
    }
}

QCoro::Task<> ConnectState::_disposeAuthFailed()
{
    const QPointer<ConnectState> self(this);
    if (!_shown()) {
        co_return;
    }
    co_await m_app->context().user->clearToken();
    // Asked again because the page may have gone while the token was being cleared; the jump to
    // the welcome page would then disturb whatever is on screen.
    if (!self || !_shown()) {
        co_return;
    }
    m_app->messenger().showSnackbar(Messenger::loginExpiredText);
    pushNamedAndRemoveAll(QStringLiteral("/welcome"));
}

} // namespace pelarin
