// Buying membership: the plan page's pay flow, the payment page and the order records.
#include "app_fixture.h"
#include "components/dialog_state.h"
#include "components/loader.h"
#include "purchase/coupon_dialog.h"
#include "purchase/order_list_page.h"
#include "purchase/pay_page.h"
#include "purchase/plan_page.h"
#include "purchase/web_page.h"
#include "tray/tray_state.h"
#include "util/preferences.h"
#include "util/task.h"

#include <QJsonDocument>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

using namespace pelarin;
using namespace pelarin::test;
using namespace std::chrono_literals;

namespace {
// The test service is addressed by path: the tests script an answer for a path, then count the
// requests to it or read their bodies. A path that differs from the one the pages ask would leave
// the scripted answer unused.
const QString plansPath = QStringLiteral("/api/v2/plans/list");
const QString couponsPath = QStringLiteral("/api/v1/coupons/list");
const QString createPath = QStringLiteral("/api/v1/orders/create");
const QString queryPath = QStringLiteral("/api/v1/orders/query");
const QString infoPath = QStringLiteral("/api/v1/users/info");

// Prices are whole hundredths: 1990 shows as ¥19.90. Only plan 2 is recommended, so it is the one
// chosen when the page opens. Its expiry ends in 3661 seconds, which the countdown check relies
// on.
const QByteArray plans =
    R"([{"id":1,"name":"月卡","price":1990},{"id":2,"name":"年卡","price":9900,"label":"热卖","recommended":true,"expiredAt":1700003661}])";
// The two coupons are picked so that the plan decides which of them fit: 5 has no minimum, while 6
// needs a price of 5000 or more. Plan 2 at 9900 can take both, plan 1 at 1990 only coupon 5.
const QByteArray coupons =
    R"([{"id":5,"title":"新人券","description":"d","discount":500,"minAmount":0,"expiredAt":"2030-01-01T00:00:00"},
        {"id":6,"title":"大额券","description":"d","discount":3000,"minAmount":5000,"expiredAt":"2030-01-01T00:00:00"}])";
// Here the price is ready-made text, not a number as in the plans. State 2 is the paid one; 0 and
// 7 are there as states that get no label.
const QByteArray orders = R"([{"name":"年卡","price":"¥69.00","state":2,"createdAt":"2026-12-01 10:00"},)"
                          R"({"name":"月卡","price":"¥19.90","state":0,"createdAt":"2026-11-01 10:00"},)"
                          R"({"name":"季卡","price":"¥49.90","state":7,"createdAt":"2026-10-01 10:00"}])";
// A template, not finished JSON: %1 takes the pay channel, so it has to go through QString::arg
// before use. Kept as a plain string for that reason, unlike the ready order below.
const char* const h5Order =
    R"({"payChannel":"%1","payType":"h5","outTradeNo":"T2","data":"https://pay.example/T2"})";
// The order that the create request answers unless a test scripts another. Being of type qrcode,
// it shows a code to scan and launches no address.
const QByteArray order =
    R"({"payChannel":"alipay","payType":"qrcode","outTradeNo":"T1","data":"https://qr.example/T1"})";

// Dialogs are told apart by the QML file they are drawn from. The name alone is compared, so a
// file may move to another directory without breaking the tests.
QString topFile(AppFixture& f)
{
    return f.navigator().top()->source().fileName();
}

// The real purchase pages over the stand-ins, signed in on the home page.
RouteTable shopRoutes()
{
    RouteTable routes = routesWithStandIns();
    for (const char* name : {"/plans", "/web"}) {
        routes.insert(QLatin1String(name), defaultRoutes().value(QLatin1String(name)));
    }
    return routes;
}

// Every test makes its own Shop, so scripts, counts, messages and the page stack start afresh and
// no test depends on another. The members are open for a test to script further answers or read
// what was recorded.
struct Shop : AppFixture {
    // The order matters: the token is set before the home page opens, so that page starts signed
    // in. The answers scripted here are defaults; a test overrides one by scripting the same path
    // again before the request it is meant for.
    explicit Shop(Os os = Os::Linux)
        : AppFixture(os, shopRoutes())
    {
        await(t.user.setToken(5, QStringLiteral("t5")));
        home = open(QStringLiteral("/home"));
        // Collects every message shown, in order, so a test can compare the whole list and notice
        // a second or unexpected message, not just the presence of one.
        QObject::connect(&app.messenger(), &Messenger::shown,
                         [this](const QString& text) { snacks << text; });
        service.script(plansPath, Answer::result(plans));
        service.script(couponsPath, Answer::result(coupons));
        service.script(createPath, Answer::result(order));
    }
    // Opens the plan page through the home page and returns once its first load has ended, well or
    // badly. Answers for that first load must be scripted before this call; those for a later
    // reload, after it. Gives null if another page is on top.
    PlanPageState* openPlans()
    {
        home->pushNamed(QStringLiteral("/plans"));
        auto* page = top<PlanPageState>();
        // The result of the wait is dropped on purpose: on a timeout the page is still returned,
        // and the test's own checks on price or status then fail with a clearer message.
        if (page) {
            (void)QTest::qWaitFor([&] { return page->loader()->status() != LoaderState::Status::Waiting; });
        }
        return page;
    }
    // Goes straight to the payment page, without the plan page and without a create request, so
    // counts of createPath stay at 0. The order's members become the route's arguments, as text
    // and numbers in one map.
    PayPageState* openPay(const QByteArray& orderJson, qint64 price = 4900)
    {
        QVariantMap arguments = QJsonDocument::fromJson(orderJson).object().toVariantMap();
        // Name and price are not part of the order JSON and are added here. Inserting after the
        // conversion means they win over members of the same name in orderJson.
        arguments.insert("name", "年卡");
        arguments.insert("price", price);
        home->pushNamed(QStringLiteral("/pay"), arguments);
        return top<PayPageState>();
    }
    // The values of the clicks reported with this page and element.
    QList<qint64> clicks(qint64 page, qint64 id) const
    {
        // Values are kept in the order they were reported, and repeats are kept too, so comparing
        // the list checks both the number of clicks and their sequence.
        QList<qint64> values;
        for (const Report& r : reports()) {
            if (r.biz == 1005 && r.p.value(0) == page && r.p.value(1) == id) {
                values << r.p.value(2);
            }
        }
        return values;
    }

