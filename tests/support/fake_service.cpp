/*
 * Serves HTTPS on a loopback port and answers as the test scripted. Bytes collect in one buffer
 * per socket until a whole request is there; it is then parsed, recorded and matched by path to an
 * answer, which is sent at once or after a delay. All of this is driven by signals, so the thread
 * that owns the service needs a running event loop. A second, simpler server accepts connections
 * and leaves them unanswered.
 */
#include "fake_service.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>
#include <QUrlQuery>

#include <stdexcept>

namespace pelarin::test {

namespace {
// Throws, so a missing file stops the setup instead of surfacing later as a failed handshake.
QByteArray readFixture(const QString& name)
{
    QFile file(QStringLiteral(PELARIN_TEST_CERTS_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("missing test certificate " + name.toStdString());
    }
    return file.readAll();
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    default:
        return "Status";
    }
}
} // namespace

// Gives the first match; an absent key and an empty value look alike here, and hasQuery() tells
// them apart.
QString RecordedRequest::queryValue(const QString& key) const
{
    for (const auto& [k, v] : query) {
        if (k == key) {
            return v;
        }
    }
    return {};
}

bool RecordedRequest::hasQuery(const QString& key) const
{
    return std::any_of(query.cbegin(), query.cend(), [&](const auto& item) { return item.first == key; });
}

QStringList RecordedRequest::queryKeys() const
{
    QStringList keys;
    for (const auto& item : query) {
        keys << item.first;
    }
    return keys;
}

// Throws when a certificate file is missing or the port cannot be opened, so a constructed service
// is listening.
FakeService::FakeService(Certificate certificate, QObject* parent)
    : QObject(parent)
    , m_server(std::make_unique<QSslServer>())
{
    const QString base =
        certificate == Certificate::Trusted ? QStringLiteral("server") : QStringLiteral("untrusted");
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setLocalCertificate(QSslCertificate(readFixture(base + QStringLiteral(".pem"))));
    ssl.setPrivateKey(QSslKey(readFixture(base + QStringLiteral(".key")), QSsl::Rsa));
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(ssl);
    connect(m_server.get(), &QSslServer::pendingConnectionAvailable, this, [this] {
        while (m_server->hasPendingConnections()) {
            _onConnection(m_server->nextPendingConnection());
        }
    });
    // Port 0 lets the system pick a free port, so several services can run side by side.
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("fake service cannot listen");
    }
}

// Defined here, where QSslServer is a complete type, as the unique_ptr needs to delete it.
FakeService::~FakeService() = default;

QUrl FakeService::url() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port()));
}

quint16 FakeService::port() const
{
    return m_server->serverPort();
}

QList<QSslCertificate> FakeService::caCertificates()
{
    return QSslCertificate::fromData(readFixture(QStringLiteral("ca.pem")));
}

int FakeService::count(const QString& path) const
{
    return int(
        std::count_if(m_requests.cbegin(), m_requests.cend(), [&](const auto& r) { return r.path == path; }));
}

void FakeService::_onConnection(QTcpSocket* socket)
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        m_buffers[socket] += socket->readAll();
        _processBuffer(socket);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        // The entry goes before the socket does, so a later socket at the same address cannot
        // inherit old bytes.
        m_buffers.remove(socket);
        socket->deleteLater();
    });
}

void FakeService::_processBuffer(QTcpSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        return;
    }
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    qsizetype contentLength = 0;
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
            contentLength = line.mid(colon + 1).trimmed().toLongLong();
        }
    }
    // With the blank line found at 60 and a length of 5, 69 bytes are needed; until then the next
    // readyRead tries again.
    if (buffer.size() < headerEnd + 4 + contentLength) {
        return;
    }
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    RecordedRequest request;
    request.method = requestLine.value(0);
    const QUrl target(QString::fromLatin1(requestLine.value(1)));
    request.path = target.path();
    // The query is split while still encoded and decoded afterwards, so "a=x%26y" stays one item
    // with the value "x&y".
    request.query = QUrlQuery(target.query(QUrl::FullyEncoded)).queryItems(QUrl::FullyDecoded);
    request.body = buffer.mid(headerEnd + 4, contentLength);
    buffer.remove(0, headerEnd + 4 + contentLength);
    // Recorded before the answer is chosen, so dropped and hanging requests count too, and a maker
    // already finds its own request in requests().
    m_requests.append(request);

    const auto maker = m_makers.constFind(request.path);
    const Answer answer =
        maker != m_makers.cend() ? (*maker)(request) : m_answers.value(request.path, m_default);
    if (answer.delayMs > 0) {
        // The socket is the timer's context: if it is deleted first, the answer is not sent.
        QTimer::singleShot(answer.delayMs, socket, [this, socket, answer] { _answer(socket, answer); });
    } else {
        _answer(socket, answer);
    }
}

void FakeService::_answer(QTcpSocket* socket, const Answer& answer)
{
    switch (answer.action) {
    case Answer::Action::Hang:
        // Nothing is written and the connection stays open, so the client has to end the wait
        // itself.
        return;
    case Answer::Action::Drop:
        socket->abort();
        return;
    case Answer::Action::Respond:
    case Answer::Action::Truncate:
        break;
    }
    QByteArray response =
        "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
    if (!answer.contentType.isEmpty()) {
        response += "Content-Type: " + answer.contentType + "\r\n";
    }
    for (const auto& [name, value] : answer.headers) {
        response += name + ": " + value + "\r\n";
    }
    // The full size is announced even for Truncate: of a 10-byte body 5 bytes are sent before the
    // close, so the client can tell that the rest is missing.
    response +=
        "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\nConnection: keep-alive\r\n\r\n";
    if (answer.action == Answer::Action::Truncate) {
        socket->write(response + answer.body.left(answer.body.size() / 2));
        socket->disconnectFromHost();
        return;
    }
    socket->write(response + answer.body);
}

SilentServer::SilentServer(QObject* parent)
    : QTcpServer(parent)
{
    if (!listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("silent server cannot listen");
    }
}

QUrl SilentServer::url() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(serverPort()));
}

// Replaces the default handling: the socket is kept in m_held, which holds the connection open,
// and nothing is read from it or written to it.
void SilentServer::incomingConnection(qintptr handle)
{
    auto* socket = new QTcpSocket(this);
    socket->setSocketDescriptor(handle);
    m_held.append(socket);
}

} // namespace pelarin::test
