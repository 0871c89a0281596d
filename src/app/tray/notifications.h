#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace pelarin {

class Notifier;
class UserModel;
class VpnProxy;

// What the client tells the user outside its window, and nothing else: the
// connection ended by the allowance, a connection ended by the local programs
// failing for good, and the account's time running out while connected. One
// message per event, none while the window is in front (the page says it
// there). A connect attempt that fails is not one of them: the window's
// snack bar tells the user who made it.
class Notifications : public QObject {
    Q_OBJECT

public:
    static inline const QString endedTitle = QStringLiteral("连接已断开");
    static inline const QString allowanceEndedText = QStringLiteral("本次可用时长已用完");
    static inline const QString vipEndingTitle = QStringLiteral("会员即将到期");
    static inline const QString trialEndingTitle = QStringLiteral("试用即将到期");
    static inline const QString endingText = QStringLiteral("剩余不到 10 分钟，到期后将无法连接");
    static constexpr qint64 warnSeconds = 600; // ten minutes

    Notifications(VpnProxy& vpn, UserModel& user, Notifier& notifier, std::function<bool()> windowActive,
                  QObject* parent = nullptr);

    // How often the account's time is read while connected.
    void setCheckPeriod(std::chrono::milliseconds period) { m_timer.setInterval(period); }
    // Reads the account's time now (the timer's step).
    void check();

private:
    void _send(const QString& title, const QString& body);
    void _onProxyChanged();

    VpnProxy* m_vpn;
    UserModel* m_user;
    Notifier* m_notifier;
    std::function<bool()> m_windowActive;
    QTimer m_timer;
    // The end already warned of (membership or trial, as the account shows it).
    std::optional<QString> m_warnedEnd;
};

} // namespace pelarin
