/*
 * Runs the RPC client against local fake servers and checks both directions: the request a call
 * puts on the wire, and the value or exception that an answer, or the lack of one, turns into. A
 * test sets up a server and its answers, builds a TestContext on that server's URL, blocks on a
 * call with await or failureOf, and then reads back what the server recorded. JrpcOptions are
 * filled in before the TestContext is built, since they are handed to its constructor. Expected
 * failures go through classifyError first, and the exception is rethrown only where its code,
 * reason or text matters too.
 */
#include "fake_service.h"
#include "rpc/errors.h"
#include "rpc/node.h"
#include "rpc/pelarin.h"
#include "rpc/plan.h"
#include "rpc/user.h"
#include "run_task.h"
#include "test_context.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace pelarin;
using namespace pelarin::test;
using namespace std::chrono_literals;

// Lets ErrorKind travel through QVariant, which addColumn and QFETCH use for test data. The macro
// has to stand at global scope with the qualified name, so it comes before the anonymous
// namespace.
Q_DECLARE_METATYPE(pelarin::ErrorKind)

namespace {
// Keys expected in every query that these tests compare in full. The order counts, because
// QStringList equality compares position by position; optional keys such as udid, id and token
// follow at the end.
const QStringList commonKeys{
    QStringLiteral("version"),    QStringLiteral("version_code"), QStringLiteral("os"),
    QStringLiteral("os_version"), QStringLiteral("vendor"),       QStringLiteral("model"),
    QStringLiteral("app"),        QStringLiteral("channel"),      QStringLiteral("channel_type")};

// Finds a local port on which a connection is refused at once. Listening on port 0 makes the
// system pick a free port, which is then released. Nothing reserves it afterwards, so use it right
// away.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}
} // namespace

