/*
 * Turns request parameters into typed values and refusals into JSON bodies. Each reader looks its
 * key up in the JSON object and throws a 400 ApiError on a wrong type. The required readers wrap
 * the optional ones, so type and length checks stay in one place, and an explicit null counts as
 * absent.
 */
#include "api_error.h"

#include <QJsonValue>

#include <cmath>

namespace devservice {

namespace {
// Beyond this a double can no longer tell neighbouring integers apart: 2^53 + 1 would arrive as
// 2^53.
constexpr double maxSafeInteger = 9007199254740991.0; // 2^53 - 1

QString describe(const char* key, const char* what)
{
    return QStringLiteral("parameter \"%1\" %2").arg(QLatin1String(key), QLatin1String(what));
}
} // namespace

QJsonObject ApiError::toJson() const
{
    return {{QStringLiteral("error"),
             QJsonObject{{QStringLiteral("code"), code()}, {QStringLiteral("message"), m_message}}}};
}

std::optional<qint64> Params::optionalInteger(const char* key) const
{
    const QJsonValue v = m_object.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) {
        return std::nullopt;
    }
    const double d = v.toDouble();
    if (!v.isDouble() || std::trunc(d) != d || std::fabs(d) > maxSafeInteger) {
        throw ApiError::badRequest(describe(key, "must be an integer"));
    }
    return qint64(d);
}

qint64 Params::integer(const char* key) const
{
    const auto v = optionalInteger(key);
    if (!v) {
        throw ApiError::badRequest(describe(key, "is required"));
    }
    return *v;
}

std::optional<QString> Params::optionalText(const char* key, qsizetype maxLength) const
{
    const QJsonValue v = m_object.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) {
        return std::nullopt;
    }
    if (!v.isString()) {
        throw ApiError::badRequest(describe(key, "must be text"));
    }
    const QString s = v.toString();
    // Counts UTF-16 units, so an emoji may take two. Empty text passes as present.
    if (s.size() > maxLength) {
        throw ApiError::badRequest(describe(key, "is too long"));
    }
    return s;
}

QString Params::text(const char* key, qsizetype maxLength) const
{
    const auto v = optionalText(key, maxLength);
    if (!v) {
        throw ApiError::badRequest(describe(key, "is required"));
    }
    return *v;
}

bool Params::boolean(const char* key, bool fallback) const
{
    const QJsonValue v = m_object.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) {
        return fallback;
    }
    if (!v.isBool()) {
        throw ApiError::badRequest(describe(key, "must be true or false"));
    }
    return v.toBool();
}

} // namespace devservice
