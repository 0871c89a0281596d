/*
 * Drives the system, share and ad proxies against a scripted fake service and checks what they
 * send, how they parse the answers and how long they keep them. A test scripts the answer for a
 * path first, points a TestContext at the service, awaits the proxy's task and then looks at the
 * recorded requests. Malformed answers must fail with an error classified as ErrorKind::Other.
 * Cache lifetimes are measured by advancing the context's clock rather than by sleeping. The
 * applyConfig tests work on the stored configuration directly and script no service.
 */
#include "app_config.h"
#include "fake_service.h"
#include "rpc/ad.h"
#include "rpc/errors.h"
#include "rpc/share.h"
#include "rpc/system.h"
#include "run_task.h"
#include "test_context.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace pelarin;
using namespace pelarin::test;
using namespace std::chrono_literals;

namespace {
const QString configPath = QStringLiteral("/api/v1/system/config");
const QString helpsPath = QStringLiteral("/api/v1/system/helps");
const QString sharePath = QStringLiteral("/api/v1/share/info");
const QString bannersPath = QStringLiteral("/api/v1/ads/banners");

const QByteArray completeConfig =
    R"({"groupUrl":"https://t.me/g","supportUrl":"https://s","websiteUrl":"https://w","mqttServer":"mq.example"})";
const QByteArray shareInfo = R"({"url":"https://d","message":"join","description":"scan","rules":"1. ..."})";

// The two literals join into one array. The ids never reach the compared Ad values, but the "id
// missing" row shows that parsing fails without them.
const QByteArray twoBanners = R"([{"id":1,"imageUri":"https://i/1.png","url":"pelarin://plans"},)"
                              R"({"id":2,"imageUri":"https://i/2.png","url":"https://x"}])";

// A body that is not a JSON object comes back as an empty object, so a comparison with it fails
// instead of crashing.
QJsonObject bodyOf(const RecordedRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// The order must match the "addresses" column: group, website, push server. An absent push server
// cannot be told from an empty one here, which is why pushServerNamedOrNot asks hasMqttServer().
QStringList addressesOf(const AppConfig& config)
{
    return {config.groupUrl(), config.websiteUrl(), config.mqttServer()};
}
} // namespace

// Each _data function fills the rows for the test of the same name. Services and contexts are
// local to a test run, so no cached answer or stored address passes from one row to the next.
class TestSystemServices : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void applyConfig_data()
    {
        QTest::addColumn<QByteArray>("values");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("addresses"); // after it, from "old-g", "old-w", "old-m"

        QTest::newRow("complete") << completeConfig << true
                                  << QStringList{"https://t.me/g", "https://w", "mq.example"};
        QTest::newRow("no mqttServer")
            << QByteArray(R"({"groupUrl":"g","websiteUrl":"w"})") << true << QStringList{"g", "w", ""};
        // Null and absent members count as valid and overwrite what was stored, so no "old-" value
        // survives.
        QTest::newRow("nulls and nothing")
            << QByteArray(R"({"groupUrl":null})") << true << QStringList{"", "", ""};
        // Members are stored one by one as they are read, and a failure does not roll back.
        // groupUrl has already become "g" when the number 5 stops the run, so websiteUrl and
        // mqttServer keep their old values.
        QTest::newRow("supportUrl a number stores groupUrl only")
            << QByteArray(R"({"groupUrl":"g","supportUrl":5,"websiteUrl":"w","mqttServer":"m"})") << false
            << QStringList{"g", "old-w", "old-m"};
        // The bad member comes last here, so both addresses before it are already stored when the
        // call throws.
        QTest::newRow("mqttServer not text")
            << QByteArray(R"({"groupUrl":"g","websiteUrl":"w","mqttServer":[]})") << false
            << QStringList{"g", "w", "old-m"};
        QTest::newRow("groupUrl not text") << QByteArray(R"({"groupUrl":true,"websiteUrl":"w"})") << false
                                           << QStringList{"old-g", "old-w", "old-m"};
    }

    void applyConfig()
    {
        QFETCH(QByteArray, values);
        QFETCH(bool, ok);
        QFETCH(QStringList, addresses);
        TestContext t(QUrl("https://127.0.0.1:1"));
        // Distinct old values let the comparison tell an address that was left untouched from one
        // that was cleared.
        t.config.setGroupUrl("old-g");
        t.config.setWebsiteUrl("old-w");
        t.config.setMqttServer(QString("old-m"));

        // The exception is held rather than left to end the test, because the addresses have to be
        // compared after a failure too.
        std::exception_ptr failure;
        try {
            SystemProxy::applyConfig(t.config, QJsonDocument::fromJson(values).object());
        } catch (...) {
            failure = std::current_exception();
        }
        QCOMPARE(failure == nullptr, ok);
        if (failure) {
            QCOMPARE(classifyError(failure), ErrorKind::Other);
        }
        QCOMPARE(addressesOf(t.config), addresses);
    }

