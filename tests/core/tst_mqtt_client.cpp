#include "live_service.h"
#include "mqtt_client.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace pelarin;
using namespace pelarin::test;
using namespace std::chrono_literals;

namespace {
// A broker of a few lines on 127.0.0.1. It answers CONNECT with the CONNACK
// code it is given and then, by its mode, answers subscriptions and pings,
// says nothing more, never answers at all, or closes each connection as
// soon as it comes.
class ScriptedBroker : public QTcpServer {
public:
    enum class Mode { answer, silent, mute, close };

    explicit ScriptedBroker(Mode mode = Mode::answer, int connack = 0)
        : mode(mode)
        , connack(connack)
    {
        clock.start();
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                arrivals << clock.elapsed();
                sockets << socket;
                connect(socket, &QTcpSocket::disconnected, this, [this] { ++closed; });
                if (this->mode == Mode::close) {
                    socket->disconnectFromHost();
                    continue;
                }
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _read(socket); });
            }
        });
    }

    // Ends every connection from this side.
    void dropAll()
    {
        for (QTcpSocket* socket : std::as_const(sockets)) {
            if (socket) {
                socket->abort();
            }
        }
    }

    Mode mode;
    int connack;
    QElapsedTimer clock;
    QList<qint64> arrivals;   // ms on `clock`, one per TCP connection
    QList<QByteArray> logins; // each CONNECT as it came
    int pings = 0;            // UNSUBSCRIBEs and PINGREQs
    int closed = 0;
    QList<QPointer<QTcpSocket>> sockets;

private:
    void _read(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            // Fixed header: the type, then the remaining length in 7-bit groups.
            qsizetype at = 1;
            int length = 0;
            int shift = 0;
            bool complete = false;
            while (at < buffer.size()) {
                const auto byte = quint8(buffer[at++]);
                length |= (byte & 0x7f) << shift;
                shift += 7;
                if (!(byte & 0x80)) {
                    complete = true;
                    break;
                }
            }
            if (!complete || buffer.size() < at + length) {
                return;
            }
            const auto type = quint8(buffer[0]);
            const QByteArray body = buffer.mid(at, length);
            buffer.remove(0, at + length);
            _packet(socket, type, body);
        }
    }

    void _packet(QTcpSocket* socket, quint8 type, const QByteArray& body)
    {
        if (mode == Mode::mute) {
            return;
        }
        switch (type & 0xf0) {
        case 0x10: // CONNECT
            logins << body;
            socket->write(QByteArray("\x20\x02\x00", 3) + char(connack));
            if (connack != 0) {
                socket->disconnectFromHost();
            }
            return;
        case 0x80: // SUBSCRIBE
            if (mode == Mode::answer) {
                socket->write(QByteArray("\x90\x03", 2) + body.left(2) + char(1));
            }
            return;
        case 0xa0: // UNSUBSCRIBE
            ++pings;
            if (mode == Mode::answer) {
                socket->write(QByteArray("\xb0\x02", 2) + body.left(2));
            }
            return;
        case 0xc0: // PINGREQ
            ++pings;
            if (mode == Mode::answer) {
                socket->write(QByteArray("\xd0\x00", 2));
            }
            return;
        case 0xe0: // DISCONNECT
            socket->disconnectFromHost();
            return;
        default:
            return;
        }
    }

    QHash<QTcpSocket*, QByteArray> m_buffers;
};

MqttOptions optionsFor(quint16 port)
{
    MqttOptions options;
    options.port = port;
    options.clientId = QStringLiteral("tst-mqtt");
    options.username = QStringLiteral("1005");
    options.password = QStringLiteral("token-1");
    options.retryFirst = 40ms;
    options.retryMax = 320ms;
    options.retryJitter = 0;
    options.connectTimeout = 2000ms;
    options.tick = 20ms;
    return options;
}

QList<qint64> pausesOf(const QSignalSpy& spy)
{
    QList<qint64> pauses;
    for (const QList<QVariant>& arguments : spy) {
        pauses << arguments.first().value<std::chrono::milliseconds>().count();
    }
    return pauses;
}

