#pragma once

#include <QJsonObject>
#include <QString>

#include <exception>
#include <optional>

namespace devservice {

// A refusal as the client reads it: an HTTP status outside 2xx and
// {"error": {"code": code, "message": message}}. The code is the negated
// status, which is also what the client makes of a bare status.
class ApiError : public std::exception {
public:
    ApiError(int status, QString message)
        : m_status(status)
        , m_message(std::move(message))
    {
    }
    static ApiError badRequest(const QString& message) { return {400, message}; }
    static ApiError unauthorized(const QString& message) { return {401, message}; }
    static ApiError forbidden(const QString& message) { return {403, message}; }
    static ApiError notFound(const QString& message) { return {404, message}; }

    int status() const { return m_status; }
    int code() const { return -m_status; }
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return "service error"; }
    QJsonObject toJson() const;

private:
    int m_status;
    QString m_message;
};

// Typed reading of a request's JSON parameters. Wrong types, missing
// required members and overlong texts are refused with -400 naming the
// member (never echoing its value).
class Params {
public:
    explicit Params(QJsonObject object)
        : m_object(std::move(object))
    {
    }
    qint64 integer(const char* key) const;
    std::optional<qint64> optionalInteger(const char* key) const;
    QString text(const char* key, qsizetype maxLength) const;
    std::optional<QString> optionalText(const char* key, qsizetype maxLength) const;
    bool boolean(const char* key, bool fallback) const;
    bool isNumber(const char* key) const { return m_object.value(QLatin1String(key)).isDouble(); }

private:
    QJsonObject m_object;
};

} // namespace devservice
