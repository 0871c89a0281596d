#include "mqtt_publisher.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <mosquitto.h>

namespace devservice {

Q_LOGGING_CATEGORY(lcMqtt, "devservice.mqtt")

namespace {
constexpr int keepAliveSeconds = 60;
constexpr qsizetype maxQueued = 200;

void initLibrary()
{
    static const bool done = [] {
        mosquitto_lib_init();
        return true;
    }();
    Q_UNUSED(done)
}
} // namespace

MqttPublisher::MqttPublisher(QString host, quint16 port, QObject* parent)
    : QObject(parent)
    , m_host(std::move(host))
    , m_port(port)
{
    initLibrary();
    m_mosq = mosquitto_new(nullptr, true, this);
    if (!m_mosq) {
        throw std::runtime_error("cannot create an MQTT client");
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m_mosq, &MqttPublisher::_onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttPublisher::_onDisconnect);
    // Keep-alive pings, retries of unacknowledged messages, reconnection.
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, [this] {
        if (!m_socketOpen) {
            _connect();
            return;
        }
        _afterIo(mosquitto_loop_misc(m_mosq));
    });
}

MqttPublisher::~MqttPublisher()
{
    _dropSocket();
    if (m_mosq) {
        mosquitto_disconnect(m_mosq);
        mosquitto_destroy(m_mosq);
    }
}

void MqttPublisher::start()
{
    _connect();
    m_tick.start();
}

void MqttPublisher::publish(const QString& topic, const QByteArray& payload)
{
    if (!m_connected) {
        if (m_queue.size() >= maxQueued) {
            m_queue.removeFirst();
        }
        m_queue.append({topic, payload});
        return;
    }
    const QByteArray t = topic.toUtf8();
    const int rc =
        mosquitto_publish(m_mosq, nullptr, t.constData(), int(payload.size()), payload.constData(), 1, false);
    if (rc != MOSQ_ERR_SUCCESS) {
        qCWarning(lcMqtt) << "publish failed:" << mosquitto_strerror(rc);
        m_queue.append({topic, payload});
    }
    _afterIo(rc);
}

void MqttPublisher::_connect()
{
    _dropSocket();
    const QByteArray host = m_host.toUtf8();
    // The broker is local, so the blocking TCP connect returns at once.
    const int rc = mosquitto_connect(m_mosq, host.constData(), m_port, keepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        qCDebug(lcMqtt) << "broker not reachable:" << mosquitto_strerror(rc);
        return;
    }
    m_socketOpen = true;
    _watchSocket();
}

void MqttPublisher::_watchSocket()
{
    const int fd = mosquitto_socket(m_mosq);
    if (fd < 0) {
        return;
    }
    m_read = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_read, &QSocketNotifier::activated, this, [this] { _afterIo(mosquitto_loop_read(m_mosq, 1)); });
    m_write = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_write->setEnabled(mosquitto_want_write(m_mosq));
    connect(m_write, &QSocketNotifier::activated, this,
            [this] { _afterIo(mosquitto_loop_write(m_mosq, 1)); });
}

void MqttPublisher::_dropSocket()
{
    // Possibly called from a notifier's own signal: delete later.
    for (QSocketNotifier** n : {&m_read, &m_write}) {
        if (*n) {
            (*n)->setEnabled(false);
            (*n)->deleteLater();
            *n = nullptr;
        }
    }
}

void MqttPublisher::_afterIo(int rc)
{
    if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_CONN_REFUSED ||
        rc == MOSQ_ERR_ERRNO || rc == MOSQ_ERR_PROTOCOL) {
        if (m_connected) {
            qCInfo(lcMqtt) << "connection to the broker lost:" << mosquitto_strerror(rc);
            m_connected = false;
            Q_EMIT connectedChanged(false);
        }
        // The next tick connects again, which closes the broken socket first.
        _dropSocket();
        m_socketOpen = false;
        return;
    }
    if (m_write) {
        m_write->setEnabled(mosquitto_want_write(m_mosq));
    }
}

void MqttPublisher::_flush()
{
    const auto queued = std::exchange(m_queue, {});
    for (const auto& [topic, payload] : queued) {
        publish(topic, payload);
    }
}

void MqttPublisher::_onConnect(mosquitto*, void* self, int rc)
{
    auto* p = static_cast<MqttPublisher*>(self);
    if (rc != 0) {
        qCWarning(lcMqtt) << "broker refused the connection:" << mosquitto_connack_string(rc);
        p->m_socketOpen = false;
        QMetaObject::invokeMethod(p, &MqttPublisher::_dropSocket, Qt::QueuedConnection);
        return;
    }
    qCInfo(lcMqtt) << "connected to the broker at" << p->m_host << p->m_port;
    p->m_connected = true;
    Q_EMIT p->connectedChanged(true);
    // Not from inside libmosquitto's read loop.
    QMetaObject::invokeMethod(p, &MqttPublisher::_flush, Qt::QueuedConnection);
}

void MqttPublisher::_onDisconnect(mosquitto*, void* self, int)
{
    auto* p = static_cast<MqttPublisher*>(self);
    if (p->m_connected) {
        p->m_connected = false;
        Q_EMIT p->connectedChanged(false);
    }
}

} // namespace devservice
