#include "proxy/tunnel_watch.h"

#include "util/task.h"

#include <QCoro/QCoroSignal>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QTimer>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <atomic>

#if defined(PELARIN_HAVE_DBUS)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#endif

Q_LOGGING_CATEGORY(lcTunnel, "pelarin.tunnel")

namespace pelarin {

namespace {
const QString login1 = QStringLiteral("org.freedesktop.login1");
const QString networkManager = QStringLiteral("org.freedesktop.NetworkManager");
// NetworkManager's NM_STATE_CONNECTED_GLOBAL: the machine is back on the internet.
constexpr uint connectedGlobal = 70;
std::atomic<int> g_watches{0};
} // namespace

TunnelWatch::TunnelWatch(HttpProxy& proxy, TunnelWatchOptions options, QObject* parent)
    : QObject(parent)
    , m_proxy(&proxy)
    , m_options(std::move(options))
    , m_network(new QNetworkAccessManager(this))
{
    m_network->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, m_options.proxyHost, m_options.proxyPort));
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
#if defined(PELARIN_HAVE_DBUS)
    m_busName = QStringLiteral("pelarin-tunnel-watch-%1").arg(g_watches++);
    QDBusConnection bus = m_options.busAddress.isEmpty()
                              ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, m_busName)
                              : QDBusConnection::connectToBus(m_options.busAddress, m_busName);
    m_busConnected = bus.isConnected();
    if (m_busConnected) {
        // Subscriptions to names nobody owns are kept, and simply never fire.
        bus.connect(login1, QStringLiteral("/org/freedesktop/login1"), login1 + QStringLiteral(".Manager"),
                    QStringLiteral("PrepareForSleep"), this, SLOT(_onPrepareForSleep(bool)));
        bus.connect(networkManager, QStringLiteral("/org/freedesktop/NetworkManager"), networkManager,
                    QStringLiteral("StateChanged"), this, SLOT(_onNetworkStateChanged(uint)));
    } else {
        qCDebug(lcTunnel) << "no system bus: resume and network changes are not watched";
    }
#endif
    if (m_options.networkInformation &&
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        QNetworkInformation* info = QNetworkInformation::instance();
        QObject::connect(info, &QNetworkInformation::reachabilityChanged, this,
                         [this](QNetworkInformation::Reachability reachability) {
                             if (reachability == QNetworkInformation::Reachability::Online) {
                                 _networkIsBack(QStringLiteral("the network is back"));
                             }
                         });
        QObject::connect(info, &QNetworkInformation::transportMediumChanged, this,
                         [this] { _checkLater(QStringLiteral("the network changed"), false); });
    }
}

TunnelWatch::~TunnelWatch()
{
#if defined(PELARIN_HAVE_DBUS)
    if (!m_busName.isEmpty()) {
        QDBusConnection::disconnectFromBus(m_busName);
    }
#endif
}

void TunnelWatch::_onPrepareForSleep(bool sleeping)
{
    Q_EMIT reported(sleeping ? QStringLiteral("going to sleep") : QStringLiteral("woke up"));
    if (!sleeping) {
        _checkLater(QStringLiteral("the machine woke up"), true);
    }
}

void TunnelWatch::_onNetworkStateChanged(uint state)
{
    Q_EMIT reported(QStringLiteral("network state %1").arg(state));
    if (state == connectedGlobal) {
        _networkIsBack(QStringLiteral("the network changed"));
    }
}

void TunnelWatch::_networkIsBack(const QString& why)
{
    // Before the signal, which resumes a check waiting for it: for that check
    // this report is the end of its wait, not a reason to look again.
    _checkLater(why, false);
    Q_EMIT networkBack();
}

bool TunnelWatch::_connected() const
{
    return m_proxy && m_proxy->state() == ProxyState::connected;
}

void TunnelWatch::_checkLater(const QString& why, bool afterResume)
{
    if (!_connected()) {
        return;
    }
    if (m_checking) {
        // While the network is waited for, its return only ends the wait.
        if (afterResume || !m_waiting) {
            m_again = true;
            m_againAfterResume = m_againAfterResume || afterResume;
            qCInfo(lcTunnel).noquote() << why + QStringLiteral(" during a check: it looks again");
        }
        return;
    }
    qCInfo(lcTunnel).noquote() << why + QStringLiteral(" while connected: checking the tunnel");
    spawn(_check(afterResume), "tunnel check");
}

