#pragma once

#include "proxy/http_proxy.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>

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
    // The system bus (logind, NetworkManager); empty: the real one. Tests give a private bus.
    QString busAddress;
    // Also follow Qt's reachability reports (systems without NetworkManager).
    bool networkInformation = false;
};

// After the machine wakes up or the network changes while connected, checks
// that the tunnel still carries a request; if not, starts the local programs
// again, and when that does not help either, ends the connection through the
// back end's usual failure path. Where there is no system bus, logind or
// NetworkManager, nothing is watched and nothing fails.
class TunnelWatch final : public QObject {
    Q_OBJECT
public:
    TunnelWatch(HttpProxy& proxy, TunnelWatchOptions options, QObject* parent = nullptr);
    ~TunnelWatch() override;

    // One check now, unless one is running or there is no connection.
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

private Q_SLOTS:
    void _onPrepareForSleep(bool sleeping);
    void _onNetworkStateChanged(uint state);

private:
    QCoro::Task<bool> _probe();
    void _checkLater(const QString& why);

    QPointer<HttpProxy> m_proxy;
    TunnelWatchOptions m_options;
    QNetworkAccessManager* m_network;
    QString m_busName;
    bool m_busConnected = false;
    bool m_checking = false;
};

} // namespace pelarin
