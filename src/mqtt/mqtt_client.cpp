/*
 * Runs one libmosquitto handle on Qt's event loop and keeps the broker connection up across
 * losses. An attempt goes from a TCP probe through mosquitto_connect to the broker's answer, and
 * m_state decides what late events may still do. Socket notifiers and a one-second timer call the
 * library, and _afterIo reads their result codes to spot a broken link or to switch the write
 * notifier. The library's callbacks store data or queue work, so the state changes they cause
 * happen once the library has returned.
 */
#include "mqtt_client.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <mosquitto.h>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcMqtt, "pelarin.mqtt")

namespace pelarin {

namespace {
void initLibrary()
{
    // A static local is initialized once, even with several clients, so later constructions skip
    // mosquitto_lib_init.
    static const bool done = [] {
        mosquitto_lib_init();
        return true;
    }();
    Q_UNUSED(done)
}

bool linkBroken(int rc)
{
    // Codes left out, such as a rejected payload size, count as the failure of one call and leave
    // the connection up.
    return rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_CONN_REFUSED ||
           rc == MOSQ_ERR_ERRNO || rc == MOSQ_ERR_PROTOCOL || rc == MOSQ_ERR_KEEPALIVE;
}
} // namespace

MqttClient::MqttClient(MqttOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    initLibrary();
    const QByteArray id = m_options.clientId.toUtf8();
    // With a null id the library makes one up, which it allows only for a clean session; an empty
    // clientId with cleanSession off ends in the throw below. The callbacks get this back as self.
    m_mosq = mosquitto_new(id.isEmpty() ? nullptr : id.constData(), m_options.cleanSession, this);
    if (!m_mosq) {
        throw std::runtime_error("cannot create an MQTT client");
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION,
                         m_options.protocol == MqttOptions::Protocol::v31 ? MQTT_PROTOCOL_V31
                                                                          : MQTT_PROTOCOL_V311);
    if (m_options.username) {
        const QByteArray user = m_options.username->toUtf8();
        const QByteArray password = m_options.password.toUtf8();
        mosquitto_username_pw_set(m_mosq, user.constData(), password.constData());
    }
    mosquitto_connect_callback_set(m_mosq, &MqttClient::_onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttClient::_onDisconnect);
    mosquitto_message_callback_set(m_mosq, &MqttClient::_onMessage);

    m_misc.setInterval(1000);
    // mosquitto_loop_misc sends the pings and notices a silent broker, so a link that died without
    // closing is found here and not by the notifiers.
    connect(&m_misc, &QTimer::timeout, this, [this] { _afterIo(mosquitto_loop_misc(m_mosq)); });
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &MqttClient::_attempt);
    m_answer.setSingleShot(true);
    connect(&m_answer, &QTimer::timeout, this, [this] {
        qCDebug(lcMqtt) << "no answer from" << m_options.host << "in time";
        _fail();
    });
}

MqttClient::~MqttClient()
{
    _dropSocket();
    mosquitto_disconnect(m_mosq);
    mosquitto_destroy(m_mosq);
}

void MqttClient::connectToBroker(bool keepTrying)
{
    m_keepTrying = keepTrying;
    if (m_state == State::idle) {
        _attempt();
    }
}

void MqttClient::disconnectFromBroker()
{
    const bool wasConnected = isConnected();
    // Set first, so queued callbacks and a late _fail find nothing to do. With m_everConnected
    // cleared, the next connectToBroker counts as a first attempt again.
    m_state = State::idle;
    m_keepTrying = false;
    m_everConnected = false;
    m_retry.stop();
    m_answer.stop();
    if (m_probe) {
        m_probe->abort();
        m_probe->deleteLater();
    }
    if (wasConnected) {
        // The DISCONNECT packet goes out now, before the socket closes.
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_write(m_mosq, 1);
    }
    _dropSocket();
    if (wasConnected) {
        Q_EMIT connectedChanged(false);
    }
}

