// Pages removed while their service calls are pending: once the answers
// arrive, nothing of the page is touched and nothing it would have done
// happens. Built under AddressSanitizer in CI, where a touch of a removed
// page fails instead of passing by luck.
#include "account/login_page.h"
#include "app_fixture.h"
#include "components/form_page.h"
#include "components/loader.h"
#include "connect/connect_panel.h"
#include "home/home_page.h"
#include "start/welcome_page.h"

#include <QTest>

using namespace pelarin;
using namespace pelarin::test;
using namespace std::chrono_literals;

namespace {
constexpr int answerDelayMs = 300;

// A trial that runs long after the test.
const QByteArray info = R"({"username":"u5","trialExpiredAt":"2999-01-01T00:00:00Z"})";
const QByteArray node = R"({"id":7,"name":"Tokyo","features":"fast","type":1})";
const QByteArray acquired = R"({"uri":"ssr://x","username":"after"})";

struct Teardown : AppFixture {
    Teardown()
        : AppFixture(Os::Linux, routesWithHome())
    {
        QObject::connect(&app.messenger(), &Messenger::shown,
                         [this](const QString& text) { snacks << text; });
        service.script(QStringLiteral("/api/v1/users/info"), Answer::result(info));
        service.script(QStringLiteral("/api/v1/nodes/recommended"), Answer::result(node));
        service.script(QStringLiteral("/api/v1/nodes/acquire"), Answer::result(acquired));
        service.script(QStringLiteral("/api/v1/system/config"), Answer::result("{}"));
        service.script(QStringLiteral("/api/v1/users/udid"), Answer::result(R"("U-1")"));
        service.script(QStringLiteral("/api/v1/users/register"), Answer::result(R"({"id":6,"token":"t6"})"));
        service.script(QStringLiteral("/api/v1/users/login"), Answer::result(R"({"id":6,"token":"t6"})"));
    }

    // Removes every page for a stand-in, waits for the delayed answer, and
    // lets the deferred deletions and the answer's continuations run.
    void removeAllAndWait(const QPointer<QObject>& page)
    {
        navigator().pushAndRemoveAll(app.makeRoute(QStringLiteral("/plans"), {}));
        QTRY_VERIFY(!page);
        QTest::qWait(answerDelayMs + 200);
    }

    QStringList snacks;
};
} // namespace

class TestTeardown : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row delays one call of the page's work by the answer it gives.
    void pageRemovedWhileACallIsPending_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("answer"); // empty: a service error
        QTest::newRow("connect: recommendation") << "connect"
                                                 << "/api/v1/nodes/recommended" << node;
        QTest::newRow("connect: recommendation fails") << "connect"
                                                       << "/api/v1/nodes/recommended" << QByteArray();
        QTest::newRow("connect: acquire") << "connect"
                                          << "/api/v1/nodes/acquire" << acquired;
        QTest::newRow("connect: acquire fails") << "connect"
                                                << "/api/v1/nodes/acquire" << QByteArray();
        QTest::newRow("panel load") << "home"
                                    << "/api/v1/users/info" << info;
        QTest::newRow("menu configuration") << "home"
                                            << "/api/v1/system/config" << QByteArray("{}");
        QTest::newRow("menu configuration fails") << "home"
                                                  << "/api/v1/system/config" << QByteArray();
        QTest::newRow("sign-in") << "login"
                                 << "/api/v1/users/login" << QByteArray(R"({"id":6,"token":"t6"})");
        QTest::newRow("sign-in fails") << "login"
                                       << "/api/v1/users/login" << QByteArray();
        QTest::newRow("registration") << "register"
                                      << "/api/v1/users/register" << QByteArray(R"({"id":6,"token":"t6"})");
    }

    void pageRemovedWhileACallIsPending()
    {
        QFETCH(QString, step);
        QFETCH(QString, path);
        QFETCH(QByteArray, answer);
        Teardown t;
        Answer delayed = answer.isEmpty() ? Answer::error(500, -500, "down") : Answer::result(answer);
        delayed.delayMs = answerDelayMs;

        QPointer<QObject> page;
        if (step == "connect" || step == "home") {
            await(t.t.user.setToken(5, QStringLiteral("t5")));
            if (step == "home") {
                t.service.script(path, delayed);
            } else if (path.endsWith("recommended")) {
                // Nothing recommended while the panel loads: the connect asks again.
                t.service.script(path, Answer::result("null"));
            }
            auto* home = t.open<HomePageState>(QStringLiteral("/home"));
            page = home;
            if (step == "connect") {
                QTRY_COMPARE(home->panel()->loader()->status(), LoaderState::Status::Content);
                t.service.script(path, delayed);
                t.service.clearRequests();
                t.t.clock.advance(11s); // past the response cache's age
                home->panel()->switchVpn();
            }
        } else if (step == "login") {
            t.service.script(path, delayed);
            auto* login = t.open<LoginPageState>(QStringLiteral("/login"));
            page = login;
            login->form()->inputs().at(0)->setText(QStringLiteral("6"));
            login->form()->inputs().at(1)->setText(QStringLiteral("secret"));
            login->form()->primaryPressed();
        } else {
            t.service.script(path, delayed);
            auto* welcome = t.open<WelcomePageState>(QStringLiteral("/welcome"));
            page = welcome;
            welcome->register_();
        }
        QTRY_COMPARE(t.count(path), 1);

        t.removeAllAndWait(page);
        QCOMPARE(t.stack(), QStringList{"/plans"});
        QCOMPARE(t.snacks, QStringList());
        // The connection is not started for a panel that is gone.
        QVERIFY(!t.backend || !t.backend->calls.contains(QStringLiteral("connect ssr://x")));
        if (step == "connect" && path.endsWith("recommended")) {
            QCOMPARE(t.count(QStringLiteral("/api/v1/nodes/acquire")), 0);
        }
    }

    // The loading dialog of a registration outlives its page only until the
    // answer: then it closes, and the page's own work stops.
    void loadingDialogClosesAfterItsPageLeft()
    {
        Teardown t;
        Answer delayed = Answer::result(R"({"id":6,"token":"t6"})");
        delayed.delayMs = answerDelayMs;
        t.service.script(QStringLiteral("/api/v1/users/register"), delayed);
        auto* welcome = t.open<WelcomePageState>(QStringLiteral("/welcome"));
        welcome->register_();
        QTRY_COMPARE(t.navigator().count(), 2); // the loading dialog over the page
        t.navigator().pushReplacement(t.navigator().routes().first(), t.app.makeRoute("/plans", {}));
        QTRY_COMPARE(t.stack().last(), QStringLiteral("/plans"));
        QTest::qWait(answerDelayMs + 200);
        QVERIFY(!t.stack().contains(QStringLiteral("/home")));
    }
};

QTEST_MAIN(TestTeardown)
#include "tst_teardown.moc"
