#pragma once

#include "purchase/plan_model.h"
#include "shell/page_state.h"

#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace pelarin {

class LoaderState;

// Buying membership: the plans, the coupons and the amount payable; "立即支付"
// creates the order and opens the payment page with it.
class PlanPageState : public pelarin::PageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route table")
    Q_PROPERTY(pelarin::LoaderState* loader READ loader CONSTANT)
    // Each row: name, price, label ("" for none), recommended, selected.
    Q_PROPERTY(QVariantList plans READ plans NOTIFY changed)
    Q_PROPERTY(QString price READ price NOTIFY changed)
    // The coupon button's text.
    Q_PROPERTY(QString couponText READ couponText NOTIFY changed)
    Q_PROPERTY(int available READ available NOTIFY changed)
    Q_PROPERTY(int unavailable READ unavailable NOTIFY changed)
    // Each row: title, description, discount (whole yuan), threshold text, expiry text, selected.
    Q_PROPERTY(QVariantList availableCoupons READ availableCoupons NOTIFY changed)
    Q_PROPERTY(QVariantList unavailableCoupons READ unavailableCoupons NOTIFY changed)

public:
    static constexpr int pageNumber = 7;
    static inline const QString missingText = QStringLiteral("套餐或优惠劵不存在");
    static inline const QString disconnectText = QStringLiteral("为了获得更好的支付体验，请断开VPN连接");

    explicit PlanPageState(PelarinApp& app, QObject* parent = nullptr);

    LoaderState* loader() const { return m_loader; }
    PlanModel& model() { return m_model; }
    QVariantList plans() const;
    QString price() const { return m_model.price(); }
    QString couponText() const;
    int available() const { return m_model.available(); }
    int unavailable() const { return m_model.unavailable(); }
    QVariantList availableCoupons() const;
    QVariantList unavailableCoupons() const;

    Q_INVOKABLE void openOrders();
    Q_INVOKABLE void selectPlan(int index);
    // The countdown of the plan's offer, read once a second by its tile.
    Q_INVOKABLE QString countdown(int index) const;
    // A tap in the usable tab: applies the coupon, or takes it off when applied.
    Q_INVOKABLE void toggleCoupon(int index);
    Q_INVOKABLE void pay();
    Q_INVOKABLE void reload();

    // A coupon as its tile shows it.
    static QVariantMap couponRow(const Coupon& coupon, bool selected);

Q_SIGNALS:
    void changed();

protected:
    void start() override;

private:
    // `fresh` skips the plans kept from a moment ago.
    QCoro::Task<QList<Plan>> _load(bool fresh);
    QCoro::Task<> _pay();
    QCoro::Task<std::optional<QVariantMap>> _createOrder(qint64 planId, qint64 couponId);
    QVariantList _couponRows(const QList<Coupon>& coupons) const;

    LoaderState* m_loader;
    PlanModel m_model;
    QList<Plan> m_plans;
};

} // namespace pelarin