void MqttClient::subscribe(const QString& topic, int qos)
{
    // Kept even across disconnectFromBroker, since a broker forgets the subscriptions of a clean
    // session; _onConnect replays the list.
    m_subscriptions.append({topic, qos});
    if (isConnected()) {
        _afterIo(mosquitto_subscribe(m_mosq, nullptr, topic.toUtf8().constData(), qos));
    }
}

bool MqttClient::publish(const QString& topic, const QByteArray& payload, int qos, bool retain)
{
    if (!isConnected()) {
        return false;
    }
    const int rc = mosquitto_publish(m_mosq, nullptr, topic.toUtf8().constData(), int(payload.size()),
                                     payload.constData(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        qCDebug(lcMqtt) << "publish failed:" << mosquitto_strerror(rc);
    }
    // Publishing may leave bytes queued, so the write notifier is refreshed. A true result means
    // that the library took the message, not that the broker has it.
    _afterIo(rc);
    return rc == MOSQ_ERR_SUCCESS;
}

void MqttClient::_attempt()
{
    m_state = State::connecting;
    // One deadline covers both the probe and the broker's answer: with the default 10000 ms, a
    // probe that takes 3000 ms leaves 7000 ms for CONNACK.
    m_answer.start(m_options.connectTimeout);
    // libmosquitto connects with a blocking call; a TCP connection made here
    // first, on the event loop, finds the address and whether it answers, so
    // that call returns at once.
    auto* probe = new QTcpSocket(this);
    m_probe = probe;
    connect(probe, &QTcpSocket::connected, this, [this, probe] { _probed(probe); });
    connect(probe, &QTcpSocket::errorOccurred, this, [this, probe] {
        qCDebug(lcMqtt) << "broker at" << m_options.host << "not reachable:" << probe->errorString();
        probe->deleteLater();
        if (m_probe == probe) {
            _fail();
        }
    });
    probe->connectToHost(m_options.host, m_options.port);
}

void MqttClient::_probed(QTcpSocket* probe)
{
    // The numeric peer address is read before abort() clears it, and it spares the blocking
    // connect a name lookup.
    const QByteArray address = probe->peerAddress().toString().toUtf8();
    probe->abort();
    probe->deleteLater();
    if (m_probe != probe) {
        return;
    }
    const int rc =
        mosquitto_connect(m_mosq, address.constData(), m_options.port, int(m_options.keepAlive.count()));
    if (rc != MOSQ_ERR_SUCCESS) {
        qCDebug(lcMqtt) << "connecting failed:" << mosquitto_strerror(rc);
        _fail();
        return;
    }
    _watchSocket();
}

void MqttClient::_watchSocket()
{
    _dropSocket();
    const int fd = mosquitto_socket(m_mosq);
    if (fd < 0) {
        return;
    }
    m_read = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_read, &QSocketNotifier::activated, this, [this] { _afterIo(mosquitto_loop_read(m_mosq, 1)); });
    m_write = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    // A socket is writable nearly all the time, so this notifier is on only while the library has
    // output waiting; otherwise it would fire without pause.
    m_write->setEnabled(mosquitto_want_write(m_mosq));
    connect(m_write, &QSocketNotifier::activated, this,
            [this] { _afterIo(mosquitto_loop_write(m_mosq, 1)); });
    m_misc.start();
}

void MqttClient::_dropSocket()
{
    m_misc.stop();
    // Possibly called from a notifier's own signal: deleted later.
    for (QSocketNotifier** notifier : {&m_read, &m_write}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
            *notifier = nullptr;
        }
    }
}

void MqttClient::_afterIo(int rc)
{
    if (linkBroken(rc)) {
        _lost(rc);
        return;
    }
    if (m_write) {
        m_write->setEnabled(mosquitto_want_write(m_mosq));
    }
}

