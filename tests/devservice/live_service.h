#pragma once

#include "service.h"
#include "test_context.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <memory>
#include <utility>

namespace pelarin::test {

// A free TCP port on 127.0.0.1 at the moment of asking.
quint16 freePort();

// Waits on the event loop until the predicate holds; false after the time-out.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A real mosquitto broker on 127.0.0.1 with its own configuration in a
// temporary folder; killed when the object goes away.
class MosquittoBroker {
public:
    MosquittoBroker();
    ~MosquittoBroker();
    quint16 port() const { return m_port; }
    // Kills the broker, and starts it again on the same port.
    void stop();
    void start();
    // What the broker logged so far (connections with their parameters).
    QByteArray log();

private:
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    QProcess m_process;
    QByteArray m_log;
};

// mosquitto_sub subscribed to one topic the way the client subscribes
// (MQTT 3.1, user name and token, QoS 1); ready once the broker has
// acknowledged the subscription.
class Subscriber {
public:
    Subscriber(quint16 port, const QString& clientId, const QString& username, const QString& password,
               const QString& topic);
    ~Subscriber();
    // The payloads received so far.
    QList<QByteArray> payloads() const;

private:
    QProcess m_process;
    mutable QByteArray m_output;
};

struct HttpAnswer {
    int status = 0;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray header(const QByteArray& name) const;
    QJsonObject json() const;
};

// The development service running in this process with a temporary data
// folder, a clock the test moves, and a broker; plus a client wired to it
// that trusts the service's own CA.
class LiveService {
public:
    // configJson: the service's config.json; the built-in one when empty.
    explicit LiveService(const QByteArray& configJson = {});
    ~LiveService();

    devservice::DevService& service() { return *m_service; }
    TestContext& client() { return *m_client; }
    AppContext context() { return m_client->context(); }
    QDateTime now() const { return m_now; }
    // Moves the service's clock and the client's (whose response cache keeps time by it).
    void advance(std::chrono::seconds by)
    {
        m_now = m_now.addSecs(by.count());
        m_client->clock.advance(by);
    }
    quint16 brokerPort() const { return m_broker.port(); }
    MosquittoBroker& broker() { return m_broker; }
    QString consoleKey() const;

    // Plain HTTPS requests (pages, raw bodies), trusting the service's CA,
    // never following redirects. They travel on connections of their own, as
    // a browser's would, never on the client's.
    HttpAnswer get(const QString& pathOrUrl, const QList<std::pair<QByteArray, QByteArray>>& headers = {});
    HttpAnswer post(const QString& pathOrUrl, const QByteArray& body, const QByteArray& contentType,
                    const QList<std::pair<QByteArray, QByteArray>>& headers = {});

    // Signs the client in as a new account; returns its id.
    qint64 registerAccount() { return registerAccount(*m_client); }
    qint64 registerAccount(TestContext& client);
    // A second client of the service with its own connections and account
    // state, trusting the same CA; it starts signed out, and advance() does
    // not move its clock.
    std::unique_ptr<TestContext> newClient() const;

private:
    HttpAnswer _send(const QByteArray& verb, const QString& pathOrUrl, const QByteArray& body,
                     const QList<std::pair<QByteArray, QByteArray>>& headers);

    QTemporaryDir m_dir;
    MosquittoBroker m_broker;
    QDateTime m_now;
    std::unique_ptr<devservice::DevService> m_service;
    JrpcOptions m_clientOptions;
    std::unique_ptr<TestContext> m_client;
    QNetworkAccessManager m_network;
};

} // namespace pelarin::test
