/*
 * Tests the support chat from the page down to its stored conversations. Chat signs a user in,
 * scripts the service's answers and hands the page a ScriptedPush, so a test decides when the
 * connection opens, breaks or delivers. Messages reach the shared model by sending, by fetching
 * and from the store on disk, and stateOf() turns that model into short strings to compare.
 * Scripts have to be set before the call that triggers the request. Where nothing is supposed to
 * happen, a test waits a short while and then compares counts.
 */
#include "app_fixture.h"
#include "components/loader.h"
#include "support/conversation_store.h"
#include "support/support_page.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

// Lets both types travel through QVariant, which QTest::addColumn() and QFETCH need; it has to
// stand at global scope, ahead of their first use.
Q_DECLARE_METATYPE(pelarin::test::Answer)
Q_DECLARE_METATYPE(std::optional<QString>)

using namespace pelarin;
using namespace pelarin::test;
using namespace std::chrono_literals;

namespace {
const QString listPath = QStringLiteral("/api/v1/messages/list");
const QString createPath = QStringLiteral("/api/v1/messages/create");
const QString markPath = QStringLiteral("/api/v1/messages/mark");
const QString unreadPath = QStringLiteral("/api/v1/messages/unread");

// A message object as the service lists it; id 0 leaves "id" out.
QByteArray object(qint64 id, const char* uid, int direction = 1, int type = 0, const char* content = "你好")
{
    // The defaults describe a text from support: direction 1 is support's side and 0 the user's
    // own.
    QJsonObject o{{"content", QString::fromUtf8(content)},
                  {"type", type},
                  {"direction", direction},
                  {"uid", QString::fromLatin1(uid)},
                  {"createdAt", "2026-12-14T10:00:00Z"}};
    if (id > 0) {
        o.insert("id", id);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// An empty list becomes "[]", a successful answer with no news. The delay keeps a request open
// long enough to look at the state in between.
Answer listOf(const QList<QByteArray>& objects, int delayMs = 0)
{
    Answer answer = Answer::result("[" + objects.join(',') + "]");
    answer.delayMs = delayMs;
    return answer;
}

// "uid:id" per message, "-" for a local one without id (still sending).
QList<Message> conversation(const QStringList& entries)
{
    QList<Message> messages;
    for (const QString& entry : entries) {
        const QStringList parts = entry.split(':');
        Message m;
        m.uid = parts[0];
        // Marks a copy that was in memory. Messages built by object() say "你好" unless told
        // otherwise, so a merge test can tell which copy survived.
        m.content = QStringLiteral("before");
        m.createdAt = QDateTime::fromSecsSinceEpoch(1'800'000'000);
        // "l:-" becomes a message being sent that has no id; "b:2" gets id 2 and keeps the default
        // delivery, which stateOf() prints as 1.
        if (parts[1] == "-") {
            m.delivery = Message::sending;
        } else {
            m.id = parts[1].toLongLong();
        }
        messages << m;
    }
    return messages;
}

// "uid:id:delivery" per message of the model.
QStringList stateOf(const MessageModel& model)
{
    // The last figure is 0 for sending, 1 for sent and 2 for failed, so a message "l" reads
    // "l:-:0" on its way and "l:3:1" once confirmed with id 3.
    QStringList state;
    for (const Message& m : model.messages()) {
        state << QStringLiteral("%1:%2:%3")
                     .arg(m.uid, m.id ? QString::number(*m.id) : QStringLiteral("-"))
                     .arg(m.delivery);
    }
    return state;
}

// Gives -1 when the field is absent or no integer. That keeps a malformed request apart from a
// real 0, which asks for the whole conversation.
qint64 messageIdOf(const RecordedRequest& request)
{
    return QJsonDocument::fromJson(request.body).object().value("message_id").toInteger(-1);
}

// A push connection the test drives: it connects or not when told, and
// delivers what the test hands it.
class ScriptedPush final : public PushClient {
public:
    // Filled in by the factory in openChat(), so a test can see what the page wanted to connect
    // with.
    PushSettings settings;
    int opens = 0;
    bool connected = false;
    bool closed = false;
    // Makes publish() fail while isConnected() still says true, as when a link has gone without
    // being noticed.
    bool publishWorks = true;
    QStringList topics;
    QList<std::pair<QString, QByteArray>> published;
    QList<std::pair<QString, QString>> credentials;

    // Only counts. The connection stays undecided until the test calls answer(), which leaves room
    // to check what must not happen before that.
    void open() override { ++opens; }
    void close() override
    {
        closed = true;
        connected = false;
    }
    bool isConnected() const override { return connected; }
    void setCredentials(const QString& username, const QString& password) override
    {
        credentials.append({username, password});
    }
    void subscribe(const QString& topic) override { topics << topic; }
    // Records only what went through, so a failed attempt leaves no trace in the list.
    bool publish(const QString& topic, const QByteArray& payload) override
    {
        if (publishWorks) {
            published.append({topic, payload});
        }
        return publishWorks;
    }

    void answer(bool ok)
    {
        // Set before the signal, because a handler of opened() may ask isConnected() straight
        // away.
        connected = ok;
        Q_EMIT opened(ok);
    }
    // Hands all payloads over in one signal; the rule of one fetch per delivery can be tested only
    // that way.
    void deliver(const QList<QByteArray>& payloads) { Q_EMIT received(payloads); }
    void restore() { Q_EMIT restored(); }
};

// Signed in as account 1005 with a push server named; the chat's push
// connections are scripted.
struct Chat : SignedIn {
    // An empty optional means that no push server is named, which differs from a server whose name
    // is an empty text.
    explicit Chat(std::optional<QString> server = QStringLiteral("mq.test"))
    {
        t.config.setMqttServer(server);
        t.config.setUdid(QStringLiteral("udid-7"));
        // This name, not the numeric user id 5, appears in the push login and in the topic
        // "clients/1005".
        await(t.user.updateUserInfo({{"username", "1005"}}));
        // Default answers for an uneventful visit: no messages, marking accepted, and id 41 for
        // whatever is sent. A test scripts the same path again where it needs something else.
        service.script(listPath, listOf({}));
        service.script(markPath, Answer::result("1"));
        service.script(createPath, Answer::result("41"));
    }

    // Builds the route first and pushes it last. The page makes its push connection while it is
    // being pushed, so the factory and the folder have to be in place by then. The factory refers
    // to this fixture, which therefore has to outlive the page.
    SupportPageState* openChat()
    {
        Route* route = app.makeRoute(QStringLiteral("/support"), QVariantMap{{"_source", 5}});
        auto* chat = qobject_cast<SupportPageState*>(route->controller());
        chat->pushFactory = [this](const PushSettings& settings) -> std::unique_ptr<PushClient> {
            ++pushesMade;
            auto made = std::make_unique<ScriptedPush>();
            made->settings = settings;
            // Only watches: the page owns the connection through the unique_ptr, and the guarded
            // pointer turns null when the page lets it go.
            push = made.get();
            return made;
        };
        chat->replaceDelay = 0ms;
        // The folder belongs to the fixture and not to one page, so a second openChat() in the
        // same test finds what the first one saved.
        chat->conversationFolder = t.dir.filePath("conversations");
        navigator().push(route);
        return chat;
    }

    int lists() const { return count(listPath); }

    // A conversation of this account already in memory.
    void remember(const QStringList& entries)
    {
        t.messages.setMessages(conversation(entries));
        // Account 5 is the one signed in. The mark tells the page that these messages are its own,
        // so it shows them instead of starting empty as after a change of user.
        t.messages.setAccountId(5);
    }

    // Null before a connection is made and again after it is destroyed; the tests read both from
    // it.
    QPointer<ScriptedPush> push;
    int pushesMade = 0;
    // Watches the shared model for as long as the fixture lives and reports inconsistent row
    // signals as test failures, so every test with a Chat checks the model's notifications as
    // well.
    QAbstractItemModelTester tester{&t.messages, QAbstractItemModelTester::FailureReportingMode::QtTest};
};
} // namespace

// Slots that open the page build their own Chat, so scripts, counters and files do not pass from
// one to the next. The tests of the store alone do without the page.
class TestSupport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstVisitLoadsThenFirstSendReplacesTheEmptyView()
    {
        Chat s;
        // The delay leaves the first fetch open, so the waiting state can be seen before the
        // content replaces it.
        s.service.script(listPath, listOf({}, 100));
        SupportPageState* chat = s.openChat();
        QCOMPARE(chat->loader()->status(), LoaderState::Status::Waiting);
        QTRY_COMPARE(chat->loader()->status(), LoaderState::Status::Content);
        // With no confirmed message in memory the page asks after id 0, which means everything.
        QCOMPARE(messageIdOf(s.requestsTo(listPath).value(0)), qint64(0));
        QCOMPARE(s.t.messages.count(), 0);
        QVERIFY(s.requestsTo(markPath).isEmpty()); // nothing fetched, nothing to mark

        // Answered late on purpose: the message has to be seen in the list, without an id, while
        // it is still on its way.
        s.service.script(createPath, [] {
            Answer answer = Answer::result("41");
            answer.delayMs = 100;
            return answer;
        }());
        chat->send(QStringLiteral("  我的网络连不上  "));
        QCOMPARE(s.t.messages.count(), 1);
        // A copy, because the entry in the model changes once the answer arrives and its uid is
        // compared afterwards.
        const Message local = s.t.messages.at(0);
        QCOMPARE(local.content, QStringLiteral("我的网络连不上"));
        QCOMPARE(local.delivery, int(Message::sending));
        QVERIFY(!local.id);
        QTRY_COMPARE(s.t.messages.at(0).delivery, int(Message::sent));
        QCOMPARE(s.t.messages.at(0).id, std::optional<qint64>(41));
        // The same uid shows that the local message was confirmed in place and not swapped for a
        // new one.
        QCOMPARE(s.t.messages.at(0).uid, local.uid);

        const QJsonObject sent = QJsonDocument::fromJson(s.requestsTo(createPath).value(0).body).object();
        // Compares the whole object, so an additional field fails as well as a wrong value. The
        // text goes out without its outer spaces, as it is shown.
        QCOMPARE(
            sent,
            (QJsonObject{{"content", "我的网络连不上"}, {"type", 0}, {"direction", 0}, {"uid", local.uid}}));
    }

    void firstLoadFailureShowsTheErrorViewAndRetries()
    {
        Chat s;
        s.service.script(listPath, Answer::error(500, 500, "down"));
        SupportPageState* chat = s.openChat();
        QTRY_COMPARE(chat->loader()->status(), LoaderState::Status::Error);
        // The user sees the client's own wording, not the "down" that the service sent.
        QCOMPARE(chat->loader()->errorText(), QStringLiteral("服务异常"));
        // Replaces the failing answer before the retry, which sends its request to the same path.
        s.service.script(listPath, listOf({object(3, "s0000003")}));
        chat->loader()->retry();
        QTRY_COMPARE(chat->loader()->status(), LoaderState::Status::Content);
        QCOMPARE(stateOf(s.t.messages), QStringList{"s0000003:3:1"});
    }

    // The conversation in memory shows at once; fetch-new asks only for what
    // is newer and merges by uid.
    void cachedConversationMerges_data()
    {
        // The page asks after the highest id it holds: 2 for "a:1, b:2", but 1 for "a:1, l:-",
        // since a message without an id does not count.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QList<QByteArray>>("fetched");
        QTest::addColumn<qint64>("askedAfter");
        QTest::addColumn<QStringList>("after");

        QTest::newRow("new message appended")
            << QStringList{"a:1", "b:2"} << QList<QByteArray>{object(3, "c")} << qint64(2)
            << QStringList{"a:1:1", "b:2:1", "c:3:1"};
        QTest::newRow("local message without id replaced by its copy")
            << QStringList{"a:1", "l:-"} << QList<QByteArray>{object(3, "l", 0)} << qint64(1)
            << QStringList{"a:1:1", "l:3:1"};
        // The service's copy of "b" carries another text. The uid is already confirmed, so the
        // copy is dropped and the text in memory stays.
        QTest::newRow("confirmed duplicate ignored")
            << QStringList{"a:1", "b:2"} << QList<QByteArray>{object(2, "b", 1, 0, "changed")} << qint64(2)
            << QStringList{"a:1:1", "b:2:1"};
        // The local message keeps its row and takes id 5, and the unknown one is added behind it.
        // The result is 5 before 4: a merge does not sort by id.
        QTest::newRow("nothing confirmed yet asks for everything")
            << QStringList{"l:-"} << QList<QByteArray>{object(4, "x"), object(5, "l", 0)} << qint64(0)
            << QStringList{"l:5:1", "x:4:1"};
        QTest::newRow("empty batch") << QStringList{"a:1"} << QList<QByteArray>{} << qint64(1)
                                     << QStringList{"a:1:1"};
    }

    void cachedConversationMerges()
    {
        QFETCH(QStringList, before);
        QFETCH(QList<QByteArray>, fetched);
        QFETCH(qint64, askedAfter);
        QFETCH(QStringList, after);
        Chat s;
        s.remember(before);
        s.service.script(listPath, listOf(fetched));
        // Created after remember(), so that filling the model beforehand is not counted.
        QSignalSpy resets(&s.t.messages, &QAbstractItemModel::modelReset);

        SupportPageState* chat = s.openChat();
        // No waiting here: the conversation in memory has to be shown as soon as the page opens.
        QCOMPARE(chat->loader()->status(), LoaderState::Status::Content);
        QCOMPARE(s.t.messages.count(), before.size());
        QTRY_COMPARE(s.lists(), 1);
        QCOMPARE(messageIdOf(s.requestsTo(listPath)[0]), askedAfter);
        QTRY_COMPARE(stateOf(s.t.messages), after);
        QCOMPARE(resets.size(), 0); // rows inserted and changed, never the whole list again
        for (const Message& m : s.t.messages.messages()) {
            // These uids take the service's text; "b" is not among them, because its fetched copy
            // is ignored.
            const bool fetchedCopy = m.uid == "x" || m.uid == "c" || m.uid == "l";
            QCOMPARE(m.content, fetchedCopy ? QStringLiteral("你好") : QStringLiteral("before"));
        }
    }

    // Push, refresh and the set-up may fetch the same messages at once.
    void overlappingFetchesNeverDuplicate()
    {
        Chat s;
        s.remember({"a:1"});
        // The same two messages for each fetch, held back 150 ms so that all the requests are
        // under way before the first answer arrives.
        s.service.script(listPath, listOf({object(2, "b"), object(3, "c")}, 150));
        SupportPageState* chat = s.openChat();
        chat->refresh();
        s.push->answer(true);
        s.push->deliver({"2"});
        // Three requests: the page's own set-up, the refresh and the delivery. Opening the
        // connection adds none.
        QTRY_COMPARE(s.lists(), 3);
        QTRY_COMPARE(stateOf(s.t.messages), (QStringList{"a:1:1", "b:2:1", "c:3:1"}));
        // Longer than the delay of the answers, so the last of them has been merged before the
        // final count.
        QTest::qWait(200);
        QCOMPARE(s.t.messages.count(), 3);
    }

    void markRead_data()
    {
        QTest::addColumn<QList<QByteArray>>("batch");
        QTest::addColumn<qint64>("marked"); // 0: no call
        // The newest message is the user's own 58, yet 57 is marked: only support's messages count
        // as read.
        QTest::newRow("newest support message 57")
            << QList<QByteArray>{object(55, "s55"), object(57, "s57"), object(58, "u58", 0)} << qint64(57);
        QTest::newRow("only own messages") << QList<QByteArray>{object(58, "u58", 0)} << qint64(0);
        // The last message from support decides. It has no id, so nothing is marked, and the
        // earlier 55 does not take its place.
        QTest::newRow("support's last without id")
            << QList<QByteArray>{object(55, "s55"), object(0, "s")} << qint64(0);
        QTest::newRow("direction 2 is not read") << QList<QByteArray>{object(56, "s56", 2)} << qint64(0);
    }

    void markRead()
    {
        QFETCH(QList<QByteArray>, batch);
        QFETCH(qint64, marked);
        Chat s;
        s.service.script(unreadPath, Answer::result("3"));
        // Starts from three unread messages, so that both a reset to 0 and an untouched count can
        // be seen.
        await(s.t.messages.checkUnread(s.t.context()));
        QCOMPARE(s.t.messages.unread(), 3);
        s.service.script(listPath, listOf(batch));
        SupportPageState* chat = s.openChat();
        QTRY_COMPARE(chat->loader()->status(), LoaderState::Status::Content);
        if (marked) {
            QTRY_COMPARE(s.t.messages.unread(), 0);
            QCOMPARE(s.requestsTo(markPath).size(), 1);
            QCOMPARE(messageIdOf(s.requestsTo(markPath)[0]), marked);
        } else {
            // A call that must not come cannot be awaited, so the test gives it time to appear.
            QTest::qWait(100);
            QCOMPARE(s.requestsTo(markPath).size(), 0);
            QCOMPARE(s.t.messages.unread(), 3);
        }
    }

    void send_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<int>("delivery");
        QTest::addColumn<qint64>("id"); // 0: none
        // Only a plain number in the answer confirms a message. The rows below bring an error,
        // null, a number in quotes and no answer at all; each leaves the message failed and
        // without an id.
        QTest::newRow("sent") << Answer::result("41") << int(Message::sent) << qint64(41);
        QTest::newRow("service error") << Answer::error(200, 500, "no") << int(Message::failed) << qint64(0);
        QTest::newRow("id missing") << Answer::result("null") << int(Message::failed) << qint64(0);
        QTest::newRow("not a number") << Answer::result(R"("41")") << int(Message::failed) << qint64(0);
        QTest::newRow("no answer") << Answer::drop() << int(Message::failed) << qint64(0);
    }

    void send()
    {
        QFETCH(Answer, answer);
        QFETCH(int, delivery);
        QFETCH(qint64, id);
        Chat s;
        s.service.script(createPath, answer);
        SupportPageState* chat = s.openChat();
        QTRY_COMPARE(chat->loader()->status(), LoaderState::Status::Content);
        // The connection has to be open before the message is sent, or there would be nothing to
        // announce it on.
        s.push->answer(true);
        chat->send(QStringLiteral("在吗"));
        QTRY_COMPARE(s.t.messages.at(0).delivery, delivery);
        QCOMPARE(s.t.messages.at(0).id, id ? std::optional<qint64>(id) : std::nullopt);
        // Stays 0 when sending fails, so a failed message does not affect which pushed ids are
        // taken for the page's own.
        QCOMPARE(chat->highestSentId(), id);
        // A confirmed message is announced on the account's topic, a failed one is not.
        using Publications = QList<std::pair<QString, QByteArray>>;
        // For id 41 the announcement is the text "41" on "clients/1005"; it carries the id and
        // none of the message's content.
        const Publications expected =
            id ? Publications{{"clients/1005", QByteArray::number(id)}} : Publications{};
        QCOMPARE(s.push->published, expected);
    }

    void sendWithoutAConnectedPushStillSends()
    {
        Chat s;
        SupportPageState* chat = s.openChat();
        QTRY_COMPARE(chat->loader()->status(), LoaderState::Status::Content);
        s.push->answer(true);
        s.push->publishWorks = false; // the broker went away
        chat->send(QStringLiteral("one"));
        // The service's answer alone decides the delivery; the failed announcement does not turn
        // the message into a failed one.
        QTRY_COMPARE(s.t.messages.at(0).delivery, int(Message::sent));
        QCOMPARE(chat->highestSentId(), qint64(41));
    }

    void whitespaceSendsNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("spaces, tabs and lines") << QStringLiteral(" \t\n ");
        // U+3000 is the wide space of Chinese input methods. It counts as white space like the
        // others, so a message made of it alone is empty.
        QTest::newRow("ideographic space") << QStringLiteral("\u3000");
    }

