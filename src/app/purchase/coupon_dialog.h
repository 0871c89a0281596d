#pragma once

#include "components/dialog_state.h"
#include "rpc/coupon.h"

#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace pelarin {

class PageState;

// New coupons of the account; a tap on one opens the plan page in the dialog's place.
class CouponDialogState : public pelarin::DialogState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the coupon announcement")
    // Rows as the coupon tile reads them.
    Q_PROPERTY(QVariantList coupons READ coupons CONSTANT)

public:
    CouponDialogState(PelarinApp& app, QList<Coupon> coupons, QObject* parent = nullptr);

    QVariantList coupons() const;
    Q_INVOKABLE void openPlans();

private:
    PelarinApp* m_app;
    QList<Coupon> m_coupons;
};

// Run by the home page each time it opens: coupons that arrived since the
// last announcement (per account "lastCouponId") are shown once. Silent on
// any failure.
QCoro::Task<> announceNewCoupons(PageState& home);

} // namespace pelarin
