/*
 * Checks when the RPC client answers from its cache, when it asks the network, and when a stored
 * answer stands in for a failed request. Most tests go end to end: a fake service counts the
 * requests per path, and the context carries a clock that is moved by hand, so minutes pass
 * without waiting. The usual course is to script an answer, call, move the clock or script
 * something different, call again and look at the count. Two tests drive the interceptor directly
 * to see which requests share an entry.
 */
#include "fake_service.h"
#include "rpc/errors.h"
#include "rpc/plan.h"
#include "rpc/user.h"
#include "run_task.h"
#include "test_context.h"

#include <QTest>

using namespace pelarin;
using namespace pelarin::test;
using namespace std::chrono_literals;

namespace {
// The service scripts answers and counts requests by these paths, so they have to match what the
// proxies and User send.
const QString plansPath = QStringLiteral("/api/v2/plans/list");
const QString infoPath = QStringLiteral("/api/v1/users/info");
} // namespace

class TestCache : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The limit is exclusive: an entry aged 9999 ms still answers under the default of 10 s, one
    // aged exactly 10000 ms does not.
    void maxAgeDecidesWhetherTheNetworkIsAsked_data()
    {
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<int>("maxAgeMs"); // 0: the default
        QTest::addColumn<int>("requests");
        QTest::newRow("5 s apart: from memory") << 5000 << 0 << 1;
        QTest::newRow("9.999 s apart: from memory") << 9999 << 0 << 1;
        QTest::newRow("exactly 10 s: expired") << 10000 << 0 << 2;
        QTest::newRow("11 s apart: both sent") << 11000 << 0 << 2;
        QTest::newRow("59 s with maxAge 60 s") << 59000 << 60000 << 1;
        QTest::newRow("61 s with maxAge 60 s") << 61000 << 60000 << 2;
    }

    void maxAgeDecidesWhetherTheNetworkIsAsked()
    {
        QFETCH(int, gapMs);
        QFETCH(int, maxAgeMs);
        QFETCH(int, requests);
        FakeService service;
        service.script(plansPath, Answer::result(R"([{"id":1}])"));
        TestContext t(service.url());
        JrpcCacheOptions options;
        // With 0 the options stay untouched, so the row tests the built-in default.
        if (maxAgeMs > 0) {
            options.maxAge = std::chrono::milliseconds(maxAgeMs);
        }
        const auto first = await(PlanProxy::of(t.context()).call(QStringLiteral("list"), {}, options));
        t.clock.advance(std::chrono::milliseconds(gapMs));
        // The service now gives a different answer, so the second result shows where it came from:
        // equal to the first means memory.
        service.script(plansPath, Answer::result(R"([{"id":2}])"));
        const auto second = await(PlanProxy::of(t.context()).call(QStringLiteral("list"), {}, options));
        QCOMPARE(service.count(plansPath), requests);
        QCOMPARE(second == first, requests == 1);
    }

    // This window is separate from maxAge and much longer: at 599 s an entry is far too old to
    // save a request but may still replace a failed one; at 600 s it no longer may.
    void storedAnswerStandsInForANetworkFailure_data()
    {
        QTest::addColumn<int>("gapS");
        QTest::addColumn<bool>("answered");
        QTest::newRow("within 600 s") << 599 << true;
        QTest::newRow("at 600 s") << 600 << false;
    }

    void storedAnswerStandsInForANetworkFailure()
    {
        QFETCH(int, gapS);
        QFETCH(bool, answered);
        FakeService service;
        service.script(infoPath, Answer::result(R"({"username":"a"})"));
        TestContext t(service.url());
        const auto info = [&] {
            return User(t.context(), {1, QStringLiteral("t")}).info();
        };
        // The clock stands still between these two calls, so the entry's age counts from the same
        // moment whichever of them stored it last.
        await(info());
        await(info()); // forceRefresh: always to the network
        QCOMPARE(service.count(infoPath), 2);

        t.clock.advance(std::chrono::seconds(gapS));
        service.script(infoPath, Answer::drop());
        // Empty when the call succeeded, here thanks to the stored answer.
        const auto failure = failureOf(info());
        QVERIFY(service.count(infoPath) > 2); // Qt itself may resend on a dropped connection
        if (answered) {
            QVERIFY(!failure);
        } else {
            QCOMPARE(classifyError(failure), ErrorKind::Transport);
        }
    }

    // A call made with noCache leaves nothing behind, so a later network failure has nothing to
    // fall back on and reaches the caller.
    void neverStoredAnswersDoNotStandIn()
    {
        FakeService service;
        TestContext t(service.url());
        const auto udid = [&] {
            return User::bare(t.context()).udid(QStringLiteral("f"));
        };
        service.script(QStringLiteral("/api/v1/users/udid"), Answer::result(R"("U1")"));
        QCOMPARE(await(udid()), QStringLiteral("U1"));
        QCOMPARE(await(udid()), QStringLiteral("U1"));
        QCOMPARE(service.count(QStringLiteral("/api/v1/users/udid")), 2); // noCache: nothing stored
        service.script(QStringLiteral("/api/v1/users/udid"), Answer::drop());
        QCOMPARE(classifyError(failureOf(udid())), ErrorKind::Transport);
    }

    void serviceErrorsAreNotReplaced()
    {
        FakeService service;
        service.script(infoPath, Answer::result(R"({"username":"a"})"));
        TestContext t(service.url());
        const auto info = [&] {
            return User(t.context(), {1, QStringLiteral("t")}).info();
        };
        await(info());
        service.script(infoPath, Answer::error(401, -401, "expired"));
        // The clock has not moved, so the stored answer is still fresh. The 401 must come through
        // all the same: the service did answer, and only a transport failure may be covered up.
        const auto failure = failureOf(info());
        QCOMPARE(classifyError(failure), ErrorKind::Service);
    }

    void onlyStatus200IsStored()
    {
        FakeService service;
        // 203 is a success and the caller gets its result, but it is not stored, so the second
        // call goes out too.
        service.script(plansPath, Answer{203, R"({"result":1})"});
        TestContext t(service.url());
        await(PlanProxy::of(t.context()).call(QStringLiteral("list")));
        await(PlanProxy::of(t.context()).call(QStringLiteral("list")));
        QCOMPARE(service.count(plansPath), 2);
    }

    void anotherAccountHasItsOwnEntries()
    {
        FakeService service;
        service.script(plansPath, Answer::result("1"));
        TestContext t(service.url());
        QCOMPARE(await(PlanProxy(t.context(), {1, QStringLiteral("a")}).call(QStringLiteral("list"))).toInt(),
                 1);
        service.script(plansPath, Answer::result("2"));
        QCOMPARE(await(PlanProxy(t.context(), {1, QStringLiteral("b")}).call(QStringLiteral("list"))).toInt(),
                 2);
        // The service would say 2 by now, so getting 1 proves that the first account's entry
        // survived and was not mixed up with the second's.
        QCOMPARE(await(PlanProxy(t.context(), {1, QStringLiteral("a")}).call(QStringLiteral("list"))).toInt(),
                 1);
        QCOMPARE(service.count(plansPath), 2);
    }

    void answerFromMemoryDoesNotRestartTheEntry()
    {
        // The entry's age counts from the network answer, not from later hits.
        FakeService service;
        TestContext t(service.url());
        const auto list = [&] {
            return PlanProxy::of(t.context()).call(QStringLiteral("list"));
        };
        // Network at 0 s, memory at 6 s, network again at 12 s, because the entry is then 12 s
        // old. Had the hit at 6 s restarted it, its age would be 6 s and the count would stay at
        // 1.
        await(list());
        t.clock.advance(6s);
        await(list());
        t.clock.advance(6s);
        await(list());
        QCOMPARE(service.count(plansPath), 2);
    }

    void entryIsSharedByEqualAddressAndBody_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("body"); // null: no body
        QTest::addColumn<bool>("hit");
        QTest::newRow("same address and body") << "https://h/p?x=1" << QByteArray(R"({"a":1,"b":2})") << true;
        QTest::newRow("other parameter value")
            << "https://h/p?x=1" << QByteArray(R"({"a":1,"b":3})") << false;
        QTest::newRow("no body") << "https://h/p?x=1" << QByteArray() << false;
        QTest::newRow("other query") << "https://h/p?x=2" << QByteArray(R"({"a":1,"b":2})") << false;
        QTest::newRow("other path") << "https://h/q?x=1" << QByteArray(R"({"a":1,"b":2})") << false;
    }

    void entryIsSharedByEqualAddressAndBody()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, body);
        QFETCH(bool, hit);
        const auto request = [](const QString& address, const QByteArray& text) {
            // Tests for null, not for empty: a default QByteArray means no body at all, while an
            // empty text would be passed on as a body.
            return JrpcRequest{"POST", QUrl(address), text.isNull() ? std::nullopt : std::optional(text), {}};
        };
        ManualClock clock;
        JrpcCacheInterceptor cache(clock);
        cache.onResponse(request("https://h/p?x=1", R"({"a":1,"b":2})"), JrpcResponse{.status = 200});
        // Both lookups must agree on the key: the one before sending and the one after a failure.
        // The clock stands still, so age plays no part in either.
        QCOMPARE(cache.onRequest(request(url, body)).has_value(), hit);
        QCOMPARE(cache.onError(request(url, body)).has_value(), hit);
    }

    void noBodyIsKeyedAsTheTextNull()
    {
        // A request without a body and one whose body is the JSON text null share an entry.
        ManualClock clock;
        JrpcCacheInterceptor cache(clock);
        // Stored under GET and looked up under POST, so this also shows that the method is not
        // part of the key.
        cache.onResponse(JrpcRequest{"GET", QUrl(QStringLiteral("https://h/p")), std::nullopt, {}},
                         JrpcResponse{.status = 200});
        QVERIFY(cache.onRequest(
            JrpcRequest{"POST", QUrl(QStringLiteral("https://h/p")), QByteArray("null"), {}}));
    }

    void parametersInAnyOrderShareAnEntry()
    {
        FakeService service;
        service.script(plansPath, Answer::result("1"));
        TestContext t(service.url());
        // QJsonObject keeps its keys sorted, so both objects come out as {"a":1,"b":2} whatever
        // the order of insertion, and the second call finds the first one's entry.
        QJsonObject params{{"a", 1}};
        params.insert("b", 2);
        QJsonObject reversed{{"b", 2}};
        reversed.insert("a", 1);
        await(PlanProxy::of(t.context()).call(QStringLiteral("list"), params));
        await(PlanProxy::of(t.context()).call(QStringLiteral("list"), reversed));
        QCOMPARE(service.count(plansPath), 1);
    }
};

QTEST_GUILESS_MAIN(TestCache)
#include "tst_cache.moc"
