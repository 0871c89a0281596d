/*
 * Tests support messages from the wire to the disk. MessageProxy is run against a FakeService
 * whose scripted answers and recorded requests show what is read and what is sent. MessageModel is
 * watched through signal spies and Qt's model tester, with its list of messages and its unread
 * count treated as two separate things. ConversationStore is run with its background writer held
 * by a semaphore, so that the order of saves, loads and final writes is set by the test and not by
 * chance.
 */
#include "fake_service.h"
#include "rpc/errors.h"
#include "rpc/message.h"
#include "run_task.h"
#include "support/conversation_store.h"
#include "support/message.h"
#include "test_context.h"

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <stdexcept>
#include <utility>

using namespace pelarin;
using namespace pelarin::test;

namespace {
const QString listPath = QStringLiteral("/api/v1/messages/list");
const QString createPath = QStringLiteral("/api/v1/messages/create");
const QString unreadPath = QStringLiteral("/api/v1/messages/unread");
const QString markPath = QStringLiteral("/api/v1/messages/mark");

// A body that is not a JSON object comes out as an empty object, so the comparison that follows
// fails instead of crashing.
QJsonObject bodyOf(const RecordedRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// One answer for each way a call can go wrong: an error from the service, a dropped connection, or
// a well-formed result of the wrong type. Any other kind gets the last of these, which the
// "format" row relies on.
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

// The time is fixed and there is no id, so two calls with the same arguments give equal messages.
// The replace tests build the original twice and depend on that.
Message message(const QString& uid, const QString& content)
{
    Message m;
    m.uid = uid;
    m.content = content;
    m.createdAt = QDateTime::fromMSecsSinceEpoch(1709999940000LL, Qt::UTC);
    m.delivery = Message::sending;
    return m;
}
// The first n messages of a conversation; the last one still being sent.
QList<Message> firstOf(int n)
{
    QList<Message> messages;
    for (int i = 0; i < n; ++i) {
        Message m = message(QString::number(i), QStringLiteral("第 %1 条").arg(i));
        // The uids count from 0 and the ids from 1: the first message has uid "0" and id 1.
        m.id = i + 1;
        m.delivery = i == n - 1 ? Message::sending : Message::sent;
        messages << m;
    }
    return messages;
}

// How many messages the file of the account holds on disk.
qsizetype onDisk(const QTemporaryDir& dir, qint64 account)
{
    // The file is named after the account, such as 7.json. -1 means it cannot be opened, which
    // keeps a missing file apart from an empty conversation with 0.
    QFile file(dir.filePath(QString::number(account) + QStringLiteral(".json")));
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).array().size() : -1;
}

// Holds the conversation writer before it makes each of its writes final.
struct HeldWriter {
    // The hook runs on the thread that is about to commit and stops it there. It records the
    // priority and the count before it releases entered, so a test that has acquired entered can
    // rely on both.
    HeldWriter()
    {
        ConversationStore::setBeforeCommit([this] {
            priority = QThread::currentThread()->priority();
            ++commits;
            entered.release();
            // Bounded, so that a store that waits for its writer fails rather than hangs.
            released.tryAcquire(1, 3000);
        });
    }
    // Gives enough permits for a writer that still waits to go on at once. The hook is shared by
    // the whole process and refers to this object, so it has to be taken out before the object
    // goes.
    ~HeldWriter()
    {
        released.release(100);
        ConversationStore::setBeforeCommit({});
    }

    // Gets one permit for each commit that reaches the hook; a test acquires it to know that the
    // writer is there.
    QSemaphore entered;
    // Permits handed out by the test, one for each commit that may go on.
    QSemaphore released;
    // Atomic, as is the priority, because the hook writes them on the writer's thread and the test
    // reads them on its own.
    std::atomic<int> commits{0};
    std::atomic<QThread::Priority> priority{QThread::InheritPriority};
};
} // namespace

// Lets a replacement Message be a column of test data.
Q_DECLARE_METATYPE(pelarin::Message)

