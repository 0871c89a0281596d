/*
 * Turns the service's coupon objects into Coupon values, rejecting one whose expiry cannot be
 * parsed, since sorting and the label need a real date. A missing minAmount becomes 0, meaning no
 * threshold.
 */
#include "rpc/coupon.h"

#include "rpc/errors.h"
#include "rpc/json_fields.h"
#include "util/datetime.h"

namespace pelarin {

QString Coupon::expiredAtLabel() const
{
    return formatExpiry(expiredAt);
}

Coupon CouponProxy::_buildCoupon(const QJsonValue& value)
{
    const QJsonObject object = json::object(value, "a coupon");
    const std::optional<QDateTime> expiredAt = parseIsoDateTime(json::text(object, "expiredAt"));
    if (!expiredAt) {
        throw ResponseFormatError("\"expiredAt\" is not a date and time");
    }
    return Coupon{json::integer(object, "id"),
                  json::text(object, "title"),
                  json::text(object, "description"),
                  json::integer(object, "discount"),
                  json::optionalInteger(object, "minAmount").value_or(0),
                  *expiredAt};
}

// With noCache a successful list is not stored, so a later transport failure is not covered up by
// a list from an earlier call of this method.
QCoro::Task<QList<Coupon>> CouponProxy::list(qint64 couponId) const
{
    return json::mapResult(
        call(QStringLiteral("list"), {{QStringLiteral("coupon_id"), couponId}}, {.noCache = true}),
        [](const QJsonValue& value) { return json::listOf(value, "coupons", _buildCoupon); });
}

} // namespace pelarin
