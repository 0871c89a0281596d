#pragma once

#include "proxy/http_proxy.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace pelarin {

struct TunnelWatchOptions {
    // What the check asks for through the local HTTP proxy: the service's address.
    QUrl target;
    QString proxyHost = HttpProxy::listenAddress;
    quint16 proxyPort = HttpProxy::httpPort;
    std::chrono::milliseconds timeout{5000};
    // Programs started again need a moment before they serve.
    std::chrono::milliseconds retryPause{1000};
    int checksAfterRestart = 3;
    // After a resume Wi-Fi and DHCP take a while: the network gets this long to
    // come back before the tunnel is judged.
    std::chrono::milliseconds networkWait{30000};
    // Without NetworkManager to say when it is back, the tunnel is tried this often meanwhile.
    std::chrono::milliseconds recheckPeriod{2000};
    // The system bus (logind, NetworkManager); empty: the real one. Tests give a private bus.
    QString busAddress;
    // Also follow Qt's reachability reports (systems without NetworkManager).
    bool networkInformation = false;
};

// After the machine wakes up or the network changes while connected, checks
// that the tunnel still carries a request; if not, starts the local programs
// again, and when that does not help either, ends the connection through the
// back end's usual failure path. After a resume the network is waited for
// first (NetworkManager's state, or tries of the tunnel), up to a bound. A
// report that arrives while a check runs is kept: the check looks again
// before it gives up. Where there is no system bus, logind or NetworkManager,
// nothing is watched and nothing fails.
class TunnelWatch final : public QObject {
    Q_OBJECT
public:
    TunnelWatch(HttpProxy& proxy, TunnelWatchOptions options, QObject* parent = nullptr);
    ~TunnelWatch() override;

    // One check now, unless there is no connection; asked while one runs, that
    // one looks again when it is done.
    QCoro::Task<> check();
    // Whether the system bus was reached.
    bool watchingBus() const { return m_busConnected; }

Q_SIGNALS:
    // A resume or network report arrived (before anything is decided on it).
    void reported(const QString& what);
    // A check has begun.
    void checking();
    // A check has ended: the tunnel works (as found, or restored) or not.
    void checked(bool alive);
    // NetworkManager (or Qt's reachability) says the network is back.
    void networkBack();

private Q_SLOTS:
    void _onPrepareForSleep(bool sleeping);
    void _onNetworkStateChanged(uint state);

private:
    QCoro::Task<bool> _probe();
    void _checkLater(const QString& why, bool afterResume);
    void _networkIsBack(const QString& why);
    QCoro::Task<> _check(bool afterResume);
    // The tunnel tried, and when dead the local programs started again and tried.
    QCoro::Task<bool> _judge();
    // Until the network is back or the wait is over; the last try of the
    // tunnel when there was one (without NetworkManager).
    QCoro::Task<std::optional<bool>> _waitForNetwork();
    // NetworkManager's state; nothing where it does not answer.
    QCoro::Task<std::optional<uint>> _networkState();
    bool _connected() const;

    QPointer<HttpProxy> m_proxy;
    TunnelWatchOptions m_options;
    QNetworkAccessManager* m_network;
    QString m_busName;
    bool m_busConnected = false;
    bool m_checking = false;
    bool m_waiting = false;
    // Reports while a check runs: it looks again (waiting for the network after a resume).
    bool m_again = false;
    bool m_againAfterResume = false;
};

} // namespace pelarin
