/*
 * Checks the usage reports that StatProxy sends as GET requests. Each test starts a FakeService,
 * points a TestContext at it, awaits a report and reads the query the service recorded. Account
 * details are set through the context's user before the report, and expiry times are taken from
 * the context's clock so that durations come out exact.
 */
#include "fake_service.h"
#include "rpc/stat.h"
#include "run_task.h"
#include "test_context.h"

#include <QTest>

using namespace pelarin;
using namespace pelarin::test;

namespace {
// Compared as a list, so the order counts too; the keys of the account and of the single report
// follow these.
const QStringList commonKeys{"version", "version_code", "os",      "os_version",  "vendor",
                             "model",   "app",          "channel", "channel_type"};
}

class TestStat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pageViewWhileSignedOut()
    {
        FakeService service;
        TestContext t(service.url());
        await(StatProxy::of(t.context()).pv(2, 1));
        QCOMPARE(service.requests().size(), 1);
        const RecordedRequest& r = service.requests().first();
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.path, QStringLiteral("/api/v1/stats/event"));
        // The full list also proves an absence: signed out, there is no udid and no account key.
        QCOMPARE(r.queryKeys(), (commonKeys + QStringList{"biz", "p1", "p2"}));
        QCOMPARE(r.queryValue("biz"), QStringLiteral("1004"));
        QCOMPARE(r.queryValue("p1"), QStringLiteral("2"));
        QCOMPARE(r.queryValue("p2"), QStringLiteral("1"));
    }

    void clickCarriesTheAccountButNoToken()
    {
        FakeService service;
        TestContext t(service.url());
        t.config.setUdid("U1");
        await(t.user.setToken(77, "secret"));
        // The expiry lies 3600 s ahead of the context's own clock, which gives the vip_duration of
        // 3600 expected below.
        await(t.user.updateUserInfo(
            {{"passwordSet", true},
             {"vipExpiredAt", t.clock.now().addSecs(3600).toUTC().toString(Qt::ISODate)}}));

        await(StatProxy::of(t.context()).click(5, 7, 0, 1500));
        const RecordedRequest& r = service.requests().first();
        const QStringList expected =
            commonKeys +
            QStringList{"udid", "user_id", "password", "vip", "vip_duration", "biz", "p1", "p2", "p3", "p4"};
        // The token was set to "secret" above; a key for it in the query would break this
        // comparison.
        QCOMPARE(r.queryKeys(), expected);
        QCOMPARE(r.queryValue("user_id"), QStringLiteral("77"));
        QCOMPARE(r.queryValue("password"), QStringLiteral("true"));
        QCOMPARE(r.queryValue("vip"), QStringLiteral("true"));
        QCOMPARE(r.queryValue("vip_duration"), QStringLiteral("3600"));
        QCOMPARE(r.queryValue("biz"), QStringLiteral("1005"));
        // The zero for p3 is sent as "0" and not left out.
        QCOMPARE(
            (QStringList{r.queryValue("p1"), r.queryValue("p2"), r.queryValue("p3"), r.queryValue("p4")}),
            (QStringList{"5", "7", "0", "1500"}));
    }

    void expiredGuestReportsFalseAndNegativeDuration()
    {
        FakeService service;
        TestContext t(service.url());
        await(t.user.setToken(8, "t"));
        // passwordSet is not given, which must be reported as "false". The expiry is 60 s past,
        // and the duration stays at -60 instead of stopping at zero.
        await(t.user.updateUserInfo(
            {{"vipExpiredAt", t.clock.now().addSecs(-60).toUTC().toString(Qt::ISODate)}}));
        await(StatProxy::of(t.context()).pv(5, 1));
        const RecordedRequest& r = service.requests().first();
        QCOMPARE(r.queryValue("password"), QStringLiteral("false"));
        QCOMPARE(r.queryValue("vip"), QStringLiteral("false"));
        QCOMPARE(r.queryValue("vip_duration"), QStringLiteral("-60"));
    }

    // The reports return nothing to compare: the test passes when each await comes back in spite
    // of the error answer or the dead address.
    void reportsNeverFail()
    {
        FakeService service;
        service.setDefault(Answer::error(500, -500, "down"));
        TestContext t(service.url());
        await(StatProxy::of(t.context()).pv(2, 0));
        await(StatProxy::of(t.context()).pv(2, 0));
        QCOMPARE(service.requests().size(), 2); // "noCache": never answered from memory

        QUrl offline = service.url();
        // Port 1 stands for a service that does not answer; nothing is expected to listen there.
        offline.setPort(1);
        TestContext o(offline);
        await(StatProxy::of(o.context()).click(5, 7, 0, 10));
    }
};

QTEST_GUILESS_MAIN(TestStat)
#include "tst_stat.moc"
