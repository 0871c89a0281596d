/*
 * Keeps one link to an MQTT broker alive by driving libmosquitto from Qt's event loop: socket
 * notifiers and timers call the library, and no call here waits for the network. An attempt runs
 * from _attempt through name lookup and _connectNext to the broker's CONNACK, and ends in
 * connected, waiting, refused or idle. The library's callbacks only leave notes in members, which
 * _afterIo turns into state changes and signals. Failures go through _lost or _fail, which release
 * the socket watchers and then the handle before a retry is planned. Slots may disconnect or
 * delete the client, so code that goes on after certain signals checks a QPointer and the state
 * first.
 */
#include "mqtt_client.h"

#include <QHostInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <QSocketNotifier>

#include <algorithm>
#include <ctime>
#include <mosquitto.h>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcMqtt, "pelarin.mqtt")

namespace pelarin {

namespace {
using std::chrono::milliseconds;

// The broker answers an UNSUBSCRIBE whether or not we were subscribed:
// a round trip that changes nothing, our ping.
const char* const pingTopic = "pelarin/ping";
// More time passed on the sleeping clock than on the event loop's: the machine slept.
constexpr milliseconds sleepGap{2000};
// CONNACK 3: the server is unavailable for now; any other refusal stays until we change.
constexpr int serverUnavailable = 3;

// The library wants a single initialisation before its other calls. A function-local static runs
// the lambda once however many clients are made, and a second thread would wait for the first.
void initLibrary()
{
    static const bool done = [] {
        mosquitto_lib_init();
        return true;
    }();
    Q_UNUSED(done)
}

// Milliseconds on a clock that keeps counting while the machine is suspended; 12 s and 345,678,901
// ns give 12345. Without CLOCK_BOOTTIME the wall clock serves, so setting the time forward also
// looks like sleep to _tick, which costs no more than one check of the link.
milliseconds systemSleepClock()
{
#ifdef CLOCK_BOOTTIME
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return milliseconds(qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000);
#else
    return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch());
#endif
}

// Tells errors that mean the connection is gone from those that concern one call, such as an
// invalid topic. Only the former may lead to _lost, otherwise a bad argument would tear down a
// working link.
bool linkBroken(int rc)
{
    return rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_CONN_REFUSED ||
           rc == MOSQ_ERR_ERRNO || rc == MOSQ_ERR_PROTOCOL || rc == MOSQ_ERR_KEEPALIVE;
}
} // namespace

MqttClient::MqttClient(MqttOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    initLibrary();
    // The broker finds a kept session by its client id, and _makeHandle lets the library make one
    // up when the id is empty, so the two settings cannot go together.
    if (!m_options.cleanSession && m_options.clientId.isEmpty()) {
        throw std::invalid_argument("a kept MQTT session needs a client id");
    }
    // Keeps retryFirst <= retryMax, so that the cap in _scheduleRetry cannot make a later pause
    // shorter than the first.
    m_options.retryMax = std::max(m_options.retryMax, m_options.retryFirst);
    m_nextPause = m_options.retryFirst;

    m_misc.setInterval(m_options.tick);
    connect(&m_misc, &QTimer::timeout, this, &MqttClient::_tick);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &MqttClient::_attempt);
    m_answer.setSingleShot(true);
    connect(&m_answer, &QTimer::timeout, this, [this] { _fail("no answer in time"); });
    m_quiet.setSingleShot(true);
    // The longest silence before _ping asks for a sign of life; the keep-alive time stands in when
    // no ping interval is set.
    m_quiet.setInterval(m_options.pingInterval.value_or(m_options.keepAlive));
    connect(&m_quiet, &QTimer::timeout, this, &MqttClient::_ping);
    m_pingDue.setSingleShot(true);
    m_pingDue.setInterval(m_options.pingTimeout);
    connect(&m_pingDue, &QTimer::timeout, this, [this] { _lost("no answer to a ping"); });
}

MqttClient::~MqttClient()
{
    if (m_lookup >= 0) {
        QHostInfo::abortHostLookup(m_lookup);
    }
    // The notifiers go before the handle, because destroying the handle closes the descriptor they
    // watch.
    _dropSocket();
    if (m_mosq && (m_state == State::connected || m_state == State::checking)) {
        mosquitto_disconnect(m_mosq);
    }
    _dropHandle();
}

