#pragma once

#include "rpc/pelarin.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace pelarin {

// A coupon the account holds: it takes `discount` off a plan priced at least `minAmount`.
struct Coupon {
    qint64 id = 0;
    QString title;
    QString description;
    qint64 discount = 0;  // fen
    qint64 minAmount = 0; // fen; 0: no threshold
    QDateTime expiredAt;

    // "yyyy-MM-dd HH:mm:ss" in local time.
    QString expiredAtLabel() const;
    bool operator==(const Coupon&) const = default;
};

// The service module "coupons" (API v1).
class CouponProxy : public PelarinModule {
public:
    CouponProxy(const AppContext& context, Account account)
        : PelarinModule(context, QStringLiteral("coupons"), QStringLiteral("v1"), std::move(account))
    {
    }
    static CouponProxy of(const AppContext& context) { return CouponProxy(context, accountOf(context)); }

    // The account's coupons; with an id, those newer than it (the ones not yet announced).
    QCoro::Task<QList<Coupon>> list(qint64 couponId = 0) const;

private:
    static Coupon _buildCoupon(const QJsonValue& value);
};

} // namespace pelarin
