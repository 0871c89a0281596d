// What the local program costs on Linux: 100 MB downloads and 1,000 small
// requests to a local web server, made directly, through the SOCKS5 port of
// pelarin-ss-local, and through its HTTP proxy front (the port the system
// proxy points at, 12307 in the client) -- both to the development node
// server. Then 200 idle HTTP keep-alive connections on the front and the
// program's resident memory. The client itself is not in the data path.
// Ports are chosen free, so a running client does not disturb it.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr qint64 bigSize = 100LL * 1024 * 1024;

// A web server on its own thread: "/big" is 100 MB, anything else a few
// bytes; it keeps connections alive.
class Origin : public QTcpServer {
protected:
    // Runs on the thread that owns the server, so after main's moveToThread the sockets and their
    // handlers live on the origin thread too. The connection is served right here and never
    // queued, so nextPendingConnection has nothing to return.
    void incomingConnection(qintptr handle) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(handle);
        // Bytes of the big body still to be queued. The two handlers share it, and it is freed
        // when the socket and its connections go.
        auto pending = std::make_shared<qint64>(0);
        connect(socket, &QTcpSocket::readyRead, socket, [socket, pending] {
            const bool big = socket->readAll().startsWith("GET /big"); // small requests: one read each
            if (!big) {
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                return;
            }
            // Queues just the header. Once that has gone out, bytesWritten fires and the handler
            // below starts on the body, so nothing else has to start the transfer.
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(bigSize) + "\r\n\r\n");
            *pending = bigSize;
        });
        // Refills the socket as it drains instead of queueing 100 MB at once. With nothing queued
        // it adds four chunks of 256 KB, stops at 1 MB, and goes on when some of that has left.
        // The whole body is 400 such chunks. After a small request pending is 0 and the loop does
        // nothing.
        connect(socket, &QTcpSocket::bytesWritten, socket, [socket, pending] {
            static const QByteArray chunk(256 * 1024, 'x');
            while (*pending > 0 && socket->bytesToWrite() < 4 * chunk.size()) {
                const qint64 n = std::min<qint64>(*pending, chunk.size());
                socket->write(chunk.constData(), n);
                *pending -= n;
            }
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
};

struct Figures {
    double megabytesPerSecond = 0;
    double smallMedianMs = 0;
};

struct Route {
    QNetworkAccessManager* network;
    QString host;
};

qint64 fetch(const Route& route, quint16 port, const QString& path)
{
    QNetworkReply* reply = route.network->get(
        QNetworkRequest(QUrl(QString("http://%1:%2%3").arg(route.host).arg(port).arg(path))));
    qint64 received = 0;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] { received += reply->readAll().size(); });
    if (!reply->isFinished()) {
        QEventLoop loop; // not a polling wait: its granularity would swamp the small requests
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    received += reply->readAll().size();
    reply->deleteLater();
    return received;
}

double median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// The routes take turns, request by request, so that the load of a shared
// machine falls on each alike and the ratios come from one run.
std::vector<Figures> measure(const std::vector<Route>& routes, quint16 port, int smallRequests)
{
    std::vector<std::vector<double>> rates(routes.size());
    std::vector<std::vector<double>> samples(routes.size());
    for (const Route& r : routes) {
        fetch(r, port, "/warm-up");
    }
    QElapsedTimer timer;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < routes.size(); ++i) {
            timer.restart();
            const qint64 got = fetch(routes[i], port, "/big");
            rates[i].push_back(got / 1048576.0 / (timer.nsecsElapsed() / 1e9));
        }
    }
    for (int n = 0; n < smallRequests; ++n) {
        for (std::size_t i = 0; i < routes.size(); ++i) {
            timer.restart();
            fetch(routes[i], port, "/small");
            samples[i].push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    std::vector<Figures> out;
    for (std::size_t i = 0; i < routes.size(); ++i) {
        out.push_back({median(rates[i]), median(samples[i])});
    }
    return out;
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool waitForPort(quint16 port)
{
    for (int i = 0; i < 500; ++i) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (s.waitForConnected(100)) {
            return true;
        }
        QThread::msleep(10);
    }
    return false;
}

double residentMegabytes(qint64 pid)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    return 0;
}