    PageState* home = nullptr;
    QStringList snacks;
};
} // namespace

// QTest keeps the column values in QVariants, so types used with addColumn and QFETCH have to be
// known to the meta-type system. The macro must stand at global scope, outside the namespaces, and
// before the first use.
Q_DECLARE_METATYPE(pelarin::WebPageState::Decision)
Q_DECLARE_METATYPE(pelarin::Os)

class TestPurchase : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Walks one page through its choices without reloading, so each step starts from the state the
    // one before left: first the automatic choice, then a coupon taken off, another put on, and
    // another plan chosen.
    void planPageChoosesAndCounts()
    {
        Shop s;
        PlanPageState* page = s.openPlans();
        QVERIFY(page);
        QCOMPARE(page->loader()->status(), LoaderState::Status::Content);
        // The recommended plan is chosen with its best coupon.
        QCOMPARE(page->plans().value(1).toMap().value("selected"), QVariant(true));
        // Plan 2 less coupon 6: 9900 - 3000 = 6900, shown as ¥69.00. With coupon 5 it would have
        // been ¥94.00, so this also shows that the larger discount was taken.
        QCOMPARE(page->price(), QStringLiteral("¥69.00"));
        QCOMPARE(page->couponText(), QStringLiteral("-¥30.00"));
        // 3661 seconds are 1 hour, 1 minute and 1 second. The expiry is 1700003661, so this holds
        // while the fixture's clock stands at 1700000000; a clock that ran on would make the text
        // change.
        QCOMPARE(page->countdown(1), QStringLiteral("01:01:01"));
        // Taking the applied coupon off shows the count again; tapping it applies it.
        page->toggleCoupon(0);
        // The applied coupon was at row 0 although the service lists it second, so rows here are
        // those of the page's own list of usable coupons, not positions in the answer.
        QCOMPARE(page->couponText(), QStringLiteral("2张优惠券可用"));
        // With no coupon applied the plan's full 9900 is due.
        QCOMPARE(page->price(), QStringLiteral("¥99.00"));
        // Row 1 is coupon 5, worth 500. A coupon the user picks stays applied even though a better
        // one is on offer.
        page->toggleCoupon(1);
        QCOMPARE(page->couponText(), QStringLiteral("-¥5.00"));
        // Another plan brings the best coupon for it.
        page->selectPlan(0);
        QCOMPARE(page->couponText(), QStringLiteral("-¥5.00"));
        // Plan 1 costs 1990, below the 5000 that coupon 6 asks for, so that coupon moves to the
        // unavailable list and coupon 5 is the best one left.
        QCOMPARE(page->unavailable(), 1);
        // A minimum of 0 has its own wording; any other is written in whole units, 5000 becoming
        // 50. The discount of 3000 likewise becomes "30", without sign or decimals.
        QCOMPARE(page->availableCoupons().value(0).toMap().value("threshold"), QVariant("无门槛"));
        QCOMPARE(page->unavailableCoupons().value(0).toMap().value("threshold"), QVariant("满50可用"));
        QCOMPARE(page->unavailableCoupons().value(0).toMap().value("discount"), QVariant("30"));
    }

    // Two ways to end with no plan chosen: an empty list, and a list where no plan is marked as
    // recommended. The page does not fall back to the first plan, so both show a zero price and no
    // usable coupon.
    void planPageWithoutPlansOrRecommendation_data()
    {
        QTest::addColumn<QByteArray>("plans");
        QTest::addColumn<QString>("price");
        QTest::addColumn<QString>("couponText");
        QTest::newRow("no plans") << QByteArray("[]") << "¥0.00"
                                  << "无可用优惠券";
        QTest::newRow("no recommendation")
            << QByteArray(R"([{"id":1,"name":"月卡","price":1990}])") << "¥0.00"
            << "无可用优惠券";
    }

    // Nothing chosen: nothing to pay, and "立即支付" creates nothing.
    void planPageWithoutPlansOrRecommendation()
    {
        // The fetched variable hides the file's constant of the same name. Shop's constructor
        // still scripts the constant, which is why the answer is scripted again below, before the
        // page opens.
        QFETCH(QByteArray, plans);
        QFETCH(QString, price);
        QFETCH(QString, couponText);
        Shop s;
        s.service.script(plansPath, Answer::result(plans));
        PlanPageState* page = s.openPlans();
        QCOMPARE(page->price(), price);
        QCOMPARE(page->couponText(), couponText);
        page->pay();
        // A request that must not happen cannot be waited for. The short wait lets the event loop
        // run, so that a request sent by mistake would be counted before the check.
        QTest::qWait(50);
        QCOMPARE(s.count(createPath), 0);
        QCOMPARE(s.stack().last(), QStringLiteral("/plans"));
    }

    // The columns are the connection at the start, the user's answer and whether an order follows.
    // Disconnected, no question is asked, hence the empty answer.
    void payFlow_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("answer"); // to the disconnect question: "cancel", "outside", "pay"
        QTest::addColumn<bool>("created");
        QTest::newRow("disconnected") << false << "" << true;
        QTest::newRow("connected, cancel") << true << "cancel" << false;
        QTest::newRow("connected, tap outside") << true << "outside" << false;
        QTest::newRow("connected, disconnect and pay") << true << "pay" << true;
    }

    // With the proxy connected, pay() first asks to disconnect. Only an explicit yes goes on to
    // the create request; closing the dialog in any other way leaves the connection and the plan
    // page as they were.
    void payFlow()
    {
        QFETCH(bool, connected);
        QFETCH(QString, answer);
        QFETCH(bool, created);
        Shop s;
        if (connected) {
            s.backend->report(ProxyState::connected);
            // The reported state reaches the app's own state through the event loop. Paying before
            // it has arrived would take the path without the question.
            QTRY_COMPARE(s.vpn.state(), ProxyState::connected);
        }
        PlanPageState* page = s.openPlans();
        page->pay();
        if (connected) {
            QTRY_COMPARE(topFile(s), QStringLiteral("DisconnectDialog.qml"));
            if (answer == "outside") {
                // A tap on the barrier closes the dialog with no answer of its own, and has to
                // count the same as cancelling.
                s.navigator().barrierTapped(s.navigator().top());
            } else {
                // True means disconnect and pay; an empty QVariant is what a cancelled dialog
                // hands back.
                s.top<DialogState>()->close(answer == "pay" ? QVariant(true) : QVariant());
            }
        }
        if (!created) {
            QTest::qWait(50);
            QCOMPARE(s.count(createPath), 0);
            // Refusing must not cost the user the connection, so the state is checked as well as
            // the missing order.
            QCOMPARE(s.vpn.state(), ProxyState::connected);
            return;
        }
        QTRY_COMPARE(s.stack().last(), QStringLiteral("/pay"));
        const QJsonObject body = QJsonDocument::fromJson(s.requestsTo(createPath).value(0).body).object();
        // Nothing was tapped on the plan page, so these ids are its automatic choice: the
        // recommended plan 2 and its best coupon 6. Comparing whole objects also catches an extra
        // member.
        QCOMPARE(body, (QJsonObject{{"plan_id", 2}, {"coupon_id", 6}}));
        auto* pay = s.top<PayPageState>();
        QCOMPARE(pay->name(), QStringLiteral("年卡"));
        // The payment page shows the amount the plan page worked out, 9900 - 3000, not a figure
        // from the order, which carries none.
        QCOMPARE(pay->amount(), QStringLiteral("¥69.00"));
        QCOMPARE(pay->heading(), QStringLiteral("请使用支付宝扫码支付"));
        QCOMPARE(pay->data(), QStringLiteral("https://qr.example/T1"));
        if (connected) {
            // Paying goes ahead only with the proxy's backend told to disconnect.
            QVERIFY(s.backend->calls.contains("disconnect"));
        }
        // The value 0 is reported in both cases; the 1 follows only where the disconnect question
        // was answered with yes. Reports may arrive after the page change, so the check is
        // repeated until they do.
        QTRY_COMPARE(s.clicks(7, 9), connected ? (QList<qint64>{0, 1}) : (QList<qint64>{0}));
    }

    // A plan or coupon gone: the message, a fresh list under the loading dialog, no payment page.
    void missingPlanReloads()
    {
        // The failing create and the new plans are scripted after openPlans(), so the first load
        // still gets the default lists and the page holds a choice that the service then denies.
        Shop s;
        PlanPageState* page = s.openPlans();
        s.service.script(createPath, Answer::error(404, -404, "gone"));
        s.service.script(plansPath,
                         Answer::result(R"([{"id":3,"name":"季卡","price":4990,"recommended":true}])"));
        page->pay();
        QTRY_COMPARE(s.snacks, QStringList{PlanPageState::missingText});
        // One request from the first load and one from the reload: coupons are fetched again
        // together with the plans, since either may be what is gone.
        QTRY_COMPARE(s.count(couponsPath), 2);
        QTRY_COMPARE(s.stack().last(), QStringLiteral("/plans"));
        // The tiles follow the fresh list, with the fresh choice marked.
        QCOMPARE(page->plans().size(), 1);
        QCOMPARE(page->plans().value(0).toMap().value("selected"), QVariant(true));
        // 4990 - 500 = 4490. Coupon 6 would take off more, but its minimum of 5000 is just missed.
        QCOMPARE(page->price(), QStringLiteral("¥44.90")); // with the best coupon for it
    }

    // Each row changes one thing between the first load and the reload: the chosen plan vanishes,
    // its price changes, or the coupons vanish.
    void freshListAfterMissingPlan_data()
    {
        QTest::addColumn<QByteArray>("freshPlans");
        QTest::addColumn<QByteArray>("freshCoupons");
        QTest::addColumn<int>("selected"); // row in the fresh list; -1 none
        QTest::addColumn<QString>("price");
        QTest::addColumn<QString>("couponText");
        QTest::newRow("the chosen plan gone, none recommended")
            << QByteArray(R"([{"id":3,"name":"季卡","price":4990}])") << coupons << -1 << "¥0.00"
            << "无可用优惠券";
        // Plan 1 was chosen at row 0 and now stands at row 1, so the choice must follow the plan's
        // id and not its row. The price comes from the new list: 2990 - 500 = 2490.
        QTest::newRow("the chosen plan at a new price")
            << QByteArray(R"([{"id":3,"name":"季卡","price":4990},{"id":1,"name":"月卡","price":2990}])")
            << coupons << 1 << "¥24.90"
            << "-¥5.00";
        // The user had chosen plan 1 at row 0, yet row 1 is expected: this list has a recommended
        // plan, and after a reload that takes precedence over the earlier choice. Without coupons
        // its full 9900 is due.
        QTest::newRow("the coupon gone") << plans << QByteArray("[]") << 1 << "¥99.00"
                                         << "无可用优惠券";
    }

    // After "套餐或优惠劵不存在" what is chosen and payable comes from the fresh lists alone.
    void freshListAfterMissingPlan()
    {
        QFETCH(QByteArray, freshPlans);
        QFETCH(QByteArray, freshCoupons);
        QFETCH(int, selected);
        QFETCH(QString, price);
        QFETCH(QString, couponText);
        Shop s;
        PlanPageState* page = s.openPlans();
        page->selectPlan(0); // 月卡 with 新人券: ¥14.90
        QCOMPARE(page->price(), QStringLiteral("¥14.90"));
        s.service.script(createPath, Answer::error(404, -404, "gone"));
        s.service.script(plansPath, Answer::result(freshPlans));
        // All three answers are in place before pay(), because the failure starts the reload by
        // itself and there is no later moment to script it.
        s.service.script(couponsPath, Answer::result(freshCoupons));
        page->pay();
        QTRY_COMPARE(s.count(couponsPath), 2);
        // Home and plan page are 2 entries. The loading dialog counts as an entry of its own while
        // it shows, so a count of 2 means it has gone and the fresh lists are in use.
        QTRY_COMPARE(s.navigator().count(), 2); // the loading dialog closed
        // All marked rows are gathered instead of looking at the expected one only, so an old mark
        // left beside the new one fails the test too.
        QList<int> marked;
        for (int row = 0; row < page->plans().size(); ++row) {
            if (page->plans().value(row).toMap().value("selected").toBool()) {
                marked << row;
            }
        }
        QCOMPARE(marked, selected < 0 ? QList<int>() : QList<int>{selected});
        QCOMPARE(page->price(), price);
        QCOMPARE(page->couponText(), couponText);
        if (selected < 0) {
            page->pay();
            QTest::qWait(50);
            // The 1 is the failed attempt above. With no plan chosen the second pay() must not
            // send the old plan again.
            QCOMPARE(s.count(createPath), 1); // nothing to pay for
        }
    }

    // Every row breaks one member that the payment page needs, while the rest stays valid, so a
    // failure names the member whose check is missing. The small lambda here hides the file's
    // order constant.
    void malformedOrder_data()
    {
        QTest::addColumn<QByteArray>("answer");
        const auto order = [](const char* members) {
            return QByteArray("{") + members + "}";
        };
        QTest::newRow("no order number") << order(R"("payChannel":"alipay","payType":"qrcode","data":"x")");
        // As a JSON number of 20 digits it cannot be held exactly by QJsonValue, so converting it
        // to text would give another order's number. It is refused, not rounded.
        QTest::newRow("a numeric order number") << order(
            R"("payChannel":"alipay","payType":"qrcode","outTradeNo":20261201123456789012,"data":"x")");
        QTest::newRow("an empty order number")
            << order(R"("payChannel":"alipay","payType":"qrcode","outTradeNo":"","data":"x")");
        QTest::newRow("no pay type") << order(R"("payChannel":"alipay","outTradeNo":"T1","data":"x")");
        QTest::newRow("a pay type of another kind")
            << order(R"("payChannel":"alipay","payType":1,"outTradeNo":"T1","data":"x")");
        // Also tested with type h5, where the address would be opened at once and not merely drawn
        // as a code.
        QTest::newRow("no address") << order(R"("payChannel":"alipay","payType":"h5","outTradeNo":"T1")");
        QTest::newRow("a null address")
            << order(R"("payChannel":"alipay","payType":"h5","outTradeNo":"T1","data":null)");
        QTest::newRow("a channel of another kind")
            << order(R"("payChannel":["alipay"],"payType":"h5","outTradeNo":"T1","data":"x")");
        // Valid JSON, but an array, so there is no object to take members from.
        QTest::newRow("no order at all") << QByteArray("[]");
    }

    // An order the payment page could not follow: "未知错误", no payment page, nothing polled.
    void malformedOrder()
    {
        QFETCH(QByteArray, answer);
        Shop s;
        // Scripted so that a poll, if one were wrongly started, would get a normal unpaid answer;
        // the count below then shows it.
        s.service.script(queryPath, Answer::result(R"({"state":0})"));
        PlanPageState* page = s.openPlans();
        s.service.script(createPath, Answer::result(answer));
        page->pay();
        QTRY_COMPARE(s.snacks, QStringList{"未知错误"});
        QTRY_COMPARE(s.navigator().count(), 2); // the loading dialog closed
        QCOMPARE(s.stack().last(), QStringLiteral("/plans"));
        QTest::qWait(50);
        QCOMPARE(s.count(queryPath), 0);
        // Nothing may be handed to the system for an order that was turned down.
        QVERIFY(s.platform.launched.isEmpty());
    }

    // An order number of many digits reaches the status query as the service wrote it.
    void longOrderNumberKeepsEveryDigit()
    {
        Shop s;
        // Thirty digits, far more than a double or a 64-bit integer can hold. Any step that turned
        // the number into a numeric type on its way would change it.
        const QString number = QStringLiteral("202612012359591234567890123456");
        s.service.script(createPath,
                         Answer::result(R"({"payChannel":"alipay","payType":"qrcode","outTradeNo":")" +
                                        number.toUtf8() + R"(","data":"x"})"));
        s.service.script(queryPath, Answer::result(R"({"state":0})"));
        s.openPlans()->pay();
        QTRY_COMPARE(s.stack().last(), QStringLiteral("/pay"));
        // Asks at once, so the test does not have to wait for the timer's first turn.
        s.top<PayPageState>()->checkNow();
        QTRY_COMPARE(s.count(queryPath), 1);
        // Compared as a JSON value, so the type counts as well: the number has to be sent back as
        // a string.
        QCOMPARE(
            QJsonDocument::fromJson(s.requestsTo(queryPath).value(0).body).object().value("out_trade_no"),
            QJsonValue(number));
    }

    // The counterpart to the missing plan: errors other than that one neither reload the lists nor
    // open a page. They differ only in whether the user is told.
    void otherCreateFailures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("snacks");
        QTest::newRow("another service error") << "service" << QStringList{};
        QTest::newRow("transport") << "transport" << QStringList{"网络异常，请检查网络或稍候再试"};
    }

    // No payment page; only a transport failure is told.
    void otherCreateFailures()
    {
        QFETCH(QString, failure);
        QFETCH(QStringList, snacks);
        Shop s;
        PlanPageState* page = s.openPlans();
        // A service error is an answer with a code; a drop is no answer at all. Only the second is
        // a matter of the network, and gets the network message.
        s.service.script(createPath, failure == "service" ? Answer::error(500, -500, "no") : Answer::drop());
        page->pay();
        // At least one, not exactly one, so the test does not fix how many attempts a dropped
        // request gets.
        QTRY_VERIFY(s.count(createPath) >= 1);
        QTRY_COMPARE(s.snacks, snacks);
        QTest::qWait(50);
        QCOMPARE(s.stack().last(), QStringLiteral("/plans"));
        // Still the first load only: a general failure says nothing about the plans being out of
        // date.
        QCOMPARE(s.count(plansPath), 1);
    }

    // State 2 is paid; state 1 stands for an order that is still open.
    void statusTimer_data()
    {
        QTest::addColumn<int>("state");
        QTest::newRow("unpaid: nothing shown") << 1;
        QTest::newRow("paid: success, timer stopped") << 2;
    }

    // The timer's checks: paid shows the success dialog and stops it; unpaid shows nothing.
    void statusTimer()
    {
        QFETCH(int, state);
        Shop s;
        s.service.script(queryPath, Answer::result(QStringLiteral(R"({"state":%1})").arg(state).toUtf8()));
        s.service.script(infoPath, Answer::result("{}"));
        PayPageState* pay = s.openPay(order);
        QVERIFY(pay->timerRunning());
        // Shortens the period so that several checks fit into the test.
        pay->setCheckPeriod(30ms); // a running timer starts over with it
        if (state == 2) {
            QTRY_COMPARE(topFile(s), QStringLiteral("PaidDialog.qml"));
            QVERIFY(!pay->timerRunning());
            QTest::qWait(100); // checks already under way may still answer
            // The count is taken only after requests already sent have been answered; if it then
            // stays the same over another 100 ms, more than three periods, the timer has really
            // stopped.
            const int asked = s.count(queryPath);
            QTest::qWait(100);
            QCOMPARE(s.count(queryPath), asked);
            // Home, payment page and one dialog. Several checks may report the payment almost
            // together, and a second success dialog would make this 4.
            QCOMPARE(s.navigator().count(), 3); // one status dialog
            return;
        }
        // Three requests show that the timer repeats; one could be a single check at the start.
        QTRY_VERIFY(s.count(queryPath) >= 3);
        QCOMPARE(s.navigator().count(), 2);
        QVERIFY(pay->timerRunning());
    }

    // Follows one order through its life: opened, asked about by the user while unpaid, paid, and
    // left. The dialog open at each step matters for the next, so the steps cannot be reordered.
    void qrOrderIsCheckedUntilPaid()
    {
        Shop s;
        s.service.script(queryPath, Answer::result(R"({"state":0})"));
        PayPageState* pay = s.openPay(order);
        QVERIFY(pay->timerRunning());
        QVERIFY(s.platform.launched.isEmpty()); // a QR order opens nothing

        // The user's check says how it stands; a check of the timer or on resume does not.
        pay->checkNow();
        QTRY_COMPARE(topFile(s), QStringLiteral("PendingDialog.qml"));
        // The user's own check sends force as true; the quiet checks send false.
        QCOMPARE(QJsonDocument::fromJson(s.requestsTo(queryPath).value(0).body).object(),
                 (QJsonObject{{"out_trade_no", "T1"}, {"force", true}}));
        // check() yields whether the order is paid. The argument false makes it a quiet check,
        // which leaves the pending dialog as it is and adds none: the count stays at 3.
        QVERIFY(!await(pay->check(false)));
        QCOMPARE(s.navigator().count(), 3);

        // Paid while the pending dialog shows: it gives way to the success dialog, the timer stops.
        s.service.script(queryPath, Answer::result(R"({"state":2})"));
        // Once paid, the page reads the account again. The new name serves as proof that this
        // answer arrived.
        s.service.script(infoPath, Answer::result(R"({"username":"paid"})"));
        QVERIFY(await(pay->check(false)));
        QTRY_COMPARE(topFile(s), QStringLiteral("PaidDialog.qml"));
        // Still 3: the success dialog replaces the pending one and is not stacked on top, so
        // closing it cannot uncover an outdated message.
        QCOMPARE(s.navigator().count(), 3);
        QVERIFY(!pay->timerRunning());
        QTRY_COMPARE(s.t.user.username().value_or(QString()), QStringLiteral("paid"));
        // Not dismissed by a tap outside; "好的" leaves the payment page without the question.
        s.navigator().barrierTapped(s.navigator().top());
        QCOMPARE(topFile(s), QStringLiteral("PaidDialog.qml"));
        s.top<DialogState>()->close("ok");
        // Going directly home shows that the question asked on leaving an unpaid order is skipped
        // here.
        QTRY_COMPARE(s.stack().last(), QStringLiteral("/home"));
    }

    // Paused: no checks. Resumed: one quiet check, then the timer again.
    void pauseAndResume()
    {
        // State 1 keeps the order unpaid throughout; with a paid answer the timer would stay
        // stopped after resuming and the last checks could not pass.
        Shop s;
        s.service.script(queryPath, Answer::result(R"({"state":1})"));
        PayPageState* pay = s.openPay(order);
        Q_EMIT s.platform.lifecycleChanged(AppLifecycleState::paused);
        QVERIFY(!pay->timerRunning());
        s.platform.resume();
        QTRY_COMPARE(s.count(queryPath), 1);
        // Waited for, as the timer starts again after the check on resume and not together with
        // it.
        QTRY_VERIFY(pay->timerRunning());
        QCOMPARE(s.navigator().count(), 2); // no dialog for a check nobody asked for
    }

    // Both rows begin with a failed reading of the account; they differ in whether a later attempt
    // succeeds.
    void paidButTheAccountUnread_data()
    {
        QTest::addColumn<bool>("readLater");
        QTest::newRow("read at the first try again") << true;
        QTest::newRow("never read") << false;
    }

    // The success dialog shows; the account is asked again until the new
    // membership is read, also after the page has gone, a bounded number of times.
    void paidButTheAccountUnread()
    {
        QFETCH(bool, readLater);
        Shop s;
        s.service.script(queryPath, Answer::result(R"({"state":2})"));
        s.service.script(infoPath, Answer::error(500, -500, "busy"));
        PayPageState* pay = s.openPay(order);
        // Three waits give at most three further attempts. Set before the check, since the payment
        // being seen is what starts them.
        pay->accountRetryPeriods = {100ms, 100ms, 100ms};
        QCOMPARE(s.t.user.vipExpiredAt(), QString());
        pay->checkNow();
        QTRY_COMPARE(topFile(s), QStringLiteral("PaidDialog.qml"));
        // The first reading comes with the success dialog and fails; the retries are counted on
        // top of it.
        QCOMPARE(s.count(infoPath), 1);
        QVERIFY(!pay->timerRunning());
        s.top<DialogState>()->close("ok"); // the page goes; the account is still asked
        QTRY_COMPARE(s.stack().last(), QStringLiteral("/home"));
        // Reckoned from the fixture's clock, which is the one the app uses, not from the system's.
        // A year ahead of it, the membership counts as running.
        const QDateTime end = s.t.clock.now().addDays(365);
        if (readLater) {
            s.service.script(infoPath, Answer::result(R"({"vipExpiredAt":")" + iso(end) + R"("})"));
            QTRY_VERIFY(!s.t.user.vipExpiredAt().isEmpty());
            // One failed reading and one good one. Success ends the retries although two waits are
            // left.
            QCOMPARE(s.count(infoPath), 2);
            QVERIFY(s.t.user.isVip());
        } else {
            // The first reading plus one for each of the three waits: 1 + 3 = 4.
            QTRY_COMPARE(s.count(infoPath), 4);
        }
        // As long as all three waits together, so a further attempt would show up in the count
        // below.
        QTest::qWait(300);
        QCOMPARE(s.count(infoPath), readLater ? 2 : 4);
    }

    // Hidden in the tray the order is not checked; shown again it is checked once and the timer runs again.
    void hiddenInTheTrayPausesTheChecks()
    {
        Shop s;
        s.service.script(queryPath, Answer::result(R"({"state":1})"));
        QQuickWindow window;
        window.resize(400, 720);
        s.app.drawIn(window);
        // Declared after the app and the window it is given, so it is destroyed before both.
        TrayState tray(s.app, &window);
        tray.showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        PayPageState* pay = s.openPay(order);
        QVERIFY(pay->timerRunning());
        tray.hideWindow();
        QVERIFY(!window.isVisible());
        // Hiding the window has to stop the timer directly, without waiting for a lifecycle change
        // from the system.
        QVERIFY(!pay->timerRunning());
        QTest::qWait(50);
        QCOMPARE(s.count(queryPath), 0);
        tray.showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(s.count(queryPath), 1);
        QTRY_VERIFY(pay->timerRunning());
        // Confirms that showing the window causes one check and not a burst; the timer's normal
        // period is left unchanged here.
        QTest::qWait(100);
        QCOMPARE(s.count(queryPath), 1);
        QCOMPARE(s.navigator().count(), 2); // a quiet check
        // A check on return is a quiet one, so it does not force, unlike the user's own check.
        QCOMPARE(QJsonDocument::fromJson(s.requestsTo(queryPath).value(0).body).object().value("force"),
                 QJsonValue(false));
    }

    // The rows pair an address with a system, because the same link may be opened on one and
    // refused on another: the Alipay and WeChat links pass on phones only.
    void outsideAddresses_data()
    {
        QTest::addColumn<Os>("os");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << Os::Linux << "https://pay.example/T2" << true;
        QTest::newRow("http") << Os::Windows << "http://pay.example/T2" << true;
        // Schemes are case-insensitive and QUrl lowers them, so this must pass like its lower-case
        // form.
        QTest::newRow("upper-case scheme") << Os::MacOS << "HTTPS://pay.example/T2" << true;
        QTest::newRow("Telegram's proxy link")
            << Os::Linux << "tg://socks?server=127.0.0.1&port=12308" << true;
        QTest::newRow("the Alipay app on a phone") << Os::Android << "alipays://platformapi/startApp" << true;
        QTest::newRow("WeChat on a phone") << Os::IOS << "weixin://wap/pay?x=1" << true;
        QTest::newRow("the Alipay app on a desktop")
            << Os::Linux << "alipays://platformapi/startApp" << false;
        QTest::newRow("WeChat on a desktop") << Os::Windows << "weixin://wap/pay?x=1" << false;
        QTest::newRow("a local file") << Os::Linux << "file:///etc/passwd" << false;
        QTest::newRow("a network share") << Os::Windows << "smb://host/share/setup.exe" << false;
        QTest::newRow("a script") << Os::Linux << "javascript:alert(1)" << false;
        QTest::newRow("ftp") << Os::MacOS << "ftp://files.example/x" << false;
        QTest::newRow("inline data") << Os::Linux << "data:text/html,<b>x</b>" << false;
        // Without a scheme QUrl reads the whole text as a relative path, so the name in front is
        // no host.
        QTest::newRow("no scheme") << Os::Linux << "pay.example/T2" << false;
        // With a single slash QUrl finds an empty host and the path /etc/passwd. The scheme alone
        // would pass, so the host has to be checked too.
        QTest::newRow("https without a host") << Os::Linux << "https:/etc/passwd" << false;
    }

    // What is handed to the system: web addresses and the applications' links
    // the system has; anything else is refused and logged.
    void outsideAddresses()
    {
        QFETCH(Os, os);
        QFETCH(QString, address);
        QFETCH(bool, opened);
        ScriptedPlatform platform(os);
        const QRegularExpression refused(QStringLiteral("refused to open an address of scheme"));
        // An expected warning must be announced before the call, and each announcement covers one
        // message. A warning that never comes fails the test, so this also checks that the refusal
        // is logged.
        if (!opened) {
            QTest::ignoreMessage(QtWarningMsg, refused);
        }
        QCOMPARE(platform.canLaunch(QUrl(address)), opened);
        // Announced a second time because launch() checks for itself and logs again; it does not
        // rely on the caller having asked canLaunch() first.
        if (!opened) {
            QTest::ignoreMessage(QtWarningMsg, refused);
        }
        QCOMPARE(platform.launch(QUrl(address)), opened);
        // A refused address leaves no trace in the list of launched ones, an accepted one exactly
        // one entry.
        QCOMPARE(platform.launched, opened ? QList<QUrl>{QUrl(address)} : QList<QUrl>());
    }

    // A payment address that is a local file is not handed to the browser.
    void paymentPageOpensNoLocalFile()
    {
        Shop s;
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("refused to open an address of scheme \"file\""));
        // The channel is filled in before the address is swapped. An h5 order opens its address as
        // soon as the page appears, which is why the warning is announced ahead of this call.
        s.openPay(QString::fromLatin1(h5Order)
                      .arg("alipay")
                      .replace("https://pay.example/T2", "file:///etc/passwd")
                      .toUtf8());
        QVERIFY(s.platform.launched.isEmpty());
    }

    // Covers the other way out of the success dialog: its answer "orders" leads to the order list,
    // where "ok" only leaves the payment page.
    void paidThenOrders()
    {
        Shop s;
        s.service.script(queryPath, Answer::result(R"({"state":2})"));
        s.service.script(infoPath, Answer::result("{}"));
        s.service.script("/api/v1/orders/list", Answer::result("[]"));
        PayPageState* pay = s.openPay(order);
        pay->checkNow();
        QTRY_COMPARE(topFile(s), QStringLiteral("PaidDialog.qml"));
        s.top<DialogState>()->close("orders");
        // The order list takes the payment page's place.
        QTRY_COMPARE(s.stack(), (QStringList{"/home", "/orders"}));
    }

    // Two ways back to the plan page: directly, or through the order list. The reload has to
    // happen on both.
    void paidOrderReloadsThePlans_data()
    {
        QTest::addColumn<QString>("answer"); // to the success dialog
        QTest::newRow("好的") << "ok";
        QTest::newRow("查看订单, then back") << "orders";
    }

    // Back on the plan page after paying with a coupon: the used coupon is
    // gone from the amount and the list, both loaded afresh.
    void paidOrderReloadsThePlans()
    {
        QFETCH(QString, answer);
        Shop s;
        PlanPageState* page = s.openPlans();
        QCOMPARE(page->couponText(), QStringLiteral("-¥30.00"));
        page->pay();
        QTRY_COMPARE(s.stack().last(), QStringLiteral("/pay"));
        // Scripted once the payment page is up, so the plan page has already loaded the old
        // coupons and has to ask again to see the new list.
        s.service.script(queryPath, Answer::result(R"({"state":2})"));
        s.service.script(infoPath, Answer::result("{}"));
        s.service.script("/api/v1/orders/list", Answer::result("[]"));
        s.service.script(
            couponsPath,
            Answer::result(R"([{"id":5,"title":"新人券","description":"d",)"
                           R"("discount":500,"minAmount":0,"expiredAt":"2030-01-01T00:00:00"}])"));
        s.top<PayPageState>()->checkNow();
        QTRY_COMPARE(topFile(s), QStringLiteral("PaidDialog.qml"));
        s.top<DialogState>()->close(answer);
        if (answer == "orders") {
            QTRY_COMPARE(s.stack().last(), QStringLiteral("/orders"));
            // The order list took the payment page's place, so one step back lands on the plan
            // page.
            s.navigator().back();
        }
        QTRY_COMPARE(s.stack().last(), QStringLiteral("/plans"));
        // Coupon 6 is missing from the fresh list, so coupon 5 with its 500 is the best one left.
        // Keeping the old -¥30.00 would promise a price the service no longer gives.
        QTRY_COMPARE(page->couponText(), QStringLiteral("-¥5.00"));
        QCOMPARE(page->available(), 1);
        // The second load has to ask the service again; reusing the stored first answer would
        // leave this at 1.
        QCOMPARE(s.count(plansPath), 2); // past the answer kept from the first load
        QCOMPARE(page->loader()->status(), LoaderState::Status::Content);
    }

    // An unpaid order is not left by accident: going back raises a question first, and only the
    // answer true closes the page.
    void leavingAsksFirst()
    {
        Shop s;
        s.service.script(queryPath, Answer::result("null"));
        s.openPay(order);
        // back() returns true although the page stays: the step was used up by the page's local
        // history entry, which raises the question.
        QVERIFY(s.navigator().back());
        QTRY_COMPARE(topFile(s), QStringLiteral("LeavePayDialog.qml"));
        s.navigator().barrierTapped(s.navigator().top()); // counts as "取消"
        QCOMPARE(s.stack().last(), QStringLiteral("/pay"));
        // The entry is used up by the first step back and has to be added again after the refusal.
        // Without it the next step would close the page unasked, so the test waits for it before
        // going back again.
        QTRY_VERIFY(s.navigator().top()->hasLocalHistory()); // asks again next time
        QVERIFY(s.navigator().back());
        QTRY_COMPARE(topFile(s), QStringLiteral("LeavePayDialog.qml"));
        s.top<DialogState>()->close(true);
        QTRY_COMPARE(s.stack().last(), QStringLiteral("/home"));
    }

    // The channel decides the wording of the button: Alipay is named, any other channel shown here
    // gets the general text.
    void h5OrderOpensTheBrowser_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("button");
        QTest::newRow("alipay") << "alipay"
                                << "使用支付宝APP付款";
        QTest::newRow("unionpay") << "unionpay"
                                  << "使用APP付款";
    }

    void h5OrderOpensTheBrowser()
    {
        QFETCH(QString, channel);
        QFETCH(QString, button);
        Shop s;
        const QByteArray h5 = QString::fromLatin1(h5Order).arg(channel).toUtf8();
        PayPageState* pay = s.openPay(h5);
        QVERIFY(pay->h5());
        QCOMPARE(pay->appButtonText(), button);
        // On a desktop the address opens in the browser at once, and again on the button.
        QCOMPARE(s.platform.launched, QList<QUrl>{QUrl("https://pay.example/T2")});
        pay->payWithBrowser();
        pay->payWithApp();
        // One opening when the page appeared and one for each button; on a desktop both buttons
        // lead to the same address.
        QCOMPARE(s.platform.launched.size(), 3);
        s.platform.unopenable << QUrl("https://pay.example/T2");
        pay->payWithBrowser();
        // The system cannot open the address any more, so the list of launched ones does not grow.
        QCOMPARE(s.platform.launched.size(), 3);
    }

    // A decision holds whether the web view itself may follow the address, the values to report,
    // and the address handed to the system, empty if there is none. A link to the app is never
    // followed inside the view, even when nothing can open it.
    void webPageDecisions_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("refused"); // "app", "both" or ""
        QTest::addColumn<WebPageState::Decision>("decision");
        const QString app = "alipays://platformapi/startApp?x=1";
        const QString data = "https://pay.example/T3";
        QTest::newRow("the app is there") << app << "" << WebPageState::Decision{false, {14, 14}, app};
        // With the app's link refused, the original payment address goes to the system instead,
        // and the second reported value changes from 14 to 15.
        QTest::newRow("no app: the browser") << app << "app" << WebPageState::Decision{false, {14, 15}, data};
        // Nothing could be opened, so only the first attempt is reported and no address is left to
        // hand over.
        QTest::newRow("neither") << app << "both" << WebPageState::Decision{false, {14}, {}};
        QTest::newRow("alipay:// too") << "alipay://x"
                                       << "" << WebPageState::Decision{false, {14, 14}, "alipay://x"};
        QTest::newRow("any other address") << "https://pay.example/next"
                                           << "" << WebPageState::Decision{true, {}, {}};
    }

    // What a web view may follow; a hand-over to Alipay goes to the system.
    void webPageDecisions()
    {
        QFETCH(QString, address);
        QFETCH(QString, refused);
        QFETCH(WebPageState::Decision, decision);
        ScriptedPlatform platform(Os::Android);
        if (!refused.isEmpty()) {
            // Refuses just this one link, so the fallback to the payment address can still succeed
            // unless the next step refuses it as well.
            platform.unopenable << QUrl(address);
        }
        if (refused == "both") {
            platform.unopenable << QUrl("https://pay.example/T3");
        }
        // decide() is static and gets the platform passed in, so the rule is tested without a
        // page, a navigator or a service.
        QVERIFY(WebPageState::decide(address, "https://pay.example/T3", platform) == decision);
    }

    // Without a web engine the page hands the address to the browser and closes.
    void webPageOnTheDesktop()
    {
        Shop s;
        s.home->pushNamed("/web", {{"data", "https://pay.example/T3"}});
        // The pointer is used only before the first QTRY below. That one lets the event loop run,
        // the page closes itself, and the pointer must not be touched afterwards.
        auto* web = s.top<WebPageState>();
        // A web view's loading errors: only the payment address's is told.
        web->loadFailed("https://pay.example/other.css");
        QVERIFY(s.snacks.isEmpty());
        // The address is the one given as the page's data; a failing style sheet or picture of the
        // same site says nothing about the payment and stays silent.
        web->loadFailed("https://pay.example/T3");
        QCOMPARE(s.snacks, QStringList{"网络异常，请检查网络或稍候再试"});
        QTRY_COMPARE(s.stack(), (QStringList{"/home"}));
        QCOMPARE(s.platform.launched, QList<QUrl>{QUrl("https://pay.example/T3")});
        QTRY_VERIFY(s.reports().contains(pv(15, 9)));
    }

    // A phone with the Alipay app: an h5 Alipay order goes through the web page.
    void h5AlipayOnAPhoneUsesTheWebPage()
    {
        Shop s(Os::Android);
        s.openPay(QString::fromLatin1(h5Order).arg("alipay").toUtf8());
        QTRY_VERIFY(s.reports().contains(pv(9, 8)));
        // The web page has closed itself again, which leaves the payment page on top to follow the
        // order.
        QTRY_COMPARE(s.stack().last(), QStringLiteral("/pay"));
        // Exactly one opening: the payment page must not launch the address itself when it has
        // passed it to the web page.
        QCOMPARE(s.platform.launched, QList<QUrl>{QUrl("https://pay.example/T2")});
    }

    void couponAnnouncement_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<qint64>("stored"); // -1: nothing new stored
        // The stored value is the highest id of the answer, 15, so that neither coupon is
        // announced again.
        QTest::newRow("two new coupons")
            << QByteArray(
                   R"([{"id":13,"title":"a","description":"d","discount":500,"expiredAt":"2030-01-01T00:00:00"},{"id":15,"title":"b","description":"d","discount":800,"expiredAt":"2030-01-01T00:00:00"}])")
            << 15LL;
        QTest::newRow("nothing new") << QByteArray("[]") << -1LL;
        // The coupon lacks its other members. It counts as no answer, so its id 13 is not stored
        // and the coupon can still be announced later.
        QTest::newRow("a malformed answer") << QByteArray(R"([{"id":13}])") << -1LL;
    }

    // New coupons since the last announcement are shown once; failures say nothing.
    void couponAnnouncement()
    {
        QFETCH(QByteArray, answer);
        QFETCH(qint64, stored);
        Shop s;
        Preferences preferences(s.t.preferences);
        // Stored under the signed-in user and awaited, so the announcement is sure to find 12 as
        // the last coupon shown.
        QVERIFY(await(preferences.setUserInt(prefkeys::lastCouponId, 12)));
        s.service.script(couponsPath, Answer::result(answer));
        // Runs as long as its dialog shows.
        spawn(announceNewCoupons(*s.home), "coupon announcement");
        QTRY_COMPARE(s.count(couponsPath), 1);
        QTest::qWait(50);
        // The last known id goes with the request and the service answers with the newer coupons
        // only; the app is not left to filter them.
        QCOMPARE(QJsonDocument::fromJson(s.requestsTo(couponsPath).value(0).body).object(),
                 (QJsonObject{{"coupon_id", 12}}));
        // With nothing to announce the old 12 must stay. Overwriting it would bring back old
        // coupons or skip new ones.
        QCOMPARE(preferences.getUserInt(prefkeys::lastCouponId), stored < 0 ? 12 : stored);
        QVERIFY(s.snacks.isEmpty());
        if (stored < 0) {
            // Only the home page: an empty or malformed answer opens no dialog.
            QCOMPARE(s.navigator().count(), 1);
            return;
        }
        QTRY_COMPARE(topFile(s), QStringLiteral("CouponDialog.qml"));
        auto* dialog = s.top<CouponDialogState>();
        QCOMPARE(dialog->coupons().size(), 2);
        // A tap on a coupon: the plan page in the dialog's place.
        dialog->openPlans();
        // The dialog is gone from the stack, so going back from the plan page leads home and not
        // to the announcement.
        QTRY_COMPARE(s.stack(), (QStringList{"/home", "/plans"}));
    }

    // Checks how the states become labels: of the three orders only the one in state 2 is paid and
    // labelled, while 0 and the unknown 7 give an empty label instead of an error.
    void orderRecords()
    {
        Shop s;
        s.service.script("/api/v1/orders/list", Answer::result(orders));
        s.home->pushNamed(QStringLiteral("/orders"));
        auto* list = s.top<OrderListPageState>();
        QTRY_COMPARE(list->loader()->status(), LoaderState::Status::Content);
        QStringList labels;
        QList<bool> paid;
        for (const QVariant& row : list->rows()) {
            labels << row.toMap().value("label").toString();
            paid << row.toMap().value("paid").toBool();
        }
        QCOMPARE(labels, (QStringList{"支付成功", "", ""}));
        QCOMPARE(paid, (QList<bool>{true, false, false}));
        // States 1 and 3 do not occur in the scripted orders, so their labels are asked for
        // directly.
        QCOMPARE(OrderListPageState::stateLabel(1), QStringLiteral("支付中"));
        QCOMPARE(OrderListPageState::stateLabel(3), QStringLiteral("支付取消"));
    }
};

// The test class with its Q_OBJECT is defined in this source and not in a header, so the generated
// moc code has to be included after it for the slots to be found and run.
QTEST_MAIN(TestPurchase)
#include "tst_purchase.moc"