    void whitespaceSendsNothing()
    {
        QFETCH(QString, text);
        Chat s;
        SupportPageState* chat = s.openChat();
        QTRY_COMPARE(chat->loader()->status(), LoaderState::Status::Content);
        chat->send(text);
        QTest::qWait(50);
        QCOMPARE(s.t.messages.count(), 0);
        // The empty model above shows that no tile was made, and this shows that the service was
        // not troubled either.
        QCOMPARE(s.count(createPath), 0);
    }

    // The first try reached the service but its answer was lost: sent again
    // with the same uid, the service (which keeps one message per uid) holds
    // one, and the tile it had is the one that turns sent.
    void resendKeepsTheMessageAndItsUid()
    {
        Chat s;
        s.service.script(createPath, Answer::drop());
        SupportPageState* chat = s.openChat();
        QTRY_COMPARE(chat->loader()->status(), LoaderState::Status::Content);
        chat->send(QStringLiteral("第一次"));
        QTRY_COMPARE(s.t.messages.at(0).delivery, int(Message::failed));
        const QString uid = s.t.messages.at(0).uid;
        const int firstTry =
            s.count(createPath); // Qt sends a request again on a connection closed unanswered

        Answer slow = Answer::result("42");
        // Keeps the second attempt open long enough for another tap to fall into it.
        slow.delayMs = 200;
        s.service.script(createPath, slow);
        chat->resend(0);
        // Checked before any event is handled: the tile turns back to sending within the call
        // itself, which is why the next tap finds nothing failed to send.
        QCOMPARE(stateOf(s.t.messages), QStringList{uid + ":-:0"}); // its own tile, sending
        chat->resend(0);                                            // a second tap while it is sent
        QTRY_COMPARE(stateOf(s.t.messages), QStringList{uid + ":42:1"});
        QTest::qWait(50);
        QCOMPARE(s.t.messages.count(), 1);

        QSet<QString> uids;
        for (const RecordedRequest& request : s.requestsTo(createPath)) {
            const QJsonObject sent = QJsonDocument::fromJson(request.body).object();
            QCOMPARE(sent.value("content").toString(), QStringLiteral("第一次"));
            uids.insert(sent.value("uid").toString());
        }
        // Exactly one more request than before, although resend() was called twice.
        QCOMPARE(s.count(createPath), firstTry + 1);
        // A set, because the first attempt may have produced several requests; every one of them
        // has to carry the same uid, or the service would keep more than one message.
        QCOMPARE(uids, QSet<QString>{uid});

        chat->resend(0); // a sent message is not sent again
        QTest::qWait(50);
        QCOMPARE(s.count(createPath), firstTry + 1);
    }

