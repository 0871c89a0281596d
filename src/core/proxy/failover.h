#pragma once

#include "app_context.h"
#include "node/node.h"
#include "util/clock.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <optional>

namespace pelarin {

class LatencyProber;
class VpnProxy;

struct FailoverOptions {
    // This many requests in a row without an answer count as a node that stopped answering.
    int unanswered = 3;
    // At most one failover in this period.
    std::chrono::milliseconds spacing{std::chrono::minutes(1)};
    // How long the nodes may take to be measured when no figure stands.
    std::chrono::milliseconds measureWait{std::chrono::seconds(15)};
};

// Moves a connection the service chose the node for (the smart node) to
// another node when its node stops answering: the service's recommendation
// again when it names another node, else the quickest measured node the
// account may use. One attempt, at most once a period; a node the user picked
// is never replaced.
class Failover : public QObject {
    Q_OBJECT
public:
    static inline const QString switchedText = QStringLiteral("已切换到 %1");

    // The context's models and the prober outlive this object; no prober: the
    // recommendation only.
    Failover(VpnProxy& vpn, AppContext context, LatencyProber* prober, FailoverOptions options = {},
             QObject* parent = nullptr);

Q_SIGNALS:
    // The connection goes through another node now: the text for the user.
    void switched(const QString& text);

private:
    void _onChanged();
    void _onFailed(const QString& text);
    void _onUnresponsive(int count);
    void _start();
    QCoro::Task<> _switch(Node failed);
    QCoro::Task<std::optional<Node>> _choose(Node failed);
    bool _usable(const Node& node, const Node& failed) const;

    VpnProxy& m_vpn;
    AppContext m_context;
    QPointer<LatencyProber> m_prober;
    FailoverOptions m_options;
    // The node of the connection that is up, and whether the user picked it.
    std::optional<Node> m_connected;
    bool m_picked = false;
    std::optional<std::chrono::microseconds> m_last;
    bool m_running = false;
    // The back end gave the connection up: the disconnect that follows is its own.
    bool m_givenUp = false;
    // Someone else connected or disconnected while a failover chose its node: it stops.
    bool m_abandoned = false;
    bool m_reconnecting = false;
};

} // namespace pelarin
