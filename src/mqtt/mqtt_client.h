#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class QSocketNotifier;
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
    // Told to the broker; the library pings after this much quiet.
    std::chrono::seconds keepAlive{60};
    bool cleanSession = true;
    std::optional<QString> username;
    QString password;
    // Pauses between connection attempts: the first, doubled after every
    // failed attempt up to the longest, each shortened by a random share of
    // up to `retryJitter` so that clients that lost the same broker do not
    // all come back at once.
    std::chrono::milliseconds retryFirst{1000};
    std::chrono::milliseconds retryMax{60000};
    double retryJitter = 0.2;
    // How long the address lookup, the TCP connection and the broker's answer may take.
    std::chrono::milliseconds connectTimeout{10000};
    // A link quiet for this long is asked for an answer (none: the keep-alive);
    // one that gives none within `pingTimeout` counts as lost.
    std::optional<std::chrono::milliseconds> pingInterval;
    std::chrono::milliseconds pingTimeout{10000};
    // The library's housekeeping and the look for a sleep of the machine.
    std::chrono::milliseconds tick{1000};
    // A clock that runs on while the machine sleeps; the event loop's timers
    // do not, so a gap between the two is a wake. Empty: the system's.
    std::function<std::chrono::milliseconds()> sleepClock;
    // A number in [0, 1) for the jitter. Empty: a random one.
    std::function<double()> random;
};

// An MQTT client with libmosquitto driven by the Qt event loop: the name is
// looked up and the socket connected without blocking, socket notifiers
// carry the traffic, timers the keep-alive and retries; no thread of its own.
// Once connected it reconnects by itself after a loss, backing off, and
// subscribes again to every topic it was asked for. A broker that refuses
// the login is not asked again until the credentials change.
class MqttClient : public QObject {
    Q_OBJECT

public:
    // checking: connected, but the link is in doubt (after a wake) until the broker answers.
    enum class State { idle, connecting, connected, checking, waiting, refused };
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
    // Used from the next connection on; a client stopped by a refused login
    // tries again at once when they differ from those refused.
    void setCredentials(std::optional<QString> username, const QString& password);
    // Sent at once when connected, and again after every reconnection.
    void subscribe(const QString& topic, int qos);
    // False when not connected or the library refused it.
    bool publish(const QString& topic, const QByteArray& payload, int qos, bool retain = false);
    // The link is in doubt until the broker answers a ping; without an answer
    // in time it counts as lost. Done by itself after a wake.
    void verify();

Q_SIGNALS:
    // One per connection attempt: the broker accepted us, or the attempt failed.
    void attemptFinished(bool connected);
    // Also false while the link is in doubt, and true again once it answered.
    void connectedChanged(bool connected);
    // The next attempt comes after this pause.
    void retryScheduled(std::chrono::milliseconds pause);
    // What one turn of reading brought, in order of arrival.
    void received(const QList<pelarin::MqttMessage>& messages);

private:
    void _attempt();
    void _resolved(const QList<QHostAddress>& addresses);
    void _connectNext();
    void _makeHandle();
    void _dropHandle();
    void _watchSocket();
    void _dropSocket();
    void _read();
    void _afterIo(int rc);
    void _connackArrived(int rc);
    void _lost(const char* why);
    void _fail(const char* why);
    void _scheduleRetry();
    void _ping();
    void _tick();
    void _setState(State state);
    void _deliver();
    std::chrono::milliseconds _sleepClockNow() const;
    static void _onConnect(mosquitto*, void* self, int rc);
    static void _onUnsubscribe(mosquitto*, void* self, int mid);
    static void _onMessage(mosquitto*, void* self, const mosquitto_message* message);

    MqttOptions m_options;
    mosquitto* m_mosq = nullptr;
    State m_state = State::idle;
    bool m_keepTrying = false;
    bool m_everConnected = false;
    int m_lookup = -1;
    QList<QHostAddress> m_addresses;
    // Set by the library's callbacks, acted on once its call has returned.
    std::optional<int> m_connack;
    bool m_pingAnswered = false;
    int m_pingMid = 0;
    std::chrono::milliseconds m_nextPause{0};
    QElapsedTimer m_upFor;
    QElapsedTimer m_tickMonotonic;
    std::chrono::milliseconds m_tickSleepClock{0};
    QSocketNotifier* m_read = nullptr;
    QSocketNotifier* m_write = nullptr;
    QTimer m_misc;    // keep-alive, retries of unacknowledged messages, the wake check
    QTimer m_retry;   // the next connection attempt
    QTimer m_answer;  // the whole of one attempt
    QTimer m_quiet;   // the link said nothing for a while
    QTimer m_pingDue; // the answer to a ping
    QList<std::pair<QString, int>> m_subscriptions;
    QList<MqttMessage> m_inbox;
};

} // namespace pelarin
