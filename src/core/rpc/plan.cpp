/*
 * Reads the plans on sale and formats their price and remaining time for display.
 * PlanProxy::list() runs each element through _buildPlan, which keeps the price as a whole number
 * of fen and the end of the offer as seconds; the text is made only when asked for.
 */
#include "rpc/plan.h"

#include "rpc/json_fields.h"

namespace pelarin {

QString toStringAsPrice(qint64 fen)
{
    // The sign is split off first, since -5 / 100 is 0 and would lose it. With magnitude 5 the
    // parts are 0 and 05, giving ¥-0.05.
    const qint64 magnitude = fen < 0 ? -fen : fen;
    return QStringLiteral("¥%1%2.%3")
        .arg(fen < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 100)
        .arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

QString Plan::expired(const Clock& clock) const
{
    if (!expiredAt) {
        return QStringLiteral("00:00:00");
    }
    const qint64 now = clock.now().toSecsSinceEpoch();
    // An offer already over counts as 0 instead of going negative. With 90061 seconds left the
    // result is 25:01:01.
    const qint64 remaining = std::max<qint64>(*expiredAt - now, 0);
    const auto two = [](qint64 n) {
        return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
    };
    return two(remaining / 3600) + QLatin1Char(':') + two(remaining / 60 % 60) + QLatin1Char(':') +
           two(remaining % 60);
}

Plan PlanProxy::_buildPlan(const QJsonValue& value)
{
    const QJsonObject object = json::object(value, "a plan");
    return Plan{json::integer(object, "id"),
                json::text(object, "name"),
                json::integer(object, "price"),
                json::optionalText(object, "label"),
                json::optionalBoolean(object, "recommended").value_or(false),
                json::optionalInteger(object, "expiredAt")};
}

QCoro::Task<QList<Plan>> PlanProxy::list(bool fresh) const
{
    return json::mapResult(call(QStringLiteral("list"), {}, {.forceRefresh = fresh}),
                           [](const QJsonValue& value) { return json::listOf(value, "plans", _buildPlan); });
}

} // namespace pelarin