// Only an idle client starts an attempt. In the other states the call just changes whether
// failures are retried: a pending retry keeps its pause, and a refused client stays refused.
void MqttClient::connectToBroker(bool keepTrying)
{
    m_keepTrying = keepTrying;
    if (m_state == State::idle) {
        m_nextPause = m_options.retryFirst;
        _attempt();
    }
}

void MqttClient::disconnectFromBroker()
{
    // Taken before the state changes. A link in checking has already been reported as down by
    // verify(), so it is not reported a second time.
    const bool wasConnected = isConnected();
    m_keepTrying = false;
    // _fail and _connackArrived also retry when a connection once succeeded, so this has to be
    // cleared along with m_keepTrying. The subscriptions stay and are sent again after the next
    // connect.
    m_everConnected = false;
    m_retry.stop();
    m_answer.stop();
    if (m_lookup >= 0) {
        QHostInfo::abortHostLookup(std::exchange(m_lookup, -1));
    }
    if (m_mosq && (m_state == State::connected || m_state == State::checking)) {
        // The DISCONNECT packet goes out now, before the socket closes.
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_write(m_mosq, 1);
    }
    _dropSocket();
    _dropHandle();
    _setState(State::idle);
    if (wasConnected) {
        Q_EMIT connectedChanged(false);
    }
}

// A running connection keeps the credentials it logged in with; the new ones are read by the next
// _makeHandle. Only a refused client acts at once, and equal credentials do not wake it, since the
// broker would give the same answer.
void MqttClient::setCredentials(std::optional<QString> username, const QString& password)
{
    if (m_options.username == username && m_options.password == password) {
        return;
    }
    m_options.username = std::move(username);
    m_options.password = password;
    if (m_state == State::refused) {
        qCInfo(lcMqtt) << "new credentials: connecting again";
        m_nextPause = m_options.retryFirst;
        _attempt();
    }
}

void MqttClient::subscribe(const QString& topic, int qos)
{
    // Remembered whatever the state, since _connackArrived sends the whole list after each
    // connect. A topic given twice is kept twice.
    m_subscriptions.append({topic, qos});
    if (isConnected() || m_state == State::checking) {
        const int rc = mosquitto_subscribe(m_mosq, nullptr, topic.toUtf8().constData(), qos);
        if (linkBroken(rc)) {
            _lost(mosquitto_strerror(rc));
            return;
        }
        // The request may still be queued in the library; this pass switches the write notifier on
        // if so.
        _afterIo(MOSQ_ERR_SUCCESS);
    }
}

// True means the library took the message, not that the broker has it. Nothing is kept for later
// while the client is not connected.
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
    if (linkBroken(rc)) {
        _lost(mosquitto_strerror(rc));
        return false;
    }
    _afterIo(MOSQ_ERR_SUCCESS);
    return rc == MOSQ_ERR_SUCCESS;
}

// Reports the link as down until the broker proves otherwise. An answer brings
// connectedChanged(true) from _afterIo; silence ends in _lost through m_pingDue. A ping already
// under way serves for this check too, as _ping sends no second one.
void MqttClient::verify()
{
    if (m_state != State::connected) {
        return;
    }
    _setState(State::checking);
    const QPointer<MqttClient> self(this);
    Q_EMIT connectedChanged(false);
    // A slot may have deleted the client or disconnected it during the signal.
    if (self && m_state == State::checking) {
        _ping();
    }
}

void MqttClient::_setState(State state)
{
    m_state = state;
}

void MqttClient::_attempt()
{
    _setState(State::connecting);
    m_connack.reset();
    m_addresses.clear();
    // One time limit for the whole attempt: the lookup and all addresses share it, as _connectNext
    // does not start it again.
    m_answer.start(m_options.connectTimeout);
    const QHostAddress literal(m_options.host);
    if (!literal.isNull()) {
        // Looked up, a literal address would be looked up backwards, by DNS.
        QMetaObject::invokeMethod(
            this,
            [this, literal] {
                // The attempt may have ended, or another may have got further, before this queued
                // call runs.
                if (m_state == State::connecting && m_addresses.isEmpty() && !m_mosq) {
                    _resolved({literal});
                }
            },
            Qt::QueuedConnection);
        return;
    }
    // libmosquitto would look the name up itself, blocking; Qt does it on a thread of its own.
    m_lookup = QHostInfo::lookupHost(m_options.host, this, [this](const QHostInfo& info) {
        m_lookup = -1;
        if (m_state != State::connecting) {
            return;
        }
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            qCDebug(lcMqtt) << "broker" << m_options.host << "not found:" << info.errorString();
            _fail("the address was not found");
            return;
        }
        _resolved(info.addresses());
    });
}

