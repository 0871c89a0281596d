#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace pelarin {

// Where the support chat's push connection goes and who it is.
struct PushSettings {
    QString host;
    quint16 port = 1883;
    QString clientId;
    QString username;
    QString password;
    // The pauses between attempts to get a lost connection back: the first, doubled up to the longest.
    std::chrono::milliseconds retryFirst{1000};
    std::chrono::milliseconds retryMax{60000};
};

// The support chat's push connection: it tells when something new may wait
// on the service. Real ones speak MQTT; tests script one.
class PushClient : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Connects once; `opened` tells how it went. After a success the
    // connection comes back by itself when lost, subscriptions renewed.
    virtual void open() = 0;
    virtual void close() = 0;
    virtual bool isConnected() const = 0;
    // For the next connection; one whose login was refused tries again with them.
    virtual void setCredentials(const QString& username, const QString& password) = 0;
    // QoS 1.
    virtual void subscribe(const QString& topic) = 0;
    // QoS 1; false when it could not be made.
    virtual bool publish(const QString& topic, const QByteArray& payload) = 0;

Q_SIGNALS:
    void opened(bool connected);
    // The connection is back after it was lost or in doubt: what was
    // published meanwhile never arrives.
    void restored();
    // The payloads of one delivery, in order.
    void received(const QList<QByteArray>& payloads);
};

using PushFactory = std::function<std::unique_ptr<PushClient>(const PushSettings&)>;

// MQTT 3.1, keep-alive 60 s, clean session, user name and token as credentials;
// after a wake of the machine the link counts only once the broker answered.
std::unique_ptr<PushClient> makeMqttPush(const PushSettings& settings);

} // namespace pelarin
