#include "fake_service.h"
#include "rpc/errors.h"
#include "rpc/message.h"
#include "run_task.h"
#include "support/message.h"
#include "test_context.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <ctime>

using namespace pelarin;
using namespace pelarin::test;

namespace {
const QString listPath = QStringLiteral("/api/v1/messages/list");
const QString createPath = QStringLiteral("/api/v1/messages/create");
const QString unreadPath = QStringLiteral("/api/v1/messages/unread");
const QString markPath = QStringLiteral("/api/v1/messages/mark");

QJsonObject bodyOf(const RecordedRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

Answer failing(const QString& kind)
{
    if (kind == "service") {
        return Answer::error(500, -500, "down");
    }
    if (kind == "transport") {
        return Answer::drop();
    }
    return Answer::result("\"three\"");
}
} // namespace

class TestMessages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // UTC+8 with no daylight saving, so local dates differ from UTC ones.
        qputenv("TZ", "CST-8");
        tzset();
    }

    void buildMessage_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("id"); // -1: none
        QTest::addColumn<qint64>("createdAtMs");

        const QByteArray rest = R"("content":"hi","type":2,"direction":1,"uid":"0a1b2c3d")";
        QTest::newRow("complete") << "{\"id\":8," + rest + R"(,"createdAt":"2024-03-09T15:59:00Z"})" << true
                                  << 8LL << 1709999940000LL;
        QTest::newRow("no id, space and fraction")
            << "{" + rest + R"(,"createdAt":"2024-03-09 23:59:00.250+08:00"})" << true << -1LL
            << 1709999940250LL;
        QTest::newRow("no createdAt") << "{\"id\":8," + rest + "}" << false << 0LL << 0LL;
        QTest::newRow("createdAt unparsable")
            << "{\"id\":8," + rest + R"(,"createdAt":"yesterday"})" << false << 0LL << 0LL;
        QTest::newRow("type as text")
            << QByteArray(
                   R"({"content":"hi","type":"2","direction":1,"uid":"u","createdAt":"2024-03-09T15:59:00Z"})")
            << false << 0LL << 0LL;
        QTest::newRow("uid missing")
            << QByteArray(R"({"content":"hi","type":2,"direction":1,"createdAt":"2024-03-09T15:59:00Z"})")
            << false << 0LL << 0LL;
        QTest::newRow("id as text") << "{\"id\":\"8\"," + rest + R"(,"createdAt":"2024-03-09T15:59:00Z"})"
                                    << false << 0LL << 0LL;
    }

    void buildMessage()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(qint64, id);
        QFETCH(qint64, createdAtMs);
        const QJsonValue value = QJsonDocument::fromJson("[" + json + "]").array().first();
        if (!ok) {
            QVERIFY_THROWS_EXCEPTION(ResponseFormatError, MessageProxy::_buildMessage(value));
            return;
        }
        const Message m = MessageProxy::_buildMessage(value);
        QCOMPARE(m.id.value_or(-1), id);
        QCOMPARE(m.content, QStringLiteral("hi"));
        QCOMPARE(m.type, int(Message::picture));
        QCOMPARE(m.direction, 1);
        QCOMPARE(m.uid, QStringLiteral("0a1b2c3d"));
        QCOMPARE(m.createdAt.toMSecsSinceEpoch(), createdAtMs);
        QCOMPARE(m.delivery, int(Message::sent));
    }

    void listAsksForMessagesAfterTheGivenId()
    {
        FakeService service;
        service.script(listPath, Answer::result(R"([
            {"id":1,"content":"a","type":0,"direction":0,"uid":"11111111","createdAt":"2024-03-09T10:00:00Z"},
            {"id":2,"content":"b","type":0,"direction":1,"uid":"22222222","createdAt":"2024-03-09T10:01:00Z"}])"));
        TestContext t(service.url());
        const QList<Message> messages = await(MessageProxy::of(t.context()).list(0));
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[0].uid, QStringLiteral("11111111"));
        QCOMPARE(messages[1].id, 2);
        const RecordedRequest& r = service.requests().first();
        QCOMPARE(r.path, listPath);
        QCOMPARE(bodyOf(r), (QJsonObject{{"message_id", 0}}));
    }

    void oneMessageWithoutTimeFailsTheList()
    {
        FakeService service;
        service.script(listPath, Answer::result(R"([
            {"id":1,"content":"a","type":0,"direction":0,"uid":"11111111","createdAt":"2024-03-09T10:00:00Z"},
            {"id":2,"content":"b","type":0,"direction":1,"uid":"22222222"}])"));
        TestContext t(service.url());
        QCOMPARE(classifyError(failureOf(MessageProxy::of(t.context()).list(1))), ErrorKind::Other);
    }

    void createSendsTheFourMembers()
    {
        FakeService service;
        service.script(createPath, Answer::result("42"));
        TestContext t(service.url());
        const Message message = Message::create("hello", t.clock);
        QCOMPARE(await(MessageProxy::of(t.context()).create(message)), 42);
        QCOMPARE(bodyOf(service.requests().first()),
                 (QJsonObject{{"content", "hello"}, {"type", 0}, {"direction", 0}, {"uid", message.uid}}));
    }

    void newMessages()
    {
        TestContext t(QUrl("https://127.0.0.1:1"));
        const QRegularExpression hex8("^[0-9a-f]{8}$");
        QSet<QString> uids;
        for (int i = 0; i < 50; ++i) {
            const Message m = Message::create("x", t.clock);
            QVERIFY2(hex8.match(m.uid).hasMatch(), qPrintable(m.uid));
            uids.insert(m.uid);
        }
        QCOMPARE(uids.size(), 50);

        const Message m = Message::create("hello", t.clock);
        QCOMPARE(m.id, std::nullopt);
        QCOMPARE(m.type, int(Message::text));
        QCOMPARE(m.direction, 0);
        QCOMPARE(m.delivery, int(Message::sending));
        QCOMPARE(m.createdAt, t.clock.now());

        const Message confirmed = m.copyWith(17, Message::sent);
        QCOMPARE(confirmed.id, 17);
        QCOMPARE(confirmed.delivery, int(Message::sent));
        QCOMPARE(confirmed.uid, m.uid);
        const Message failed = confirmed.copyWith(std::nullopt, Message::failed);
        QCOMPARE(failed.id, 17);
        QCOMPARE(failed.delivery, int(Message::failed));
    }

    void timeLabel_data()
    {
        QTest::addColumn<QString>("createdAt"); // written in UTC, shown in UTC+8
        QTest::addColumn<QString>("label");
        // now: 2024-03-10 10:00 local
        QTest::newRow("yesterday 23:59") << "2024-03-09T15:59:00Z"
                                         << "03-09 23:59";
        QTest::newRow("today 00:30, yesterday in UTC") << "2024-03-09T16:30:00Z"
                                                       << "00:30";
        QTest::newRow("later today") << "2024-03-10T15:59:00Z"
                                     << "23:59";
        QTest::newRow("tomorrow") << "2024-03-10T16:00:00Z"
                                  << "03-11 00:00";
        QTest::newRow("same day a year earlier") << "2023-03-10T02:00:00Z"
                                                 << "03-10 10:00";
    }

    void timeLabel()
    {
        QFETCH(QString, createdAt);
        QFETCH(QString, label);
        Message m;
        m.createdAt = QDateTime::fromString(createdAt, Qt::ISODate);
        const QDateTime now = QDateTime::fromString("2024-03-10T02:00:00Z", Qt::ISODate);
        QCOMPARE(m.at(now), label);
    }

    void markNotifiesOnlyAboveZero()
    {
        FakeService service;
        service.script(unreadPath, Answer::result("3"));
        TestContext t(service.url());
        QSignalSpy changed(&t.messages, &MessageModel::changed);
        t.messages.mark();
        QCOMPARE(changed.size(), 0);

        await(t.messages.checkUnread(t.context()));
        QCOMPARE(t.messages.unread(), 3);
        QCOMPARE(changed.size(), 1);
        t.messages.mark();
        QCOMPARE(t.messages.unread(), 0);
        QCOMPARE(changed.size(), 2);
        t.messages.mark();
        QCOMPARE(changed.size(), 2);
    }

    void failedUnreadLeavesTheCount_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("service error") << "service";
        QTest::newRow("no answer") << "transport";
        QTest::newRow("not an integer") << "format";
    }

    void failedUnreadLeavesTheCount()
    {
        QFETCH(QString, kind);
        FakeService service;
        service.script(unreadPath, Answer::result("2"));
        TestContext t(service.url());
        await(t.messages.checkUnread(t.context()));
        QSignalSpy changed(&t.messages, &MessageModel::changed);
        service.script(unreadPath, failing(kind));
        await(t.messages.checkUnread(t.context())); // swallowed: does not throw
        QVERIFY(service.count(unreadPath) >= 2);    // the network stack may retry a dropped request
        QCOMPARE(t.messages.unread(), 2);
        QCOMPARE(changed.size(), 0);
    }

    void everyCallReachesTheService()
    {
        FakeService service;
        service.script(listPath, Answer::result("[]"));
        service.script(createPath, Answer::result("1"));
        service.script(unreadPath, Answer::result("0"));
        service.script(markPath, Answer::result("1"));
        TestContext t(service.url());
        const MessageProxy proxy = MessageProxy::of(t.context());
        const Message message = Message::create("x", t.clock);
        for (int i = 0; i < 2; ++i) {
            await(proxy.list(5));
            await(proxy.create(message));
            await(proxy.unread());
            await(proxy.mark(5));
        }
        for (const QString& path : {listPath, createPath, unreadPath, markPath}) {
            QCOMPARE(service.count(path), 2);
        }
        QCOMPARE(bodyOf(service.requests().last()), (QJsonObject{{"message_id", 5}}));
    }

    void clearEmptiesWithoutNotifying()
    {
        MessageModel model;
        model.messages().append(Message::create("x", Clock::system()));
        QSignalSpy changed(&model, &MessageModel::changed);
        model.clear();
        QVERIFY(model.messages().isEmpty());
        QCOMPARE(changed.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestMessages)
#include "tst_messages.moc"
