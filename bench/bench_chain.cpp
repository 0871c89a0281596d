// What the chain of local programs costs on Linux: a 100 MB download and
// 1,000 small requests to a local web server, made directly, through the
// SOCKS5 port of ss-local alone, and through the whole chain (Privoxy on
// 127.0.0.1:12307 -> ss-local -> ss-server). The client itself is not in the
// data path; these figures show the programs'. Needs ss-server, ss-local and
// privoxy (shadowsocks-libev and privoxy packages) and free ports 12307/12308.
#include "proxy/http_proxy.h"
#include "run_task.h"
#include "ssr_uri.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace pelarin;
using namespace pelarin::test;

namespace {
constexpr qint64 bigSize = 100LL * 1024 * 1024;

// A web server on its own thread: "/big" is 100 MB, anything else a few bytes.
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

Figures measure(QNetworkAccessManager& network, const QString& host, quint16 port, int smallRequests)
{
    // Makes one GET, blocks in a local event loop until it ends, and returns the number of body
    // bytes that arrived. The body is counted and dropped, so no disk or large buffer enters the
    // figures.
    const auto fetch = [&](const QString& path) {
        QNetworkReply* reply =
            network.get(QNetworkRequest(QUrl(QString("http://%1:%2%3").arg(host).arg(port).arg(path))));
        qint64 received = 0;
        QObject::connect(reply, &QNetworkReply::readyRead, reply,
                         [&] { received += reply->readAll().size(); });
        // A reply that has already finished will not emit finished again, and the loop would then
        // never quit.
        if (!reply->isFinished()) {
            QEventLoop loop; // not a polling wait: its granularity would swamp the small requests
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        // Picks up whatever arrived after the last readyRead was handled.
        received += reply->readAll().size();
        reply->deleteLater();
        return received;
    };
    Figures f;
    // Opens the connection and, through a proxy, the path behind it, so that set-up cost stays out
    // of the timings below.
    fetch("/warm-up");
    QElapsedTimer timer;
    timer.start();
    const qint64 got = fetch("/big");
    // Uses the bytes received, not the size expected: 104857600 bytes in 0.5 s give 200 MB/s, with
    // MB meaning 1048576 bytes.
    f.megabytesPerSecond = got / 1048576.0 / (timer.nsecsElapsed() / 1e9);
    std::vector<double> samples;
    for (int i = 0; i < smallRequests; ++i) {
        timer.restart();
        fetch("/small");
        samples.push_back(timer.nsecsElapsed() / 1e6);
    }
    // A partial sort is enough for the median. With 1000 samples it puts the right value at index
    // 500, the upper of the two middle ones. It needs at least one sample, which main's choice of
    // smallRequests ensures.
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    f.smallMedianMs = samples[samples.size() / 2];
    return f;
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // An unset, non-numeric, zero or negative value reads as 0 or less and gives the default of
    // 1000.
    const int smallRequests = qEnvironmentVariableIntValue("PELARIN_BENCH_REQUESTS") > 0
                                  ? qEnvironmentVariableIntValue("PELARIN_BENCH_REQUESTS")
                                  : 1000;
    // A missing program counts as a skip and returns 0, unlike a chain that fails to come up,
    // which returns 1.
    for (const char* program : {"ss-server", "ss-local"}) {
        if (QStandardPaths::findExecutable(program).isEmpty()) {
            std::printf("skipped: %s not installed\n", program);
            return 0;
        }
    }

    QThread originThread;
    // Declared after its thread, so it is destroyed first. By then the thread has been stopped at
    // the end of main, and no handler can still be running.
    Origin origin;
    origin.listen(QHostAddress::LocalHost, 0);
    origin.moveToThread(&originThread);
    originThread.start();

    // Port 0 lets the system choose a free port. The probe is closed again so that ss-server can
    // bind the same number.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 ssPort = probe.serverPort();
    probe.close();
    QProcess ssServer;
    ssServer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port, password and cipher must match those given to ssrUri below, or ss-local cannot talk to
    // this server.
    ssServer.start(
        QStandardPaths::findExecutable("ss-server"),
        {"-s", "127.0.0.1", "-p", QString::number(ssPort), "-k", "bench", "-m", "chacha20-ietf-poly1305"});
    // Waits for the process to exist, not for its port to be open; the pause after connecting
    // covers that.
    ssServer.waitForStarted();

    QTemporaryDir dir;
    HttpProxyOptions options;
    options.os = Os::Linux;
    options.runtimeDir = dir.filePath("run");
    options.sysproxyHelper = QStandardPaths::findExecutable("true"); // leave the desktop's setting alone
    options.sysproxyState = dir.filePath("previous.json");
    HttpProxy chain({}, options);
    if (!await(chain.connect(ssrUri("127.0.0.1", QByteArray::number(ssPort), "origin",
                                    "chacha20-ietf-poly1305", "plain", "bench"),
                             ProxyMode::all))) {
        std::printf("the chain did not come up\n");
        return 1;
    }
    QTest::qWait(500); // the programs only have to exist when connected; let them open their ports

    // One manager per route, so that no connection kept open by one is reused by another. NoProxy
    // is set explicitly so that an application-wide proxy cannot apply to the direct figure.
    QNetworkAccessManager direct;
    direct.setProxy(QNetworkProxy::NoProxy);
    QNetworkAccessManager socks;
    socks.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", HttpProxy::socksPort));
    QNetworkAccessManager http;
    http.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", HttpProxy::httpPort));

    // "localhost" rather than 127.0.0.1: Privoxy sends 127.* addresses direct.
    const Figures d = measure(direct, "127.0.0.1", origin.serverPort(), smallRequests);
    // The same host name as for the chain, so the two proxied figures differ by Privoxy and not by
    // the form of the address.
    const Figures s = measure(socks, "localhost", origin.serverPort(), smallRequests);
    const Figures c = measure(http, "localhost", origin.serverPort(), smallRequests);

    // Taken down from the client's end: the chain first, then the server it talks to, then the web
    // server's thread.
    await(chain.disconnect());
    ssServer.kill();
    // Reaps the process, so that the QProcess is not destroyed while it is still running.
    ssServer.waitForFinished();
    originThread.quit();
    originThread.wait();

    std::printf("small requests: %d\n", smallRequests);
    std::printf("direct:              100 MB at %8.1f MB/s, small request median %.3f ms\n",
                d.megabytesPerSecond, d.smallMedianMs);
    std::printf("ss-local (SOCKS5):   100 MB at %8.1f MB/s, small request median %.3f ms\n",
                s.megabytesPerSecond, s.smallMedianMs);
    std::printf("chain (12307):       100 MB at %8.1f MB/s, small request median %.3f ms\n",
                c.megabytesPerSecond, c.smallMedianMs);
    // Below 1 is slower for throughput, above 1 is slower for latency: 400 against 800 MB/s prints
    // x0.500, and 0.3 against 0.1 ms prints x3.00.
    std::printf("chain vs direct: throughput x%.3f, latency x%.2f\n",
                c.megabytesPerSecond / d.megabytesPerSecond, c.smallMedianMs / d.smallMedianMs);
    return 0;
}
