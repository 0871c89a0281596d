/*
 * Turns the answers of the orders module into values. Each method passes its call to
 * json::mapResult with a function that converts the result, so whatever that function throws
 * reaches the caller when the returned task is awaited. Creating and querying leave no answer in
 * the cache, and listing goes past a stored one.
 */
#include "rpc/order.h"

#include "rpc/errors.h"
#include "rpc/json_fields.h"

namespace pelarin {

QCoro::Task<QVariantMap> OrderProxy::create(qint64 planId, qint64 couponId) const
{
    return json::mapResult(
        call(QStringLiteral("create"),
             {{QStringLiteral("plan_id"), planId}, {QStringLiteral("coupon_id"), couponId}},
             {.noCache = true}),
        [](const QJsonValue& value) {
            const QJsonObject order = json::object(value, "an order");
            // What the payment page cannot do without, as text: a number
            // would lose digits of a long order number on its way to the query.
            for (const char* key : {"outTradeNo", "payType", "data"}) {
                if (json::text(order, key).isEmpty()) {
                    throw ResponseFormatError(std::string("an order without ") + key);
                }
            }
            // Called only for its check: a payChannel of another kind throws, while the value
            // itself travels in the map below.
            json::optionalText(order, "payChannel");
            return order.toVariantMap();
        });
}

Order OrderProxy::_buildOrder(const QJsonValue& value)
{
    const QJsonObject object = json::object(value, "an order");
    return Order{json::text(object, "name"), json::text(object, "price"), int(json::integer(object, "state")),
                 json::text(object, "createdAt")};
}

QCoro::Task<QList<Order>> OrderProxy::list() const
{
    return json::mapResult(
        call(QStringLiteral("list"), {}, {.forceRefresh = true}),
        [](const QJsonValue& value) { return json::listOf(value, "orders", _buildOrder); });
}

QCoro::Task<int> OrderProxy::query(QString outTradeNo, bool force) const
{
    return json::mapResult(
        call(QStringLiteral("query"),
             {{QStringLiteral("out_trade_no"), outTradeNo}, {QStringLiteral("force"), force}},
             {.noCache = true}),
        [](const QJsonValue& value) {
            // A result that is no object reads as an empty one, so it gives noState instead of
            // throwing. A state of 2 returns 2; the text "2" or the number 2.5 returns -1.
            const QJsonValue state = value.toObject().value(QLatin1String("state"));
            return json::isInteger(state) ? int(state.toInteger()) : noState;
        });
}

} // namespace pelarin