    // The push server is named even by empty text; only an absent one is none.
    void pushServerNamedOrNot_data()
    {
        QTest::addColumn<QByteArray>("values");
        QTest::addColumn<bool>("named");
        QTest::newRow("absent") << QByteArray(R"({})") << false;
        QTest::newRow("null") << QByteArray(R"({"mqttServer":null})") << false;
        QTest::newRow("empty text") << QByteArray(R"({"mqttServer":""})") << true;
        QTest::newRow("a host") << QByteArray(R"({"mqttServer":"mq.example"})") << true;
    }

    void pushServerNamedOrNot()
    {
        QFETCH(QByteArray, values);
        QFETCH(bool, named);
        TestContext t(QUrl("https://127.0.0.1:1"));
        // Starts from the opposite of the expected state, so every row has to change something. "a
        // host" goes from no server to "mq.example", and "null" goes from "old-m" to none; each
        // must raise exactly one signal.
        t.config.setMqttServer(named ? std::nullopt : std::optional<QString>(QString("old-m")));
        QSignalSpy changed(&t.config, &AppConfig::addressesChanged);
        SystemProxy::applyConfig(t.config, QJsonDocument::fromJson(values).object());
        QCOMPARE(t.config.hasMqttServer(), named);
        QCOMPARE(changed.size(), 1);
    }

    void configIsStoredAndKeptForAMinute()
    {
        FakeService service;
        service.script(configPath, Answer::result(completeConfig));
        TestContext t(service.url());
        QSignalSpy changed(&t.config, &AppConfig::addressesChanged);
        const QJsonObject values = await(SystemProxy::of(t.context()).config());
        SystemProxy::applyConfig(t.config, values);
        QCOMPARE(addressesOf(t.config), (QStringList{"https://t.me/g", "https://w", "mq.example"}));
        // Only the fact of a signal matters here, not how many one call raises. The count is kept
        // so that the repeated call can be shown to add none.
        QVERIFY(changed.size() > 0);
        const qsizetype emitted = changed.size();
        SystemProxy::applyConfig(t.config, values); // the same values change nothing
        QCOMPARE(changed.size(), emitted);

        const RecordedRequest& r = service.requests().first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, configPath);

