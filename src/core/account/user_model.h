#pragma once

#include "util/clock.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace pelarin {

class PreferenceStore;

// The signed-in account: who it is, and the membership and trial times that
// decide what the user may do. Persisted in the preference store.
class UserModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant id READ idValue NOTIFY changed)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(QString username READ usernameText NOTIFY changed)
    Q_PROPERTY(bool passwordSet READ passwordSet NOTIFY changed)
    Q_PROPERTY(bool isVip READ isVip NOTIFY changed)
    Q_PROPERTY(bool isGuest READ isGuest NOTIFY changed)
    Q_PROPERTY(bool isExpired READ isExpired NOTIFY changed)
    Q_PROPERTY(QString vipExpiredAt READ vipExpiredAt NOTIFY changed)
    Q_PROPERTY(QString trialExpiredAt READ trialExpiredAt NOTIFY changed)
    Q_PROPERTY(QString durationInfo READ durationInfo NOTIFY changed)

public:
    explicit UserModel(PreferenceStore& store, const Clock& clock = Clock::system(),
                       QObject* parent = nullptr);

    std::optional<qint64> id() const { return m_id; }
    std::optional<QString> token() const { return m_token; }
    std::optional<QString> username() const { return m_username; }
    std::optional<QString> inviteCode() const { return m_inviteCode; }
    std::optional<QString> inviterCode() const { return m_inviterCode; }
    std::optional<QString> ipInviterCode() const { return m_ipInviterCode; }
    bool passwordSet() const { return m_passwordSet; }
    bool isLoaded() const { return m_loaded; }
    bool signedIn() const { return m_token.has_value(); }

    bool isVip() const;
    bool isGuest() const { return !isVip(); }
    qint64 trialDuration() const;
    qint64 vipDuration() const;
    bool isExpired() const { return !isVip() && trialDuration() <= 0; }
    QString vipExpiredAt() const;
    QString trialExpiredAt() const;
    QString durationInfo() const;

    // Loads from the preference store unless already loaded; does not notify.
    QCoro::Task<> ensure();
    // Signs an account in; another account's data is dropped. Saves, then notifies.
    QCoro::Task<> setToken(std::optional<qint64> id, std::optional<QString> token);
    // Drops the token, saves, and deliberately does not notify.
    QCoro::Task<> clearToken();
    // Merges an account information object. Throws ResponseFormatError, changing
    // nothing, when a member has the wrong type.
    QCoro::Task<> updateUserInfo(QJsonObject info);
    // Keeps the first code per account in the store; the latest in memory. No notification.
    QCoro::Task<> setIpInviterCode(QString code);

Q_SIGNALS:
    void changed();

private:
    QVariant idValue() const { return m_id ? QVariant(*m_id) : QVariant(); }
    QString usernameText() const { return m_username.value_or(QString()); }
    qint64 _secondsUntil(const QDateTime& instant) const;
    QCoro::Task<> _load();
    QCoro::Task<> _save();
    QCoro::Task<> _disposeChanged(bool notify = true);

    PreferenceStore* m_store;
    const Clock* m_clock;
    std::optional<qint64> m_id;
    std::optional<QString> m_token;
    std::optional<QString> m_username;
    qint64 m_trialDuration = 0;
    bool m_passwordSet = false;
    std::optional<QString> m_inviteCode;
    std::optional<QString> m_inviterCode;
    std::optional<QString> m_ipInviterCode;
    std::optional<QDateTime> m_trialExpiredAt;
    std::optional<QDateTime> m_vipExpiredAt;
    bool m_loaded = false;
};

} // namespace pelarin
