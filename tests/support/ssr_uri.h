#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace pelarin::test {

// URL-safe base64 without padding, as node links carry it.
inline QByteArray b64(const QByteArray& data)
{
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// An "ssr://" link; query values are base64-encoded here.
inline QString ssrUri(const QByteArray& server, const QByteArray& port, const QByteArray& protocol,
                      const QByteArray& method, const QByteArray& obfs, const QByteArray& password,
                      const QList<std::pair<QByteArray, QByteArray>>& query = {})
{
    QByteArray body =
        server + ':' + port + ':' + protocol + ':' + method + ':' + obfs + ':' + b64(password) + "/?";
    for (qsizetype i = 0; i < query.size(); ++i) {
        body += (i ? "&" : "") + query[i].first + '=' + b64(query[i].second);
    }
    return QStringLiteral("ssr://") + QString::fromLatin1(b64(body));
}

} // namespace pelarin::test
