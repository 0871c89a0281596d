/*
 * Sees one order through its payment: takes the order from the route's arguments, opens the
 * provider's address and asks the service how the order stands. The timer, the return to the
 * foreground and the user's own button all lead to check(), the one place where a payment is
 * noticed. A paid order has the account read again, the timer stopped and the success dialog
 * shown, whose buttons close the page with true. The page may go away during a co_await, so its
 * coroutines keep a QPointer to it and test that before they touch members.
 */
#include "purchase/pay_page.h"

#include "account/user_model.h"
#include "components/dialog_state.h"
#include "rpc/order.h"
#include "rpc/plan.h"
#include "rpc/user.h"
#include "shell/pelarin_app.h"
#include "util/task.h"

#include <QCoro/QCoroTimer>
#include <QLoggingCategory>
#include <QUrl>

Q_LOGGING_CATEGORY(lcPay, "pelarin.pay")

namespace pelarin {

namespace {
// Reads the account into its model, so that every screen shows the membership
// bought; false when the service could not be asked.
QCoro::Task<bool> readAccount(AppContext ctx)
{
    // The model may be deleted while the service is asked. True means only that the service
    // answered: the update is spawned and may still be running when the caller goes on.
    const QPointer<UserModel> user(ctx.user);
    QJsonObject info;
    try {
        info = co_await User::of(ctx).info();
    } catch (const std::exception& e) {
        qCDebug(lcPay) << "account not read after the payment:" << e.what();
        co_return false;
    }
    if (user) {
        spawn(user->updateUserInfo(info), "account update after payment");
    }
    co_return true;
}

// Tries again after each wait while the paying account stays signed in.
QCoro::Task<> readAccountLater(QPointer<PelarinApp> app, std::optional<qint64> account,
                               std::vector<std::chrono::milliseconds> waits)
{
    // With the page's default waits of 2, 5, 15, 30 and 60 s the last try starts after 112 s of
    // waiting, plus the time the requests take. The account is compared after each wait, so a
    // sign-out or a change of user ends the tries.
    for (const std::chrono::milliseconds wait : waits) {
        co_await QCoro::sleepFor(wait);
        if (!app || app->context().user->id() != account) {
            co_return;
        }
        if (co_await readAccount(app->context())) {
            co_return;
        }
    }
    qCInfo(lcPay) << "account still not read after the payment; the next update shows the membership";
}
} // namespace

PayPageState::PayPageState(PelarinApp& app, QObject* parent)
    : PageState(app, pageNumber, parent)
{
    m_timer.setInterval(checkPeriod);
    // The timer has no use for the answer, so then() drops the bool; a paid order stops the timer
    // inside check().
    connect(&m_timer, &QTimer::timeout, this,
            [this] { spawn(check(false).then([](bool) {}), "order check"); });
}

PayPageState::~PayPageState() = default;

void PayPageState::attached()
{
    PageState::attached();
    connect(&app().platform(), &Platform::lifecycleChanged, this, &PayPageState::_onLifecycle);
    _readArguments();
    _guardLeaving();
}

void PayPageState::start()
{
    // h5() looks at the payment type, so attached() must have read the arguments by now. The
    // timer's first check comes one full period after this, not at once.
    if (h5()) {
        _launch(false);
    }
    _startTimer();
}

void PayPageState::detached()
{
    disconnect(&app().platform(), &Platform::lifecycleChanged, this, &PayPageState::_onLifecycle);
    m_timer.stop();
}

void PayPageState::_readArguments()
{
    // Without a route or a key the fields become empty strings and the price 0; h5() is then false
    // and heading() gives its general text. The signal comes after the last field, so bindings
    // never see a half-read order.
    const QVariantMap arguments = route() ? route()->arguments().toMap() : QVariantMap();
    m_name = arguments.value(QStringLiteral("name")).toString();
    m_price = arguments.value(QStringLiteral("price")).toLongLong();
    m_payChannel = arguments.value(QStringLiteral("payChannel")).toString();
    m_payType = arguments.value(QStringLiteral("payType")).toString();
    m_outTradeNo = arguments.value(QStringLiteral("outTradeNo")).toString();
    m_data = arguments.value(QStringLiteral("data")).toString();
    Q_EMIT argumentsRead();
}

QString PayPageState::amount() const
{
    return toStringAsPrice(m_price);
}

QString PayPageState::heading() const
{
    if (m_payChannel == QLatin1String("unionpay")) {
        return QStringLiteral("请使用手机PAY、云闪付或银行APP扫码支付");
    }
    if (m_payChannel == QLatin1String("alipay")) {
        return QStringLiteral("请使用支付宝扫码支付");
    }
    return QStringLiteral("请扫码支付");
}

QString PayPageState::appButtonText() const
{
    // "alipay" gives "使用支付宝APP付款", any other channel "使用APP付款".
    return QStringLiteral("使用%1付款")
        .arg(m_payChannel == QLatin1String("alipay") ? QStringLiteral("支付宝APP") : QStringLiteral("APP"));
}

void PayPageState::payWithApp()
{
    click(10);
    _launch(false);
}

void PayPageState::payWithBrowser()
{
    click(11);
    _launch(true);
}

void PayPageState::checkNow()
{
    click(12);
    spawn(check(true).then([](bool) {}), "order check");
}

void PayPageState::_launch(bool browser)
{
    Platform& platform = app().platform();
    const bool phone = app().os() == Os::Android || app().os() == Os::IOS;
    // Only an h5 order paid by Alipay on a phone that can open the app goes through the "/web"
    // page. Everything else, and every call with `browser` set, falls through to the system, which
    // gets the address only if it can launch it.
    if (!browser && phone && m_payChannel == QLatin1String("alipay") && h5() &&
        platform.canLaunch(QUrl(QStringLiteral("alipays://platformapi/startApp")))) {
        openNamed(QStringLiteral("/web"), {{QStringLiteral("data"), m_data}});
        return;
    }
    const QUrl address(m_data);
    if (platform.canLaunch(address)) {
        platform.launch(address);
    }
}

void PayPageState::_startTimer()
{
    m_timer.start();
}

void PayPageState::_onLifecycle(AppLifecycleState state)
{
    if (state == AppLifecycleState::paused) {
        m_timer.stop();
    } else if (state == AppLifecycleState::resumed) {
        // On coming back the order is checked at once, and the timer starts again only if it is
        // still unpaid. The page is passed as a parameter, not captured: the coroutine outlives
        // the lambda object and its captures, while parameters are kept in the coroutine's frame.
        spawn(
            [](QPointer<PayPageState> self) -> QCoro::Task<> {
                const bool paid = co_await self->check(false);
                if (self && !paid) {
                    self->_startTimer();
                }
            }(this),
            "order check on resume");
    }
}

QCoro::Task<bool> PayPageState::check(bool force)
{
    const QPointer<PayPageState> self(this);
    const AppContext ctx = context();
    // What the account retries need is copied before the first co_await, as they may go on after
    // the page and its accountRetryPeriods have gone.
    const QPointer<PelarinApp> owner(&app());
    const std::vector<std::chrono::milliseconds> waits = accountRetryPeriods;
    int state = OrderProxy::noState;
    try {
        state = co_await OrderProxy::of(ctx).query(m_outTradeNo, force);
    } catch (const std::exception&) {
        // Tried again at the next tick.
        co_return false;
    }
    if (state != OrderProxy::paid) {
        // Only a check the user asked for reports an unpaid order; those from the timer and on
        // resume stay silent.
        if (self && mounted() && force) {
            spawn(_showStatusDialog(false), "pending dialog");
        }
        co_return false;
    }
    const std::optional<qint64> account = ctx.user->id();
    // The account is read even when the page has closed meanwhile, since the membership is bought
    // either way. A failed read does not delay the success dialog: the retries run on their own.
    if (!co_await readAccount(ctx)) {
        spawn(readAccountLater(owner, account, waits), "account update after payment");
    }
    if (self) {
        m_timer.stop();
        if (mounted()) {
            spawn(_showStatusDialog(true), "success dialog");
        }
    }
    co_return true;
}

QCoro::Task<> PayPageState::_showStatusDialog(bool paid)
{
    const QPointer<PayPageState> self(this);
    // One status dialog at a time: a new one takes the place of the open one.
    if (m_statusDialog) {
        // The older dialog closes with true, which is neither "orders" nor "ok", so the coroutine
        // waiting for it ends without navigating.
        app().navigator().pop(m_statusDialog, true);
    }
    QPointer<Route> dialog;
    const QString file =
        paid ? QStringLiteral("purchase/PaidDialog.qml") : QStringLiteral("purchase/PendingDialog.qml");
    Route::Options options;
    options.barrierDismissible = !paid;
    auto shown = DialogState::show(app(), file, nullptr, &dialog, options);
    m_statusDialog = dialog;
    const QVariant result = co_await std::move(shown);
    if (!self) {
        co_return;
    }
    // A replaced dialog's coroutine resumes after the new dialog has been stored; without this
    // comparison it would clear the pointer to the new one.
    if (m_statusDialog == dialog) {
        m_statusDialog.clear();
    }
    if (result == QStringLiteral("orders")) {
        click(8, paid ? 1 : 0);
        // A paid order's page is replaced and closes with true, which tells the plan page to
        // reload. An unpaid one stays below the order list, with its checks going on.
        if (paid) {
            pushReplacementNamed(QStringLiteral("/orders"), {}, true);
        } else {
            openNamed(QStringLiteral("/orders"));
        }
    } else if (paid && result == QStringLiteral("ok")) {
        // The guard goes first, without its callback, so that closing a paid order does not ask
        // whether to leave.
        route()->removeLocalHistoryEntry(m_leaveGuard);
        pop(true);
    }
}

void PayPageState::_guardLeaving()
{
    if (route()) {
        // The back key takes this entry off instead of popping the page, and its callback asks the
        // question. An entry serves for one press only.
        m_leaveGuard = route()->addLocalHistoryEntry([this] { spawn(_askToLeave(), "leave question"); });
    }
}

QCoro::Task<> PayPageState::_askToLeave()
{
    const QPointer<PayPageState> self(this);
    const QVariant answer = co_await DialogState::show(app(), QStringLiteral("purchase/LeavePayDialog.qml"));
    if (!self || !mounted()) {
        co_return;
    }
    // Any other answer, also a dialog closed without one, keeps the page; the back key used up the
    // guard, so a new one is set. Leaving pops without a result, which the plan page takes as not
    // paid.
    if (answer == QVariant(true)) {
        click(13);
        pop();
    } else {
        _guardLeaving();
    }
}

} // namespace pelarin