    void onlyAFailedMessageOfTheUserIsSentAgain_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("delivery");
        QTest::addColumn<int>("sends");
        // The message has to be both the user's own, direction 0, and failed. Each further row
        // breaks one of the two conditions.
        QTest::newRow("failed, the user's") << 0 << int(Message::failed) << 1;
        QTest::newRow("sending") << 0 << int(Message::sending) << 0;
        QTest::newRow("sent") << 0 << int(Message::sent) << 0;
        QTest::newRow("support's") << 1 << int(Message::failed) << 0;
    }

    void onlyAFailedMessageOfTheUserIsSentAgain()
    {
        QFETCH(int, direction);
        QFETCH(int, delivery);
        QFETCH(int, sends);
        Chat s;
        QList<Message> messages = conversation({"a:-"});
        messages[0].direction = direction;
        messages[0].delivery = delivery;
        s.t.messages.setMessages(messages);
        s.t.messages.setAccountId(5);
        SupportPageState* chat = s.openChat();
        chat->resend(0);
        // The model holds a single row, so -1 and 1 lie just outside it on either side and must be
        // ignored.
        chat->resend(-1);
        chat->resend(1);
        QTRY_COMPARE(s.count(createPath), sends);
        // For the rows that expect no request the line above passes at once, so only the count
        // after this wait proves anything.
        QTest::qWait(300);
        QCOMPARE(s.count(createPath), sends);
        QCOMPARE(s.t.messages.count(), 1);
    }

    void kinds_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("kind");
        QTest::newRow("text") << 0 << int(SupportPageState::TextKind);
        QTest::newRow("link") << 1 << int(SupportPageState::LinkKind);
        QTest::newRow("picture") << 2 << int(SupportPageState::PictureKind);
        QTest::newRow("QR code") << 3 << int(SupportPageState::QrcodeKind);
        // A type that the client does not know is shown as text, so a message of a newer kind
        // still appears.
        QTest::newRow("type 7 as text") << 7 << int(SupportPageState::TextKind);
        QTest::newRow("negative as text") << -1 << int(SupportPageState::TextKind);
    }

    void kinds()
    {
        QFETCH(int, type);
        QFETCH(int, kind);
        Chat s;
        QCOMPARE(s.openChat()->kind(type), kind);
    }

    // The page's own announcements come back from the broker; anything else
    // may be news and is fetched once per delivery.
    void payloadRule_data()
    {
        QTest::addColumn<QList<QByteArray>>("payloads");
        QTest::addColumn<int>("fetches");
        // Payloads are measured against the highest id this page has sent, which is 41 here. 41
        // and 17 are not above it and need no fetch, 42 does, and whatever is not a number is
        // taken as news.
        QTest::newRow("own id") << QList<QByteArray>{"41"} << 0;
        QTest::newRow("an earlier id") << QList<QByteArray>{"17"} << 0;
        QTest::newRow("larger id") << QList<QByteArray>{"42"} << 1;
        QTest::newRow("not a number") << QList<QByteArray>{"hello"} << 1;
        QTest::newRow("empty payload") << QList<QByteArray>{""} << 1;
        // Three reasons to fetch in one delivery still cost one request, because a fetch brings
        // everything newer at once.
        QTest::newRow("three news in one delivery") << QList<QByteArray>{"42", "43", "x"} << 1;
        QTest::newRow("own id and news") << QList<QByteArray>{"41", "44"} << 1;
    }

    void payloadRule()
    {
        QFETCH(QList<QByteArray>, payloads);
        QFETCH(int, fetches);
        Chat s;
        SupportPageState* chat = s.openChat();
        QTRY_COMPARE(chat->loader()->status(), LoaderState::Status::Content);
        s.push->answer(true);
        chat->send(QStringLiteral("hi"));
        // The payloads have to wait for this: until the id is known, the page's own 41 would look
        // like news.
        QTRY_COMPARE(chat->highestSentId(), qint64(41));
        // Opening the page has already fetched, so only the difference from here on is compared.
        const int before = s.lists();
        s.push->deliver(payloads);
        QTest::qWait(100);
        QCOMPARE(s.lists() - before, fetches);
    }

    void pushConnection()
    {
        Chat s;
        SupportPageState* chat = s.openChat();
        QVERIFY(s.push);
        QCOMPARE(s.push->opens, 1);
        QCOMPARE(s.push->settings.host, QStringLiteral("mq.test"));
        // 1883 is the standard port for MQTT without TLS.
        QCOMPARE(s.push->settings.port, quint16(1883));
        QCOMPARE(s.push->settings.clientId, QStringLiteral("udid-7"));
        // The user logs in with the account name, and the password below is the token of the
        // session; the client id above is the device id.
        QCOMPARE(s.push->settings.username, QStringLiteral("1005"));
        QCOMPARE(s.push->settings.password, QStringLiteral("t5"));
        QVERIFY(s.push->topics.isEmpty()); // subscribed only once connected
        s.push->answer(true);
        QCOMPARE(s.push->topics, QStringList{"clients/1005"});
        QCOMPARE(chat->topic(), QStringLiteral("clients/1005"));

        // The connection lives as long as the page.
        chat->pop();
        // The page may be destroyed a little after pop() returns, so the end of its connection is
        // awaited.
        QTRY_VERIFY(!s.push);
    }

    // What support wrote while the link was down was pushed to nobody:
    // the link's return fetches once.
    void restoredLinkFetchesOnce()
    {
        Chat s;
        SupportPageState* chat = s.openChat();
        QTRY_COMPARE(chat->loader()->status(), LoaderState::Status::Content);
        s.push->answer(true);
        // Lets requests from opening the page and the connection finish first, so they are not
        // counted as the link's.
        QTest::qWait(50);
        const int before = s.lists();
        s.service.script(listPath, listOf({object(7, "s7", 1, 0, "在的")}));
        s.push->restore();
        QTRY_COMPARE(stateOf(s.t.messages), QStringList{"s7:7:1"});
        QTest::qWait(100);
        QCOMPARE(s.lists() - before, 1);
    }

    // A connection whose login was refused tries again with a renewed token.
    void renewedTokenReachesThePush()
    {
        Chat s;
        s.openChat();
        s.push->answer(true);
        // The same user id with another token is a renewal, not a change of account, so the
        // connection is kept and only given the new login.
        await(s.t.user.setToken(5, QStringLiteral("t5-renewed")));
        QVERIFY(!s.push->credentials.isEmpty());
        QCOMPARE(s.push->credentials.last(), (std::pair<QString, QString>("1005", "t5-renewed")));
    }

    void failedConnectionLeavesThePageWithoutPush()
    {
        Chat s;
        SupportPageState* chat = s.openChat();
        s.push->answer(false);
        // The page lets go of the connection within the call, but the object may last a little
        // longer, as its own signal is still being handled. Its end is therefore awaited.
        QVERIFY(!chat->push());
        QTRY_VERIFY(!s.push);
        chat->refresh();
        // One fetch from opening the page and one from refresh(): without push the chat goes on
        // working by asking.
        QTRY_COMPARE(s.lists(), 2);
    }

    void pushServer_data()
    {
        QTest::addColumn<std::optional<QString>>("server");
        QTest::addColumn<int>("connections");
        QTest::newRow("none named") << std::optional<QString>() << 0;
        // An empty but present name still leads to a connection. Only the missing value means that
        // there is no push.
        QTest::newRow("empty text is named") << std::optional<QString>(QString("")) << 1;
    }

    void pushServer()
    {
        QFETCH(std::optional<QString>, server);
        QFETCH(int, connections);
        Chat s(server);
        SupportPageState* chat = s.openChat();
        QCOMPARE(s.pushesMade, connections);
        // Waits for the opening fetch before the refresh, so that the second request can only be
        // the refresh.
        QTRY_COMPARE(s.lists(), 1);
        chat->refresh();
        QTRY_COMPARE(s.lists(), 2);
    }

    void links_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opened");
        // Three schemes may leave the app: https, http and the client's own. An address with
        // another scheme, or with none, is not passed to the system.
        QTest::newRow("https") << "https://pelarin.example/help" << true;
        QTest::newRow("http") << "http://pelarin.example/" << true;
        QTest::newRow("our own scheme") << "pelarin://plans" << true;
        QTest::newRow("upper-case scheme") << "HTTPS://pelarin.example/" << true;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("another application") << "tg://resolve?domain=x" << false;
        QTest::newRow("no scheme") << "pelarin.example" << false;
        QTest::newRow("the system cannot open it") << "https://unopenable.example/" << false;
    }

    void links()
    {
        QFETCH(QString, address);
        QFETCH(bool, opened);
        Chat s;
        // Stands for an address that passes the scheme rule but that the platform refuses; it is
        // not recorded as launched.
        s.platform.unopenable << QUrl("https://unopenable.example/");
        s.openChat()->openLink(address);
        QCOMPARE(s.platform.launched.size(), opened ? 1 : 0);
    }

    // A picture message's address as its tile loads it: the web only.
    void pictureAddresses_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QUrl>("loaded");
        // An address is loaded only with the scheme http or https and a host. An empty QUrl stands
        // for a refused one, so message text can point neither at local files nor at the client's
        // own resources.
        QTest::newRow("https") << "https://pelarin.example/p.png" << QUrl("https://pelarin.example/p.png");
        QTest::newRow("http") << "http://127.0.0.1:8080/p.png" << QUrl("http://127.0.0.1:8080/p.png");
        // The outer spaces are cut off and QUrl writes the scheme in lower case, so the address
        // still passes and compares equal to the plain one.
        QTest::newRow("upper-case scheme, spaces")
            << " HTTPS://pelarin.example/p.png " << QUrl("https://pelarin.example/p.png");
        QTest::newRow("a file") << "file:///home/user/secret.png" << QUrl();
        QTest::newRow("a picture of the client") << "qrc:/assets/images/banner.png" << QUrl();
        QTest::newRow("relative") << "images/p.png" << QUrl();
        QTest::newRow("scheme-relative") << "//pelarin.example/p.png" << QUrl();
        QTest::newRow("data") << "data:image/png;base64,iVBORw0KGgo=" << QUrl();
        // The scheme alone is not enough: this address has a path but names no host to load it
        // from.
        QTest::newRow("no host") << "https:///p.png" << QUrl();
        QTest::newRow("ftp") << "ftp://pelarin.example/p.png" << QUrl();
        QTest::newRow("text") << "你好" << QUrl();
    }

    void pictureAddresses()
    {
        QFETCH(QString, content);
        QFETCH(QUrl, loaded);
        Chat s;
        SupportPageState* chat = s.openChat();
        QCOMPARE(chat->pictureAddress(content), loaded);
        chat->openImage(content);
        // openImage() follows the same rule as the tile: for a refused address no page opens and
        // the chat stays on top.
        if (loaded.isEmpty()) {
            QTest::qWait(50);
            QCOMPARE(s.stack().last(), QStringLiteral("/support"));
            return;
        }
        QTRY_VERIFY(s.top<ImagePageState>());
        QCOMPARE(s.top<ImagePageState>()->address(), loaded);
    }

    void longPressCopies()
    {
        Chat s;
        s.remember({"a:1"});
        // The argument is the row in the model, and what lands on the clipboard is that message's
        // content.
        s.openChat()->copy(0);
        QCOMPARE(s.platform.clipboard, QStringLiteral("before"));
        QCOMPARE(s.snacks, QStringList{"已复制"});
    }

    void pictureAndQrcodePagesGetTheirArgument()
    {
        Chat s;
        SupportPageState* chat = s.openChat();
        chat->openImage(QStringLiteral("https://pelarin.example/p.png"));
        QTRY_VERIFY(s.top<ImagePageState>());
        QCOMPARE(s.top<ImagePageState>()->address(), QUrl("https://pelarin.example/p.png"));
        // Goes back to the chat before the next page is opened, so that each one is opened from
        // the chat itself.
        s.navigator().back();
        QTRY_VERIFY(s.top<SupportPageState>());
        chat->openQrcode(QStringLiteral("扫一扫"));
        QTRY_VERIFY(s.top<QrcodePageState>());
        QCOMPARE(s.top<QrcodePageState>()->text(), QStringLiteral("扫一扫"));
        // No page numbers: none of the three reports a page view.
        QTest::qWait(50);
        for (const Report& report : s.reports()) {
            // Reports with another biz pass unchecked; one with 1004 is accepted only if its first
            // value is 5.
            QVERIFY(report.biz != 1004 || report.p.value(0) == 5);
        }
        // The app bar's "常见问题".
        s.navigator().back();
        QTRY_VERIFY(s.top<SupportPageState>());
        chat->openHelp();
        QTRY_COMPARE(s.stack().last(), QStringLiteral("/help"));
    }

    // A new start shows the last run's conversation at once and asks only for newer messages.
    void conversationSurvivesARestart()
    {
        Chat s;
        s.service.script(listPath, listOf({object(3, "s3")}));
        SupportPageState* chat = s.openChat();
        QTRY_COMPARE(chat->loader()->status(), LoaderState::Status::Content);
        chat->send(QStringLiteral("hi"));
        // Row 0 is the fetched message, so the sent one is row 1. Its confirmation is awaited
        // because the stored state has to include id 41.
        QTRY_COMPARE(s.t.messages.at(1).delivery, int(Message::sent));
        const QStringList before = stateOf(s.t.messages);
        chat->pop();

        s.t.messages.clear(); // a new process: nothing in memory
        // No account is marked as being in memory, so the page has to take the conversation from
        // its file.
        s.t.messages.setAccountId(0);
        // The answer is delayed, so the content found right after opening can only have come from
        // the stored copy.
        s.service.script(listPath, listOf({}, 100));
        s.service.clearRequests();
        chat = s.openChat();
        QCOMPARE(chat->loader()->status(), LoaderState::Status::Content);
        QCOMPARE(stateOf(s.t.messages), before);
        QTRY_COMPARE(s.lists(), 1);
        // The next fetch starts after 41, the higher of the stored ids 3 and 41.
        QCOMPARE(messageIdOf(s.requestsTo(listPath)[0]), qint64(41));
    }

    void userSwitchNeverShowsAnotherAccountsConversation()
    {
        Chat s;
        s.remember({"a:1", "b:2"});
        SupportPageState* chat = s.openChat();
        QTRY_COMPARE(s.lists(), 1);
        // A message added during the visit, which later proves that the conversation came back
        // from the store as it was left.
        chat->send(QStringLiteral("saved"));
        QTRY_COMPARE(s.t.messages.count(), 3);
        QTRY_COMPARE(s.t.messages.at(2).delivery, int(Message::sent));
        chat->pop();

        await(s.t.user.setToken(6, QStringLiteral("t6")));
        s.service.script(listPath, listOf({object(9, "six")}, 100));
        s.service.clearRequests();
        chat = s.openChat();
        // Checked before the delayed answer arrives: the other account's messages have to be gone
        // from the first moment, not only once new ones replace them.
        QCOMPARE(s.t.messages.count(), 0);
        QCOMPARE(chat->loader()->status(), LoaderState::Status::Waiting);
        QTRY_COMPARE(stateOf(s.t.messages), QStringList{"six:9:1"});
        // Asking after one of the first account's ids would hide the second account's older
        // messages, so the request starts again from 0.
        QCOMPARE(messageIdOf(s.requestsTo(listPath)[0]), qint64(0));
        chat->pop();

        await(s.t.user.setToken(5, QStringLiteral("t5")));
        // The service has nothing to add this time, so all three messages below come from the
        // first account's own stored copy.
        s.service.script(listPath, listOf({}));
        chat = s.openChat();
        QCOMPARE(chat->loader()->status(), LoaderState::Status::Content);
        QCOMPARE(s.t.messages.count(), 3);
        QCOMPARE(s.t.messages.at(2).content, QStringLiteral("saved"));
    }

    void storedConversation_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("loaded");
        // A file that cannot be read as a list gives an empty conversation and no error, so the
        // page can go on and fetch everything.
        QTest::newRow("damaged") << QByteArray("[{\"uid\":") << QStringList{};
        QTest::newRow("not a list") << QByteArray("{}") << QStringList{};
        // Only the damaged entry is lost. A message without a uid could not be matched when
        // fetches are merged, while the one after it is kept.
        QTest::newRow("a message without uid skipped")
            << QByteArray(R"([{"content":"x","createdAt":"2026-12-14T10:00:00.000Z","id":3},)"
                          R"({"uid":"b","content":"y","createdAt":"2026-12-14T10:00:00.000Z","id":4}])")
            << QStringList{"b:4:1"};
        // Delivery 0 in the file means it was still being sent when the earlier run ended. No
        // answer can reach it any more, so it is loaded as failed, 2, the state from which the
        // user can send it again.
        QTest::newRow("an unfinished send comes back failed")
            << QByteArray(
                   R"([{"uid":"l","content":"y","createdAt":"2026-12-14T10:00:00.000Z","delivery":0}])")
            << QStringList{"l:-:2"};
    }

    void storedConversation()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, loaded);
        QTemporaryDir dir;
        // The file is named after the account id, which is why load(7) finds it.
        QFile written(dir.filePath("7.json"));
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.write(file);
        written.close();
        MessageModel model;
        model.setMessages(ConversationStore(dir.path()).load(7));
        QCOMPARE(stateOf(model), loaded);
    }

    // Writes run on their own thread: they keep their order, and a load waits for them.
    void laterWritesKeepTheirOrder()
    {
        QTemporaryDir dir;
        const ConversationStore store(dir.path());
        QList<Message> messages;
        for (int i = 0; i < 40; ++i) {
            Message message;
            message.uid = QString::number(i);
            message.id = i + 1;
            message.content = QStringLiteral("m");
            message.createdAt = QDateTime::currentDateTimeUtc();
            messages << message;
            // Each call saves a list that is one longer than the last, so the size of the stored
            // list tells which write came last.
            store.saveLater(7, messages);
        }
        // Called without any pause. Had load() not waited, or had an earlier write finished last,
        // there would be fewer than 40 messages.
        QCOMPARE(store.load(7).size(), 40);
        QCOMPARE(store.load(7).last().uid, QStringLiteral("39"));
    }

    void jumpButton_data()
    {
        QTest::addColumn<double>("maxExtent");
        QTest::addColumn<double>("offset");
        QTest::addColumn<bool>("shown");
        QTest::newRow("at the bottom") << 500.0 << 500.0 << false;
        // The button appears when more than 72 remain below: 500 - 428 = 72 does not show it, 500
        // - 427 = 73 does.
        QTest::newRow("72 above") << 500.0 << 428.0 << false;
        QTest::newRow("73 above") << 500.0 << 427.0 << true;
        QTest::newRow("nothing to scroll") << 0.0 << 0.0 << false;
    }

    void jumpButton()
    {
        QFETCH(double, maxExtent);
        QFETCH(double, offset);
        QFETCH(bool, shown);
        Chat s;
        SupportPageState* chat = s.openChat();
        QSignalSpy changes(chat, &SupportPageState::showJumpChanged);
        chat->scrolled(maxExtent, offset);
        // The same position again, as when scrolling repeats itself; it must not raise a second
        // signal.
        chat->scrolled(maxExtent, offset);
        QCOMPARE(chat->showJump(), shown);
        QCOMPARE(changes.size(), shown ? 1 : 0); // only a change is told
    }
};

QTEST_MAIN(TestSupport)
#include "tst_support.moc"