// QtTest runs each private slot as a test and calls a slot once per row when a slot of the same
// name plus _data exists, so the two names must be changed together. Servers and contexts are
// locals, so no row sees requests or answers left over from another.
class TestJrpc : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An id of -1 or an empty token means that the account field is left unset. extraKeys lists
    // what must follow the common keys, in the order sent.
    void commonQueryParameters_data()
    {
        QTest::addColumn<QString>("udid");
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QStringList>("extraKeys");
        QTest::newRow("signed out, no device id") << QString() << qint64(-1) << QString() << QStringList();
        QTest::newRow("device id only")
            << QStringLiteral("U1") << qint64(-1) << QString() << QStringList{QStringLiteral("udid")};
        // Here the id is set on the account, unlike the -1 rows, yet it must stay out of the
        // query: 0 counts as no id while the token is still sent.
        QTest::newRow("id 0 is not sent") << QStringLiteral("U1") << qint64(0) << QStringLiteral("t0")
                                          << QStringList{QStringLiteral("udid"), QStringLiteral("token")};
        QTest::newRow("signed in") << QStringLiteral("U1") << qint64(77) << QStringLiteral("t77")
                                   << QStringList{QStringLiteral("udid"), QStringLiteral("id"),
                                                  QStringLiteral("token")};
    }

    void commonQueryParameters()
    {
        QFETCH(QString, udid);
        QFETCH(qint64, id);
        QFETCH(QString, token);
        QFETCH(QStringList, extraKeys);

        FakeService service;
        TestContext t(service.url());
        t.config.setUdid(udid);
        Account account;
        // Passes 0 on, so that the client, not this test, has to drop it.
        if (id >= 0) {
            account.id = id;
        }
        if (!token.isEmpty()) {
            account.token = token;
        }
        await(User(t.context(), account).call(QStringLiteral("info")));

        QCOMPARE(service.requests().size(), 1);
        const RecordedRequest& r = service.requests().first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QStringLiteral("/api/v1/users/info"));
        // Compares the whole list, so an unexpected, missing or reordered key fails, not just a
        // wrong value. For vendor and model this is the only check; their values are not compared.
        QCOMPARE(r.queryKeys(), commonKeys + extraKeys);
        QCOMPARE(r.queryValue(QStringLiteral("version")), QStringLiteral("1.2.3"));
        QCOMPARE(r.queryValue(QStringLiteral("version_code")), QStringLiteral("45"));
        QCOMPARE(r.queryValue(QStringLiteral("os")), QStringLiteral("linux"));
        QCOMPARE(r.queryValue(QStringLiteral("os_version")), QStringLiteral("unknown"));
        QCOMPARE(r.queryValue(QStringLiteral("app")), QStringLiteral("pelarin"));
        QCOMPARE(r.queryValue(QStringLiteral("channel")), QStringLiteral("1"));
        QCOMPARE(r.queryValue(QStringLiteral("channel_type")), QStringLiteral("0"));
        if (extraKeys.contains(QStringLiteral("id"))) {
            QCOMPARE(r.queryValue(QStringLiteral("id")), QString::number(id));
        }
        // A call without parameters sends no body at all, not an empty JSON object.
        QVERIFY(r.body.isEmpty());
    }

    void pathsAndBodies()
    {
        FakeService service;
        TestContext t(service.url());
        // Characters that a careless query encoder would corrupt.
        const QString token = QStringLiteral("a+b/c=&d %e");
        // The two proxies differ in path prefix: plans live under /api/v2, nodes under /api/v1.
        await(PlanProxy(t.context(), {7, token}).call(QStringLiteral("list")));
        await(NodeProxy(t.context(), {7, token})
                  .call(QStringLiteral("acquire"),
                        {{QStringLiteral("node_id"), 3}, {QStringLiteral("a"), true}}));

        QCOMPARE(service.requests().size(), 2);
        QCOMPARE(service.requests()[0].path, QStringLiteral("/api/v2/plans/list"));
        // The token must come back unchanged after encoding and decoding. A bare + could be read
        // as a space, and a bare & would end the value early.
        QCOMPARE(service.requests()[0].queryValue(QStringLiteral("token")), token);
        QVERIFY(service.requests()[0].body.isEmpty());
        QCOMPARE(service.requests()[1].path, QStringLiteral("/api/v1/nodes/acquire"));
        // Parsed before comparing, so key order and whitespace in the body do not matter. The
        // parameters are the top-level object, with number and boolean types kept.
        QCOMPARE(QJsonDocument::fromJson(service.requests()[1].body).object(),
                 QJsonObject({{QStringLiteral("node_id"), 3}, {QStringLiteral("a"), true}}));
    }

    void answersMapToResultOrError_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<ErrorKind>("kind"); // Other with code 0 and empty result: success
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("result");
        // An empty result marks a row that must fail. Rows that must succeed always carry JSON
        // text, if only "null", because the test body picks its branch by this column.
        const QByteArray none;

        QTest::newRow("success") << 200 << QByteArray(R"({"result":{"a":1}})") << ErrorKind::Other << 0
                                 << QString() << QByteArray(R"({"a":1})");
        // The HTTP status decides, not the presence of an error member: with 200 the error is
        // ignored and the missing result reads as null.
        QTest::newRow("200 with error and no result succeeds")
            << 200 << QByteArray(R"({"error":{"code":-401,"message":"x"}})") << ErrorKind::Other << 0
            << QString() << QByteArray("null");
        QTest::newRow("204 without body")
            << 204 << QByteArray() << ErrorKind::Other << 0 << QString() << QByteArray("null");
        QTest::newRow("401 error object")
            << 401 << QByteArray(R"({"error":{"code":-401,"message":"登录失效"}})") << ErrorKind::Service
            << -401 << QStringLiteral("登录失效") << none;
        QTest::newRow("service code passed on")
            << 403 << QByteArray(R"({"error":{"code":-403,"message":"m"}})") << ErrorKind::Service << -403
            << QStringLiteral("m") << none;
        // Without a usable error object the code is the negated HTTP status, so 502 gives -502,
        // and the message is empty.
        QTest::newRow("502 with HTML") << 502 << QByteArray("<html>bad gateway</html>") << ErrorKind::Service
                                       << -502 << QString() << none;
        QTest::newRow("404 without body")
            << 404 << QByteArray() << ErrorKind::Service << -404 << QString() << none;
        QTest::newRow("error not an object")
            << 500 << QByteArray(R"({"error":"boom"})") << ErrorKind::Service << -500 << QString() << none;
        QTest::newRow("error null") << 400 << QByteArray(R"({"error":null})") << ErrorKind::Service << -400
                                    << QString() << none;
        // A code of the wrong type discards the whole error object: the message "m" is lost as
        // well and the result is -500 with no text.
        QTest::newRow("error code not an integer")
            << 500 << QByteArray(R"({"error":{"code":"x","message":"m"}})") << ErrorKind::Service << -500
            << QString() << none;
        // The reverse case keeps the code: 12 is passed on with its sign as sent, not replaced by
        // -418, and only the message falls back to empty.
        QTest::newRow("error message not text") << 418 << QByteArray(R"({"error":{"code":12,"message":5}})")
                                                << ErrorKind::Service << 12 << QString() << none;
        // A success status with an unreadable body is neither a service nor a transport error. The
        // -1 in these rows is not compared, since the code is checked for Service failures only.
        QTest::newRow("200 not JSON")
            << 200 << QByteArray("<html>portal</html>") << ErrorKind::Other << -1 << QString() << none;
        QTest::newRow("200 JSON of the wrong shape")
            << 200 << QByteArray("[1,2]") << ErrorKind::Other << -1 << QString() << none;
        QTest::newRow("200 truncated JSON")
            << 200 << QByteArray(R"({"result":)") << ErrorKind::Other << -1 << QString() << none;
    }

    void answersMapToResultOrError()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(ErrorKind, kind);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QByteArray, result);

        FakeService service;
        TestContext t(service.url());
        service.script(QStringLiteral("/api/v1/users/info"), Answer{status, body});
        QJsonValue value;
        std::exception_ptr failure;
        try {
            // The exception is kept rather than checked in the handler, so one path below serves
            // rows that succeed and rows that fail.
            value = await(User::of(t.context()).call(QStringLiteral("info")));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!result.isEmpty()) {
            QVERIFY(!failure);
            // Wrapped in an array because QJsonDocument accepts only an object or array at the top
            // level, and expected results include a bare null.
            QCOMPARE(QJsonDocument::fromJson("[" + result + "]").array().first(), value);
            return;
        }
        QVERIFY(failure);
        QCOMPARE(classifyError(failure), kind);
        if (kind == ErrorKind::Service) {
            try {
                std::rethrow_exception(failure);
            } catch (const JrpcError& e) {
                QCOMPARE(e.code(), code);
                QCOMPARE(e.message(), message);
            }
        }
    }

    void failuresWithoutAnswer_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("reason");
        // Enums are stored as int, so they need no metatype of their own. A value of -1 means that
        // the exact network error is not checked.
        QTest::addColumn<int>("networkError");
        using R = TransportError::Reason;
        QTest::newRow("connection refused")
            << "refused" << int(R::Network) << int(QNetworkReply::ConnectionRefusedError);
        QTest::newRow("untrusted certificate")
            << "untrusted" << int(R::Network) << int(QNetworkReply::SslHandshakeFailedError);
        QTest::newRow("dropped connection") << "drop" << int(R::Network) << -1;
        // The two silent cases differ in how far the connection gets: without a TLS handshake the
        // connect time-out fires, while a request that was read but not answered runs into the
        // receive time-out.
        QTest::newRow("accepts, never handshakes")
            << "silent" << int(R::ConnectTimeout) << int(QNetworkReply::TimeoutError);
        QTest::newRow("reads, never answers")
            << "hang" << int(R::ReceiveTimeout) << int(QNetworkReply::TimeoutError);
    }

    void failuresWithoutAnswer()
    {
        QFETCH(QString, setup);
        QFETCH(int, reason);
        QFETCH(int, networkError);

        FakeService trusted;
        FakeService untrusted(FakeService::Certificate::Untrusted);
        SilentServer silent;
        QUrl url = trusted.url();
        if (setup == QLatin1String("refused")) {
            url.setPort(closedPort());
        } else if (setup == QLatin1String("untrusted")) {
            url = untrusted.url();
        } else if (setup == QLatin1String("silent")) {
            url = silent.url();
        } else if (setup == QLatin1String("drop")) {
            trusted.setDefault(Answer::drop());
        } else {
            trusted.setDefault(Answer::hang());
        }
        JrpcOptions options;
        // Both limits are equal, so only the reported reason can tell which of them ended the
        // call.
        options.connectTimeout = 300ms;
        options.receiveTimeout = 300ms;
        TestContext t(url, Os::Linux, options);
        const QString token = QStringLiteral("secret-token-123");

        QElapsedTimer elapsed;
        elapsed.start();
        const auto failure = failureOf(User(t.context(), {5, token}).call(QStringLiteral("info")), 10s);
        // The 10 s given to failureOf is just a guard against hanging. Staying under 5 s shows
        // that the 300 ms limits were applied.
        QVERIFY(elapsed.elapsed() < 5000);
        QCOMPARE(classifyError(failure), ErrorKind::Transport);
        try {
            std::rethrow_exception(failure);
        } catch (const TransportError& e) {
            QCOMPARE(int(e.reason()), reason);
            if (networkError >= 0) {
                QCOMPARE(int(e.error()), networkError);
            }
            // The token is part of the query, so an error text that quoted the request URL would
            // carry it into logs.
            QVERIFY2(!QString::fromUtf8(e.what()).contains(token), e.what());
        }
    }

    // A call never follows a redirect, to plain HTTP least of all: the answer
    // is the service error of its status, and its target hears nothing.
    void redirectsAreNotFollowed_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("target"); // another service, a path of the same, plain HTTP
        QTest::newRow("301 to another service") << 301 << "other";
        QTest::newRow("302 to another service") << 302 << "other";
        QTest::newRow("302 to a path of the same service") << 302 << "same";
        QTest::newRow("307 to another service") << 307 << "other";
        QTest::newRow("301 to plain http") << 301 << "http";
        QTest::newRow("302 to plain http") << 302 << "http";
    }

    void redirectsAreNotFollowed()
    {
        QFETCH(int, status);
        QFETCH(QString, target);

        const QString path = QStringLiteral("/api/v1/users/info");
        FakeService service;
        FakeService other;
        SilentServer plain;
        QUrl to = other.url();
        to.setPath(path);
        if (target == QLatin1String("same")) {
            to = service.url();
            to.setPath(QStringLiteral("/moved"));
        } else if (target == QLatin1String("http")) {
            to = plain.url();
            to.setScheme(QStringLiteral("http"));
            to.setPath(path);
        }
        service.script(path, Answer::redirect(status, to));
        // Every possible target except the plain one answers successfully, so a followed redirect
        // would show up as a call that does not fail.
        service.script(QStringLiteral("/moved"), Answer::result(R"("followed")"));
        other.setDefault(Answer::result(R"("followed")"));
        TestContext t(service.url());

        const auto failure = failureOf(User::of(t.context()).call(QStringLiteral("info")));
        QVERIFY(failure);
        QCOMPARE(classifyError(failure), ErrorKind::Service);
        try {
            std::rethrow_exception(failure);
        } catch (const JrpcError& e) {
            // The redirect status is treated like any other without an error object: 302 becomes
            // -302.
            QCOMPARE(e.code(), -status);
        }
        // Exactly one request also rules out a retry after the redirect.
        QCOMPARE(service.count(path), 1);
        QCOMPARE(service.count(QStringLiteral("/moved")), 0);
        QCOMPARE(other.requests().size(), 0);
        QCOMPARE(plain.connections(), 0);
    }

    void slowAnswerOutlastsTheConnectTimeout()
    {
        // The connect time-out stops counting once the request is out.
        FakeService service;
        // The 700 ms delay lies between the two limits: past the 300 ms connect time-out, well
        // within the 3 s receive time-out.
        service.setDefault(Answer{200, R"({"result":"late"})", "application/json", 700});
        JrpcOptions options;
        options.connectTimeout = 300ms;
        options.receiveTimeout = 3s;
        TestContext t(service.url(), Os::Linux, options);
        QCOMPARE(await(User::of(t.context()).call(QStringLiteral("info"))).toString(),
                 QStringLiteral("late"));
    }

    void hugeBodyIsRefused()
    {
        FakeService service;
        // The body is well-formed JSON of a little over 9 MiB, so its size is the only reason for
        // it to be refused. The failure is of the same kind as an unreadable 200 answer.
        service.setDefault(Answer{200, "{\"result\":\"" + QByteArray(9 * 1024 * 1024, 'x') + "\"}"});
        TestContext t(service.url());
        const auto failure = failureOf(User::of(t.context()).call(QStringLiteral("info")));
        QCOMPARE(classifyError(failure), ErrorKind::Other);
    }

    void castIsAGetThatNeverFails()
    {
        FakeService service;
        TestContext t(service.url());
        t.config.setUdid(QStringLiteral("U1"));
        const User module(t.context(), {});
        // Parameters of a cast go into the query. One that shares a name with a common key
        // replaces its value in place, so os appears once and keeps its position, while the new
        // key biz is appended after udid.
        await(module.cast(QStringLiteral("event"), {{QStringLiteral("os"), QStringLiteral("replaced")},
                                                    {QStringLiteral("biz"), QStringLiteral("1")}}));
        QCOMPARE(service.requests().size(), 1);
        const RecordedRequest& r = service.requests().first();
        QCOMPARE(r.method, QByteArray("GET"));
        const QStringList expected = commonKeys + QStringList{QStringLiteral("udid"), QStringLiteral("biz")};
        QCOMPARE(r.queryKeys(), expected);
        QCOMPARE(r.queryValue(QStringLiteral("os")), QStringLiteral("replaced"));
        QVERIFY(r.body.isEmpty());

        service.setDefault(Answer{500, "oops"});
        // Reaching the next line is the check: an exception from await would fail the test. The
        // server error here and the refused connection below must both be swallowed by cast.
        await(module.cast(QStringLiteral("event")));

        QUrl offline = service.url();
        offline.setPort(closedPort());
        TestContext o(offline);
        await(User(o.context(), {}).cast(QStringLiteral("event")));
    }

    void caFileIsReadAtTheFirstRequest()
    {
        FakeService service;
        JrpcOptions options;
        options.caFile = PELARIN_TEST_CERTS_DIR "/ca.pem";
        TestContext t(service.url(), Os::Linux, options);
        service.setDefault(Answer::result(R"("trusted")"));
        QCOMPARE(await(User::of(t.context()).call("info")).toString(), QStringLiteral("trusted"));

        // Must return without throwing for the file that the call above has just used; the two
        // lines after it cover a missing file and a key in place of a certificate.
        checkCaFile(options.caFile);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, checkCaFile(PELARIN_TEST_CERTS_DIR "/missing.pem"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, checkCaFile(PELARIN_TEST_CERTS_DIR "/server.key"));
    }

    void errorTextForm()
    {
        QCOMPARE(JrpcError(-500, QStringLiteral("x")).toString(), QStringLiteral("JrpcError [-500]: x"));
        const JrpcError error(-401, QStringLiteral("过期"));
        // Compared as bytes, because what() returns a plain char string and non-ASCII text has to
        // come out as UTF-8.
        QCOMPARE(QByteArray(error.what()), QStringLiteral("JrpcError [-401]: 过期").toUtf8());
    }
};

// Starts a QCoreApplication, which supplies the event loop that networking needs without requiring
// a display. The moc file is included below because the Q_OBJECT class is defined in a source
// file, not a header.
QTEST_GUILESS_MAIN(TestJrpc)
#include "tst_jrpc.moc"
