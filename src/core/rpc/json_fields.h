#pragma once

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>
#include <type_traits>

// Reading service records: every helper throws ResponseFormatError when a
// member is missing or of another kind, so one bad record fails the call.
namespace pelarin::json {

// A JSON number that is a whole number (the service has no other integers).
bool isInteger(const QJsonValue& value);

QJsonObject object(const QJsonValue& value, const char* what);
QJsonArray array(const QJsonValue& value, const char* what);

qint64 integer(const QJsonObject& object, const char* key);
QString text(const QJsonObject& object, const char* key);
// Absent or null give nothing.
std::optional<qint64> optionalInteger(const QJsonObject& object, const char* key);
std::optional<QString> optionalText(const QJsonObject& object, const char* key);
std::optional<bool> optionalBoolean(const QJsonObject& object, const char* key);

// Every element of a list result through build, in the service's order.
template <typename F> auto listOf(const QJsonValue& value, const char* what, F build)
{
    QList<std::invoke_result_t<F, const QJsonValue&>> list;
    const QJsonArray elements = array(value, what);
    list.reserve(elements.size());
    for (const QJsonValue element : elements) {
        list.append(build(element));
    }
    return list;
}

// The call's result turned into a value once it arrives.
template <typename F>
QCoro::Task<std::invoke_result_t<F, const QJsonValue&>> mapResult(QCoro::Task<QJsonValue> call, F build)
{
    const QJsonValue value = co_await std::move(call);
    co_return build(value);
}

} // namespace pelarin::json