void MqttClient::_resolved(const QList<QHostAddress>& addresses)
{
    m_addresses = addresses;
    _connectNext();
}

// One TCP connection per address, each begun without waiting for it.
void MqttClient::_connectNext()
{
    // An address that fails at once is passed over here. One that fails later comes back through
    // _afterIo and _lost, which calls this again while addresses remain: with two addresses, a
    // refused first connection leads to the second without any pause.
    while (!m_addresses.isEmpty()) {
        const QByteArray address = m_addresses.takeFirst().toString().toLatin1();
        _dropSocket();
        _makeHandle();
        const int rc = mosquitto_connect_async(m_mosq, address.constData(), m_options.port,
                                               int(m_options.keepAlive.count()));
        if (rc == MOSQ_ERR_SUCCESS) {
            _watchSocket();
            return;
        }
        qCDebug(lcMqtt) << "connecting to" << address << "failed:" << mosquitto_strerror(rc);
    }
    _fail("no address of the broker answered");
}

void MqttClient::_makeHandle()
{
    // A handle per attempt: destroying it is the one way to close a socket
    // that is still connecting.
    _dropHandle();
    const QByteArray id = m_options.clientId.toUtf8();
    // The last argument comes back as `self` in the callbacks, so the handle must not outlive this
    // object.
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
    mosquitto_unsubscribe_callback_set(m_mosq, &MqttClient::_onUnsubscribe);
    mosquitto_message_callback_set(m_mosq, &MqttClient::_onMessage);
}

void MqttClient::_dropHandle()
{
    if (m_mosq) {
        mosquitto_destroy(std::exchange(m_mosq, nullptr));
    }
    // Notes and message ids belong to the handle just destroyed; left in place, an old ping id
    // would keep _ping from sending on the next connection.
    m_connack.reset();
    m_pingAnswered = false;
    m_pingMid = 0;
}

void MqttClient::_watchSocket()
{
    _dropSocket();
    const int fd = mosquitto_socket(m_mosq);
    if (fd < 0) {
        return;
    }
    m_read = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_read, &QSocketNotifier::activated, this, &MqttClient::_read);
    // Writable also once a connection under way is made, or has failed.
    m_write = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    // A connected socket is nearly always writable, so a notifier left on with nothing to send
    // would fire without pause.
    m_write->setEnabled(mosquitto_want_write(m_mosq));
    connect(m_write, &QSocketNotifier::activated, this,
            [this] { _afterIo(mosquitto_loop_write(m_mosq, 1)); });
}

// Also stops the timers that need a live connection, so neither _tick nor _ping runs on a handle
// about to be destroyed.
void MqttClient::_dropSocket()
{
    m_misc.stop();
    m_quiet.stop();
    m_pingDue.stop();
    // Possibly called from a notifier's own signal: deleted later.
    for (QSocketNotifier** notifier : {&m_read, &m_write}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
            *notifier = nullptr;
        }
    }
}

void MqttClient::_read()
{
    const int rc = mosquitto_loop_read(m_mosq, 1);
    // Incoming data shows the link works, so the silence is counted from zero again. A ping
    // already sent still needs its own answer.
    if (rc == MOSQ_ERR_SUCCESS && m_quiet.isActive()) {
        m_quiet.start();
    }
    _afterIo(rc);
}

// After every call into the library: what its callbacks noted is acted on
// here, once the library no longer runs.
void MqttClient::_afterIo(int rc)
{
    // Looked at before rc: a refusal can arrive together with an error, and _lost would then try
    // the next address instead of treating it as the broker's answer.
    if (m_connack) {
        _connackArrived(rc);
        return;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        // The library has closed the socket already.
        _lost(mosquitto_strerror(rc));
        return;
    }
    if (m_write && m_mosq) {
        m_write->setEnabled(mosquitto_want_write(m_mosq));
    }
    // Cleared before the signal, so that a slot calling back into the client does not handle the
    // same answer twice.
    if (std::exchange(m_pingAnswered, false)) {
        m_pingDue.stop();
        m_quiet.start();
        if (m_state == State::checking) {
            qCDebug(lcMqtt) << "the link answered";
            _setState(State::connected);
            Q_EMIT connectedChanged(true);
        }
    }
}

