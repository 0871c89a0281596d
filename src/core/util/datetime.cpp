/*
 * Converts between date-time text and QDateTime. Parsing checks the shape with a pattern, then
 * rebuilds the text in one form for Qt.
 */
#include "util/datetime.h"

#include <QRegularExpression>

namespace pelarin {

std::optional<QDateTime> parseIsoDateTime(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2}(?::\d{2})?)(?:[.,](\d+))?(Z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const auto match = pattern.match(text.trimmed());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // Qt reads at most milliseconds; finer digits are cut off.
    QString normalized = match.captured(1) + QLatin1Char('T') + match.captured(2);
    if (!match.captured(3).isEmpty()) {
        // Exactly three digits remain: .5 becomes .500 and .123456 becomes .123.
        normalized += QLatin1Char('.') + match.captured(3).left(3).leftJustified(3, QLatin1Char('0'));
    }
    QString zone = match.captured(4);
    // +02 becomes +02:00 and +0230 becomes +02:30; Z, +02:30 and no zone pass unchanged.
    if (zone.size() == 3) {
        zone += QStringLiteral(":00");
    } else if (zone.size() == 5) {
        zone.insert(3, QLatin1Char(':'));
    }
    const QDateTime parsed = QDateTime::fromString(normalized + zone, Qt::ISODateWithMs);
    // The pattern checks only digits, so month 13 is caught here.
    if (!parsed.isValid()) {
        return std::nullopt;
    }
    return parsed;
}

QString formatExpiry(const QDateTime& instant)
{
    return instant.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace pelarin
