/*
 * Turns connection events and the account's remaining time into desktop notifications. While the
 * proxy is connected a timer re-reads the account, and a change of the account triggers the same
 * check at once. Messages pass through one gate that drops them when the window is active.
 */
#include "tray/notifications.h"

#include "account/user_model.h"
#include "platform/notifier.h"
#include "proxy/proxy.h"

namespace pelarin {

// The three references are kept as plain pointers, so their objects must outlive this one.
Notifications::Notifications(VpnProxy& vpn, UserModel& user, Notifier& notifier,
                             std::function<bool()> windowActive, QObject* parent)
    : QObject(parent)
    , m_vpn(&vpn)
    , m_user(&user)
    , m_notifier(&notifier)
    , m_windowActive(std::move(windowActive))
{
    m_timer.setInterval(std::chrono::seconds(30));
    connect(&m_timer, &QTimer::timeout, this, &Notifications::check);
    connect(&vpn, &VpnProxy::allowanceEnded, this, [this] { _send(endedTitle, allowanceEndedText); });
    connect(&vpn, &VpnProxy::failed, this, [this](const QString& text) {
        // Told while up, the failure ended a connection; otherwise it ended an attempt.
        if (m_vpn->state() == ProxyState::connected) {
            _send(endedTitle, text);
        }
    });
    connect(&vpn, &VpnProxy::changed, this, &Notifications::_onProxyChanged);
    connect(&user, &UserModel::changed, this, &Notifications::check);
}

void Notifications::_onProxyChanged()
{
    if (m_vpn->state() == ProxyState::connected) {
        // Starting a running timer would restart its interval, and frequent changes could then
        // keep putting off the timeout.
        if (!m_timer.isActive()) {
            m_timer.start();
        }
        check();
    } else {
        m_timer.stop();
    }
}

void Notifications::check()
{
    if (m_vpn->state() != ProxyState::connected) {
        return;
    }
    const bool vip = m_user->isVip();
    const qint64 left = vip ? m_user->vipDuration() : m_user->trialDuration();
    const QString end = vip ? m_user->vipExpiredAt() : m_user->trialExpiredAt();
    // At 601 seconds left the warning is rearmed; from 600 down to 1 it is due.
    if (left > warnSeconds) {
        m_warnedEnd.reset(); // renewed: the new end is warned of in its turn
        return;
    }
    // An unset m_warnedEnd equals no string, not even an empty one, so the first warning gets
    // through.
    if (left <= 0 || end == m_warnedEnd) {
        return;
    }
    // Noted even if _send() then drops the message because the window is active: the same end is
    // not warned of again.
    m_warnedEnd = end;
    _send(vip ? vipEndingTitle : trialEndingTitle, endingText);
}

void Notifications::_send(const QString& title, const QString& body)
{
    if (m_windowActive && m_windowActive()) {
        return;
    }
    m_notifier->notify(title, body);
}

} // namespace pelarin