void MqttClient::_connackArrived(int rc)
{
    const int code = *std::exchange(m_connack, std::nullopt);
    if (m_state != State::connecting) {
        return;
    }
    if (code == 0 && rc != MOSQ_ERR_SUCCESS) {
        _fail("the link closed right after it was accepted");
        return;
    }
    m_answer.stop();
    if (code != 0) {
        qCWarning(lcMqtt) << "broker refused the connection:" << mosquitto_connack_string(code);
        _dropSocket();
        _dropHandle();
        m_addresses.clear();
        // With retries wanted, code 3 leads to waiting and code 5 to refused, which only new
        // credentials or a disconnect ends. Without them, either leads to idle. The remaining
        // addresses are not tried.
        const bool retry = m_keepTrying || m_everConnected;
        if (code != serverUnavailable && retry) {
            // Asking again with the same credentials would be refused again, forever.
            _setState(State::refused);
        } else if (retry) {
            _setState(State::waiting);
            _scheduleRetry();
        } else {
            _setState(State::idle);
        }
        Q_EMIT attemptFinished(false);
        return;
    }
    _setState(State::connected);
    m_everConnected = true;
    m_addresses.clear();
    m_upFor.start();
    qCDebug(lcMqtt) << "connected to" << m_options.host << m_options.port;
    // Each attempt has a new handle that knows no subscriptions, so all are sent again.
    for (const auto& [topic, qos] : std::as_const(m_subscriptions)) {
        mosquitto_subscribe(m_mosq, nullptr, topic.toUtf8().constData(), qos);
    }
    if (m_write) {
        m_write->setEnabled(mosquitto_want_write(m_mosq));
    }
    // Both clocks start together here; otherwise the time spent disconnected would count as sleep
    // at the first tick.
    m_tickMonotonic.start();
    m_tickSleepClock = _sleepClockNow();
    m_misc.start();
    m_quiet.start();
    const QPointer<MqttClient> self(this);
    Q_EMIT attemptFinished(true);
    // A slot of attemptFinished may have disconnected or deleted the client;
    // connectedChanged(true) would then be wrong.
    if (self && m_state == State::connected) {
        Q_EMIT connectedChanged(true);
    }
}

// What a broken link means depends on the state: while connecting, the next address or a failed
// attempt; once connected, a planned retry, even if connectToBroker was told not to keep trying.
void MqttClient::_lost(const char* why)
{
    switch (m_state) {
    case State::connecting:
        if (!m_addresses.isEmpty()) {
            qCDebug(lcMqtt) << "trying the next address after:" << why;
            _connectNext();
            return;
        }
        _fail(why);
        return;
    case State::connected:
    case State::checking: {
        const bool wasConnected = m_state == State::connected;
        qCInfo(lcMqtt) << "connection to the broker lost:" << why;
        _dropSocket();
        _dropHandle();
        // A link that held for a while starts the back-off afresh; one that
        // keeps dropping at once goes on from where it was.
        if (m_upFor.isValid() && milliseconds(m_upFor.elapsed()) >= m_options.retryMax) {
            m_nextPause = m_options.retryFirst;
        }
        _setState(State::waiting);
        _scheduleRetry();
        if (wasConnected) {
            Q_EMIT connectedChanged(false);
        }
        return;
    }
    case State::idle:
    case State::waiting:
    case State::refused:
        _dropSocket();
        _dropHandle();
        return;
    }
}

void MqttClient::_fail(const char* why)
{
    // Makes a late call harmless once the attempt has been settled some other way.
    if (m_state != State::connecting) {
        return;
    }
    qCDebug(lcMqtt) << "connecting to" << m_options.host << "failed:" << why;
    m_answer.stop();
    if (m_lookup >= 0) {
        QHostInfo::abortHostLookup(std::exchange(m_lookup, -1));
    }
    m_addresses.clear();
    _dropSocket();
    _dropHandle();
    if (m_keepTrying || m_everConnected) {
        _setState(State::waiting);
        _scheduleRetry();
    } else {
        _setState(State::idle);
    }
    Q_EMIT attemptFinished(false);
}