        // 59 s after the first fetch the kept answer is still used, so the count stays at 1. Two
        // more seconds make 61 s, past the minute, and the next call asks the service again. The
        // proxy is obtained anew each time, so what is kept outlives a single of() call.
        t.clock.advance(59s);
        QCOMPARE(await(SystemProxy::of(t.context()).config()), values);
        QCOMPARE(service.count(configPath), 1);
        t.clock.advance(2s);
        await(SystemProxy::of(t.context()).config());
        QCOMPARE(service.count(configPath), 2);
    }

    void helps_data()
    {
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("questions");
        QTest::newRow("in order") << QByteArray(R"([{"q":"Q1","a":"A1"},{"q":"Q2","a":"A2"}])") << true
                                  << QStringList{"Q1", "Q2"};
        QTest::newRow("empty") << QByteArray("[]") << true << QStringList{};
        // One bad entry fails the whole list; the good first entry is not returned by itself.
        QTest::newRow("an answer missing")
            << QByteArray(R"([{"q":"Q1","a":"A1"},{"q":"Q2"}])") << false << QStringList{};
        QTest::newRow("a question not text") << QByteArray(R"([{"q":1,"a":"A1"}])") << false << QStringList{};
        QTest::newRow("not a list") << QByteArray(R"({"q":"Q1","a":"A1"})") << false << QStringList{};
    }

    void helps()
    {
        QFETCH(QByteArray, result);
        QFETCH(bool, ok);
        QFETCH(QStringList, questions);
        FakeService service;
        service.script(helpsPath, Answer::result(result));
        TestContext t(service.url());
        // Failing rows end here, so their "questions" column is never read.
        if (!ok) {
            QCOMPARE(classifyError(failureOf(SystemProxy::of(t.context()).helps())), ErrorKind::Other);
            return;
        }
        const QList<HelpInfo> helps = await(SystemProxy::of(t.context()).helps());
        QStringList got;
        for (const HelpInfo& help : helps) {
            got << help.q;
            // Rebuilds the expected answer from the question, "Q2" giving "A2", so an answer
            // paired with the wrong question fails.
            QCOMPARE(help.a, "A" + help.q.mid(1));
        }
        QCOMPARE(got, questions);
        QCOMPARE(service.requests().first().path, helpsPath);
    }

    void shareInfoSendsNameAndCode()
    {
        FakeService service;
        service.script(sharePath, Answer::result(shareInfo));
        TestContext t(service.url());
        const ShareInfo info = await(ShareProxy::of(t.context()).info("Pelarin", ""));
        QCOMPARE(info, (ShareInfo{"https://d", "join", "scan", "1. ..."}));
        QCOMPARE(service.requests().first().path, sharePath);
        // The whole body is compared, so an extra, renamed or dropped member fails the test.
        QCOMPARE(bodyOf(service.requests().first()),
                 (QJsonObject{{"app_name", "Pelarin"}, {"invite_code", ""}}));
    }

    void shareInfoNeedsEveryMember_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("value"); // undefined: left out
        for (const char* member : {"url", "message", "description", "rules"}) {
            QTest::addRow("%s missing", member) << QString(member) << QJsonValue(QJsonValue::Undefined);
        }
        // Null is not accepted in place of text here, unlike in applyConfig, where it clears the
        // address.
        QTest::newRow("rules null") << "rules" << QJsonValue(QJsonValue::Null);
        QTest::newRow("url a number") << "url" << QJsonValue(3);
    }

    void shareInfoNeedsEveryMember()
    {
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);
        // Starts from a valid answer and spoils one member, so the failure can only come from that
        // member. Removing it first covers the "missing" rows, whose undefined value is then not
        // inserted.
        QJsonObject object = QJsonDocument::fromJson(shareInfo).object();
        object.remove(member);
        if (!value.isUndefined()) {
            object.insert(member, value);
        }
        FakeService service;
        service.script(sharePath, Answer::result(QJsonDocument(object).toJson(QJsonDocument::Compact)));
        TestContext t(service.url());
        QCOMPARE(classifyError(failureOf(ShareProxy::of(t.context()).info("Pelarin", "C1"))),
                 ErrorKind::Other);
    }

    void banners_data()
    {
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<bool>("ok");
        QTest::newRow("two in order") << twoBanners << true;
        QTest::newRow("id missing") << QByteArray(R"([{"imageUri":"i","url":"u"}])") << false;
        // The id has to be a JSON number; text that looks like one is not converted.
        QTest::newRow("id as text") << QByteArray(R"([{"id":"1","imageUri":"i","url":"u"}])") << false;
        QTest::newRow("url missing") << QByteArray(R"([{"id":1,"imageUri":"i"}])") << false;
        QTest::newRow("imageUri a number") << QByteArray(R"([{"id":1,"imageUri":1,"url":"u"}])") << false;
    }

    void banners()
    {
        QFETCH(QByteArray, result);
        QFETCH(bool, ok);
        FakeService service;
        service.script(bannersPath, Answer::result(result));
        TestContext t(service.url());
        if (!ok) {
            QCOMPARE(classifyError(failureOf(AdProxy::of(t.context()).banners())), ErrorKind::Other);
            return;
        }
        const QList<Ad> ads = await(AdProxy::of(t.context()).banners());
        // Equality of the lists checks order as well as content, and the address with the custom
        // scheme must come through unchanged.
        QCOMPARE(ads, (QList<Ad>{{"https://i/1.png", "pelarin://plans"}, {"https://i/2.png", "https://x"}}));
        QCOMPARE(service.requests().first().path, bannersPath);
    }

    void bannersAreKeptForFiveMinutes()
    {
        FakeService service;
        // An empty list is kept like any other answer: the call at 299 s sends no request, and the
        // one at 301 s does.
        service.script(bannersPath, Answer::result("[]"));
        TestContext t(service.url());
        await(AdProxy::of(t.context()).banners());
        t.clock.advance(299s);
        await(AdProxy::of(t.context()).banners());
        QCOMPARE(service.count(bannersPath), 1);
        t.clock.advance(2s);
        await(AdProxy::of(t.context()).banners());
        QCOMPARE(service.count(bannersPath), 2);
    }

    void helpsAndShareUseTheDefaultTenSeconds()
    {
        FakeService service;
        service.script(helpsPath, Answer::result("[]"));
        service.script(sharePath, Answer::result(shareInfo));
        TestContext t(service.url());
        // Both calls repeat the same arguments each time, so a second request can only come from
        // the passing of time: none at 9 s, one for each path at 11 s.
        const auto both = [&] {
            await(SystemProxy::of(t.context()).helps());
            await(ShareProxy::of(t.context()).info("Pelarin", "C1"));
        };
        both();
        t.clock.advance(9s);
        both();
        QCOMPARE(service.count(helpsPath), 1);
        QCOMPARE(service.count(sharePath), 1);
        t.clock.advance(2s);
        both();
        QCOMPARE(service.count(helpsPath), 2);
        QCOMPARE(service.count(sharePath), 2);
    }
};

// Provides an event loop without needing a display. The moc include after it is required because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestSystemServices)
#include "tst_system_services.moc"
