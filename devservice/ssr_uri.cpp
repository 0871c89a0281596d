/*
 * Packs a node's connection settings into one link by encoding twice: the free-text values first,
 * then the whole body, so that a colon, slash or ampersand in a password or name cannot be taken
 * for a separator.
 */
#include "ssr_uri.h"

#include <QByteArray>

namespace devservice {

namespace {
QString b64(const QByteArray& bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString b64(const QString& text)
{
    return b64(text.toUtf8());
}
} // namespace

QString ssrUri(const NodeConfig& node, std::optional<qint64> durationSeconds)
{
    QStringList query{
        QStringLiteral("obfsparam=") + b64(node.obfsParam),
        QStringLiteral("protoparam=") + b64(node.protocolParam),
        QStringLiteral("remarks=") + b64(node.name),
        QStringLiteral("group=") + b64(QStringLiteral("Pelarin")),
    };
    // Without an allowance the key is left out altogether, while an allowance of zero is still
    // written, as the base64 of "0", which is MA.
    if (durationSeconds) {
        query << QStringLiteral("duration=") + b64(QString::number(*durationSeconds));
    }
    const QString body = QStringList{node.server, QString::number(node.port), node.protocol, node.method,
                                     node.obfs,   b64(node.password)}
                             .join(QLatin1Char(':')) +
                         QStringLiteral("/?") + query.join(QLatin1Char('&'));
    return QStringLiteral("ssr://") + b64(body);
}

} // namespace devservice
