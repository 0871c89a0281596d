#pragma once

#include "rpc/pelarin.h"

#include <QList>
#include <QString>
#include <QVariantMap>

namespace pelarin {

// One order of the account, as the service words it.
struct Order {
    QString name;
    QString price; // formatted by the service
    int state = 0; // 0 unpaid, 1 paying, 2 paid, 3 cancelled
    QString createdAt;
    bool operator==(const Order&) const = default;
};

// The service module "orders" (API v1).
class OrderProxy : public PelarinModule {
public:
    static constexpr int paid = 2;
    // What a status query without a state counts as.
    static constexpr int noState = -1;

    OrderProxy(const AppContext& context, Account account)
        : PelarinModule(context, QStringLiteral("orders"), QStringLiteral("v1"), std::move(account))
    {
    }
    static OrderProxy of(const AppContext& context) { return OrderProxy(context, accountOf(context)); }

    // The service's order map: "payChannel", "payType", "outTradeNo", "data".
    // Throws ResponseFormatError when the last three are not all texts, or
    // "payChannel" is there and no text.
    QCoro::Task<QVariantMap> create(qint64 planId, qint64 couponId) const;
    QCoro::Task<QList<Order>> list() const;
    // The order's payment state; noState when the service gives none.
    QCoro::Task<int> query(QString outTradeNo, bool force) const;

private:
    static Order _buildOrder(const QJsonValue& value);
};

} // namespace pelarin
