/*
 * Sends messages through the MQTT client and keeps those it does not accept. publish() tries the
 * client first and queues on refusal; a new connection runs _flush(), which puts the queue through
 * publish() again.
 */
#include "mqtt_publisher.h"

#include <QLoggingCategory>

namespace devservice {

Q_LOGGING_CATEGORY(lcMqtt, "devservice.mqtt")

namespace {
constexpr qsizetype maxQueued = 200;

pelarin::MqttOptions publisherOptions(QString host, quint16 port)
{
    pelarin::MqttOptions options;
    options.host = std::move(host);
    options.port = port;
    return options;
}
} // namespace

MqttPublisher::MqttPublisher(QString host, quint16 port, QObject* parent)
    : QObject(parent)
    , m_client(publisherOptions(std::move(host), port))
{
    connect(&m_client, &pelarin::MqttClient::connectedChanged, this, [this](bool connected) {
        if (connected) {
            qCInfo(lcMqtt) << "connected to the broker at" << m_client.options().host
                           << m_client.options().port;
            _flush();
        }
        Q_EMIT connectedChanged(connected);
    });
}

void MqttPublisher::start()
{
    m_client.connectToBroker(true);
}

void MqttPublisher::publish(const QString& topic, const QByteArray& payload)
{
    if (m_client.publish(topic, payload, 1)) {
        return;
    }
    // The oldest message gives way: with 200 waiting, the next one pushes out the first.
    if (m_queue.size() >= maxQueued) {
        m_queue.removeFirst();
    }
    m_queue.append({topic, payload});
}

void MqttPublisher::_flush()
{
    // Emptied before the loop, because publish() appends to m_queue again when the client refuses
    // a message.
    const auto queued = std::exchange(m_queue, {});
    for (const auto& [topic, payload] : queued) {
        publish(topic, payload);
    }
}

} // namespace devservice
