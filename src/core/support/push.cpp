/*
 * Adapts one MqttClient to the PushClient interface. Calls go through to the client, and its
 * signals are translated into opened, received and restored, with two flags deciding which
 * connection reports are passed on. makeMqttPush hands the adapter out behind the abstract type.
 */
#include "support/push.h"

#include "mqtt_client.h"

#include <utility>

namespace pelarin {

namespace {
class MqttPush final : public PushClient {
public:
    explicit MqttPush(const PushSettings& settings)
        : m_client(options(settings))
    {
        // Only the first attempt to end after open() is reported; retries the client makes by
        // itself find m_opening false. The flag is cleared before the signal, so a slot that calls
        // open() again is not undone here.
        connect(&m_client, &MqttClient::attemptFinished, this, [this](bool connected) {
            if (m_opening) {
                m_opening = false;
                Q_EMIT opened(connected);
            }
        });
        connect(&m_client, &MqttClient::received, this, [this](const QList<MqttMessage>& messages) {
            QList<QByteArray> payloads;
            for (const MqttMessage& message : messages) {
                payloads << message.payload;
            }
            Q_EMIT received(payloads);
        });
        connect(&m_client, &MqttClient::connectedChanged, this, [this](bool connected) {
            // The exchange runs only on a connect: the first finds false and stays quiet, the
            // second finds true and emits restored. Nothing resets the flag, so a link after
            // close() and open() counts as restored too.
            if (connected && std::exchange(m_hadLink, true)) {
                Q_EMIT restored();
            }
        });
    }

    void open() override
    {
        // Set before connecting, so that even an attempt that ends inside the call is reported.
        m_opening = true;
        m_client.connectToBroker();
    }
    void close() override { m_client.disconnectFromBroker(); }
    bool isConnected() const override { return m_client.isConnected(); }
    void setCredentials(const QString& username, const QString& password) override
    {
        m_client.setCredentials(username, password);
    }
    void subscribe(const QString& topic) override { m_client.subscribe(topic, 1); }
    bool publish(const QString& topic, const QByteArray& payload) override
    {
        return m_client.publish(topic, payload, 1);
    }

private:
    static MqttOptions options(const PushSettings& settings)
    {
        MqttOptions options;
        options.host = settings.host;
        options.port = settings.port;
        options.clientId = settings.clientId;
        options.protocol = MqttOptions::Protocol::v31;
        options.keepAlive = std::chrono::seconds(60);
        options.cleanSession = true;
        options.username = settings.username;
        options.password = settings.password;
        options.retryFirst = settings.retryFirst;
        options.retryMax = settings.retryMax;
        return options;
    }

    MqttClient m_client;
    bool m_opening = false;
    bool m_hadLink = false;
};
} // namespace

std::unique_ptr<PushClient> makeMqttPush(const PushSettings& settings)
{
    return std::make_unique<MqttPush>(settings);
}

} // namespace pelarin
