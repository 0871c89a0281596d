/*
 * Sends service calls over HTTP and turns the answers into results or exceptions. A request passes
 * through send(), which asks the cache first, then _fetch(), which runs the network exchange under
 * time and size limits; only a missing answer lets the cache stand in for it. resultOf() is a
 * separate step that reads an answer's status and JSON, so send() itself returns error statuses as
 * ordinary answers. TLS settings are built once, at the first request that needs them.
 */
#include "rpc/jrpc.h"

#include "rpc/errors.h"

#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>

#include <limits>
#include <memory>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcRpc, "pelarin.rpc")

namespace pelarin {

QList<QSslCertificate> loadCaFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read the CA file " + path.toStdString());
    }
    auto certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty()) {
        throw std::runtime_error("no PEM certificate in the CA file " + path.toStdString());
    }
    return certificates;
}

// Looks only for the marker text within the first MiB. A file that passes may still hold a damaged
// certificate, which loadCaFile then reports.
void checkCaFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read the CA file " + path.toStdString());
    }
    if (!file.read(qint64{1024} * 1024).contains("-----BEGIN CERTIFICATE-----")) {
        throw std::runtime_error("no PEM certificate in the CA file " + path.toStdString());
    }
}

Jrpc::Jrpc(JrpcOptions options, const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_cache(clock)
{
    // Qt follows redirects by default. The service never sends one, so a
    // redirect comes from something in between (a captive portal, a hijacked
    // name) and the call, with its token, must not go where it points.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QSslConfiguration sslConfigurationFor(const JrpcOptions& options)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> extra = options.extraCaCertificates;
    if (!options.caFile.isEmpty()) {
        try {
            extra += loadCaFile(options.caFile);
        } catch (const std::runtime_error& e) {
            // Checked at start-up; changed since. Requests then fail verification.
            qCWarning(lcRpc) << e.what();
        }
    }
    if (!extra.isEmpty()) {
        configuration.addCaCertificates(extra);
    }
    return configuration;
}

// Kept after the first build, so later changes to the CA file have no effect on this client.
const QSslConfiguration& Jrpc::sslConfiguration()
{
    if (!m_ssl) {
        m_ssl = sslConfigurationFor(m_options);
    }
    return *m_ssl;
}

QUrl Jrpc::url(const QString& path, const QueryItems& query) const
{
    QUrl result = m_options.baseUrl;
    QString base = result.path();
    // Trailing slashes go because the path brings its own: "/api/" and "/v1/x" give "/api/v1/x".
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    result.setPath(base + path);
    // Encoded by hand: QUrlQuery leaves '+' alone, which servers read as a space.
    QByteArray encoded;
    for (const auto& [key, value] : query) {
        if (!encoded.isEmpty()) {
            encoded += '&';
        }
        // Keys and values are encoded separately, so an '&' or '=' inside them cannot be taken for
        // a separator: "a+b" is sent as "a%2Bb".
        encoded += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    result.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    return result;
}

// Only TransportError leads to the fallback. A ResponseFormatError from _fetch passes straight to
// the caller, since an answer did arrive.
QCoro::Task<JrpcResponse> Jrpc::send(JrpcRequest request)
{
    if (auto cached = m_cache.onRequest(request)) {
        qCDebug(lcRpc) << request.httpMethod.constData() << request.url.path() << "answered from the cache";
        co_return std::move(*cached);
    }
    std::optional<JrpcResponse> response;
    bool stale = false;
    try {
        response = co_await _fetch(request);
    } catch (const TransportError& error) {
        response = m_cache.onError(request);
        if (!response) {
            throw;
        }
        stale = true;
        qCDebug(lcRpc) << request.url.path() << "failed, answered from the cache:" << error.what();
    }
    // Storing a stale answer again would restart its age, and repeated failures could then keep it
    // alive past maxStale.
    if (!stale) {
        m_cache.onResponse(request, *response);
    }
    co_return std::move(*response);
}

namespace {
// Relies on the numeric order of Qt's error codes: connection and proxy errors lie below
// ContentAccessDenied (201), while codes such as ContentNotFoundError (203) stand for a real HTTP
// answer.
bool isNetworkLayerError(QNetworkReply::NetworkError error)
{
    // Connection, TLS and proxy failures: the answer never (fully) arrived.
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

// Signals are cut first so that none reaches a lambda whose frame is going away. Deletion is
// deferred because the coroutine may be resumed from within the reply's own finished signal.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const
    {
        reply->disconnect();
        reply->deleteLater();
    }
};
} // namespace

QCoro::Task<JrpcResponse> Jrpc::_fetch(JrpcRequest request)
{
    QNetworkRequest httpRequest(request.url);
    httpRequest.setSslConfiguration(sslConfiguration());
    // Whatever the manager's policy: a 3xx answer is returned as it is.
    httpRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    httpRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    httpRequest.setRawHeader("Accept", "application/json");

    QElapsedTimer elapsed;
    elapsed.start();
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(
        request.body ? m_network.sendCustomRequest(httpRequest, request.httpMethod, *request.body)
                     : m_network.sendCustomRequest(httpRequest, request.httpMethod));

    // Two phases: until the request is out, then the silence between chunks of
    // the answer. The lambdas capture frame locals: the reply and the timer die
    // with this frame, and their connections with them.
    QNetworkReply* raw = reply.get();
    QTimer timer;
    timer.setSingleShot(true);
    bool receiving = false;
    bool tooLarge = false;
    std::optional<TransportError::Reason> timedOut;
    // Each sign of progress restarts the timer, so the limit applies to silence and not to the
    // whole transfer: with a 30 s limit, chunks arriving every 20 s never time out.
    const auto receivingNow = [&] {
        receiving = true;
        timer.start(m_options.receiveTimeout);
    };
    QObject::connect(&timer, &QTimer::timeout, raw, [&] {
        // Set before abort(), which emits finished and may resume the coroutine at once; the code
        // after the wait reads this value.
        timedOut =
            receiving ? TransportError::Reason::ReceiveTimeout : TransportError::Reason::ConnectTimeout;
        raw->abort();
    });
    QObject::connect(raw, &QNetworkReply::requestSent, &timer, receivingNow);
    QObject::connect(raw, &QNetworkReply::metaDataChanged, &timer, receivingNow);
    QObject::connect(raw, &QNetworkReply::downloadProgress, &timer, [&](qint64 received, qint64 total) {
        // total is -1 while the length is unknown, so received has to be checked as well; a
        // declared length over the limit is refused early. A body of exactly maxBodyBytes is
        // accepted.
        if (received > m_options.maxBodyBytes || total > m_options.maxBodyBytes) {
            tooLarge = true;
            raw->abort();
            return;
        }
        receivingNow();
    });
    timer.start(m_options.connectTimeout);

    // A reply that has already finished will not emit the signal again, and waiting for it would
    // never end.
    if (!raw->isFinished()) {
        co_await qCoro(raw, &QNetworkReply::finished);
    }
    timer.stop();

    const QString path = request.url.path();
    const QVariant statusAttribute = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The two flags are checked before the reply's error, because abort() leaves a cancellation
    // error that would otherwise be reported as a plain network failure.
    if (tooLarge) {
        qCWarning(lcRpc) << path << "answer larger than" << m_options.maxBodyBytes << "bytes refused";
        throw ResponseFormatError("answer too large");
    }
    if (timedOut) {
        qCDebug(lcRpc) << path << "timed out after" << elapsed.elapsed() << "ms";
        throw TransportError(QNetworkReply::TimeoutError, *timedOut, request.url.host());
    }
    // A valid status is not enough: if the connection breaks in the middle of the body, the status
    // is there but the data is incomplete, so it counts as no answer.
    if (!statusAttribute.isValid() || isNetworkLayerError(raw->error())) {
        qCDebug(lcRpc) << path << "no answer:" << raw->error();
        throw TransportError(raw->error(), TransportError::Reason::Network, request.url.host());
    }

    JrpcResponse response;
    response.status = statusAttribute.toInt();
    if (response.status >= 300 && response.status < 400) {
        qCWarning(lcRpc) << path << "answered" << response.status << "(a redirect to"
                         << raw->header(QNetworkRequest::LocationHeader).toUrl().host() << "), not followed";
    }
    response.headers = raw->rawHeaderPairs();
    const QByteArray data = raw->readAll();
    // Empty data leaves body null, rawBody empty and bodyIsJson false, which resultOf takes as "no
    // result" on a 2xx status.
    if (!data.isEmpty()) {
        QJsonParseError parseError;
        response.body = QJsonDocument::fromJson(data, &parseError);
        response.bodyIsJson = parseError.error == QJsonParseError::NoError;
        if (!response.bodyIsJson) {
            response.rawBody = data;
        }
    }
    qCDebug(lcRpc) << request.httpMethod.constData() << path << "->" << response.status << "in"
                   << elapsed.elapsed() << "ms";
    co_return response;
}

QJsonValue Jrpc::resultOf(const JrpcResponse& response)
{
    const bool success = response.status >= 200 && response.status < 300;
    const bool isObject = response.bodyIsJson && response.body.isObject();
    if (success) {
        // rawBody tells the two null cases apart: text that failed to parse is kept there and goes
        // on to the format error below.
        if (response.body.isNull() && response.rawBody.isEmpty()) {
            return QJsonValue::Null; // an empty body carries no result
        }
        if (!isObject) {
            throw ResponseFormatError("the answer is not a JSON object");
        }
        const QJsonValue result = response.body.object().value(QLatin1String("result"));
        // A missing "result" and an explicit null look the same to the caller.
        return result.isUndefined() ? QJsonValue(QJsonValue::Null) : result;
    }
    // A 404 becomes -404 and an unfollowed 302 becomes -302; -500 serves when there is no status.
    const int fallbackCode = response.status > 0 ? -response.status : -500;
    if (isObject) {
        const QJsonValue error = response.body.object().value(QLatin1String("error"));
        // Only a well-formed error object is believed; anything else is an HTTP failure.
        if (error.isObject()) {
            const QJsonValue code = error[QLatin1String("code")];
            const QJsonValue message = error[QLatin1String("message")];
            // toInteger returns the default for a fraction or a non-number, and the checks below
            // then reject it: 5.0 passes as 5, while 12.5, "12" and values outside int fall
            // through to the HTTP code. A message that is not text is dropped, but its code is
            // still used.
            const qint64 value = code.toInteger(std::numeric_limits<qint64>::min());
            if (code.isDouble() && code.toDouble() == double(value) &&
                value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()) {
                throw JrpcError(int(value), message.isString() ? message.toString() : QString());
            }
        }
    }
    throw JrpcError(fallbackCode, QString());
}

} // namespace pelarin
