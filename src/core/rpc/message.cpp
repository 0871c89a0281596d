/*
 * Turns message calls to the service into tasks with typed results. Each method posts through
 * call() with noCache set, and json::mapResult runs a converter once the answer arrives:
 * _buildMessage for each list element, asInteger where the answer is a bare number. A converter
 * that throws fails the task, so the error reaches whoever awaits it.
 */
#include "rpc/message.h"

#include "rpc/errors.h"
#include "rpc/json_fields.h"
#include "util/datetime.h"

namespace pelarin {

namespace {
const JrpcCacheOptions noCache{.noCache = true};

// Here the result itself is the number, not a member of an object, so the readers that take a key
// do not fit. A null or fractional result throws.
qint64 asInteger(const QJsonValue& value)
{
    if (!json::isInteger(value)) {
        throw ResponseFormatError("expected an integer result");
    }
    return value.toInteger();
}
} // namespace

Message MessageProxy::_buildMessage(const QJsonValue& value)
{
    const QJsonObject object = json::object(value, "a message");
    Message message;
    // The one member that may be absent or null; the others throw.
    message.id = json::optionalInteger(object, "id");
    message.content = json::text(object, "content");
    message.type = int(json::integer(object, "type"));
    message.direction = int(json::integer(object, "direction"));
    message.uid = json::text(object, "uid");
    // Two checks: the member has to be text, and that text has to parse. Both failures throw the
    // same error type.
    const auto createdAt = parseIsoDateTime(json::text(object, "createdAt"));
    if (!createdAt) {
        throw ResponseFormatError("\"createdAt\" is not a date-time");
    }
    message.createdAt = *createdAt;
    // Not read from the record: a message the service lists counts as sent.
    message.delivery = Message::sent;
    return message;
}

QCoro::Task<QList<Message>> MessageProxy::list(qint64 messageId) const
{
    return json::mapResult(
        call(QStringLiteral("list"), {{QStringLiteral("message_id"), messageId}}, noCache),
        [](const QJsonValue& value) { return json::listOf(value, "messages", _buildMessage); });
}

QCoro::Task<qint64> MessageProxy::create(const Message& message) const
{
    // The delivery state is the client's own and stays here.
    const QJsonObject params{
        {QStringLiteral("content"), message.content},
        {QStringLiteral("type"), message.type},
        {QStringLiteral("direction"), message.direction},
        {QStringLiteral("uid"), message.uid},
    };
    // The id and creation time are not sent either. The number that comes back goes to the caller,
    // and the message passed in stays unchanged.
    return json::mapResult(call(QStringLiteral("create"), params, noCache), asInteger);
}

QCoro::Task<qint64> MessageProxy::unread() const
{
    return json::mapResult(call(QStringLiteral("unread"), {}, noCache), asInteger);
}

QCoro::Task<qint64> MessageProxy::mark(qint64 messageId) const
{
    return json::mapResult(call(QStringLiteral("mark"), {{QStringLiteral("message_id"), messageId}}, noCache),
                           asInteger);
}

} // namespace pelarin
