/*
 * Checks and unpacks JSON values, throwing ResponseFormatError where the shape is wrong. A caller
 * first turns a value into an object or array here, then reads members by key. The required
 * readers treat a missing member like one of the wrong kind, while the optional ones return
 * nothing for absent or null and still reject a wrong kind.
 */
#include "rpc/json_fields.h"

#include "rpc/errors.h"

#include <string>

namespace pelarin::json {

namespace {
// Has to be noreturn in fact as well as in name, because callers go on after the check as if the
// value were good. For the key "price" the text reads: "price" is not an integer.
[[noreturn]] void fail(const char* key, const char* expected)
{
    throw ResponseFormatError(std::string("\"") + key + "\" is not " + expected);
}
} // namespace

bool isInteger(const QJsonValue& value)
{
    // toInteger() gives 0 for a number that is not whole or does not fit qint64, so comparing back
    // exposes it: 2.5 gives 0 and fails, 3.0 gives 3 and passes, and a real 0 passes too.
    return value.isDouble() && value.toDouble() == double(value.toInteger());
}

QJsonObject object(const QJsonValue& value, const char* what)
{
    if (!value.isObject()) {
        throw ResponseFormatError(std::string("expected ") + what + " object");
    }
    return value.toObject();
}

QJsonArray array(const QJsonValue& value, const char* what)
{
    if (!value.isArray()) {
        throw ResponseFormatError(std::string("expected a list of ") + what);
    }
    return value.toArray();
}

qint64 integer(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!isInteger(value)) {
        fail(key, "an integer");
    }
    return value.toInteger();
}

QString text(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) {
        fail(key, "text");
    }
    return value.toString();
}

std::optional<qint64> optionalInteger(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // A missing key reads as undefined, not as null, so both are tested.
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    if (!isInteger(value)) {
        fail(key, "an integer");
    }
    return value.toInteger();
}

std::optional<QString> optionalText(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    if (!value.isString()) {
        fail(key, "text");
    }
    return value.toString();
}

std::optional<bool> optionalBoolean(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    if (!value.isBool()) {
        fail(key, "true or false");
    }
    return value.toBool();
}

} // namespace pelarin::json
