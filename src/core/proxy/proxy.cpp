/*
 * Passes the operations of the shared proxy model to a single back end and brings states, failures
 * and traffic back through callbacks. The back end is either the native VPN channel, where states
 * and modes travel as integers, or the local programs of HttpProxy. The model keeps its own copy
 * of state, mode and traffic and signals differences from it. Since operations are coroutines, the
 * model may be destroyed while one is suspended; a shared flag, cleared in the destructor, is
 * checked before its members are touched again.
 */
#include "proxy/proxy.h"

#include "proxy/http_proxy.h"
#include "proxy/vpn_channel.h"
#include "util/preferences.h"
#include "util/task.h"

#include <QMetaEnum>

namespace pelarin {

// The names stand in the order of the enum, which serves as the index: connected is 2 and gives
// "ProxyState.connected". A state added to the enum needs its name at the same position.
QString textOf(ProxyState state)
{
    static const char* const names[] = {"disconnected",  "connecting", "connected",
                                        "disconnecting", "invalid",    "unknown"};
    return QStringLiteral("ProxyState.") + QLatin1String(names[int(state)]);
}

QString textOf(ProxyMode mode)
{
    return mode == ProxyMode::all ? QStringLiteral("ProxyMode.all") : QStringLiteral("ProxyMode.smart");
}

namespace {
// The state with index n; unknown for anything outside 0 to 5.
ProxyState _stateOf(int n)
{
    return n >= 0 && n <= 5 ? ProxyState(n) : ProxyState::unknown;
}
} // namespace

ChannelProxy::ChannelProxy(StateCallback onStateChanged, VpnChannel& channel)
    : Proxy(std::move(onStateChanged))
    , m_channel(&channel)
{
    // The callback holds this object's address until dispose() puts an empty one in its place.
    m_channel->setStateChangedCallback([this](int n) { reportState(_stateOf(n)); });
}

QCoro::Task<bool> ChannelProxy::prepare()
{
    return m_channel->prepare();
}

QCoro::Task<bool> ChannelProxy::connect(QString uri, ProxyMode mode)
{
    return m_channel->connect(uri, int(mode));
}

QCoro::Task<bool> ChannelProxy::disconnect()
{
    return m_channel->disconnect();
}

QCoro::Task<bool> ChannelProxy::setMode(ProxyMode mode)
{
    return m_channel->setMode(int(mode));
}

QCoro::Task<ProxyState> ChannelProxy::getState()
{
    co_return _stateOf(co_await m_channel->getState());
}

void ChannelProxy::dispose()
{
    m_channel->setStateChangedCallback({});
}

VpnProxy::BackendFactory VpnProxy::platformBackend(const HttpProxyOptions& options, VpnChannel& channel)
{
    // The options are copied into the factory, but the channel is held by reference and has to
    // outlive both the factory and the ChannelProxy made from it.
    return [options, &channel](Proxy::StateCallback callback) -> std::unique_ptr<Proxy> {
        if (options.os == Os::Android || options.os == Os::IOS) {
            return std::make_unique<ChannelProxy>(std::move(callback), channel);
        }
        return std::make_unique<HttpProxy>(std::move(callback), options);
    };
}

VpnProxy::VpnProxy(const BackendFactory& makeBackend, QObject* parent)
    : QObject(parent)
{
    m_proxy = makeBackend([this](ProxyState state) { _onStateChanged(state); });
    if (m_proxy) {
        m_proxy->setFailureCallback([this](const QString& text) { _onFailure(text); });
        m_proxy->setNoticeCallback([this](const QString& text) { Q_EMIT notice(text); });
        m_proxy->setAllowanceEndCallback([this] { Q_EMIT allowanceEnded(); });
        m_proxy->setTrafficCallback([this](const Traffic& traffic) { _onTraffic(traffic); });
        m_proxy->setUnresponsiveCallback([this](int count) { Q_EMIT nodeUnresponsive(count); });
    }
    // Not awaited: the first state arrives when the back end answers.
    spawn(
        [](Proxy* backend, std::shared_ptr<bool> alive, VpnProxy* self) -> QCoro::Task<> {
            // The pointers and the flag are parameters because the coroutine keeps copies of
            // those; captures would be gone with the temporary lambda while getState is still
            // awaited.
            const ProxyState state = co_await backend->getState();
            if (*alive) {
                self->_onStateChanged(state);
            }
        }(m_proxy.get(), m_alive, this),
        "initial proxy state");
}

VpnProxy::~VpnProxy()
{
    *m_alive = false;
}

QCoro::Task<bool> VpnProxy::prepare()
{
    if (!m_proxy) {
        co_return false;
    }
    co_return co_await m_proxy->prepare();
}

QCoro::Task<bool> VpnProxy::connect(QString uri)
{
    // A second attempt during a running one is turned down without the failed signal, and the
    // first goes on undisturbed.
    if (!m_proxy || m_connecting) {
        co_return false;
    }
    m_connecting = true;
    m_failure.clear();
    const std::shared_ptr<bool> alive = m_alive;
    const bool connected = co_await m_proxy->connect(std::move(uri), m_mode);
    if (!*alive) {
        co_return false;
    }
    // Cleared before the signal, so that a receiver of failed can start the next attempt straight
    // away.
    m_connecting = false;
    if (!connected) {
        Q_EMIT failed(m_failure.isEmpty() ? connectFailedText : m_failure);
    }
    co_return connected;
}

// During an attempt the text is held back, a later one replacing an earlier one, and connect()
// tells it if the attempt fails. This gives one failed signal per attempt. Outside an attempt it
// is told at once.
void VpnProxy::_onFailure(const QString& text)
{
    if (m_connecting) {
        m_failure = text;
    } else {
        Q_EMIT failed(text);
    }
}

QCoro::Task<bool> VpnProxy::disconnect()
{
    if (m_state == ProxyState::disconnected || !m_proxy) {
        co_return false;
    }
    co_return co_await m_proxy->disconnect();
}

void VpnProxy::setMode(ProxyMode mode)
{
    // Set even when the mode stays the same: choosing the current mode is a choice too, and
    // restoreMode must not override it.
    m_modeKnown = true;
    if (mode == m_mode) {
        return;
    }
    // The new mode shows at once, without waiting for the back end, whose answer is not looked at.
    m_mode = mode;
    if (m_proxy) {
        spawn(
            [](Proxy* backend, ProxyMode m) -> QCoro::Task<> {
                co_await backend->setMode(m);
            }(m_proxy.get(), mode),
            "set proxy mode");
    }
    Q_EMIT changed();
}

QCoro::Task<> VpnProxy::restoreMode(PreferenceStore& store)
{
    if (m_modeKnown) {
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    const Preferences prefs = co_await Preferences::getInstance(store);
    // The user may have chosen a mode while the preferences were loading; that choice wins.
    if (!*alive || m_modeKnown) {
        co_return;
    }
    const std::optional<qint64> stored = prefs.getInt(prefkeys::proxyMode);
    // A missing value or an unknown number such as 7 equals neither mode, and the current one
    // stays.
    if (stored == qint64(ProxyMode::smart) || stored == qint64(ProxyMode::all)) {
        setMode(ProxyMode(*stored));
    }
    m_modeKnown = true;
}

void VpnProxy::dispose()
{
    if (m_proxy) {
        // Detached before it is destroyed. A second call finds no back end and does nothing.
        m_proxy->dispose();
        m_proxy.reset();
    }
}

void VpnProxy::_onTraffic(const Traffic& traffic)
{
    // An empty m_traffic equals no figures, so the first report of a session is passed on even if
    // it is all zeros.
    if (traffic == m_traffic) {
        return;
    }
    m_traffic = traffic;
    Q_EMIT this->traffic(traffic.up, traffic.down, traffic.upRate, traffic.downRate);
}

void VpnProxy::_onStateChanged(ProxyState state)
{
    // Mapped before the comparison: unknown arriving while disconnected is shown causes no signal.
    if (int(state) > int(ProxyState::disconnecting)) {
        state = ProxyState::disconnected;
    }
    if (state == m_state) {
        return;
    }
    m_state = state;
    if (state == ProxyState::connecting) {
        m_traffic.reset(); // a new session, told anew
    }
    Q_EMIT changed();
}

} // namespace pelarin
