/*
 * Reacts to reports from the VPN proxy and, when a connection's node has failed, runs one
 * coroutine that picks another node and connects through it. A give-up and a run of unanswered
 * requests both lead to `_start`, which decides whether an attempt may begin. While the coroutine
 * is suspended, `_onChanged` goes on tracking the connection and marks the attempt as overtaken
 * when somebody else acts. The flags carry that between the two, so the order in which they are
 * set matters.
 */
#include "proxy/failover.h"

#include "account/user_model.h"
#include "node/latency_probe.h"
#include "proxy/http_proxy.h"
#include "proxy/proxy.h"
#include "rpc/node.h"
#include "util/task.h"

#include <QCoro/QCoroSignal>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QScopeGuard>

namespace pelarin {

namespace {
Q_LOGGING_CATEGORY(lcFailover, "pelarin.failover")
}

Failover::Failover(VpnProxy& vpn, AppContext context, LatencyProber* prober, FailoverOptions options,
                   QObject* parent)
    : QObject(parent)
    , m_vpn(vpn)
    , m_context(context)
    , m_prober(prober)
    , m_options(options)
{
    connect(&vpn, &VpnProxy::changed, this, &Failover::_onChanged);
    connect(&vpn, &VpnProxy::failed, this, &Failover::_onFailed);
    connect(&vpn, &VpnProxy::nodeUnresponsive, this, &Failover::_onUnresponsive);
}

void Failover::_onChanged()
{
    const ProxyState state = m_vpn.state();
    // Runs before `m_givenUp` is cleared below, so the disconnected report that follows a give-up
    // does not cancel the failover it caused. `m_reconnecting` likewise keeps our own connect from
    // counting as interference.
    if (m_running && !m_reconnecting &&
        (state == ProxyState::connecting || (state != ProxyState::connected && !m_givenUp))) {
        m_abandoned = true;
    }
    if (state == ProxyState::connected) {
        // A repeated connected report keeps the node noted first, even if the selection has
        // changed since.
        if (!m_connected) {
            m_connected = m_context.node->effective();
            m_picked = m_context.node->picked();
        }
    } else if (state == ProxyState::disconnected) {
        m_connected.reset();
        m_givenUp = false;
    }
}

void Failover::_onFailed(const QString& text)
{
    // The back end gave the connection up (its programs kept ending); a
    // connect attempt that failed is no connection that stopped.
    if (text == HttpProxy::nodeFailedText && m_connected) {
        m_givenUp = true;
        _start();
    }
}

void Failover::_onUnresponsive(int count)
{
    // With the default of 3, counts 1 and 2 are ignored. A count of 4 asks again, which matters
    // when `_start` refused at 3.
    if (count >= m_options.unanswered && m_vpn.state() == ProxyState::connected && m_connected) {
        _start();
    }
}

void Failover::_start()
{
    // Both callers have checked that `m_connected` holds a node, so it is dereferenced here
    // unchecked.
    if (m_picked || m_running || m_connected->isSmart()) {
        return;
    }
    const std::chrono::microseconds now = m_context.clock->monotonic();
    // With the default minute, a failover started at 100 s blocks one at 130 s and allows one at
    // 160 s. A refusal leaves `m_last` alone and so does not lengthen the wait; an attempt that
    // finds no node still uses up the period.
    if (m_last && now - *m_last < m_options.spacing) {
        qCInfo(lcFailover) << "node" << m_connected->id
                           << "stopped answering; the last failover was too recent";
        return;
    }
    m_last = now;
    spawn(_switch(*m_connected), "failover");
}

bool Failover::_usable(const Node& node, const Node& failed) const
{
    return !node.isSmart() && node.id != failed.id && (!node.isVip() || m_context.user->isVip());
}

// Tries the recommendation, then the figures already measured, then a fresh measurement. An error
// from the recommendation only moves on to the next source, while one from listing the nodes
// reaches the handler in `_switch`.
QCoro::Task<std::optional<Node>> Failover::_choose(Node failed)
{
    // These locals live in the coroutine's frame and outlast this object. After each wait `self`
    // must be tested before a member is touched.
    const QPointer<Failover> self(this);
    const AppContext ctx = m_context;
    // The recommendation takes no node to avoid: asked again, it may name another one.
    try {
        std::optional<Node> recommended = co_await NodeProxy::of(ctx).recommended();
        if (!self) {
            co_return std::nullopt;
        }
        if (recommended && _usable(*recommended, failed)) {
            co_return recommended;
        }
    } catch (const std::exception& e) {
        qCInfo(lcFailover) << "no recommendation:" << e.what();
    }
    if (!self || !m_prober) {
        co_return std::nullopt;
    }
    const QList<Node> nodes = co_await NodeProxy::of(ctx).list();
    if (!self || !m_prober) {
        co_return std::nullopt;
    }
    const bool member = ctx.user->isVip();
    if (std::optional<Node> best = m_prober->best(nodes, member, failed.id)) {
        co_return best;
    }
    // Nothing measured yet (or nothing stands): measure now.
    m_prober->measure(nodes, member, [ctx](qint64 nodeId) -> QCoro::Task<std::optional<QString>> {
        const QJsonObject answer = co_await NodeProxy::of(ctx).acquire(nodeId);
        const QJsonValue uri = answer.value(QLatin1String("uri"));
        co_return uri.isString() ? std::optional<QString>(uri.toString()) : std::nullopt;
    });
    // Waiting only while busy matters: if `idle` had already been emitted, the wait would run for
    // the whole of `measureWait`.
    if (m_prober->busy()) {
        co_await qCoro(m_prober.data(), &LatencyProber::idle, m_options.measureWait);
    }
    if (!self || !m_prober) {
        co_return std::nullopt;
    }
    // Asked after a time-out too, so the figures that did arrive in time can still decide.
    co_return m_prober->best(nodes, member, failed.id);
}

// Takes the failed node by value because `m_connected` may be reset while this is suspended.
QCoro::Task<> Failover::_switch(Node failed)
{
    const QPointer<Failover> self(this);
    const AppContext ctx = m_context;
    m_running = true;
    m_abandoned = false;
    // Clears both flags on every way out, exceptions included; otherwise `_start` would refuse
    // from then on.
    const auto done = qScopeGuard([self] {
        if (self) {
            self->m_running = false;
            self->m_reconnecting = false;
        }
    });
    std::optional<Node> next;
    QJsonObject answer;
    try {
        next = co_await _choose(failed);
        if (!self || !next) {
            qCInfo(lcFailover) << "node" << failed.id << "stopped answering and no other node is at hand";
            co_return;
        }
        answer = co_await NodeProxy::of(ctx).acquire(next->id);
    } catch (const std::exception& e) {
        qCWarning(lcFailover) << "no other node:" << e.what();
        co_return;
    }
    const QJsonValue uri = answer.value(QLatin1String("uri"));
    if (!self || !uri.isString()) {
        co_return;
    }
    // Tested after the last wait before connecting, so a change made during the choice or the
    // acquire is still noticed.
    if (m_abandoned) {
        qCInfo(lcFailover) << "the connection was changed meanwhile: no failover";
        co_return;
    }
    qCInfo(lcFailover) << "node" << failed.id << "stopped answering; connecting through node" << next->id;
    // Still the service's choice: a later failure may move it again.
    ctx.node->setCurrent(next);
    // Started without waiting for it, so the account update does not hold up the connection.
    if (ctx.user->isGuest()) {
        spawn(ctx.user->updateUserInfo(answer), "account update after acquire");
    }
    // Set just before our own connect and no earlier, since until here a connecting state means
    // somebody else's attempt.
    m_reconnecting = true;
    const bool connected = co_await m_vpn.connect(uri.toString());
    if (self && connected) {
        // Replaces whatever `_onChanged` noted during the reconnect; with `m_picked` false the new
        // node can be failed over in its turn.
        m_connected = next;
        m_picked = false;
        Q_EMIT switched(switchedText.arg(next->name));
    }
}

} // namespace pelarin
