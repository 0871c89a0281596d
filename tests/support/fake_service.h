#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <memory>
#include <utility>

class QSslServer;
class QTcpSocket;

namespace pelarin::test {

// What the fake service does with a request to a path.
struct Answer {
    enum class Action { Respond, Drop, Hang, Truncate };
    int status = 200;
    QByteArray body = QByteArrayLiteral(R"({"result":null})");
    QByteArray contentType = QByteArrayLiteral("application/json");
    int delayMs = 0;
    Action action = Action::Respond;
    QList<std::pair<QByteArray, QByteArray>> headers; // more header lines

    static Answer result(const QByteArray& resultJson) { return {200, "{\"result\":" + resultJson + "}"}; }
    static Answer error(int status, int code, const QByteArray& message)
    {
        return {status,
                "{\"error\":{\"code\":" + QByteArray::number(code) + ",\"message\":\"" + message + "\"}}"};
    }
    static Answer redirect(int status, const QUrl& target)
    {
        return {status, {}, {}, 0, Action::Respond, {{"Location", target.toEncoded()}}};
    }
    static Answer drop() { return {0, {}, {}, 0, Action::Drop}; }
    static Answer hang() { return {0, {}, {}, 0, Action::Hang}; }
    // Announces the whole body, sends half of it and closes the connection.
    static Answer truncated(const QByteArray& body)
    {
        return {200, body, "application/octet-stream", 0, Action::Truncate};
    }
};

struct RecordedRequest {
    QByteArray method;
    QString path;
    QList<std::pair<QString, QString>> query; // decoded, in order
    QByteArray body;

    QString queryValue(const QString& key) const;
    bool hasQuery(const QString& key) const;
    QStringList queryKeys() const;
};

// A real HTTPS server on 127.0.0.1 with scripted answers per path and a
// record of every request it received.
class FakeService : public QObject {
    Q_OBJECT
public:
    enum class Certificate { Trusted, Untrusted };
    explicit FakeService(Certificate certificate = Certificate::Trusted, QObject* parent = nullptr);
    ~FakeService() override;

    QUrl url() const;
    quint16 port() const;
    // The CA that signed the trusted certificate.
    static QList<QSslCertificate> caCertificates();

    void script(const QString& path, const Answer& answer) { m_answers.insert(path, answer); }
    // The answer made for each request to the path (over a scripted one).
    void script(const QString& path, std::function<Answer(const RecordedRequest&)> answerFor)
    {
        m_makers.insert(path, std::move(answerFor));
    }
    void setDefault(const Answer& answer) { m_default = answer; }
    const QList<RecordedRequest>& requests() const { return m_requests; }
    int count(const QString& path) const;
    void clearRequests() { m_requests.clear(); }

private:
    void _onConnection(QTcpSocket* socket);
    void _processBuffer(QTcpSocket* socket);
    void _answer(QTcpSocket* socket, const Answer& answer);

    std::unique_ptr<QSslServer> m_server;
    QHash<QString, Answer> m_answers;
    QHash<QString, std::function<Answer(const RecordedRequest&)>> m_makers;
    Answer m_default;
    QList<RecordedRequest> m_requests;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

// Accepts TCP connections and never says a word: the TLS handshake never completes.
class SilentServer : public QTcpServer {
public:
    explicit SilentServer(QObject* parent = nullptr);
    QUrl url() const;
    int connections() const { return int(m_held.size()); }

protected:
    void incomingConnection(qintptr handle) override;

private:
    QList<QTcpSocket*> m_held;
};

} // namespace pelarin::test
