/*
 * Finds out whether a connection that claims to be up still carries traffic, and repairs or ends
 * it if not. Sleep and network reports from D-Bus, or from Qt's reachability backend, lead to
 * _checkLater(), which starts check() only while the proxy is connected. check() sends a request
 * through the local proxy with _probe(); on silence it restarts the local programs, probes again a
 * few times, and finally calls lost(). Since every wait may outlast this object or the connection,
 * both are tested again after each one.
 */
#include "proxy/tunnel_watch.h"

#include "util/task.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QTimer>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>

#include <atomic>

#if defined(PELARIN_HAVE_DBUS)
#include <QDBusConnection>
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
    // Every request of this manager goes through the local HTTP proxy; a direct request would
    // succeed even with a dead tunnel.
    m_network->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, m_options.proxyHost, m_options.proxyPort));
    // A redirect is already an answer, so it is not followed to another address.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
#if defined(PELARIN_HAVE_DBUS)
    // Qt shares bus connections by name. The counter gives each watch its own, so the destructor
    // of one does not cut off another.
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
    // These reports may arrive together with those from the bus; m_checking in check() keeps them
    // from starting overlapping checks.
    if (m_options.networkInformation &&
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        QNetworkInformation* info = QNetworkInformation::instance();
        QObject::connect(info, &QNetworkInformation::reachabilityChanged, this,
                         [this](QNetworkInformation::Reachability reachability) {
                             if (reachability == QNetworkInformation::Reachability::Online) {
                                 _checkLater(QStringLiteral("the network is back"));
                             }
                         });
        QObject::connect(info, &QNetworkInformation::transportMediumChanged, this,
                         [this] { _checkLater(QStringLiteral("the network changed")); });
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
    // Emitted for both directions and without a connection too; only waking up leads to a check.
    Q_EMIT reported(sleeping ? QStringLiteral("going to sleep") : QStringLiteral("woke up"));
    if (!sleeping) {
        _checkLater(QStringLiteral("the machine woke up"));
    }
}

void TunnelWatch::_onNetworkStateChanged(uint state)
{
    Q_EMIT reported(QStringLiteral("network state %1").arg(state));
    // Intermediate states are reported but not acted on, as a probe sent before the network is
    // fully up would fail and cause a needless restart.
    if (state == connectedGlobal) {
        _checkLater(QStringLiteral("the network changed"));
    }
}

void TunnelWatch::_checkLater(const QString& why)
{
    if (!m_proxy || m_proxy->state() != ProxyState::connected) {
        return;
    }
    qCInfo(lcTunnel).noquote() << why + QStringLiteral(" while connected: checking the tunnel");
    spawn(check(), "tunnel check");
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

QCoro::Task<> TunnelWatch::check()
{
    // A wake-up is often followed by a network change, so a second call returns at once instead of
    // restarting the programs twice.
    if (m_checking || !m_proxy || m_proxy->state() != ProxyState::connected) {
        co_return;
    }
    const QPointer<TunnelWatch> self(this);
    m_checking = true;
    Q_EMIT checking();
    // Clears the flag on every way out, including the early returns and exceptions, and touches
    // nothing if the watch is gone.
    const auto done = qScopeGuard([self] {
        if (self) {
            self->m_checking = false;
        }
    });
    bool alive = co_await _probe();
    if (!self) {
        co_return;
    }
    // Asked anew each time, because the user may disconnect during a wait; the connection is then
    // neither restarted nor given up.
    const auto connected = [self] {
        return self->m_proxy && self->m_proxy->state() == ProxyState::connected;
    };
    if (!alive && connected()) {
        qCInfo(lcTunnel) << "the tunnel is dead: starting the local programs again";
        bool restarted = co_await m_proxy->restartLocal();
        if (!self) {
            co_return;
        }
        // A failed restart skips the loop and goes straight to giving up. With the default options
        // each round takes up to 1 second of pause and 5 of probing, so three rounds last about 18
        // seconds at most.
        for (int attempt = 0; restarted && !alive && attempt < m_options.checksAfterRestart && connected();
             ++attempt) {
            QTimer pause;
            pause.setSingleShot(true);
            pause.start(m_options.retryPause);
            co_await qCoro(pause).waitForTimeout();
            if (!self) {
                co_return;
            }
            // Without a connection a probe would say nothing about the tunnel; the loop condition
            // then ends the loop.
            if (connected()) {
                alive = co_await _probe();
                if (!self) {
                    co_return;
                }
            }
        }
        // If the connection went away in the meantime neither branch applies, yet checked(false)
        // is still emitted.
        if (alive) {
            qCInfo(lcTunnel) << "the tunnel is back";
        } else if (connected()) {
            qCWarning(lcTunnel) << "the tunnel stays dead: the connection is given up";
            m_proxy->lost();
        }
    }
    // m_checking is still set here, as the guard runs only when the coroutine ends. A slot called
    // directly by this signal cannot start the next check.
    Q_EMIT checked(alive);
}

} // namespace pelarin