class TestMessages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the first test. In a POSIX TZ value the sign is turned round:
    // CST-8 is eight hours east of UTC.
    void initTestCase()
    {
        // UTC+8 with no daylight saving, so local dates differ from UTC ones.
        qputenv("TZ", "CST-8");
        // Makes the C library read the changed TZ value; setting the variable alone need not reach
        // it.
        tzset();
    }

    void listReadsEachMessageStrictly_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("id"); // -1: none
        QTest::addColumn<qint64>("createdAtMs");

        // The members that the rows share, without id and createdAt, so that a row can leave out
        // or spoil one of those. The rows about type and uid have to spell out the whole message.
        const QByteArray rest = R"("content":"hi","type":2,"direction":1,"uid":"0a1b2c3d")";
        QTest::newRow("complete") << "{\"id\":8," + rest + R"(,"createdAt":"2024-03-09T15:59:00Z"})" << true
                                  << 8LL << 1709999940000LL;
        // 23:59:00.250 at +08:00 is 15:59:00.250 UTC, so the result is that of the first row plus
        // 250 ms. A blank in place of the T is accepted.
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
        // An id may be missing, but one that is there has to be a number.
        QTest::newRow("id as text") << "{\"id\":\"8\"," + rest + R"(,"createdAt":"2024-03-09T15:59:00Z"})"
                                    << false << 0LL << 0LL;
    }

    void listReadsEachMessageStrictly()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(qint64, id);
        QFETCH(qint64, createdAtMs);
        FakeService service;
        service.script(listPath, Answer::result("[" + json + "]"));
        TestContext t(service.url());
        if (!ok) {
            // A spoiled member is reported as a format error, not passed over or filled with a
            // default.
            QVERIFY_THROWS_EXCEPTION(ResponseFormatError, await(MessageProxy::of(t.context()).list(0)));
            return;
        }
        const QList<Message> messages = await(MessageProxy::of(t.context()).list(0));
        QCOMPARE(messages.size(), 1);
        const Message& m = messages.first();
        QCOMPARE(m.id.value_or(-1), id);
        QCOMPARE(m.content, QStringLiteral("hi"));
        QCOMPARE(m.type, int(Message::picture));
        QCOMPARE(m.direction, 1);
        QCOMPARE(m.uid, QStringLiteral("0a1b2c3d"));
        QCOMPARE(m.createdAt.toMSecsSinceEpoch(), createdAtMs);
        // The JSON says nothing about delivery; a message that comes from the service counts as
        // sent.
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
        // The id passed to list() goes out as it is, and 0 is sent too instead of being left out.
        QCOMPARE(bodyOf(r), (QJsonObject{{"message_id", 0}}));
    }

    void oneMessageWithoutTimeFailsTheList()
    {
        FakeService service;
        service.script(listPath, Answer::result(R"([
            {"id":1,"content":"a","type":0,"direction":0,"uid":"11111111","createdAt":"2024-03-09T10:00:00Z"},
            {"id":2,"content":"b","type":0,"direction":1,"uid":"22222222"}])"));
        TestContext t(service.url());
        // The first message is sound, yet the call fails as a whole and does not return a
        // shortened list.
        QCOMPARE(classifyError(failureOf(MessageProxy::of(t.context()).list(1))), ErrorKind::Other);
    }

    void createSendsTheFourMembers()
    {
        FakeService service;
        service.script(createPath, Answer::result("42"));
        TestContext t(service.url());
        const Message message = Message::create("hello", t.clock);
        QCOMPARE(await(MessageProxy::of(t.context()).create(message)), 42);
        // The objects must match exactly, so this also proves that the id, the time and the
        // delivery state are not sent. The order of the members does not matter.
        QCOMPARE(bodyOf(service.requests().first()),
                 (QJsonObject{{"content", "hello"}, {"type", 0}, {"direction", 0}, {"uid", message.uid}}));
    }

    void newMessages()
    {
        // No request is made in this test; the context is needed only for its clock.
        TestContext t(QUrl("https://127.0.0.1:1"));
        const QRegularExpression hex8("^[0-9a-f]{8}$");
        QSet<QString> uids;
        for (int i = 0; i < 50; ++i) {
            const Message m = Message::create("x", t.clock);
            QVERIFY2(hex8.match(m.uid).hasMatch(), qPrintable(m.uid));
            uids.insert(m.uid);
        }
        // Eight hex digits give 2^32 values. If they are drawn evenly, two equal ones among 50
        // come up about once in 3.5 million runs.
        QCOMPARE(uids.size(), 50);

        const Message m = Message::create("hello", t.clock);
        QCOMPARE(m.id, std::nullopt);
        QCOMPARE(m.type, int(Message::text));
        QCOMPARE(m.direction, 0);
        QCOMPARE(m.delivery, int(Message::sending));
        // The time has to come from the clock passed in, not from the system.
        QCOMPARE(m.createdAt, t.clock.now());

        const Message confirmed = m.copyWith(17, Message::sent);
        QCOMPARE(confirmed.id, 17);
        QCOMPARE(confirmed.delivery, int(Message::sent));
        QCOMPARE(confirmed.uid, m.uid);
        // No id means that the old one is kept, not cleared: 17 survives the change to failed.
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
        // 16:30 UTC plus eight hours is 00:30 on 10 March, which is today. Comparing the UTC dates
        // would wrongly add the date.
        QTest::newRow("today 00:30, yesterday in UTC") << "2024-03-09T16:30:00Z"
                                                       << "00:30";
        QTest::newRow("later today") << "2024-03-10T15:59:00Z"
                                     << "23:59";
        // The date is shown for days to come as well, not just for past ones.
        QTest::newRow("tomorrow") << "2024-03-10T16:00:00Z"
                                  << "03-11 00:00";
        // Month and day equal today's but the year differs, so the date has to appear. Comparing
        // without the year would give just 10:00.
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
        // The count is still 0 here, so there is nothing to announce.
        t.messages.mark();
        QCOMPARE(changed.size(), 0);

        await(t.messages.checkUnread(t.context()));
        QCOMPARE(t.messages.unread(), 3);
        QCOMPARE(changed.size(), 1);
        t.messages.mark();
        // mark() takes effect without an answer from the service; nothing is scripted for the mark
        // path.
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
        // Starts from 2 so that a failure that reset the count to 0 would be noticed.
        service.script(unreadPath, Answer::result("2"));
        TestContext t(service.url());
        await(t.messages.checkUnread(t.context()));
        // Made after the first check, so the change from 0 to 2 is not counted.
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
        // Each call is made twice with the same arguments; an answer kept from the first round
        // would leave a path with a count of 1.
        for (int i = 0; i < 2; ++i) {
            await(proxy.list(5));
            await(proxy.create(message));
            await(proxy.unread());
            await(proxy.mark(5));
        }
        for (const QString& path : {listPath, createPath, unreadPath, markPath}) {
            QCOMPARE(service.count(path), 2);
        }
        // mark(5) is the last call of the last round, so the last recorded body has to be its own.
        QCOMPARE(bodyOf(service.requests().last()), (QJsonObject{{"message_id", 5}}));
    }

    void rolesShowEveryField()
    {
        MessageModel model;
        // Checks the model's own consistency whenever it emits a signal and reports a breach as a
        // failure of this test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Message confirmed = message("aaaaaaaa", "hello");
        confirmed.id = 17;
        confirmed.type = Message::link;
        confirmed.direction = 1;
        confirmed.delivery = Message::sent;
        model.append(confirmed);
        model.append(message("bbbbbbbb", "pending"));

        const QHash<int, QByteArray> names = model.roleNames();
        // Looks a role up by the name that QML would use. A name the model lacks gives role -1, so
        // a renamed role makes its row fail.
        const auto value = [&](int row, const QByteArray& name) {
            return model.data(model.index(row), names.key(name, -1));
        };
        QCOMPARE(value(0, "messageId"), QVariant(qint64(17)));
        QCOMPARE(value(0, "content"), QVariant("hello"));
        QCOMPARE(value(0, "type"), QVariant(int(Message::link)));
        QCOMPARE(value(0, "direction"), QVariant(1));
        QCOMPARE(value(0, "uid"), QVariant("aaaaaaaa"));
        QCOMPARE(value(0, "createdAt"), QVariant(confirmed.createdAt));
        QCOMPARE(value(0, "delivery"), QVariant(int(Message::sent)));
        QVERIFY(!value(1, "messageId").isValid()); // not confirmed by the service yet
        QCOMPARE(value(1, "delivery"), QVariant(int(Message::sending)));
        // A new role has to be added to the checks above as well as to this number.
        QCOMPARE(names.size(), 7);
    }

    void appendInsertsARow()
    {
        MessageModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy count(&model, &MessageModel::countChanged);
        QSignalSpy unread(&model, &MessageModel::changed);
        model.append(message("aaaaaaaa", "a"));
        model.append(message("bbbbbbbb", "b"));
        QCOMPARE(inserted.size(), 2);
        // The arguments of rowsInserted are the parent, the first row and the last row.
        QCOMPARE(inserted[1].at(1).toInt(), 1); // first new row
        QCOMPARE(inserted[1].at(2).toInt(), 1); // last new row
        QCOMPARE(count.size(), 2);
        // changed is about the unread count only, so adding a message must not emit it.
        QCOMPARE(unread.size(), 0);
        QCOMPARE(model.count(), 2);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.at(1).content, QStringLiteral("b"));
        QCOMPARE(model.messages().last().uid, QStringLiteral("bbbbbbbb"));
        QCOMPARE(model.rowOf("bbbbbbbb"), 1);
        // An unknown uid gives -1, which is no valid row for at() or replace().
        QCOMPARE(model.rowOf("cccccccc"), -1);
    }

    void replaceAnnouncesTheRolesThatDiffer_data()
    {
        QTest::addColumn<bool>("byUid");
        QTest::addColumn<QList<int>>("roles"); // empty: no announcement
        QTest::addColumn<Message>("replacement");

        const Message original = message("bbbbbbbb", "b");
        // copyWith() sets both the id and the delivery state here, so both roles are due. The
        // lists are compared in order, so the model has to name its roles in this order too.
        QTest::newRow("confirmed by the service, by uid")
            << true << QList<int>{MessageModel::IdRole, MessageModel::DeliveryRole}
            << original.copyWith(9, Message::sent);
        QTest::newRow("failed, by row") << false << QList<int>{MessageModel::DeliveryRole}
                                        << original.copyWith(std::nullopt, Message::failed);
        Message edited = original;
        edited.content = "b2";
        // The text is served under two roles, so both have to be named or a view that uses the
        // display role would stay stale.
        QTest::newRow("other text, by row")
            << false << QList<int>{MessageModel::ContentRole, Qt::DisplayRole} << edited;
        QTest::newRow("identical, by uid") << true << QList<int>{} << original;
    }

    void replaceAnnouncesTheRolesThatDiffer()
    {
        QFETCH(bool, byUid);
        QFETCH(QList<int>, roles);
        QFETCH(Message, replacement);
        MessageModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The target is the middle row, so an announcement for a neighbour or for the whole list
        // would be caught.
        model.setMessages({message("aaaaaaaa", "a"), message("bbbbbbbb", "b"), message("cccccccc", "c")});
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        if (byUid) {
            // True means that the uid was found, not that something changed: the identical row
            // expects it as well.
            QVERIFY(model.replace(replacement));
        } else {
            model.replace(1, replacement);
        }
        QCOMPARE(model.at(1), replacement);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(changed.size(), roles.isEmpty() ? 0 : 1);
        if (!roles.isEmpty()) {
            // The first and last index of the changed range are both row 1.
            QCOMPARE(changed[0].at(0).toModelIndex(), model.index(1));
            QCOMPARE(changed[0].at(1).toModelIndex(), model.index(1));
            QCOMPARE(changed[0].at(2).value<QList<int>>(), roles);
        }
    }

    void nothingToReplace()
    {
        MessageModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.append(message("aaaaaaaa", "a"));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // A message with an unknown uid is refused and not appended.
        QVERIFY(!model.replace(message("bbbbbbbb", "b")));
        // With one message, -1 and 1 are the values just outside the valid range, which is row 0
        // alone.
        for (const int row : {-1, 1}) {
            QVERIFY_THROWS_EXCEPTION(std::out_of_range, model.replace(row, message("aaaaaaaa", "x")));
            QVERIFY_THROWS_EXCEPTION(std::out_of_range, model.at(row));
        }
        QCOMPARE(changed.size(), 0);
        QCOMPARE(model.at(0).content, QStringLiteral("a"));
    }

    void setMessagesAndClearReset_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after"); // -1: clear()
        QTest::addColumn<int>("countSignals");
        QTest::newRow("clear") << 2 << -1 << 1;
        QTest::newRow("load into an empty list") << 0 << 3 << 1;
        // The list is reset, but its size stays at 2, so countChanged must keep quiet.
        QTest::newRow("reload, same size") << 2 << 2 << 0;
        QTest::newRow("reload, fewer") << 3 << 1 << 1;
    }

    void setMessagesAndClearReset()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(int, countSignals);
        const auto conversation = [](int size, const char* text) {
            QList<Message> list;
            for (int i = 0; i < size; ++i) {
                // Pads the number to eight digits, so that 1 becomes 00000001, the length of a
                // real uid.
                list << message(QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0')), text);
            }
            return list;
        };
        FakeService service;
        service.script(unreadPath, Answer::result("2"));
        TestContext t(service.url());
        MessageModel& model = t.messages;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Gives the model an unread count of 2 first, so that a load or a clear that touched it
        // would show.
        await(model.checkUnread(t.context()));
        model.setMessages(conversation(before, "old"));
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy count(&model, &MessageModel::countChanged);
        QSignalSpy unread(&model, &MessageModel::changed);
        if (after < 0) {
            model.clear();
        } else {
            model.setMessages(conversation(after, "new"));
        }
        QCOMPARE(reset.size(), 1);
        QCOMPARE(count.size(), countSignals);
        // -1 stands for clear() in the data, which has to leave 0 rows.
        QCOMPARE(model.rowCount(), std::max(after, 0));
        if (after > 0) {
            // Shows that a reload of the same size really brought in the new messages.
            QCOMPARE(model.data(model.index(after - 1), MessageModel::ContentRole), QVariant("new"));
        }
        QCOMPARE(unread.size(), 0); // the badge's count is the service's, not the list's
        QCOMPARE(model.unread(), 2);
    }

    // The writer stuck on a slow disk: opening the conversation reads the
    // newest from memory at once, the end of the process writes it itself,
    // and the older write the writer finishes later does not replace it.
    void aHeldWriterNeverHoldsUpTheInterface()
    {
        QTemporaryDir dir;
        const ConversationStore store(dir.path());
        // Declared after the store and the directory, so it is destroyed before them and lets the
        // writer go while both still exist.
        HeldWriter writer;
        store.saveLater(7, firstOf(1));
        // Waits until the writer has taken up the first version. Without this the later saves
        // could replace it before it was begun, and no old write would be held.
        QVERIFY(writer.entered.tryAcquire(1, 5000));
        for (int n = 2; n <= 50; ++n) {
            store.saveLater(7, firstOf(n));
        }
        QElapsedTimer clock;
        clock.start();
        const QList<Message> loaded = store.load(7);
        // The hook holds the writer for up to 3 s, so anything under 500 ms proves that load() did
        // not wait for it.
        QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(loaded.size(), 50);
        QCOMPARE(loaded.last().delivery, int(Message::failed)); // its send does not go on after a reload
        // There is no file yet, so the 50 messages can only have come from memory.
        QCOMPARE(onDisk(dir, 7), -1);

        // Has to write the newest version on its own, still within the 500 ms and with the first
        // write held all the while.
        ConversationStore::waitForWrites();
        QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(onDisk(dir, 7), 50);

        writer.released.release();
        // Time for the released writer to finish, so that one message replacing the 50 would show
        // up.
        QTest::qWait(200);
        QCOMPARE(onDisk(dir, 7), 50);
        // The hook was entered once, by the held write. The released writer must not start another
        // one, since the newest version is on disk already.
        QCOMPARE(writer.commits.load(), 1);
        // A thread of idle priority runs only when no other thread wants to, so on a busy machine
        // a save could be put off without end.
        QVERIFY(writer.priority.load() != QThread::IdlePriority);
        QVERIFY(writer.priority.load() != QThread::LowestPriority);
        QCOMPARE(store.load(7).size(), 50);
    }

    // Saves that come while one is written are written once, the newest.
    void savesDuringAWriteAreCoalesced()
    {
        QTemporaryDir dir;
        const ConversationStore store(dir.path());
        HeldWriter writer;
        store.saveLater(8, firstOf(1));
        // The first version has to be in the writer's hands before the others arrive, or it would
        // be merged with them and the count below would be 1.
        QVERIFY(writer.entered.tryAcquire(1, 5000));
        for (int n = 2; n <= 30; ++n) {
            store.saveLater(8, firstOf(n));
        }
        // One permit for the write that is held and one for the write that follows it.
        writer.released.release(2);
        QVERIFY(writer.entered.tryAcquire(1, 5000));
        QTRY_COMPARE(onDisk(dir, 8), 30);
        // Leaves time for a third commit, which would show that the versions between were written
        // too.
        QTest::qWait(100);
        // Versions 1 and 30 are written; the 28 between them are dropped.
        QCOMPARE(writer.commits.load(), 2);
    }
};

QTEST_GUILESS_MAIN(TestMessages)
#include "tst_messages.moc"
