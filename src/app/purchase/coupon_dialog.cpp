/*
 * Announces coupons the account has not been shown yet. announceNewCoupons() fetches those after
 * the last stored id, stores the highest new id and then opens the dialog, which turns the coupons
 * into rows and can give way to the plan page.
 */
#include "purchase/coupon_dialog.h"

#include "purchase/plan_page.h"
#include "shell/pelarin_app.h"
#include "util/preferences.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcCoupons, "pelarin.coupons")

namespace pelarin {

CouponDialogState::CouponDialogState(PelarinApp& app, QList<Coupon> coupons, QObject* parent)
    : DialogState(parent)
    , m_app(&app)
    , m_coupons(std::move(coupons))
{
}

QVariantList CouponDialogState::coupons() const
{
    QVariantList rows;
    for (const Coupon& coupon : m_coupons) {
        rows.append(PlanPageState::couponRow(coupon, false));
    }
    return rows;
}

void CouponDialogState::openPlans()
{
    // A tap after the dialog has lost its route, or once that route is inactive, is ignored.
    Route* current = route();
    if (!current || !current->isActive()) {
        return;
    }
    if (Route* plans = m_app->makeRoute(QStringLiteral("/plans"), QVariantMap())) {
        m_app->navigator().pushReplacement(current, plans);
    }
}

QCoro::Task<> announceNewCoupons(PageState& home)
{
    const QPointer<PageState> page(&home);
    const AppContext ctx = home.context();
    try {
        Preferences preferences = co_await Preferences::getInstance(*ctx.preferences);
        const qint64 last = preferences.getUserInt(prefkeys::lastCouponId).value_or(0);
        const QList<Coupon> coupons = co_await CouponProxy::of(ctx).list(last);
        if (!page || !page->mounted() || coupons.isEmpty()) {
            co_return;
        }
        // The maximum is taken so that the order of the list does not matter: ids 7, 12 and 9
        // store 12.
        qint64 newest = 0;
        for (const Coupon& coupon : coupons) {
            newest = std::max(newest, coupon.id);
        }
        // Stored before the dialog opens, so the mark does not depend on how or when the user
        // closes it.
        co_await preferences.setUserInt(prefkeys::lastCouponId, newest);
        if (page && page->mounted()) {
            PelarinApp& app = page->app();
            co_await DialogState::show(app, QStringLiteral("purchase/CouponDialog.qml"),
                                       new CouponDialogState(app, coupons));
        }
    } catch (const std::exception& e) {
        qCDebug(lcCoupons) << "no coupon announcement:" << e.what();
    }
}

} // namespace pelarin
