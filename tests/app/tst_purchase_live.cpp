// Buying membership against the real development service: plan page, order,
// the service's own payment page, the status check and the membership; and
// the coupon announcement of the welcome coupons.
#include "app_fixture.h"
#include "components/dialog_state.h"
#include "components/loader.h"
#include "live_service.h"
#include "purchase/coupon_dialog.h"
#include "purchase/pay_page.h"
#include "purchase/plan_page.h"
#include "util/preferences.h"
#include "util/task.h"

#include <QTest>
#include <QUrlQuery>

using namespace pelarin;
using namespace pelarin::test;

namespace {
RouteTable liveRoutes()
{
    RouteTable routes = routesWithStandIns();
    routes.insert(QStringLiteral("/plans"), defaultRoutes().value(QStringLiteral("/plans")));
    return routes;
}

// The application over the live service's client, signed in as a new account
// on the home page (a stand-in).
struct LiveShop {
    LiveShop()
        : vpn([](Proxy::StateCallback callback) -> std::unique_ptr<Proxy> {
            return std::make_unique<ScriptedBackend>(std::move(callback));
        })
        , app({live.context(), &vpn, &platform, &channel}, liveRoutes())
    {
        live.registerAccount();
        Route* route = app.makeRoute(QStringLiteral("/home"), {});
        app.navigator().push(route);
        home = qobject_cast<PageState*>(route->controller());
    }
    Navigator& navigator() { return app.navigator(); }
    QString topFile() { return navigator().top()->source().fileName(); }
    UserModel& user() { return live.client().user; }

    LiveService live;
    ScriptedPlatform platform{Os::Linux};
    PlatformChannel channel{Os::Linux, [] {
                            }};
    VpnProxy vpn;
    PelarinApp app;
    PageState* home = nullptr;
};
} // namespace

class TestPurchaseLive : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void buyTheRecommendedPlan()
    {
        LiveShop s;
        QVERIFY(!s.user().isVip());

        s.home->pushNamed(QStringLiteral("/plans"));
        auto* plans = qobject_cast<PlanPageState*>(s.navigator().top()->controller());
        QVERIFY(plans);
        QTRY_COMPARE(plans->loader()->status(), LoaderState::Status::Content);
        // The service's recommended plan, 90 days at 49.90, with its best welcome coupon (10 off from 40).
        QCOMPARE(plans->model().selectedPlan()->name, QStringLiteral("季度会员"));
        QCOMPARE(plans->price(), QStringLiteral("¥39.90"));

        plans->pay();
        QTRY_COMPARE(s.navigator().names().last(), QStringLiteral("/pay"));
        auto* pay = qobject_cast<PayPageState*>(s.navigator().top()->controller());
        QCOMPARE(pay->amount(), QStringLiteral("¥39.90"));
        // An h5 order: the service's payment page went to the browser at once.
        QCOMPARE(s.platform.launched, QList<QUrl>{QUrl(pay->data())});

        // The user pays on the service's page, over HTTPS.
        const QUrl page(pay->data());
        QVERIFY(page.scheme() == QLatin1String("https"));
        QCOMPARE(s.live.get(page.toString()).status, 200);
        const QString key = QUrlQuery(page).queryItemValue(QStringLiteral("key"));
        const HttpAnswer confirmed =
            s.live.post(page.path() + QStringLiteral("/confirm"), "key=" + QUrl::toPercentEncoding(key),
                        "application/x-www-form-urlencoded");
        QCOMPARE(confirmed.status / 100, 3); // back to the payment page

        pay->checkNow();
        QTRY_COMPARE(s.topFile(), QStringLiteral("PaidDialog.qml"));
        // The membership shows everywhere: 90 days from the service's now.
        QTRY_VERIFY(s.user().isVip());
        const qint64 expected =
            s.live.now().addDays(90).toSecsSinceEpoch() - s.live.client().clock.now().toSecsSinceEpoch();
        QVERIFY2(std::abs(s.user().vipDuration() - expected) < 120,
                 qPrintable(QStringLiteral("%1 s, expected %2 s").arg(s.user().vipDuration()).arg(expected)));
        QVERIFY(!pay->timerRunning());
    }

    // The welcome coupons are announced once; the next visit asks from the largest id on.
    void couponAnnouncementRemembersTheLargestId()
    {
        LiveShop s;
        spawn(announceNewCoupons(*s.home), "coupon announcement");
        QTRY_COMPARE(s.topFile(), QStringLiteral("CouponDialog.qml"));
        auto* dialog = qobject_cast<CouponDialogState*>(s.navigator().top()->controller());
        QCOMPARE(dialog->coupons().size(), 2);
        const Preferences preferences(s.live.client().preferences);
        const qint64 largest = preferences.getUserInt(prefkeys::lastCouponId).value_or(0);
        QVERIFY(largest > 0);
        dialog->close();

        await(announceNewCoupons(*s.home)); // nothing new: no dialog to wait for
        QCOMPARE(s.navigator().count(), 1);
        QCOMPARE(preferences.getUserInt(prefkeys::lastCouponId), largest);
    }
};

QTEST_MAIN(TestPurchaseLive)
#include "tst_purchase_live.moc"
