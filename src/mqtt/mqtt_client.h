#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

class QSocketNotifier;
class QTcpSocket;
struct mosquitto;
struct mosquitto_message;

namespace pelarin {

struct MqttMessage {
    QString topic;
    QByteArray payload;
};

struct MqttOptions {
    enum class Protocol { v31, v311 };

    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 1883;
    QString clientId; // empty: the broker's or the library's choice
    Protocol protocol = Protocol::v311;
    std::chrono::seconds keepAlive{60};
    bool cleanSession = true;
    std::optional<QString> username;
    QString password;
    // Pause between connection attempts once the link was lost.
    std::chrono::milliseconds reconnectDelay{1000};
    // How long the TCP connection and the broker's answer may take.
    std::chrono::milliseconds connectTimeout{10000};
};

// An MQTT client with libmosquitto driven by the Qt event loop: socket
// notifiers for the traffic and a timer for keep-alive and retries, no
// thread of its own. Once connected it reconnects by itself after a loss
// and subscribes again to every topic it was asked for.
class MqttClient : public QObject {
    Q_OBJECT

public:
    enum class State { idle, connecting, connected, waiting };
    Q_ENUM(State)

    explicit MqttClient(MqttOptions options, QObject* parent = nullptr);
    ~MqttClient() override;

    const MqttOptions& options() const { return m_options; }
    State state() const { return m_state; }
    bool isConnected() const { return m_state == State::connected; }

    // Starts connecting; attemptFinished tells how the first attempt went.
    // With `keepTrying` a failed first attempt is retried like a lost link.
    void connectToBroker(bool keepTrying = false);
    // Closes the link and stops reconnecting.
    void disconnectFromBroker();
    // Sent at once when connected, and again after every reconnection.
    void subscribe(const QString& topic, int qos);
    // False when not connected or the library refused it.
    bool publish(const QString& topic, const QByteArray& payload, int qos, bool retain = false);

Q_SIGNALS:
    // One per connection attempt: the broker accepted us, or the attempt failed.
    void attemptFinished(bool connected);
    void connectedChanged(bool connected);
    // What one turn of reading brought, in order of arrival.
    void received(const QList<pelarin::MqttMessage>& messages);

private:
    void _attempt();
    void _probed(QTcpSocket* probe);
    void _watchSocket();
    void _dropSocket();
    void _afterIo(int rc);
    void _lost(int rc);
    void _fail();
    void _scheduleRetry();
    void _deliver();
    static void _onConnect(mosquitto*, void* self, int rc);
    static void _onDisconnect(mosquitto*, void* self, int rc);
    static void _onMessage(mosquitto*, void* self, const mosquitto_message* message);

    MqttOptions m_options;
    mosquitto* m_mosq = nullptr;
    State m_state = State::idle;
    bool m_keepTrying = false;
    bool m_everConnected = false;
    QPointer<QTcpSocket> m_probe;
    QSocketNotifier* m_read = nullptr;
    QSocketNotifier* m_write = nullptr;
    QTimer m_misc;   // keep-alive and retries of unacknowledged messages
    QTimer m_retry;  // the next connection attempt
    QTimer m_answer; // the broker's answer to CONNECT
    QList<std::pair<QString, int>> m_subscriptions;
    QList<MqttMessage> m_inbox;
};

} // namespace pelarin
