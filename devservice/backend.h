#pragma once

#include "service_config.h"
#include "store.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <optional>

namespace devservice {

class MqttPublisher;

using Clock = std::function<QDateTime()>;

struct Account {
    qint64 id = 0;
    QByteArray passwordHash;
    QString inviteCode;
    QString inviterCode;
    QString ipInviterCode;
    QDateTime trialExpiresAt;
    std::optional<QDateTime> vipExpiresAt;
    QDateTime createdAt;

    // Accounts sign in with their number, so it is also their user name.
    QString username() const { return QString::number(id); }
    bool isVip(const QDateTime& now) const { return vipExpiresAt && now < *vipExpiresAt; }
    // Whole seconds of trial left, never negative.
    qint64 trialSeconds(const QDateTime& now) const { return qMax<qint64>(0, now.secsTo(trialExpiresAt)); }
};

struct SignIn {
    Account account;
    QString token;
};

// The service's rules over its store, shared by the API and the HTML pages.
class Backend {
public:
    Backend(Store& store, ServiceConfig config, Clock clock, QUrl publicBase, QString mqttHost,
            MqttPublisher* mqtt);

    Store& store() { return m_store; }
    const ServiceConfig& config() const { return m_config; }
    QDateTime now() const { return m_clock().toUTC(); }
    // An address of this service: base + path.
    QString url(const QString& path) const;
    // "{base}" at the start of a configured address stands for the service.
    QString expand(const QString& address) const;
    const QString& mqttHost() const { return m_mqttHost; }

    std::optional<Account> account(qint64 id);
    // The account named by the query's "id" whose session the query's
    // "token" is; -401 otherwise.
    Account authenticate(const QUrlQuery& query);
    SignIn createAccount(const QString& udid, const QHostAddress& from);
    QString openSession(qint64 accountId);
    // Sign-outs everywhere but the session of keepToken (none: everywhere).
    void closeSessions(qint64 accountId, const QString& keepToken = {});
    void extendMembership(qint64 accountId, int days);
    // The account information object the client merges into its account.
    QJsonObject accountInfo(const Account& account) const;

    // Marks a paid order and extends the membership; false when the order
    // was paid already. Throws on a missing order.
    bool confirmPayment(const QString& outTradeNo);
    // Stores a support reply and announces its id to the account's client.
    qint64 reply(qint64 accountId, const QString& content, int type);
    qint64 addMessage(qint64 accountId, const QString& content, int type, int direction, const QString& uid);

    static QString iso(const QDateTime& instant);
    static QString iso(qint64 msSinceEpoch);
    static QString price(qint64 fen);

private:
    Store& m_store;
    ServiceConfig m_config;
    Clock m_clock;
    QUrl m_base;
    QString m_mqttHost;
    MqttPublisher* m_mqtt;
};

} // namespace devservice
