// Plans, coupons and orders as read from the service, and the purchase's rules.
#include "fake_service.h"
#include "purchase/plan_model.h"
#include "rpc/coupon.h"
#include "rpc/errors.h"
#include "rpc/order.h"
#include "rpc/plan.h"
#include "run_task.h"
#include "test_context.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace pelarin;
using namespace pelarin::test;

namespace {
// The price is in fen. There is no end time, so the countdown test sets its own.
Plan plan(qint64 id, qint64 price, bool recommended = false)
{
    return Plan{id, QStringLiteral("P%1").arg(id), price, std::nullopt, recommended, std::nullopt};
}

// Expiry counts from a fixed day, so results do not depend on today's date; coupons left at the
// default expire together. A minAmount of 0 means no threshold.
Coupon coupon(qint64 id, qint64 discount, qint64 minAmount, int expiresInDays = 10)
{
    return Coupon{id,        QStringLiteral("C%1").arg(id),
                  QString(), discount,
                  minAmount, QDateTime(QDate(2030, 1, 1), QTime(0, 0)).addDays(expiresInDays)};
}

// Keeps the order, so comparing the result checks the sorting as well as the membership.
QList<qint64> ids(const QList<Coupon>& coupons)
{
    QList<qint64> result;
    for (const Coupon& c : coupons) {
        result << c.id;
    }
    return result;
}

// JSON types survive the parsing: an id sent as the text "7" would not equal the number 7 in the
// expected object.
QJsonObject bodyOf(const RecordedRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}
} // namespace