QCoro::Task<bool> TunnelWatch::_probe()
{
    QNetworkRequest request(m_options.target);
    // A request that runs out of time is aborted and finishes without a status code, which counts
    // as no answer below.
    request.setTransferTimeout(int(m_options.timeout.count()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    std::unique_ptr<QNetworkReply> reply(m_network->head(request));
    co_await qCoro(reply.get()).waitForFinished();
    // Any answer of the service came through the tunnel, an error status too;
    // a TLS failure also means the far end answered. The local proxy's own
    // answers when it cannot forward (502, 503, 504) do not count.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Zero stands for no HTTP answer. A 404 therefore counts as alive, a 502 or a timeout as dead,
    // and a failed TLS handshake as alive through the error test although its code may be 0.
    const int code = status.isValid() ? status.toInt() : 0;
    const bool alive = (code > 0 && code != 502 && code != 503 && code != 504) ||
                       reply->error() == QNetworkReply::SslHandshakeFailedError;
    if (!alive) {
        qCInfo(lcTunnel) << "no answer through the tunnel:" << reply->error() << code;
    }
    co_return alive;
}

QCoro::Task<std::optional<uint>> TunnelWatch::_networkState()
{
#if defined(PELARIN_HAVE_DBUS)
    if (!m_busConnected) {
        co_return std::nullopt;
    }
    const QPointer<TunnelWatch> self(this);
    QDBusMessage call = QDBusMessage::createMethodCall(
        networkManager, QStringLiteral("/org/freedesktop/NetworkManager"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call.setAutoStartService(false);
    call << networkManager << QStringLiteral("State");
    QDBusPendingCallWatcher watcher(
        QDBusConnection(m_busName).asyncCall(call, int(m_options.timeout.count())));
    if (!watcher.isFinished()) {
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    }
    if (!self) {
        co_return std::nullopt;
    }
    const QDBusPendingReply<QDBusVariant> reply = watcher;
    if (reply.isError()) {
        qCDebug(lcTunnel) << "no state from NetworkManager:" << reply.error().name();
        co_return std::nullopt;
    }
    bool ok = false;
    const uint state = reply.value().variant().toUInt(&ok);
    co_return ok ? std::optional<uint>(state) : std::nullopt;
#else
    co_return std::nullopt;
#endif
}

QCoro::Task<std::optional<bool>> TunnelWatch::_waitForNetwork()
{
    const QPointer<TunnelWatch> self(this);
    m_waiting = true;
    const auto done = qScopeGuard([self] {
        if (self) {
            self->m_waiting = false;
        }
    });
    const QDeadlineTimer deadline(m_options.networkWait);
    const auto left = [&deadline] {
        return std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime()));
    };
    const std::optional<uint> state = co_await _networkState();
    if (!self) {
        co_return std::nullopt;
    }
    if (state) {
        if (*state != connectedGlobal && _connected()) {
            qCInfo(lcTunnel) << "woke up offline: waiting for the network";
            co_await qCoro(this, &TunnelWatch::networkBack, left());
        }
        co_return std::nullopt;
    }
    // Nobody says when the network is back: the tunnel is judged at once (a
    // local program hung by the sleep is started again), then tried until it
    // answers or the wait is over.
    bool alive = co_await _judge();
    while (self && !alive && !deadline.hasExpired() && _connected()) {
        co_await qCoro(this, &TunnelWatch::networkBack, std::min(m_options.recheckPeriod, left()));
        if (!self) {
            co_return false;
        }
        alive = co_await _probe();
    }
    co_return alive;
}

QCoro::Task<bool> TunnelWatch::_judge()
{
    const QPointer<TunnelWatch> self(this);
    bool alive = co_await _probe();
    if (!self || alive || !_connected()) {
        co_return alive;
    }
    qCInfo(lcTunnel) << "the tunnel is dead: starting the local programs again";
    const bool restarted = co_await m_proxy->restartLocal();
    if (!self) {
        co_return false;
    }
    for (int attempt = 0; restarted && !alive && attempt < m_options.checksAfterRestart && _connected();
         ++attempt) {
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(m_options.retryPause);
        co_await qCoro(pause).waitForTimeout();
        if (!self) {
            co_return false;
        }
        if (_connected()) {
            alive = co_await _probe();
            if (!self) {
                co_return false;
            }
        }
    }
    if (alive) {
        qCInfo(lcTunnel) << "the tunnel is back";
    }
    co_return alive;
}

QCoro::Task<> TunnelWatch::check()
{
    if (m_checking) {
        _checkLater(QStringLiteral("a check was asked for"), false);
        co_return;
    }
    co_await _check(false);
}

QCoro::Task<> TunnelWatch::_check(bool afterResume)
{
    if (m_checking || !_connected()) {
        co_return;
    }
    const QPointer<TunnelWatch> self(this);
    m_checking = true;
    Q_EMIT checking();
    const auto done = qScopeGuard([self] {
        if (self) {
            self->m_checking = false;
        }
    });
    bool wait = afterResume;
    bool alive = false;
    do {
        m_again = false;
        m_againAfterResume = false;
        std::optional<bool> found;
        if (wait) {
            found = co_await _waitForNetwork();
            if (!self) {
                co_return;
            }
        }
        if (found) {
            alive = *found;
        } else {
            alive = co_await _judge();
            if (!self) {
                co_return;
            }
        }
        wait = m_againAfterResume;
    } while (m_again && _connected());
    if (!alive && _connected()) {
        qCWarning(lcTunnel) << "the tunnel stays dead: the connection is given up";
        m_proxy->lost();
    }
    Q_EMIT checked(alive);
}

} // namespace pelarin
