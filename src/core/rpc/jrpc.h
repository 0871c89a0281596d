#pragma once

#include "rpc/cache.h"
#include "util/clock.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <optional>
#include <utility>

namespace pelarin {

// Query items in the order they are sent.
using QueryItems = QList<std::pair<QString, QString>>;

struct JrpcOptions {
    QUrl baseUrl;
    // The service's authorities (private deployments, tests). Qt's OpenSSL back
    // end then checks against these alone, without the system's.
    QList<QSslCertificate> extraCaCertificates;
    // A PEM file with more authorities, read at the first request: loading the
    // TLS back end early would delay the first frame.
    QString caFile;
    // Until the request has been sent (connection and TLS handshake included).
    std::chrono::milliseconds connectTimeout{10'000};
    // Longest silence while waiting for and reading the answer.
    std::chrono::milliseconds receiveTimeout{30'000};
    // Larger answers are refused rather than held in memory.
    qint64 maxBodyBytes = qint64{8} * 1024 * 1024;
};

// Reads PEM certificates from a file; throws std::runtime_error when the file
// is unreadable or holds none.
QList<QSslCertificate> loadCaFile(const QString& path);
// A cheap look at a CA file without loading the TLS back end: throws
// std::runtime_error when it is unreadable or holds no PEM certificate block.
void checkCaFile(const QString& path);
// The system's TLS settings with the options' extra authorities. Reads only
// the options, so any thread may build one; an unreadable CA file is logged.
QSslConfiguration sslConfigurationFor(const JrpcOptions& options);

// The process-wide HTTP client of the service, with its response cache.
class Jrpc : public QObject {
    Q_OBJECT
public:
    explicit Jrpc(JrpcOptions options, const Clock& clock = Clock::system(), QObject* parent = nullptr);

    const JrpcOptions& options() const { return m_options; }
    QNetworkAccessManager& network() { return m_network; }
    // Built at the first use (see caFile).
    const QSslConfiguration& sslConfiguration();

    // Base address + path, with the query percent-encoded in the given order.
    QUrl url(const QString& path, const QueryItems& query) const;

    // Sends through the cache stage. Any HTTP answer is returned, error
    // statuses and redirects (never followed) included; throws TransportError
    // when no answer arrived and the cache has nothing to stand in,
    // ResponseFormatError for an answer too large.
    QCoro::Task<JrpcResponse> send(JrpcRequest request);

    // The call's result from an answer: "result" of a 2xx JSON object, or the
    // JrpcError the answer stands for (-status for a redirect or an HTTP error
    // without a well-formed error object).
    static QJsonValue resultOf(const JrpcResponse& response);

private:
    QCoro::Task<JrpcResponse> _fetch(JrpcRequest request);

    JrpcOptions m_options;
    std::optional<QSslConfiguration> m_ssl;
    QNetworkAccessManager m_network;
    JrpcCacheInterceptor m_cache;
};

} // namespace pelarin