class TestPlans : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void prices_data()
    {
        QTest::addColumn<qint64>("fen");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0LL << "¥0.00";
        QTest::newRow("1") << 1LL << "¥0.01";
        // The fen part needs its leading zero: 5 must not become "¥0.5".
        QTest::newRow("5") << 5LL << "¥0.05";
        QTest::newRow("1990") << 1990LL << "¥19.90";
        // The sign follows the currency mark and appears once. In C++ both -250 / 100 and -250 %
        // 100 are negative (-2 and -50), so the remainder must lose its sign.
        QTest::newRow("negative") << -250LL << "¥-2.50";
    }

    void prices()
    {
        QFETCH(qint64, fen);
        QFETCH(QString, text);
        QCOMPARE(toStringAsPrice(fen), text);
        QCOMPARE(plan(1, fen).priceString(), text);
    }

    void countdown_data()
    {
        QTest::addColumn<std::optional<qint64>>("remaining"); // seconds from now; nothing: no end
        QTest::addColumn<QString>("text");
        QTest::newRow("no end") << std::optional<qint64>() << "00:00:00";
        // An end already past shows zeros, never a negative time, and so reads the same as a plan
        // without an end.
        QTest::newRow("past") << std::optional<qint64>(-30) << "00:00:00";
        // 3661 s is 3600 + 60 + 1: one hour, one minute, one second.
        QTest::newRow("3661 s") << std::optional<qint64>(3661) << "01:01:01";
        // Hours do not roll over into days: 360000 / 3600 gives 100, and the field grows to three
        // digits.
        QTest::newRow("100 hours") << std::optional<qint64>(360000) << "100:00:00";
    }

    void countdown()
    {
        QFETCH(std::optional<qint64>, remaining);
        QFETCH(QString, text);
        // The current time counts in whole seconds.
        ManualClock clock(QDateTime::fromMSecsSinceEpoch(1'700'000'000'900));
        Plan p = plan(1, 100);
        if (remaining) {
            // The clock stands 900 ms into its second. For 3661 the exact difference is 3660.1 s,
            // which would show as 01:01:00; dropping the milliseconds of the current time first
            // gives the expected 01:01:01.
            p.expiredAt = 1'700'000'000 + *remaining;
        }
        QCOMPARE(p.expired(clock), text);
    }

    // A coupon is usable when the price reaches its threshold and exceeds its discount. Usable
    // ones are sorted by larger discount, then higher threshold, then earlier expiry.
    void couponRules_data()
    {
        QTest::addColumn<qint64>("price");
        QTest::addColumn<QList<Coupon>>("coupons");
        QTest::addColumn<QList<qint64>>("offered");
        QTest::addColumn<QList<qint64>>("notOffered");
        QTest::addColumn<QString>("payable");

        // Coupons 1 and 2 both take off 500, so the higher threshold puts 2 first. Coupon 3 needs
        // 3000 and is out. 2000 - 500 leaves 1500 fen.
        QTest::newRow("threshold above the price; equal discounts by threshold")
            << 2000LL << QList<Coupon>{coupon(1, 500, 0), coupon(2, 500, 1000), coupon(3, 800, 3000)}
            << QList<qint64>{2, 1} << QList<qint64>{3} << "¥15.00";
        // Coupon 1 would bring the price to 0 and is refused. Coupon 2 asks for exactly 2000 and
        // is accepted, leaving 1900 fen.
        QTest::newRow("discount equal to the price is never usable; threshold equal is")
            << 2000LL << QList<Coupon>{coupon(1, 2000, 0), coupon(2, 100, 2000)} << QList<qint64>{2}
            << QList<qint64>{1} << "¥19.00";
        // The expiries are 20, 5 and 9 days after the base date, hence the order 2, 3, 1.
        QTest::newRow("same discount and threshold: earliest expiry first")
            << 2000LL << QList<Coupon>{coupon(1, 300, 0, 20), coupon(2, 300, 0, 5), coupon(3, 300, 0, 9)}
            << QList<qint64>{2, 3, 1} << QList<qint64>{} << "¥17.00";
        // The discount is one fen below the price, the closest it may come: 600 - 599 leaves 1 fen
        // to pay.
        QTest::newRow("no threshold: usable above its discount")
            << 600LL << QList<Coupon>{coupon(1, 599, 0)} << QList<qint64>{1} << QList<qint64>{} << "¥0.01";
        // Each coupon fails by a different rule: the first equals the price, the second needs 500.
        // The full price remains.
        QTest::newRow("nothing usable") << 100LL << QList<Coupon>{coupon(1, 100, 0), coupon(2, 10, 500)}
                                        << QList<qint64>{} << QList<qint64>{1, 2} << "¥1.00";
    }

    // Offered in order, the best one applied, the amount in fen until the text.
    void couponRules()
    {
        QFETCH(qint64, price);
        QFETCH(QList<Coupon>, coupons);
        QFETCH(QList<qint64>, offered);
        QFETCH(QList<qint64>, notOffered);
        QFETCH(QString, payable);
        PlanModel model;
        // The plan is marked as recommended so that the model selects it by itself; without a
        // selected plan no coupon would be listed.
        model.updatePlans({plan(7, price, true)}, coupons);
        QCOMPARE(ids(model.availableCoupons()), offered);
        QCOMPARE(ids(model.unavailableCoupons()), notOffered);
        QCOMPARE(model.available(), offered.size());
        QCOMPARE(model.unavailable(), notOffered.size());
        // value(0, -1) gives -1 for an empty list, matching the -1 used when no coupon is
        // selected.
        QCOMPARE(model.selectedCoupon() ? model.selectedCoupon()->id : -1, offered.value(0, -1));
        QCOMPARE(model.price(), payable);
    }

    // One model goes through all the steps, so each starts from the choice the last one left.
    // Moving a step changes what the later ones expect, and also the signal count at the end.
    void choices()
    {
        PlanModel model;
        QSignalSpy changed(&model, &PlanModel::changed);
        const QList<Coupon> coupons{coupon(1, 500, 0), coupon(2, 900, 1500)};
        // No recommended plan: nothing chosen, every coupon counted as unusable, none listed.
        model.updatePlans({plan(1, 1000), plan(2, 2000)}, coupons);
        QVERIFY(!model.selectedPlan());
        QCOMPARE(model.price(), QStringLiteral("¥0.00"));
        QCOMPARE(model.available(), 0);
        QCOMPARE(model.unavailable(), 2);
        QVERIFY(model.availableCoupons().isEmpty() && model.unavailableCoupons().isEmpty());

        // Two recommended plans: the first in list order.
        model.updatePlans({plan(1, 1000), plan(2, 2000, true), plan(3, 3000, true)}, coupons);
        QCOMPARE(model.selectedPlan()->id, 2);
        // At 2000 fen both coupons are usable, and 900 off beats 500 off.
        QCOMPARE(model.selectedCoupon()->id, 2);
        // A later list without a recommendation keeps the choice as that list has it...
        model.updatePlans({plan(1, 1000), plan(2, 2500)}, coupons);
        QCOMPARE(model.selectedPlan()->id, 2);
        // The selected plan is matched by its id and replaced by the new record, so the price
        // follows the list: 2500 - 900 gives 1600 fen.
        QCOMPARE(model.selectedPlan()->price, 2500);
        QCOMPARE(model.price(), QStringLiteral("¥16.00"));
        // ...and none, with no coupon, once the list no longer has it.
        model.updatePlans({plan(1, 1000)}, coupons);
        QVERIFY(!model.selectedPlan());
        QVERIFY(!model.selectedCoupon());
        QCOMPARE(model.price(), QStringLiteral("¥0.00"));

        // A coupon cleared by hand comes back with the next plan choice; a hand-picked one is replaced.
        model.selectPlan(plan(2, 2000));
        // Plan 2 is chosen here although the last list held only plan 1: selectPlan takes the plan
        // it is given. Clearing the coupon leaves the full price.
        model.selectCoupon(std::nullopt);
        QCOMPARE(model.price(), QStringLiteral("¥20.00"));
        model.selectPlan(plan(3, 3000));
        QCOMPARE(model.selectedCoupon()->id, 2);
        model.selectCoupon(coupons[0]);
        model.selectPlan(plan(1, 1000));
        // At 1000 fen coupon 2 misses its threshold of 1500, which leaves coupon 1 as the best.
        QCOMPARE(model.selectedCoupon()->id, 1);
        // One signal per call: four updatePlans, three selectPlan and two selectCoupon. A call
        // that changes both plan and coupon still emits once.
        QCOMPARE(changed.size(), 9);
    }

    void recordsAreReadStrictly_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::newRow("plan, all fields")
            << "plans"
            << QByteArray(
                   R"([{"id":1,"name":"月卡","price":1990,"label":"热卖","recommended":true,"expiredAt":1700000000}])")
            << true;
        // A null in an optional field is accepted; a value of the wrong type in the same field is
        // not, as the row with recommended as a number shows.
        QTest::newRow("plan, nulls")
            << "plans"
            << QByteArray(
                   R"([{"id":1,"name":"n","price":1,"label":null,"recommended":null,"expiredAt":null}])")
            << true;
        QTest::newRow("plan, price as text")
            << "plans" << QByteArray(R"([{"id":1,"name":"n","price":"1"}])") << false;
        QTest::newRow("plan, recommended as number")
            << "plans" << QByteArray(R"([{"id":1,"name":"n","price":1,"recommended":1}])") << false;
        QTest::newRow("coupon, no threshold")
            << "coupons"
            << QByteArray(
                   R"([{"id":3,"title":"t","description":"d","discount":500,"expiredAt":"2030-01-02T03:04:05"}])")
            << true;
        // The date has the right JSON type, text, so the record can only be refused when that text
        // is parsed.
        QTest::newRow("coupon, bad date")
            << "coupons"
            << QByteArray(
                   R"([{"id":3,"title":"t","description":"d","discount":500,"minAmount":0,"expiredAt":"soon"}])")
            << false;
        // Unlike a plan's price in fen, an order's price arrives as finished text.
        QTest::newRow("order")
            << "orders"
            << QByteArray(R"([{"name":"月卡","price":"¥19.90","state":2,"createdAt":"2026-01-01"}])") << true;
        QTest::newRow("order, state as text")
            << "orders" << QByteArray(R"([{"name":"n","price":"p","state":"2","createdAt":"c"}])") << false;
    }

    void recordsAreReadStrictly()
    {
        QFETCH(QString, module);
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        FakeService service;
        const QString version = module == "plans" ? "v2" : "v1";
        service.script("/api/" + version + "/" + module + "/list", Answer::result(json));
        TestContext t(service.url());
        // The three proxies return lists of different records, so only the size comes back. The
        // captures live in the lambda and not in the coroutine, so it must stay a named local that
        // outlives each task it starts.
        const auto list = [&]() -> QCoro::Task<qsizetype> {
            if (module == "plans") {
                co_return (co_await PlanProxy::of(t.context()).list()).size();
            }
            if (module == "coupons") {
                co_return (co_await CouponProxy::of(t.context()).list()).size();
            }
            co_return (co_await OrderProxy::of(t.context()).list()).size();
        };
        if (!ok) {
            QCOMPARE(classifyError(failureOf(list())), ErrorKind::Other);
            return;
        }
        QCOMPARE(await(list()), 1);
        if (module == "coupons") {
            // value(0) gives a default coupon if the list is empty, where indexing would be out of
            // range.
            const Coupon read = await(CouponProxy::of(t.context()).list()).value(0);
            // The row leaves minAmount out, and it reads as 0, which is no threshold.
            QCOMPARE(read.minAmount, 0);
            QCOMPARE(read.expiredAtLabel(), QStringLiteral("2030-01-02 03:04:05"));
        }
    }

    void orderCallsCarryTheirArguments()
    {
        FakeService service;
        service.script(
            "/api/v1/orders/create",
            Answer::result(R"({"payChannel":"alipay","payType":"qrcode","outTradeNo":"T1","data":"x"})"));
        service.script("/api/v1/orders/query", Answer::result("null"));
        service.script("/api/v1/coupons/list", Answer::result("[]"));
        TestContext t(service.url());
        // A coupon id of 0 is still sent as a field, not left out of the body.
        const QVariantMap order = await(OrderProxy::of(t.context()).create(7, 0));
        QCOMPARE(order.value("outTradeNo").toString(), QStringLiteral("T1"));
        // Requests pile up over the test, so each body is checked through last() right after its
        // call.
        QCOMPARE(bodyOf(service.requests().last()), (QJsonObject{{"plan_id", 7}, {"coupon_id", 0}}));
        // No state in the answer counts as "not paid".
        QCOMPARE(await(OrderProxy::of(t.context()).query("T1", true)), OrderProxy::noState);
        QCOMPARE(bodyOf(service.requests().last()), (QJsonObject{{"out_trade_no", "T1"}, {"force", true}}));
        service.script("/api/v1/orders/query", Answer::result(R"({"state":2})"));
        QCOMPARE(await(OrderProxy::of(t.context()).query("T1", false)), OrderProxy::paid);
        await(CouponProxy::of(t.context()).list(12));
        QCOMPARE(bodyOf(service.requests().last()), (QJsonObject{{"coupon_id", 12}}));
    }
};

QTEST_GUILESS_MAIN(TestPlans)
#include "tst_plans.moc"
