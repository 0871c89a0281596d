/*
 * Runs the development service inside the test process against a real mosquitto broker and gives
 * tests the means to drive both. LiveService brings its parts up in a fixed order: the broker, the
 * service that is told the broker's port, then a client that needs the service's address and CA
 * file. Waiting goes through waitUntil, which spins the event loop instead of sleeping, so timers,
 * sockets and child processes keep making progress. Plain HTTPS requests all pass through _send.
 * When the broker, the subscriber or a needed file cannot be set up, a std::runtime_error carries
 * the reason.
 */
#include "live_service.h"

#include "account/user_model.h"
#include "rpc/jrpc.h"
#include "rpc/user.h"
#include "run_task.h"

#include <QCoro/QCoroNetworkReply>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <stdexcept>

namespace pelarin::test {

quint16 freePort()
{
    // Port 0 lets the system choose. The listener closes on return, which frees the number for the
    // caller to bind; nothing reserves it in between.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("no free port");
    }
    return server.serverPort();
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QEventLoop loop;
    QTimer poll;
    // The predicate runs about every 10 ms, so it must be cheap and bear repetition; some callers
    // also collect process output in it.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    // The loop is the timer's context object, so a shot still pending when the function returns is
    // dropped with the loop.
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    poll.start(10);
    // A condition that already holds returns without entering the loop.
    if (!done()) {
        loop.exec();
    }
    // The loop ends the same way on success and on time-out, so the predicate is asked once more
    // to tell them apart.
    return done();
}

// ---- broker

MosquittoBroker::MosquittoBroker()
    : m_port(freePort())
{
    const QString config = m_dir.filePath(QStringLiteral("mosquitto.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("cannot write the broker configuration");
    }
    file.write("listener " + QByteArray::number(m_port) +
               " 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest stderr\n");
    file.close();
    // The configuration sends the log to stderr; merging the channels lets readAll() pick it up.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    start();
}

// Can be called again after stop(): the port and the configuration file stay the same, so clients
// find the broker where it was.
void MosquittoBroker::start()
{
    const QString config = m_dir.filePath(QStringLiteral("mosquitto.conf"));
    m_process.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), config});
    // Its log is buffered when not on a terminal, so readiness is a TCP connection that succeeds.
    QTcpSocket probe;
    // Each poll starts a connection attempt or leaves a running one alone; a refused attempt puts
    // the probe back to unconnected and the next poll retries. A process that has exited ends the
    // wait at once.
    const bool listening = waitUntil([&] {
        if (probe.state() == QAbstractSocket::ConnectedState || m_process.state() == QProcess::NotRunning) {
            return true;
        }
        if (probe.state() == QAbstractSocket::UnconnectedState) {
            probe.connectToHost(QHostAddress::LocalHost, m_port);
        }
        return false;
    });
    // The wait also succeeds when the process has died, so its state is checked separately.
    if (!listening || m_process.state() != QProcess::Running) {
        throw std::runtime_error("mosquitto did not start: " + m_process.readAll().toStdString());
    }
}

MosquittoBroker::~MosquittoBroker()
{
    stop();
}

QByteArray MosquittoBroker::log()
{
    // readAll() drains the process, so the text is gathered in m_log and each call returns the
    // whole log, including runs before a restart.
    m_log += m_process.readAll();
    return m_log;
}

void MosquittoBroker::stop()
{
    m_log += m_process.readAll();
    m_process.kill();
    // Waits until the process is gone, because a QProcess still running cannot be started again.
    m_process.waitForFinished(5000);
}

// ---- subscriber

Subscriber::Subscriber(quint16 port, const QString& clientId, const QString& username,
                       const QString& password, const QString& topic)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Line-buffered: its output goes to a pipe, and each line is a step to wait for.
    m_process.start(QStringLiteral("stdbuf"),
                    {QStringLiteral("-oL"), QStringLiteral("mosquitto_sub"), QStringLiteral("-h"),
                     QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port),
                     QStringLiteral("-V"), QStringLiteral("mqttv31"), QStringLiteral("-i"), clientId,
                     QStringLiteral("-u"), username, QStringLiteral("-P"), password, QStringLiteral("-t"),
                     topic, QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-d")});
    // The output is kept, not just searched: a payload that arrives together with the
    // acknowledgement still reaches payloads().
    const bool subscribed = waitUntil([&] {
        m_output += m_process.readAll();
        return m_output.contains("Subscribed") || m_process.state() == QProcess::NotRunning;
    });
    if (!subscribed || m_process.state() != QProcess::Running) {
        throw std::runtime_error("mosquitto_sub did not subscribe: " + m_output.toStdString());
    }
}

Subscriber::~Subscriber()
{
    m_process.kill();
    m_process.waitForFinished(5000);
}

QList<QByteArray> Subscriber::payloads() const
{
    // Reading drains the process but only moves text into the mutable buffer, hence the cast in a
    // const method.
    m_output += const_cast<QProcess&>(m_process).readAll();
    // With -d every protocol step is a line starting with "Client"; the rest are payloads.
    QList<QByteArray> payloads;
    for (const QByteArray& line : m_output.split('\n')) {
        // Payloads must be single, non-empty lines that do not begin with these words.
        if (!line.isEmpty() && !line.startsWith("Client ") && !line.startsWith("Subscribed")) {
            payloads << line;
        }
    }
    return payloads;
}