// The random share only shortens the pause, which spreads out clients that lost the broker
// together. With m_nextPause 1000 ms, retryJitter 0.2 and a random 0.5, the share is 0.1 and the
// pause 900 ms. The next base is 2000 ms, doubled from the unshortened value and capped at
// retryMax.
void MqttClient::_scheduleRetry()
{
    const double share =
        m_options.retryJitter *
        (m_options.random ? m_options.random() : QRandomGenerator::global()->generateDouble());
    const milliseconds pause =
        std::max(milliseconds(1), milliseconds(qint64(double(m_nextPause.count()) * (1 - share))));
    m_nextPause = std::min(m_nextPause * 2, m_options.retryMax);
    qCDebug(lcMqtt) << "next attempt in" << pause.count() << "ms";
    m_retry.start(pause);
    Q_EMIT retryScheduled(pause);
}

void MqttClient::_ping()
{
    // A message id other than 0 marks a ping still unanswered; one at a time is enough.
    if (!m_mosq || m_pingMid != 0) {
        return;
    }
    int mid = 0;
    const int rc = mosquitto_unsubscribe(m_mosq, &mid, pingTopic);
    if (linkBroken(rc)) {
        _lost(mosquitto_strerror(rc));
        return;
    }
    m_pingMid = mid;
    m_pingDue.start();
    _afterIo(MOSQ_ERR_SUCCESS);
}

void MqttClient::_tick()
{
    const milliseconds monotonic(m_tickMonotonic.restart());
    const milliseconds sleepClock = _sleepClockNow();
    // Time the event loop's clock did not see. If the sleep clock moved 61000 ms and the monotonic
    // one 1000 ms, the machine slept 60000 ms, well over sleepGap. A clock set back gives a
    // negative value and no check.
    const milliseconds slept = sleepClock - m_tickSleepClock - monotonic;
    m_tickSleepClock = sleepClock;
    const QPointer<MqttClient> self(this);
    // Lets the library do its keep-alive work. This may lose the link or lead to the client's
    // deletion, hence the test of `self` and the state below.
    _afterIo(mosquitto_loop_misc(m_mosq));
    if (self && slept > sleepGap && m_state == State::connected) {
        // The broker may have given us up meanwhile, and the network changed.
        qCInfo(lcMqtt) << "the machine slept: checking the link";
        verify();
    }
}

milliseconds MqttClient::_sleepClockNow() const
{
    return m_options.sleepClock ? m_options.sleepClock() : systemSleepClock();
}

void MqttClient::_deliver()
{
    // Emptied before the signal, so that messages read while a slot runs start a batch of their
    // own. Messages read before a disconnect are still delivered.
    const QList<MqttMessage> batch = std::exchange(m_inbox, {});
    if (!batch.isEmpty()) {
        Q_EMIT received(batch);
    }
}

// The callbacks run inside libmosquitto's calls: they only take note, and
// _afterIo acts once the call has returned.

void MqttClient::_onConnect(mosquitto*, void* self, int rc)
{
    static_cast<MqttClient*>(self)->m_connack = rc;
}

void MqttClient::_onUnsubscribe(mosquitto*, void* self, int mid)
{
    auto* client = static_cast<MqttClient*>(self);
    // Only the answer to our own ping counts.
    if (mid != 0 && mid == client->m_pingMid) {
        client->m_pingMid = 0;
        client->m_pingAnswered = true;
    }
}

void MqttClient::_onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    auto* client = static_cast<MqttClient*>(self);
    const bool first = client->m_inbox.isEmpty();
    // Copied, because the library frees the message after the callback.
    client->m_inbox.append({QString::fromUtf8(message->topic),
                            QByteArray(static_cast<const char*>(message->payload), message->payloadlen)});
    // Only the first message of a batch queues a delivery: three messages taken in by one read
    // arrive as one received() with three entries, in order.
    if (first) {
        QMetaObject::invokeMethod(client, &MqttClient::_deliver, Qt::QueuedConnection);
    }
}

} // namespace pelarin
