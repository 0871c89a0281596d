#pragma once

#include "mqtt_client.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <utility>

namespace devservice {

// Publishes push notifications to the MQTT broker through the shared
// event-loop client. Notifications made while the broker is away wait in a
// short queue and go out on the next connection.
class MqttPublisher : public QObject {
    Q_OBJECT
public:
    MqttPublisher(QString host, quint16 port, QObject* parent = nullptr);

    // Connects, and keeps trying until the broker is there.
    void start();
    // QoS 1, not retained.
    void publish(const QString& topic, const QByteArray& payload);
    bool isConnected() const { return m_client.isConnected(); }

Q_SIGNALS:
    void connectedChanged(bool connected);

private:
    void _flush();

    pelarin::MqttClient m_client;
    QList<std::pair<QString, QByteArray>> m_queue;
};

} // namespace devservice