// A listening socket whose one-place queue is full: the next connection
// to it waits unanswered.
struct FullListener {
    FullListener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(fd, 0);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        filler.connectToHost(QHostAddress::LocalHost, port);
        filler.waitForConnected(2000);
    }
    ~FullListener() { ::close(fd); }

    int fd = -1;
    quint16 port = 0;
    QTcpSocket filler;
};
} // namespace

Q_DECLARE_METATYPE(ScriptedBroker::Mode)

class TestMqttClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<std::chrono::milliseconds>(); }

    // Each attempt is one TCP connection; the pauses between attempts
    // double up to the longest, shortened by their jitter.
    void retriesBackOff_data()
    {
        QTest::addColumn<double>("jitter");
        QTest::addColumn<double>("draw");
        QTest::addColumn<QList<qint64>>("pauses");
        QTest::newRow("without jitter") << 0.0 << 0.0 << QList<qint64>{40, 80, 160, 320, 320};
        QTest::newRow("a fifth, drawn half") << 0.2 << 0.5 << QList<qint64>{36, 72, 144, 288, 288};
        QTest::newRow("a half, drawn nearly all") << 0.5 << 0.99 << QList<qint64>{20, 40, 80, 161, 161};
    }

    void retriesBackOff()
    {
        QFETCH(double, jitter);
        QFETCH(double, draw);
        QFETCH(QList<qint64>, pauses);
        ScriptedBroker broker(ScriptedBroker::Mode::close);
        MqttOptions options = optionsFor(broker.serverPort());
        options.retryJitter = jitter;
        options.random = [draw] {
            return draw;
        };
        MqttClient client(options);
        QSignalSpy scheduled(&client, &MqttClient::retryScheduled);
        QSignalSpy attempts(&client, &MqttClient::attemptFinished);
        client.connectToBroker(true);
        QTRY_COMPARE_WITH_TIMEOUT(attempts.size(), pauses.size() + 1, 5000);
        QCOMPARE(broker.arrivals.size(), attempts.size()); // one connection per attempt
        for (int i = 0; i < pauses.size(); ++i) {
            const qint64 gap = broker.arrivals[i + 1] - broker.arrivals[i];
            // Timers may fire a little early (coarse timers: 5 %), never much.
            QVERIFY2(gap >= pauses[i] * 9 / 10, qPrintable(QStringLiteral("gap %1: %2 ms").arg(i).arg(gap)));
        }
        QCOMPARE(pausesOf(scheduled).mid(0, pauses.size()), pauses);
        QCOMPARE(client.state(), MqttClient::State::waiting);
    }

    // A link that held for the longest pause starts the back-off afresh;
    // one that keeps dropping at once goes on doubling.
    void backOffStartsAfreshAfterALinkThatHeld()
    {
        ScriptedBroker broker;
        MqttClient client(optionsFor(broker.serverPort()));
        QSignalSpy scheduled(&client, &MqttClient::retryScheduled);
        QSignalSpy changes(&client, &MqttClient::connectedChanged);
        client.connectToBroker();
        QTRY_COMPARE(changes.size(), 1);
        broker.dropAll();
        QTRY_COMPARE(changes.size(), 3); // lost, and back after 40 ms
        broker.dropAll();
        QTRY_COMPARE(changes.size(), 5); // back after 80: the link had not held
        QTest::qWait(400);
        broker.dropAll();
        QTRY_COMPARE(changes.size(), 7);
        QVERIFY(client.isConnected());
        QCOMPARE(pausesOf(scheduled), (QList<qint64>{40, 80, 40}));
    }

    // A refused login is not tried again until the credentials change; a
    // broker that is only unavailable for now is.
    void refusal_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("stops");
        QTest::newRow("bad user name or password") << 4 << true;
        QTest::newRow("not authorised") << 5 << true;
        QTest::newRow("identifier rejected") << 2 << true;
        QTest::newRow("server unavailable") << 3 << false;
    }

    void refusal()
    {
        QFETCH(int, code);
        QFETCH(bool, stops);
        ScriptedBroker broker(ScriptedBroker::Mode::answer, code);
        MqttOptions options = optionsFor(broker.serverPort());
        options.retryFirst = 20ms;
        options.retryMax = 40ms;
        MqttClient client(options);
        client.connectToBroker(true);
        QTest::qWait(400);
        if (!stops) {
            QVERIFY2(broker.arrivals.size() >= 4, qPrintable(QString::number(broker.arrivals.size())));
            return;
        }
        QCOMPARE(broker.arrivals.size(), 1);
        QCOMPARE(client.state(), MqttClient::State::refused);
        client.setCredentials(QStringLiteral("1005"), QStringLiteral("token-1")); // the same again
        QTest::qWait(100);
        QCOMPARE(broker.arrivals.size(), 1);

        broker.connack = 0;
        client.setCredentials(QStringLiteral("1005"), QStringLiteral("token-2"));
        QTRY_VERIFY(client.isConnected());
        QCOMPARE(broker.arrivals.size(), 2);
        QVERIFY(broker.logins.last().contains("token-2"));
    }

    // A broker that goes quiet is asked; without an answer the link is
    // lost and made anew. One that answers keeps it.
    void quietLinkIsAsked_data()
    {
        QTest::addColumn<ScriptedBroker::Mode>("mode");
        QTest::addColumn<bool>("kept");
        QTest::newRow("the broker answers") << ScriptedBroker::Mode::answer << true;
        QTest::newRow("the broker fell silent") << ScriptedBroker::Mode::silent << false;
    }

    void quietLinkIsAsked()
    {
        QFETCH(ScriptedBroker::Mode, mode);
        QFETCH(bool, kept);
        ScriptedBroker broker(mode);
        MqttOptions options = optionsFor(broker.serverPort());
        options.pingInterval = 100ms;
        options.pingTimeout = 200ms;
        MqttClient client(options);
        QSignalSpy changes(&client, &MqttClient::connectedChanged);
        client.connectToBroker();
        QTRY_VERIFY(client.isConnected());
        QElapsedTimer up;
        up.start();
        if (kept) {
            QTest::qWait(700);
            QVERIFY(client.isConnected());
            QCOMPARE(changes.size(), 1);
            QVERIFY2(broker.pings >= 3, qPrintable(QString::number(broker.pings)));
            QCOMPARE(broker.arrivals.size(), 1);
            return;
        }
        // Noted when it happens: the new link is made 40 ms later, and is asked in turn.
        qint64 lostAfter = -1;
        int pingsBefore = -1;
        QObject::connect(&client, &MqttClient::connectedChanged, &client, [&](bool connected) {
            if (!connected && lostAfter < 0) {
                lostAfter = up.elapsed();
                pingsBefore = broker.pings;
            }
        });
        QTRY_VERIFY(lostAfter >= 0);
        QCOMPARE(changes.at(1).first().toBool(), false);
        QVERIFY2(lostAfter >= 270, qPrintable(QString::number(lostAfter)));
        QCOMPARE(pingsBefore, 1);
        QTRY_VERIFY(broker.arrivals.size() >= 2); // made anew
    }

    // After a wake the link counts only once the broker answered: a real
    // broker does, and the link comes back without a new connection; a link
    // that died while the machine slept is made anew.
    void wakeChecksTheLinkFirst_data()
    {
        QTest::addColumn<bool>("alive");
        QTest::newRow("the broker answers") << true;
        QTest::newRow("the link died in the sleep") << false;
    }

    void wakeChecksTheLinkFirst()
    {
        QFETCH(bool, alive);
        std::unique_ptr<MosquittoBroker> mosquitto;
        std::unique_ptr<ScriptedBroker> dead;
        if (alive) {
            mosquitto = std::make_unique<MosquittoBroker>();
        } else {
            dead = std::make_unique<ScriptedBroker>(ScriptedBroker::Mode::silent);
        }
        MqttOptions options = optionsFor(alive ? mosquitto->port() : dead->serverPort());
        options.pingTimeout = 300ms;
        std::chrono::milliseconds slept{0};
        options.sleepClock = [&slept] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch()) +
                   slept;
        };
        MqttClient client(options);
        QSignalSpy changes(&client, &MqttClient::connectedChanged);
        QSignalSpy attempts(&client, &MqttClient::attemptFinished);
        client.connectToBroker();
        QTRY_VERIFY(client.isConnected());
        QTest::qWait(100);
        QCOMPARE(changes.size(), 1); // ticks without a sleep change nothing

        slept += 1h;
        QTRY_VERIFY(changes.size() >= 2); // mosquitto may have answered already
        QCOMPARE(changes.at(1).first().toBool(), false);
        if (!alive) {
            QVERIFY(!client.isConnected());
            QVERIFY(!client.publish(QStringLiteral("clients/1005"), "1", 1));
        }
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 3, 3000);
        QCOMPARE(changes.last().first().toBool(), true);
        QVERIFY(client.isConnected());
        QCOMPARE(attempts.size(), alive ? 1 : 2);
        if (!alive) {
            QCOMPARE(dead->arrivals.size(), 2);
            QCOMPARE(dead->pings, 1);
        }
    }

    // Connecting never blocks the event loop, even when the broker does not
    // take the connection; the attempt ends after its time-out.
    void neverBlocksTheEventLoop()
    {
        FullListener listener;
        QVERIFY(listener.filler.state() == QAbstractSocket::ConnectedState);
        MqttOptions options = optionsFor(listener.port);
        options.connectTimeout = 400ms;
        MqttClient client(options);
        QSignalSpy attempts(&client, &MqttClient::attemptFinished);
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longest = 0;
        QTimer beat;
        QObject::connect(&beat, &QTimer::timeout, [&] {
            longest = std::max(longest, clock.elapsed() - last);
            last = clock.elapsed();
        });
        beat.start(10);
        clock.start();
        client.connectToBroker();
        QVERIFY2(clock.elapsed() < 100, qPrintable(QString::number(clock.elapsed())));
        QTRY_COMPARE(attempts.size(), 1);
        QCOMPARE(attempts.first().first().toBool(), false);
        QVERIFY2(clock.elapsed() >= 360, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(longest < 300, qPrintable(QString::number(longest)));
        QCOMPARE(client.state(), MqttClient::State::idle);
    }

    // Destroyed at any step, the client leaves nothing behind: no callback
    // into it, no connection left open.
    void destroyedWhileConnecting_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("during the address look-up") << "lookup";
        QTest::newRow("before the broker answers") << "connect";
        QTest::newRow("by its own signal when the link drops") << "signal";
    }

    void destroyedWhileConnecting()
    {
        QFETCH(QString, when);
        ScriptedBroker broker(when == "connect" ? ScriptedBroker::Mode::mute : ScriptedBroker::Mode::answer);
        MqttOptions options = optionsFor(broker.serverPort());
        if (when == "lookup") {
            options.host = QStringLiteral("localhost");
        }
        auto* client = new MqttClient(options);
        QPointer<MqttClient> watched(client);
        if (when == "lookup") {
            client->connectToBroker(true);
            delete client;
            QTest::qWait(300);
            QCOMPARE(broker.arrivals.size(), 0);
            return;
        }
        if (when == "connect") {
            client->connectToBroker(true);
            QTRY_COMPARE(broker.arrivals.size(), 1);
            QTest::qWait(50);
            delete client;
            QTRY_COMPARE(broker.closed, 1);
            return;
        }
        QObject::connect(client, &MqttClient::connectedChanged, client, [client](bool connected) {
            if (!connected) {
                delete client;
            }
        });
        client->connectToBroker(true);
        QTRY_VERIFY(client->isConnected());
        broker.dropAll();
        QTRY_VERIFY(!watched);
        QTest::qWait(200);
        QCOMPARE(broker.arrivals.size(), 1);
    }
};

QTEST_MAIN(TestMqttClient)
#include "tst_mqtt_client.moc"