void MqttClient::_lost(int rc)
{
    switch (m_state) {
    case State::connecting:
        _fail();
        return;
    case State::connected:
        qCInfo(lcMqtt) << "connection to the broker lost:" << mosquitto_strerror(rc);
        _dropSocket();
        // State and retry timer are set before the signal, so a slot can call disconnectFromBroker
        // and have it stick.
        m_state = State::waiting;
        _scheduleRetry();
        Q_EMIT connectedChanged(false);
        return;
    case State::idle:
    case State::waiting:
        _dropSocket();
        return;
    }
}

void MqttClient::_fail()
{
    // One failure can arrive twice, as a read error and as a queued callback. The first changes
    // the state, so the second stops here and attemptFinished is emitted once.
    if (m_state != State::connecting) {
        return;
    }
    m_answer.stop();
    if (m_probe) {
        m_probe->abort();
        m_probe->deleteLater();
    }
    _dropSocket();
    mosquitto_disconnect(m_mosq);
    // After one success, retries go on even without m_keepTrying; a first attempt that fails
    // without it ends in idle.
    if (m_keepTrying || m_everConnected) {
        m_state = State::waiting;
        _scheduleRetry();
    } else {
        m_state = State::idle;
    }
    Q_EMIT attemptFinished(false);
}

void MqttClient::_scheduleRetry()
{
    m_retry.start(m_options.reconnectDelay);
}

void MqttClient::_deliver()
{
    // The inbox is emptied before the signal, so messages that arrive while slots run start a new
    // batch with its own queued call.
    const QList<MqttMessage> batch = std::exchange(m_inbox, {});
    if (!batch.isEmpty()) {
        Q_EMIT received(batch);
    }
}

// The callbacks run inside libmosquitto's read loop; what they start that
// may call back into the library, or delete this object, runs afterwards.

void MqttClient::_onConnect(mosquitto*, void* self, int rc)
{
    auto* client = static_cast<MqttClient*>(self);
    if (rc != 0) {
        qCWarning(lcMqtt) << "broker refused the connection:" << mosquitto_connack_string(rc);
        QMetaObject::invokeMethod(client, &MqttClient::_fail, Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(
        client,
        [client] {
            if (client->m_state != State::connecting) {
                return;
            }
            client->m_answer.stop();
            client->m_state = State::connected;
            client->m_everConnected = true;
            qCDebug(lcMqtt) << "connected to" << client->m_options.host << client->m_options.port;
            for (const auto& [topic, qos] : std::as_const(client->m_subscriptions)) {
                client->_afterIo(
                    mosquitto_subscribe(client->m_mosq, nullptr, topic.toUtf8().constData(), qos));
            }
            Q_EMIT client->attemptFinished(true);
            Q_EMIT client->connectedChanged(true);
        },
        Qt::QueuedConnection);
}

void MqttClient::_onDisconnect(mosquitto*, void* self, int rc)
{
    auto* client = static_cast<MqttClient*>(self);
    QMetaObject::invokeMethod(
        client,
        [client, rc] {
            if (client->m_state == State::connected || client->m_state == State::connecting) {
                // _lost uses the code just for its log line. If _afterIo already saw the loss, the
                // state is waiting and this call is skipped.
                client->_lost(rc == 0 ? MOSQ_ERR_NO_CONN : MOSQ_ERR_CONN_LOST);
            }
        },
        Qt::QueuedConnection);
}

void MqttClient::_onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    auto* client = static_cast<MqttClient*>(self);
    const bool first = client->m_inbox.isEmpty();
    client->m_inbox.append({QString::fromUtf8(message->topic),
                            QByteArray(static_cast<const char*>(message->payload), message->payloadlen)});
    // Only the message that fills an empty inbox queues _deliver: five messages in one read give
    // one call and one batch of five.
    if (first) {
        QMetaObject::invokeMethod(client, &MqttClient::_deliver, Qt::QueuedConnection);
    }
}

} // namespace pelarin
