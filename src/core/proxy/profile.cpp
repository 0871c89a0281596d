#include "proxy/profile.h"

#include <QByteArray>

namespace pelarin {

std::optional<QString> Profile::_decode(const QString& text)
{
    // toLatin1() replaces what it cannot represent, so only the comparison with the text converted
    // back reveals such characters.
    QByteArray data = text.toLatin1();
    if (text.size() != data.size() || QString::fromLatin1(data) != text) {
        return std::nullopt; // characters outside Latin-1 cannot be base64
    }
    // Links usually drop the padding: "YWI" has 3 characters, gets one "=" and decodes to "ab".
    while (data.size() % 4 != 0) {
        data.append('=');
    }
    // Without the abort option Qt skips illegal characters and returns whatever the rest decodes
    // to.
    auto decoded = QByteArray::fromBase64Encoding(data, QByteArray::Base64UrlEncoding |
                                                            QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return QString::fromLatin1(*decoded);
}

std::optional<QString> Profile::_getParameter(const QUrlQuery& query, const QString& key,
                                              const QString& defaultValue)
{
    // The default is returned as it stands, not decoded, which is why parse() can pass a plain "0"
    // for the duration.
    if (!query.hasQueryItem(key)) {
        return defaultValue;
    }
    // The last of repeated keys counts.
    return _decode(query.allQueryItemValues(key, QUrl::FullyDecoded).constLast());
}

std::optional<Profile> Profile::parse(const QString& text, const Clock& clock)
{
    static const QString scheme = QStringLiteral("ssr://");
    if (!text.startsWith(scheme)) {
        return std::nullopt;
    }
    const auto body = _decode(text.mid(scheme.size()));
    if (!body) {
        return std::nullopt;
    }
    const QStringList pieces = body->split(QLatin1Char('/'));
    if (pieces.size() != 2) {
        return std::nullopt;
    }
    const QStringList head = pieces[0].split(QLatin1Char(':'));
    if (head.size() != 6) {
        return std::nullopt;
    }
    const auto password = _decode(head[5]);
    // The second piece needs at least one character, because the next step drops its first, the
    // "?". A lone "?" passes and gives an empty query.
    if (!password || pieces[1].isEmpty()) {
        return std::nullopt;
    }

    // Form encoding: "+" is a space before percent-decoding.
    QString queryText = pieces[1].mid(1);
    queryText.replace(QLatin1Char('+'), QStringLiteral("%20"));
    const QUrlQuery query(queryText);
    const auto protocolParam = _getParameter(query, QStringLiteral("protoparam"));
    const auto obfsParam = _getParameter(query, QStringLiteral("obfsparam"));
    const auto durationText = _getParameter(query, QStringLiteral("duration"), QStringLiteral("0"));
    if (!protocolParam || !obfsParam || !durationText) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 duration = durationText->toLongLong(&ok, 10);
    if (!ok) {
        return std::nullopt;
    }

    // The stopwatch starts now; it only matters when there is a limit.
    Profile profile(clock);
    profile.server = head[0];
    profile.port = head[1];
    profile.protocol = head[2];
    profile.method = head[3];
    profile.obfs = head[4];
    profile.password = *password;
    profile.protocolParam = *protocolParam;
    profile.obfsParam = *obfsParam;
    profile.m_duration = duration;
    return profile;
}

qint64 Profile::duration() const
{
    // Zero, the value when the link names no duration, and negative numbers both mean no limit.
    if (m_duration <= 0) {
        return -1;
    }
    // Integer division drops the started second: with a limit of 60 and 2.5 seconds elapsed, 58
    // remain.
    const qint64 remaining = m_duration - m_stopwatch.elapsed().count() / 1'000'000;
    return remaining > 0 ? remaining : 0;
}

} // namespace pelarin
