/*
 * Fetches nodes from the service and turns the JSON answers into Node values. list() and
 * recommended() share _buildNode, so a record is held to the same rules in both, while acquire()
 * checks only that its answer is an object and passes it on.
 */
#include "rpc/node.h"

#include "rpc/json_fields.h"

namespace pelarin {

Node NodeProxy::_buildNode(const QJsonValue& value)
{
    const QJsonObject object = json::object(value, "a node");
    // Values are matched by position, so their order has to follow Node's. A missing initialDelay
    // becomes 0, while a missing iconUri is passed on as unset.
    return Node{
        json::integer(object, "id"),           json::text(object, "name"),
        json::text(object, "features"),        json::integer(object, "type"),
        json::optionalText(object, "iconUri"), json::optionalInteger(object, "initialDelay").value_or(0),
    };
}

QCoro::Task<QList<Node>> NodeProxy::list(bool noCache) const
{
    return json::mapResult(call(QStringLiteral("list"), {}, {.noCache = noCache}),
                           [](const QJsonValue& value) { return json::listOf(value, "nodes", _buildNode); });
}

QCoro::Task<std::optional<Node>> NodeProxy::recommended() const
{
    return json::mapResult(call(QStringLiteral("recommended")),
                           [](const QJsonValue& value) -> std::optional<Node> {
                               // Null has to be caught before _buildNode, which throws on anything
                               // but an object.
                               if (value.isNull()) {
                                   return std::nullopt;
                               }
                               return _buildNode(value);
                           });
}

QCoro::Task<QJsonObject> NodeProxy::acquire(qint64 nodeId) const
{
    return json::mapResult(call(QStringLiteral("acquire"), {{QStringLiteral("node_id"), nodeId}}),
                           [](const QJsonValue& value) { return json::object(value, "an acquire"); });
}

} // namespace pelarin
