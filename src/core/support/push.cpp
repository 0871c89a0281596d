/*
 * Puts the PushClient interface on top of an MQTT client. Calls go straight through to the client,
 * and its signals come back reduced to what the interface promises: one opened per open() and bare
 * payloads without their topics.
 */
#include "support/push.h"

#include "mqtt_client.h"

namespace pelarin {

namespace {
class MqttPush final : public PushClient {
public:
    explicit MqttPush(const PushSettings& settings)
        : m_client(options(settings))
    {
        connect(&m_client, &MqttClient::attemptFinished, this, [this](bool connected) {
            // The client also reports attempts that open() did not ask for, such as reconnects;
            // the flag lets only the first result after open() through. It is cleared before the
            // signal, so a slot may call open() again.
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
    }

    void open() override
    {
        // Set before connecting, so that a result reported during the call itself is not missed.
        m_opening = true;
        m_client.connectToBroker();
    }
    void close() override { m_client.disconnectFromBroker(); }
    bool isConnected() const override { return m_client.isConnected(); }
    void subscribe(const QString& topic) override { m_client.subscribe(topic, 1); }
    bool publish(const QString& topic, const QByteArray& payload) override
    {
        return m_client.publish(topic, payload, 1);
    }

private:
    // Static because it runs in the constructor's initializer list, before the members exist.
    static MqttOptions options(const PushSettings& settings)
    {
        MqttOptions options;
        options.host = settings.host;
        options.port = settings.port;
        options.clientId = settings.clientId;
        options.protocol = MqttOptions::Protocol::v31;
        options.keepAlive = std::chrono::seconds(60);
        // With a clean session the broker keeps no subscriptions or waiting messages from one
        // connection to the next.
        options.cleanSession = true;
        options.username = settings.username;
        options.password = settings.password;
        return options;
    }

    MqttClient m_client;
    bool m_opening = false;
};
} // namespace

std::unique_ptr<PushClient> makeMqttPush(const PushSettings& settings)
{
    return std::make_unique<MqttPush>(settings);
}

} // namespace pelarin
