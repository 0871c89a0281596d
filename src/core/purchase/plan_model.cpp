/*
 * Keeps the chosen plan, the coupons and the applied coupon in step, and derives the amount
 * payable from them. Choosing a plan or loading fresh lists runs _autoSelectCoupon, which takes
 * the first entry of availableCoupons, so the sort order there decides which coupon is applied. A
 * coupon picked by hand lasts only until the next such change. Listeners get changed() once the
 * new state is complete.
 */
#include "purchase/plan_model.h"

#include <algorithm>

namespace pelarin {

PlanModel::PlanModel(QObject* parent)
    : QObject(parent)
{
}

// The strict comparison keeps the amount above zero: at a price of 1000 fen a discount of 1000 is
// refused and 999 leaves 1 fen to pay, while a threshold of exactly 1000 is met.
bool PlanModel::usable(const Coupon& coupon, const Plan& plan)
{
    return coupon.discount < plan.price && coupon.minAmount <= plan.price;
}

void PlanModel::selectPlan(const Plan& plan)
{
    m_selectedPlan = plan;
    _autoSelectCoupon();
    Q_EMIT changed();
}

void PlanModel::selectCoupon(const std::optional<Coupon>& coupon)
{
    m_selectedCoupon = coupon;
    Q_EMIT changed();
}

void PlanModel::updatePlans(const QList<Plan>& plans, const QList<Coupon>& coupons)
{
    const auto recommended =
        std::find_if(plans.cbegin(), plans.cend(), [](const Plan& p) { return p.recommended; });
    if (recommended != plans.cend()) {
        m_selectedPlan = *recommended;
    } else if (m_selectedPlan) {
        // The choice stays only as the fresh list has it: a plan that is gone
        // or whose price changed must not be paid for.
        const qint64 chosen = m_selectedPlan->id;
        const auto same =
            std::find_if(plans.cbegin(), plans.cend(), [chosen](const Plan& p) { return p.id == chosen; });
        m_selectedPlan = same != plans.cend() ? std::optional<Plan>(*same) : std::nullopt;
    }
    // Must come before _autoSelectCoupon, which would otherwise pick from the previous list.
    m_coupons = coupons;
    _autoSelectCoupon();
    Q_EMIT changed();
}

qint64 PlanModel::amount() const
{
    if (!m_selectedPlan) {
        return 0;
    }
    return m_selectedPlan->price - (m_selectedCoupon ? m_selectedCoupon->discount : 0);
}

QList<Coupon> PlanModel::availableCoupons() const
{
    QList<Coupon> result;
    if (!m_selectedPlan) {
        return result;
    }
    for (const Coupon& coupon : m_coupons) {
        if (usable(coupon, *m_selectedPlan)) {
            result.append(coupon);
        }
    }
    // Coupons equal in all three keys keep the service's order, so the automatic choice among them
    // is repeatable.
    std::stable_sort(result.begin(), result.end(), [](const Coupon& a, const Coupon& b) {
        if (a.discount != b.discount) {
            return a.discount > b.discount;
        }
        if (a.minAmount != b.minAmount) {
            return a.minAmount > b.minAmount;
        }
        return a.expiredAt < b.expiredAt;
    });
    return result;
}

QList<Coupon> PlanModel::unavailableCoupons() const
{
    QList<Coupon> result;
    if (!m_selectedPlan) {
        return result;
    }
    for (const Coupon& coupon : m_coupons) {
        if (!usable(coupon, *m_selectedPlan)) {
            result.append(coupon);
        }
    }
    return result;
}

void PlanModel::_autoSelectCoupon()
{
    // Without a plan none is offered, so none stays applied.
    const QList<Coupon> offered = availableCoupons();
    m_selectedCoupon = offered.isEmpty() ? std::nullopt : std::optional<Coupon>(offered.first());
}

} // namespace pelarin
