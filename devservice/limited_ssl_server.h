#pragma once

#include <QHash>
#include <QSslServer>

class QSslSocket;
class QTcpSocket;

namespace devservice {

// A TLS server that refuses oversized requests before they are held in
// memory. QHttpServer reads a whole request before handing it over, so this
// watches every connection first: once a request has sent more than the
// limit, the connection is taken from the HTTP server, the rest of a
// moderately large body is read and dropped, and the client gets 413 with an
// error object before the connection closes. A declared body beyond
// maxDrainBytes is not waited for.
class LimitedSslServer : public QSslServer {
    Q_OBJECT
public:
    LimitedSslServer(qint64 maxRequestBytes, qint64 maxDrainBytes, QObject* parent = nullptr);

    // A request on this connection reached the handlers: its budget starts anew.
    void requestDispatched(QTcpSocket* socket);

private:
    struct Budget {
        qint64 received = 0;
        qint64 drainLeft = 0;
        bool draining = false;
    };
    void _watch(QSslSocket* socket);
    void _onReadyRead(QSslSocket* socket);
    void _takeOver(QSslSocket* socket, Budget& budget);
    void _refuse(QSslSocket* socket);

    qint64 m_maxRequestBytes;
    qint64 m_maxDrainBytes;
    QHash<QTcpSocket*, Budget> m_budgets;
    QObject m_watcher; // receiver of the connections to the sockets
};

} // namespace devservice
