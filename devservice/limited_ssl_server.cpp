#include "limited_ssl_server.h"

#include <QLoggingCategory>
#include <QSslSocket>

namespace devservice {

Q_LOGGING_CATEGORY(lcLimits, "devservice.http")

LimitedSslServer::LimitedSslServer(qint64 maxRequestBytes, qint64 maxDrainBytes, QObject* parent)
    : QSslServer(parent)
    , m_maxRequestBytes(maxRequestBytes)
    , m_maxDrainBytes(maxDrainBytes)
{
    // Emitted before the socket is handed to the HTTP server, so our
    // readyRead slot runs before the server's own.
    connect(this, &QSslServer::startedEncryptionHandshake, this, &LimitedSslServer::_watch);
}

void LimitedSslServer::requestDispatched(QTcpSocket* socket)
{
    const auto it = m_budgets.find(socket);
    if (it != m_budgets.end()) {
        it->received = 0;
    }
}

void LimitedSslServer::_watch(QSslSocket* socket)
{
    m_budgets.insert(socket, {});
    // Not with this server as the receiver: QSslServer drops every connection
    // between a socket and itself once the handshake is done.
    connect(socket, &QIODevice::readyRead, &m_watcher, [this, socket] { _onReadyRead(socket); });
    connect(socket, &QObject::destroyed, &m_watcher, [this, socket] { m_budgets.remove(socket); });
}

void LimitedSslServer::_onReadyRead(QSslSocket* socket)
{
    const auto it = m_budgets.find(socket);
    if (it == m_budgets.end()) {
        return;
    }
    Budget& budget = *it;
    if (budget.draining) {
        const qint64 dropped = socket->skip(socket->bytesAvailable());
        budget.drainLeft -= qMax<qint64>(dropped, 0);
        if (budget.drainLeft <= 0) {
            _refuse(socket);
        }
        return;
    }
    // The HTTP server reads inside a transaction, so what is available now
    // is exactly what arrived since the last signal.
    budget.received += socket->bytesAvailable();
    if (budget.received > m_maxRequestBytes) {
        _takeOver(socket, budget);
    }
}

void LimitedSslServer::_takeOver(QSslSocket* socket, Budget& budget)
{
    // Stop the HTTP server's own reading (it has not run for this signal yet).
    disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
    connect(socket, &QIODevice::readyRead, &m_watcher, [this, socket] { _onReadyRead(socket); });
    if (socket->isTransactionStarted()) {
        socket->rollbackTransaction();
    }
    const QByteArray buffered = socket->readAll();
    const qsizetype headerEnd = buffered.indexOf("\r\n\r\n");
    qint64 declared = -1;
    if (headerEnd >= 0) {
        for (const QByteArray& line : buffered.left(headerEnd).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare("content-length", Qt::CaseInsensitive) == 0) {
                bool ok = false;
                declared = line.mid(colon + 1).trimmed().toLongLong(&ok);
                if (!ok) {
                    declared = -1;
                }
            }
        }
    }
    qCInfo(lcLimits) << "request over" << m_maxRequestBytes << "bytes refused; declared body" << declared;
    const qint64 left = headerEnd < 0 || declared < 0 ? -1 : headerEnd + 4 + declared - buffered.size();
    if (left <= 0 || left > m_maxDrainBytes) {
        // Unknown length, chunked, or too much to wait for: answer and close now.
        _refuse(socket);
        return;
    }
    budget.draining = true;
    budget.drainLeft = left;
}

void LimitedSslServer::_refuse(QSslSocket* socket)
{
    m_budgets.remove(socket);
    disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
    const QByteArray body = R"({"error":{"code":-413,"message":"request too large"}})";
    socket->write("HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}

} // namespace devservice
