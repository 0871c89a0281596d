#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <utility>

class QSocketNotifier;
struct mosquitto;

namespace devservice {

// Publishes push notifications to the MQTT broker with libmosquitto, driven
// by the Qt event loop (socket notifiers and a timer, no thread of its own).
// Reconnects by itself; notifications made while the broker is away wait in
// a short queue and go out on the next connection.
class MqttPublisher : public QObject {
    Q_OBJECT
public:
    MqttPublisher(QString host, quint16 port, QObject* parent = nullptr);
    ~MqttPublisher() override;

    void start();
    // QoS 1, not retained.
    void publish(const QString& topic, const QByteArray& payload);
    bool isConnected() const { return m_connected; }

Q_SIGNALS:
    void connectedChanged(bool connected);

private:
    void _connect();
    void _watchSocket();
    void _dropSocket();
    void _afterIo(int rc);
    void _flush();
    static void _onConnect(mosquitto*, void* self, int rc);
    static void _onDisconnect(mosquitto*, void* self, int rc);

    QString m_host;
    quint16 m_port;
    mosquitto* m_mosq = nullptr;
    QSocketNotifier* m_read = nullptr;
    QSocketNotifier* m_write = nullptr;
    QTimer m_tick;
    bool m_socketOpen = false; // a TCP connection exists (the broker may not have accepted it yet)
    bool m_connected = false;  // the broker accepted us
    QList<std::pair<QString, QByteArray>> m_queue;
};

} // namespace devservice
