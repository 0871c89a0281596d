/*
 * Builds the texts of the failure types and sorts a caught exception into the kinds the screens
 * show.
 */
#include "rpc/errors.h"

#include <QMetaEnum>

namespace pelarin {

// m_what is built from the other two members, so it must stay declared after them; what() hands
// out a pointer into it.
JrpcError::JrpcError(int code, QString message)
    : m_code(code)
    , m_message(std::move(message))
    , m_what(toString().toUtf8())
{
}

QString JrpcError::toString() const
{
    // The message is filled in last, so a "%1" inside it stays as text.
    return QStringLiteral("JrpcError [%1]: %2").arg(m_code).arg(m_message);
}

namespace {
std::string describe(QNetworkReply::NetworkError error, TransportError::Reason reason, const QString& host)
{
    QString what;
    switch (reason) {
    case TransportError::Reason::ConnectTimeout:
        what = QStringLiteral("connection time-out");
        break;
    case TransportError::Reason::ReceiveTimeout:
        what = QStringLiteral("receive time-out");
        break;
    case TransportError::Reason::Network:
        what = QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error));
        break;
    }
    return QStringLiteral("no answer from %1: %2").arg(host, what).toStdString();
}
} // namespace

TransportError::TransportError(QNetworkReply::NetworkError error, Reason reason, const QString& host)
    : std::runtime_error(describe(error, reason, host))
    , m_error(error)
    , m_reason(reason)
{
}

// Needs a non-null pointer. Rethrowing is how the dynamic type is found; a ResponseFormatError
// ends as Other.
ErrorKind classifyError(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const JrpcError&) {
        return ErrorKind::Service;
    } catch (const TransportError&) {
        return ErrorKind::Transport;
    } catch (...) {
        return ErrorKind::Other;
    }
}

} // namespace pelarin