// n connections to the front, each with one request answered and kept alive.
std::vector<int> idleKeepAlive(quint16 front, quint16 origin, int n)
{
    std::vector<int> sockets;
    const QByteArray request =
        "GET http://localhost:" + QByteArray::number(origin) + "/small HTTP/1.1\r\nHost: localhost\r\n\r\n";
    for (int i = 0; i < n; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(front);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            ::write(fd, request.constData(), size_t(request.size())) != request.size()) {
            ::close(fd);
            continue;
        }
        QByteArray answer;
        char b[1024];
        while (!answer.endsWith("\r\n\r\nok")) {
            const ssize_t got = ::read(fd, b, sizeof b);
            if (got <= 0) {
                break;
            }
            answer.append(b, int(got));
        }
        if (answer.endsWith("\r\n\r\nok")) {
            sockets.push_back(fd);
        } else {
            ::close(fd);
        }
    }
    return sockets;
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int smallRequests = qEnvironmentVariableIntValue("PELARIN_BENCH_REQUESTS") > 0
                                  ? qEnvironmentVariableIntValue("PELARIN_BENCH_REQUESTS")
                                  : 1000;

    QThread originThread;
    Origin origin;
    origin.listen(QHostAddress::LocalHost, 0);
    origin.moveToThread(&originThread);
    originThread.start();

    const QStringList cipher{"-k", "bench", "-m", "chacha20-ietf-poly1305"};
    const quint16 nodePort = freePort();
    QProcess node;
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    node.start(PELARIN_SSR_SERVER,
               QStringList{"-s", "127.0.0.1", "-p", QString::number(nodePort), "--log-level", "error"} +
                   cipher);
    const quint16 socksPort = freePort();
    const quint16 httpPort = freePort();
    QProcess local;
    local.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    local.start(PELARIN_SS_LOCAL,
                QStringList{"-s", "127.0.0.1", "-p", QString::number(nodePort), "-l",
                            QString::number(socksPort), "--http-listen",
                            "127.0.0.1:" + QString::number(httpPort), "--log-level", "warn"} +
                    cipher);
    if (!waitForPort(nodePort) || !waitForPort(socksPort) || !waitForPort(httpPort)) {
        std::printf("the programs did not come up\n");
        return 1;
    }
    QThread::msleep(300);
    const double idle = residentMegabytes(local.processId());

    QNetworkAccessManager direct;
    direct.setProxy(QNetworkProxy::NoProxy);
    QNetworkAccessManager socks;
    socks.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", socksPort));
    QNetworkAccessManager http;
    http.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", httpPort));

    const std::vector<Figures> figures =
        measure({{&direct, "127.0.0.1"}, {&socks, "localhost"}, {&http, "localhost"}}, origin.serverPort(),
                smallRequests);
    const Figures& d = figures[0];
    const Figures& s = figures[1];
    const Figures& h = figures[2];

    const double beforeIdle = residentMegabytes(local.processId());
    const std::vector<int> open = idleKeepAlive(httpPort, origin.serverPort(), 200);
    QThread::msleep(500);
    const double withIdle = residentMegabytes(local.processId());
    for (const int fd : open) {
        ::close(fd);
    }

    local.terminate();
    local.waitForFinished();
    node.kill();
    node.waitForFinished();
    originThread.quit();
    originThread.wait();

    std::printf("small requests: %d each, taking turns; 100 MB: the median of three\n", smallRequests);
    std::printf("direct:              100 MB at %8.1f MB/s, small request median %.3f ms\n",
                d.megabytesPerSecond, d.smallMedianMs);
    std::printf("SOCKS5 port:         100 MB at %8.1f MB/s, small request median %.3f ms\n",
                s.megabytesPerSecond, s.smallMedianMs);
    std::printf("HTTP front (12307):  100 MB at %8.1f MB/s, small request median %.3f ms\n",
                h.megabytesPerSecond, h.smallMedianMs);
    std::printf("HTTP front vs SOCKS5: small request x%.2f (goal at most 1.2), throughput x%.3f (goal at "
                "least 0.9)\n",
                h.smallMedianMs / s.smallMedianMs, h.megabytesPerSecond / s.megabytesPerSecond);
    std::printf("HTTP front vs direct: small request x%.2f, throughput x%.3f\n",
                h.smallMedianMs / d.smallMedianMs, h.megabytesPerSecond / d.megabytesPerSecond);
    std::printf("resident: %.1f MB idle at start, %.1f MB after the runs, %.1f MB with %zu idle keep-alive "
                "connections (goal under 20 MB)\n",
                idle, beforeIdle, withIdle, open.size());
    return 0;
}