// ---- HTTP

QByteArray HttpAnswer::header(const QByteArray& name) const
{
    // Header names are compared without regard to case; the first match wins, and an absent header
    // gives an empty value.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

QJsonObject HttpAnswer::json() const
{
    // A body that is not a JSON object gives an empty object, not an error.
    return QJsonDocument::fromJson(body).object();
}

// ---- the service

namespace {
// server.key comes last, so its presence in the cache means the other three were copied before it.
const QStringList certificateFiles{"ca.pem", "ca.key", "server.pem", "server.key"};

// The first service of the process makes its certificates itself; later
// ones start with copies, which spares four openssl runs each.
QTemporaryDir& certificateCache()
{
    static QTemporaryDir cache;
    return cache;
}

void copyFiles(const QStringList& names, const QDir& from, const QDir& to)
{
    // QFile::copy never overwrites: a file already in the target folder stays.
    for (const QString& name : names) {
        QFile::copy(from.filePath(name), to.filePath(name));
    }
}
} // namespace

LiveService::LiveService(const QByteArray& configJson)
    : m_now(QDateTime::currentDateTimeUtc())
{
    const QDir cache(certificateCache().path());
    const bool cached = QFile::exists(cache.filePath("server.key"));
    if (cached) {
        copyFiles(certificateFiles, cache, QDir(m_dir.path()));
    }
    if (!configJson.isEmpty()) {
        QFile file(m_dir.filePath(QStringLiteral("config.json")));
        if (!file.open(QIODevice::WriteOnly)) {
            throw std::runtime_error("cannot write the service configuration");
        }
        file.write(configJson);
    }
    devservice::ServiceOptions options;
    options.dataDir = m_dir.path();
    options.port = 0;
    options.mqttPort = m_broker.port();
    // Reads m_now at each call, so advance() takes effect at once. It captures this, so the object
    // must stay where it was built.
    options.clock = [this] {
        return m_now;
    };
    m_service = std::make_unique<devservice::DevService>(options);
    m_service->start();
    // Only possible after start(), when the first service has made the files.
    if (!cached) {
        copyFiles(certificateFiles, QDir(m_dir.path()), cache);
    }

    // The options are filled in before newClient() hands them to a client.
    m_clientOptions.extraCaCertificates = loadCaFile(m_service->caFile());
    m_clientOptions.connectTimeout = std::chrono::seconds(5);
    m_clientOptions.receiveTimeout = std::chrono::seconds(10);
    m_client = newClient();
}

std::unique_ptr<TestContext> LiveService::newClient() const
{
    return std::make_unique<TestContext>(m_service->baseUrl(), Os::Linux, m_clientOptions);
}

LiveService::~LiveService() = default;

QString LiveService::consoleKey() const
{
    QFile file(m_service->consoleKeyFile());
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("no console key");
    }
    return QString::fromLatin1(file.readAll()).trimmed();
}

qint64 LiveService::registerAccount(TestContext& client)
{
    const SignInResult signIn = await(User::bare(client.context()).register_());
    // Stores the sign-in in the client, whose later calls then act as this account.
    await(client.user.setToken(signIn.id, signIn.token));
    return signIn.id.value_or(0);
}

HttpAnswer LiveService::get(const QString& pathOrUrl, const QList<std::pair<QByteArray, QByteArray>>& headers)
{
    return _send("GET", pathOrUrl, {}, headers);
}

HttpAnswer LiveService::post(const QString& pathOrUrl, const QByteArray& body, const QByteArray& contentType,
                             const QList<std::pair<QByteArray, QByteArray>>& headers)
{
    auto all = headers;
    // Appended last, so it replaces a Content-Type given by the caller: setRawHeader keeps the
    // last value for a name.
    all.append({"Content-Type", contentType});
    return _send("POST", pathOrUrl, body, all);
}

HttpAnswer LiveService::_send(const QByteArray& verb, const QString& pathOrUrl, const QByteArray& body,
                              const QList<std::pair<QByteArray, QByteArray>>& headers)
{
    // A path must start with a slash, since it is joined to the base address as text; a full https
    // address is used as it is.
    const QUrl url = pathOrUrl.startsWith(QLatin1String("https://"))
                         ? QUrl(pathOrUrl)
                         : QUrl(m_service->baseUrl().toString() + pathOrUrl);
    QNetworkRequest request(url);
    request.setSslConfiguration(m_client->jrpc->sslConfiguration());
    // A redirect is returned as its own answer, so tests can check for 303 and read its headers.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(10'000);
    // Cookies travel only when the test says so.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
    }
    QNetworkAccessManager& network = m_network;
    // The coroutine refers to locals of this function; await() finishes it before they go out of
    // scope.
    auto task = [&]() -> QCoro::Task<HttpAnswer> {
        std::unique_ptr<QNetworkReply> reply(
            network.sendCustomRequest(request, verb, verb == "GET" ? QByteArray() : body));
        co_await reply.get();
        HttpAnswer answer;
        // Error statuses are returned like others, without throwing; 0 means that no HTTP answer
        // came.
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.body = reply->readAll();
        answer.headers = reply->rawHeaderPairs();
        co_return answer;
    };
    return await(task());
}

} // namespace pelarin::test
