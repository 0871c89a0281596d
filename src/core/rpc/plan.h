#pragma once

#include "rpc/pelarin.h"
#include "util/clock.h"

#include <QList>
#include <QString>

#include <optional>

namespace pelarin {

// "¥" and the amount in fen as yuan with two decimals; a minus sign follows the "¥".
QString toStringAsPrice(qint64 fen);

// One membership plan on sale.
struct Plan {
    qint64 id = 0;
    QString name;
    qint64 price = 0; // fen
    std::optional<QString> label;
    bool recommended = false;
    std::optional<qint64> expiredAt; // end of the offer, Unix seconds

    QString priceString() const { return toStringAsPrice(price); }
    // What is left of the offer as "HH:MM:SS" (hours not wrapped at 24); "00:00:00" when over or open-ended.
    QString expired(const Clock& clock) const;
    bool operator==(const Plan&) const = default;
};

// The service module "plans" (API v2).
class PlanProxy : public PelarinModule {
public:
    PlanProxy(const AppContext& context, Account account)
        : PelarinModule(context, QStringLiteral("plans"), QStringLiteral("v2"), std::move(account))
    {
    }
    static PlanProxy of(const AppContext& context) { return PlanProxy(context, accountOf(context)); }

    // The plans in the service's order; one malformed element fails the call.
    // `fresh` skips an answer kept from a moment ago.
    QCoro::Task<QList<Plan>> list(bool fresh = false) const;

private:
    static Plan _buildPlan(const QJsonValue& value);
};

} // namespace pelarin
