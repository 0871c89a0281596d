#pragma once

#include "rpc/coupon.h"
#include "rpc/plan.h"

#include <QObject>

#include <optional>

namespace pelarin {

// The plan page's purchase: the chosen plan, the account's coupons and the
// coupon applied. Choosing a plan always applies the best coupon for it.
class PlanModel : public QObject {
    Q_OBJECT
public:
    explicit PlanModel(QObject* parent = nullptr);

    // Usable: the discount stays below the price and the threshold is reached.
    static bool usable(const Coupon& coupon, const Plan& plan);

    const QList<Coupon>& coupons() const { return m_coupons; }
    const std::optional<Plan>& selectedPlan() const { return m_selectedPlan; }
    const std::optional<Coupon>& selectedCoupon() const { return m_selectedCoupon; }

    void selectPlan(const Plan& plan);
    // No check: callers offer only usable coupons.
    void selectCoupon(const std::optional<Coupon>& coupon);
    // The first recommended plan is chosen; without one the choice stays as
    // the new list has it, or goes when the list no longer has it. The coupon
    // is the best of the new ones for it.
    void updatePlans(const QList<Plan>& plans, const QList<Coupon>& coupons);

    // The amount payable in fen: the plan's price less the applied discount; 0 without a plan.
    qint64 amount() const;
    QString price() const { return toStringAsPrice(amount()); }
    int available() const { return int(availableCoupons().size()); }
    int unavailable() const { return int(m_coupons.size()) - available(); }
    // Usable coupons, largest discount first, then highest threshold, then earliest expiry.
    QList<Coupon> availableCoupons() const;
    // The rest, in the service's order.
    QList<Coupon> unavailableCoupons() const;

Q_SIGNALS:
    void changed();

private:
    void _autoSelectCoupon();

    QList<Coupon> m_coupons;
    std::optional<Plan> m_selectedPlan;
    std::optional<Coupon> m_selectedCoupon;
};

} // namespace pelarin
