#pragma once

#include <QNetworkReply>
#include <QString>

#include <exception>
#include <stdexcept>

namespace pelarin {

// The service refused: it answered with an error object, or with an HTTP
// failure status (code = minus the status).
class JrpcError : public std::exception {
public:
    JrpcError(int code, QString message);
    int code() const { return m_code; }
    const QString& message() const { return m_message; }
    // "JrpcError [code]: message"
    QString toString() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    int m_code;
    QString m_message;
    QByteArray m_what;
};

// No answer arrived at all: connection refused, name lookup, TLS failure,
// time-out, cancellation. The text never holds the address or its query.
class TransportError : public std::runtime_error {
public:
    enum class Reason { Network, ConnectTimeout, ReceiveTimeout };
    TransportError(QNetworkReply::NetworkError error, Reason reason, const QString& host);
    QNetworkReply::NetworkError error() const { return m_error; }
    Reason reason() const { return m_reason; }

private:
    QNetworkReply::NetworkError m_error;
    Reason m_reason;
};

// An answer arrived but is unusable: not JSON, the wrong shape, too large.
class ResponseFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The three kinds of failure the screens tell apart.
enum class ErrorKind { Service, Transport, Other };

ErrorKind classifyError(const std::exception_ptr& error);

} // namespace pelarin
