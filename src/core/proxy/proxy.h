#pragma once

#include "proxy/local_status.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelarin {

// The index of each state is its wire value on the native channel.
enum class ProxyState { disconnected, connecting, connected, disconnecting, invalid, unknown };
// The index of each mode is what the native side and the "proxy_mode" preference hold.
enum class ProxyMode { all, smart };

// "ProxyState.connected", "ProxyMode.smart".
QString textOf(ProxyState state);
QString textOf(ProxyMode mode);

// A back end that makes the connection: native VPN service or local programs.
class Proxy {
public:
    using StateCallback = std::function<void(ProxyState)>;

    explicit Proxy(StateCallback onStateChanged)
        : m_onStateChanged(std::move(onStateChanged))
    {
    }
    virtual ~Proxy() = default;

    virtual QCoro::Task<bool> prepare() = 0;
    virtual QCoro::Task<bool> connect(QString uri, ProxyMode mode) = 0;
    virtual QCoro::Task<bool> disconnect() = 0;
    virtual QCoro::Task<bool> setMode(ProxyMode mode) = 0;
    virtual QCoro::Task<ProxyState> getState() = 0;
    // Detaches from everything that can call the state callback.
    virtual void dispose() = 0;

    // Told, in the user's words, why a connection was refused or ended
    // without being asked to.
    using FailureCallback = std::function<void(const QString&)>;
    void setFailureCallback(FailureCallback callback) { m_onFailure = std::move(callback); }
    // Told, in the user's words, something worth knowing about a connection that works.
    void setNoticeCallback(FailureCallback callback) { m_onNotice = std::move(callback); }
    // Told when the node's time allowance ran out and ended the connection.
    void setAllowanceEndCallback(std::function<void()> callback) { m_onAllowanceEnd = std::move(callback); }
    // Told what the connection has carried, when that changes (local programs only).
    void setTrafficCallback(std::function<void(const Traffic&)> callback)
    {
        m_onTraffic = std::move(callback);
    }
    // Told how many tunnels in a row the node has left without an answer.
    void setUnresponsiveCallback(std::function<void(int)> callback)
    {
        m_onUnresponsive = std::move(callback);
    }

protected:
    void reportState(ProxyState state) const
    {
        if (m_onStateChanged) {
            m_onStateChanged(state);
        }
    }
    void reportFailure(const QString& text) const
    {
        if (m_onFailure) {
            m_onFailure(text);
        }
    }
    void reportNotice(const QString& text) const
    {
        if (m_onNotice) {
            m_onNotice(text);
        }
    }
    void reportAllowanceEnd() const
    {
        if (m_onAllowanceEnd) {
            m_onAllowanceEnd();
        }
    }

    void reportTraffic(const Traffic& traffic) const
    {
        if (m_onTraffic) {
            m_onTraffic(traffic);
        }
    }
    void reportUnresponsive(int count) const
    {
        if (m_onUnresponsive) {
            m_onUnresponsive(count);
        }
    }

private:
    StateCallback m_onStateChanged;
    FailureCallback m_onFailure;
    FailureCallback m_onNotice;
    std::function<void()> m_onAllowanceEnd;
    std::function<void(const Traffic&)> m_onTraffic;
    std::function<void(int)> m_onUnresponsive;
};

class VpnChannel;
struct HttpProxyOptions;
class PreferenceStore;

// Drives the native VPN service of the phone systems.
class ChannelProxy final : public Proxy {
public:
    ChannelProxy(StateCallback onStateChanged, VpnChannel& channel);

    QCoro::Task<bool> prepare() override;
    QCoro::Task<bool> connect(QString uri, ProxyMode mode) override;
    QCoro::Task<bool> disconnect() override;
    QCoro::Task<bool> setMode(ProxyMode mode) override;
    QCoro::Task<ProxyState> getState() override;
    void dispose() override;

private:
    VpnChannel* m_channel;
};

// The proxy model every screen shares: the visible state and routing mode,
// and the operations, each forwarded to the one back end.
class VpnProxy : public QObject {
    Q_OBJECT
    Q_PROPERTY(int state READ stateIndex NOTIFY changed)
    Q_PROPERTY(int mode READ modeIndex NOTIFY changed)

public:
    using BackendFactory = std::function<std::unique_ptr<Proxy>(Proxy::StateCallback)>;

    // The back end for the system: the native VPN service on Android and iOS,
    // local programs and the system proxy everywhere else.
    static BackendFactory platformBackend(const HttpProxyOptions& options, VpnChannel& channel);

    explicit VpnProxy(const BackendFactory& makeBackend, QObject* parent = nullptr);
    ~VpnProxy() override;

    ProxyState state() const { return m_state; }
    ProxyMode mode() const { return m_mode; }
    Proxy* backend() const { return m_proxy.get(); }
    // What the connection of the moment has carried; nothing until the back
    // end tells (one that cannot never does).
    const std::optional<Traffic>& lastTraffic() const { return m_traffic; }

    static inline const QString connectFailedText = QStringLiteral("连接失败，请稍候再试");

    QCoro::Task<bool> prepare();
    // False, and `failed` told, when the attempt ended without a connection.
    QCoro::Task<bool> connect(QString uri);
    QCoro::Task<bool> disconnect();
    void setMode(ProxyMode mode);
    // The mode the user chose in an earlier run ("proxy_mode"), once per run
    // and unless one was chosen meanwhile.
    QCoro::Task<> restoreMode(PreferenceStore& store);
    void dispose();

Q_SIGNALS:
    void changed();
    // A connect attempt failed, or the back end ended a connection by itself.
    void failed(const QString& text);
    // The back end has something to tell about a connection that works.
    void notice(const QString& text);
    // The node's time allowance ran out: the back end ended the connection.
    void allowanceEnded();
    // Totals of the connection and rates of the last second, as they change.
    void traffic(quint64 up, quint64 down, quint64 upRate, quint64 downRate);
    // `count` tunnels in a row were closed because the node did not answer.
    void nodeUnresponsive(int count);

private:
    int stateIndex() const { return int(m_state); }
    void _onFailure(const QString& text);
    void _onTraffic(const Traffic& traffic);
    int modeIndex() const { return int(m_mode); }
    // States past "disconnecting" show as disconnected.
    void _onStateChanged(ProxyState state);

    ProxyState m_state = ProxyState::disconnected;
    ProxyMode m_mode = ProxyMode::all;
    bool m_modeKnown = false; // chosen or restored in this run
    std::optional<Traffic> m_traffic;
    std::unique_ptr<Proxy> m_proxy;
    // While an attempt runs, the back end's reason waits for its outcome.
    bool m_connecting = false;
    QString m_failure;
    // Outlives the facade in callbacks still queued on the event loop.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace pelarin
