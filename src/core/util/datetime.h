#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace pelarin {

// An ISO 8601 date-time as the service writes it: "T" or a space between date
// and time, optional fraction of any length, optional "Z" or offset (local
// time without one). Nothing when the text does not parse.
std::optional<QDateTime> parseIsoDateTime(const QString& text);

// "yyyy-MM-dd HH:mm:ss" in local time.
QString formatExpiry(const QDateTime& instant);

} // namespace pelarin
