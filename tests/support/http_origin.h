#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace pelarin::test {

// A tiny web server on 127.0.0.1 that answers every request with a fixed body.
class HttpOrigin : public QTcpServer {
public:
    explicit HttpOrigin(QByteArray body)
        : m_body(std::move(body))
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n")) {
                        return;
                    }
                    ++requests;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(m_body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + m_body);
                    socket->disconnectFromHost();
                });
            }
        });
    }

    const QByteArray& body() const { return m_body; }
    int requests = 0;

private:
    QByteArray m_body;
};

// Asks the origin for a page at "localhost" (which Privoxy does not send
// direct) through the HTTP proxy on the port, again until its body arrives:
// the local programs need a moment for their ports. 15 s at most.
inline bool fetchesThroughProxy(const HttpOrigin& origin, quint16 proxyPort)
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort));
    return QTest::qWaitFor(
        [&] {
            QNetworkReply* reply = network.get(
                QNetworkRequest(QUrl(QStringLiteral("http://localhost:%1/hello").arg(origin.serverPort()))));
            const bool finished = QTest::qWaitFor([&] { return reply->isFinished(); }, 5000);
            const QByteArray body = finished ? reply->readAll() : QByteArray();
            reply->deleteLater();
            return body == origin.body();
        },
        15000);
}

} // namespace pelarin::test
