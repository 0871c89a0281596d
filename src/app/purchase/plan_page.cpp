/*
 * Lets the user choose a plan and a coupon and turns the choice into an order. Plans and coupons
 * are loaded together into the model, which holds the selection; the rows for the view are built
 * from it on each read and refreshed by the one changed() signal. Paying runs as a single
 * coroutine: the VPN question, the order under a loading dialog, then the payment page, whose
 * result decides whether the lists are loaded again. Rows are addressed by index, so the index
 * methods check the range first.
 */
#include "purchase/plan_page.h"

#include "components/dialog_state.h"
#include "components/failures.h"
#include "components/loader.h"
#include "components/loading_dialog.h"
#include "proxy/proxy.h"
#include "rpc/errors.h"
#include "rpc/order.h"
#include "shell/pelarin_app.h"
#include "util/task.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPlans, "pelarin.plans")

namespace pelarin {

PlanPageState::PlanPageState(PelarinApp& app, QObject* parent)
    : PageState(app, pageNumber, parent)
    , m_loader(new LoaderState(app, this))
{
    m_loader->setRetry([this] { reload(); });
    // The model's signal is passed on as the page's own, which notifies every property except the
    // loader.
    connect(&m_model, &PlanModel::changed, this, &PlanPageState::changed);
}

void PlanPageState::start()
{
    reload();
}

void PlanPageState::reload()
{
    m_loader->setOperation(_load(false));
}

QCoro::Task<QList<Plan>> PlanPageState::_load(bool fresh)
{
    const QPointer<PlanPageState> self(this);
    const AppContext ctx = context();
    QList<Plan> plans = co_await PlanProxy::of(ctx).list(fresh);
    const QList<Coupon> coupons = co_await CouponProxy::of(ctx).list();
    if (self) {
        // Both lists have arrived before anything is stored, so a failure of either request leaves
        // the old plans and coupons in place. m_plans is set before the model, so that a reader of
        // plans() on the model's signal finds the rows of the same load.
        m_plans = plans;
        m_model.updatePlans(plans, coupons);
    }
    co_return plans;
}

QVariantList PlanPageState::plans() const
{
    QVariantList rows;
    const std::optional<Plan>& selected = m_model.selectedPlan();
    for (const Plan& plan : m_plans) {
        // The selected row is found by id, as the model keeps its own copy of the plan.
        rows.append(QVariantMap{{QStringLiteral("name"), plan.name},
                                {QStringLiteral("price"), plan.priceString()},
                                {QStringLiteral("label"), plan.label.value_or(QString())},
                                {QStringLiteral("recommended"), plan.recommended},
                                {QStringLiteral("selected"), selected && selected->id == plan.id}});
    }
    return rows;
}

QString PlanPageState::couponText() const
{
    // An applied coupon shows its discount with a minus sign. Otherwise the usable coupons are
    // counted: 0 gives "无可用优惠券", 3 gives "3张优惠券可用".
    if (const auto& coupon = m_model.selectedCoupon()) {
        return QLatin1Char('-') + toStringAsPrice(coupon->discount);
    }
    if (m_model.available() < 1) {
        return QStringLiteral("无可用优惠券");
    }
    return QString::number(m_model.available()) + QStringLiteral("张优惠券可用");
}

QVariantMap PlanPageState::couponRow(const Coupon& coupon, bool selected)
{
    // Amounts are in hundredths of a yuan and the integer division drops the rest: a discount of
    // 2000 shows as "20", a minimum of 9900 as "满99可用". A minimum of 0 or less means no threshold.
    return {{QStringLiteral("title"), coupon.title},
            {QStringLiteral("description"), coupon.description},
            {QStringLiteral("discount"), QString::number(coupon.discount / 100)},
            {QStringLiteral("threshold"), coupon.minAmount <= 0
                                              ? QStringLiteral("无门槛")
                                              : QStringLiteral("满%1可用").arg(coupon.minAmount / 100)},
            {QStringLiteral("expiry"), coupon.expiredAtLabel() + QStringLiteral(" 到期")},
            {QStringLiteral("selected"), selected}};
}

QVariantList PlanPageState::_couponRows(const QList<Coupon>& coupons) const
{
    QVariantList rows;
    const std::optional<Coupon>& applied = m_model.selectedCoupon();
    for (const Coupon& coupon : coupons) {
        rows.append(couponRow(coupon, applied && applied->id == coupon.id));
    }
    return rows;
}

QVariantList PlanPageState::availableCoupons() const
{
    return _couponRows(m_model.availableCoupons());
}

QVariantList PlanPageState::unavailableCoupons() const
{
    return _couponRows(m_model.unavailableCoupons());
}

void PlanPageState::openOrders()
{
    click(8);
    openNamed(QStringLiteral("/orders"));
}

void PlanPageState::selectPlan(int index)
{
    if (index >= 0 && index < m_plans.size()) {
        m_model.selectPlan(m_plans.at(index));
    }
}

QString PlanPageState::countdown(int index) const
{
    // expired() gives the remaining time as text here, not a yes or no. An index outside the list
    // gets a countdown that has run out.
    return index >= 0 && index < m_plans.size() ? m_plans.at(index).expired(*context().clock)
                                                : QStringLiteral("00:00:00");
}

void PlanPageState::toggleCoupon(int index)
{
    // The list is held locally because `tapped` refers into it while the model changes its
    // selection.
    const QList<Coupon> offered = m_model.availableCoupons();
    if (index < 0 || index >= offered.size()) {
        return;
    }
    const Coupon& tapped = offered.at(index);
    const std::optional<Coupon>& applied = m_model.selectedCoupon();
    // With coupon 7 applied, a tap on 7 passes nullopt and takes it off, while a tap on 9 applies
    // 9 in its place.
    m_model.selectCoupon(applied && applied->id == tapped.id ? std::nullopt : std::optional<Coupon>(tapped));
}

void PlanPageState::pay()
{
    click(9);
    spawn(_pay(), "pay");
}

QCoro::Task<> PlanPageState::_pay()
{
    const QPointer<PlanPageState> self(this);
    VpnProxy& vpn = app().vpn();
    // Anything but a fully disconnected VPN, connecting included, brings up the question; an
    // answer other than true ends the payment before an order exists.
    if (vpn.state() != ProxyState::disconnected) {
        const QVariant answer =
            co_await DialogState::show(app(), QStringLiteral("purchase/DisconnectDialog.qml"));
        if (!self || answer != QVariant(true)) {
            co_return;
        }
        click(9, 1);
        // Disconnecting is not waited for: the order is created meanwhile. The task refers to the
        // VPN and not to the page, so it goes on if the page closes.
        spawn(
            [](VpnProxy& vpn) -> QCoro::Task<> {
                co_await vpn.disconnect();
            }(vpn),
            "disconnect before paying");
    }
    // Plan and coupon are copied before the order is requested, because _createOrder() may reload
    // the model; the name and price passed on are then still those of the plan ordered.
    const std::optional<Plan> plan = m_model.selectedPlan();
    if (!plan) {
        co_return;
    }
    const std::optional<Coupon> coupon = m_model.selectedCoupon();
    // Two results are nested here: the inner optional is _createOrder's, empty when there is no
    // usable order, the outer one the loading dialog's. Either being empty ends the payment. A
    // coupon id of 0 stands for no coupon.
    const std::optional<std::optional<QVariantMap>> order = co_await LoadingDialog::show(
        app(), _createOrder(plan->id, coupon ? coupon->id : 0), QStringLiteral("正在创建订单"));
    if (!self || !order || !*order) {
        co_return;
    }
    QVariantMap arguments = **order;
    // The payment page reads these keys in _readArguments(), along with those the order brings. A
    // plan of 9900 with a coupon of 2000 is passed on as 7900.
    arguments.insert(QStringLiteral("name"), plan->name);
    arguments.insert(QStringLiteral("price"), plan->price - (coupon ? coupon->discount : 0));
    // A paid order used its coupon and may have ended an offer: what shows
    // on coming back is loaded afresh.
    const QVariant paid = co_await pushNamed(QStringLiteral("/pay"), arguments);
    // True comes from the payment page's success dialog; leaving that page unpaid gives an invalid
    // QVariant, and the lists stay as they are.
    if (self && paid == QVariant(true)) {
        m_loader->setOperation(_load(/*fresh=*/true));
    }
}

QCoro::Task<std::optional<QVariantMap>> PlanPageState::_createOrder(qint64 planId, qint64 couponId)
{
    const QPointer<PlanPageState> self(this);
    const AppContext ctx = context();
    // The handlers only note what happened, since C++ allows no co_await inside a catch block and
    // the reload below needs one.
    int code = 0;
    bool malformed = false;
    try {
        co_return co_await OrderProxy::of(ctx).create(planId, couponId);
    } catch (const JrpcError& e) {
        code = e.code();
    } catch (const ResponseFormatError& e) {
        // An order the payment page could not check: no page, nothing polled.
        qCWarning(lcPlans) << "order not usable:" << e.what();
        malformed = true;
    }
    if (malformed && self) {
        app().messenger().showSnackbar(failuretext::unknown);
    }
    // Only -404 goes on to the message and the reload. A malformed order also leaves here, as its
    // code is still 0.
    if (code != -404 || !self || !mounted()) {
        co_return std::nullopt;
    }
    app().messenger().showSnackbar(missingText);
    // Refreshed under the loading dialog, past the answer kept from the first
    // load; the tiles show the fresh list, so the choice on screen is the model's.
    co_await _load(/*fresh=*/true);
    co_return std::nullopt;
}

} // namespace pelarin
