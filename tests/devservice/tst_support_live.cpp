#include "app_fixture.h"
#include "components/loader.h"
#include "live_service.h"
#include "mqtt_publisher.h"
#include "rpc/message.h"
#include "rpc/user.h"
#include "support/support_page.h"

#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace pelarin;
using namespace pelarin::test;

namespace {
// The chat page of a new account, against the development service and a
// real broker, with support answering through the console.
struct LiveChat {
    // Members are built in the order of their declaration, so live, platform and vpn exist before
    // app takes their addresses, and app is destroyed before them.
    LiveChat()
        : vpn([](Proxy::StateCallback callback) -> std::unique_ptr<Proxy> {
            return std::make_unique<ScriptedBackend>(std::move(callback));
        })
        , app({live.context(), &vpn, &platform, nullptr}, defaultRoutes())
    {
        QObject::connect(&live.client().jrpc->network(), &QNetworkAccessManager::finished,
                         [this](QNetworkReply* reply) {
                             if (reply->url().path() == QLatin1String("/api/v1/messages/list")) {
                                 ++lists;
                             }
                         });
        TestContext& client = live.client();
        client.config.setUdid(await(User::bare(live.context()).udid("chat-device")));
        username = QString::number(live.registerAccount());
        await(client.user.updateUserInfo({{"username", username}}));
        client.config.setMqttServer(QStringLiteral("127.0.0.1"));
        // Only the part of Set-Cookie before the first semicolon goes back to the service:
        // "name=value; Path=/" becomes "name=value".
        staff = {{"Cookie",
                  live.get("/console?key=" + live.consoleKey()).header("Set-Cookie").split(';').first()}};
    }

    SupportPageState* open(std::chrono::milliseconds pushRetry = std::chrono::seconds(1))
    {
        Route* route = app.makeRoute(QStringLiteral("/support"), QVariantMap());
        auto* chat = qobject_cast<SupportPageState*>(route->controller());
        chat->pushPort = live.brokerPort();
        chat->pushRetryFirst = pushRetry;
        chat->conversationFolder = conversations.path();
        app.navigator().push(route);
        return chat;
    }

    int reply(const QByteArray& text)
    {
        // Percent-encoding keeps Chinese text, and characters such as & or =, from breaking up the
        // form's fields.
        return live
            .post("/console/" + username + "/reply", "content=" + text.toPercentEncoding() + "&type=0",
                  "application/x-www-form-urlencoded", staff)
            .status;
    }

    bool shows(const QString& content)
    {
        const QList<Message>& all = live.client().messages.messages();
        return std::any_of(all.cbegin(), all.cend(), [&](const Message& m) { return m.content == content; });
    }

    LiveService live;
    QTemporaryDir conversations;
    ScriptedPlatform platform{Os::Linux};
    VpnProxy vpn;
    PelarinApp app;
    QString username;
    QList<std::pair<QByteArray, QByteArray>> staff;
    int lists = 0;
};

bool pushConnected(SupportPageState* chat)
{
    // The push client may not exist yet while the test polls, so a null pointer counts as not
    // connected.
    return chat->push() && chat->push()->isConnected();
}
} // namespace

class TestSupportLive : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void repliesArriveByPushAndSurviveTheBrokerGoingAway()
    {
        LiveChat c;
        SupportPageState* chat = c.open();
        QTRY_COMPARE_WITH_TIMEOUT(chat->loader()->status(), LoaderState::Status::Content, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(pushConnected(chat), 10000);
        // The service has its own connection to the broker; a reply made before it is up could not
        // be pushed.
        QTRY_VERIFY_WITH_TIMEOUT(c.live.service().mqtt()->isConnected(), 10000);
        QCOMPARE(c.live.client().messages.count(), 1); // the greeting
        // MQTT 3.1 (p1), clean session (c1), keep-alive 60, the device id and the user name.
        const QByteArray connected = "as " + c.live.client().config.udid().toLatin1() + " (p1, c1, k60, u'" +
                                     c.username.toLatin1() + "')";
        QTRY_VERIFY2(c.live.broker().log().contains(connected), c.live.broker().log().constData());

        // The page's own announcement comes back from the broker and fetches nothing.
        QSignalSpy pushed(chat->push(), &PushClient::received);
        chat->send(QStringLiteral("我的网络连不上"));
        QTRY_COMPARE(c.live.client().messages.at(1).delivery, int(Message::sent));
        // Read only after the message is marked sent, because the id is dereferenced without a
        // check.
        const qint64 sentId = *c.live.client().messages.at(1).id;
        QTRY_VERIFY(!pushed.isEmpty());
        QCOMPARE(pushed.first().first().value<QList<QByteArray>>(),
                 QList<QByteArray>{QByteArray::number(sentId)});
        const int listsBefore = c.lists;
        // A fetch that must not happen can't be waited for, so the test gives it 300 ms to show up
        // and then compares the counter.
        QTest::qWait(300);
        QCOMPARE(c.lists, listsBefore);

        // Support's reply shows without a refresh.
        QCOMPARE(c.reply("请换一个节点试试"), 303);
        QTRY_VERIFY_WITH_TIMEOUT(c.shows(QStringLiteral("请换一个节点试试")), 2000);
        // Exactly one list request: the push led to a single fetch.
        QCOMPARE(c.lists, listsBefore + 1);

        // Without the broker the page still sends, and the refresh button fetches.
        c.live.broker().stop();
        QTRY_VERIFY_WITH_TIMEOUT(!chat->push()->isConnected(), 10000);
        chat->send(QStringLiteral("还在吗"));
        QTRY_COMPARE(c.live.client().messages.messages().last().delivery, int(Message::sent));
        QCOMPARE(c.reply("在的"), 303);
        // Again a fixed wait for something that must not happen; without it the check could pass
        // merely by being early.
        QTest::qWait(300);
        QVERIFY(!c.shows(QStringLiteral("在的")));
        chat->refresh();
        QTRY_VERIFY(c.shows(QStringLiteral("在的")));

        // The broker is back: the subscription is renewed and the next reply comes by push.
        c.live.broker().start();
        QTRY_VERIFY_WITH_TIMEOUT(pushConnected(chat), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(c.live.service().mqtt()->isConnected(), 10000);
        QCOMPARE(c.reply("现在好了吗？"), 303);
        QTRY_VERIFY_WITH_TIMEOUT(c.shows(QStringLiteral("现在好了吗？")), 2000);

        // No message shows twice.
        QStringList uids;
        for (const Message& m : c.live.client().messages.messages()) {
            QVERIFY2(!uids.contains(m.uid), qPrintable(m.uid));
            uids << m.uid;
        }
        // The greeting, the page's two messages and support's three replies make six.
        QCOMPARE(c.live.client().messages.count(), 6);
    }

    // The broker restarts, and support's reply is published while the page
    // is not yet subscribed again: nobody receives it, and the link's return
    // fetches it without a tap.
    void replyMissedWhileTheLinkWasDownShowsWhenItIsBack()
    {
        LiveChat c;
        // The page comes back later than the service's publisher (which tries after 1 s).
        SupportPageState* chat = c.open(std::chrono::milliseconds(3000));
        QTRY_VERIFY_WITH_TIMEOUT(pushConnected(chat), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(c.live.service().mqtt()->isConnected(), 10000);

        c.live.broker().stop();
        QTRY_VERIFY_WITH_TIMEOUT(!chat->push()->isConnected(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!c.live.service().mqtt()->isConnected(), 5000);
        c.live.broker().start();
        QTRY_VERIFY_WITH_TIMEOUT(c.live.service().mqtt()->isConnected(), 5000);
        QVERIFY2(!chat->push()->isConnected(), "the page came back first: the reply would arrive by push");
        const int listsBefore = c.lists;
        QCOMPARE(c.reply("刚才断线了，现在呢？"), 303);

        QTRY_VERIFY_WITH_TIMEOUT(pushConnected(chat), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(c.shows(QStringLiteral("刚才断线了，现在呢？")), 3000);
        QTest::qWait(300);
        QCOMPARE(c.lists, listsBefore + 1); // once
    }

    // The first try reached the service, its answer did not: sent again, the
    // service keeps one message.
    void resentMessageIsKeptOnce()
    {
        LiveChat c;
        SupportPageState* chat = c.open();
        QTRY_COMPARE_WITH_TIMEOUT(chat->loader()->status(), LoaderState::Status::Content, 10000);
        Message lost = Message::create(QStringLiteral("只发一次"), c.live.client().clock);
        await(MessageProxy::of(c.live.context()).create(lost));
        lost.delivery = Message::failed;
        c.live.client().messages.append(lost);
        const int row = c.live.client().messages.count() - 1;

        chat->resend(row);
        QTRY_COMPARE(c.live.client().messages.at(row).delivery, int(Message::sent));
        const QList<Message> onService = await(MessageProxy::of(c.live.context()).list(0));
        const auto copies = std::count_if(onService.cbegin(), onService.cend(),
                                          [&](const Message& m) { return m.uid == lost.uid; });
        QCOMPARE(copies, 1);
        QCOMPARE(c.live.client().messages.at(row).id, onService.last().id);
    }
};

QTEST_MAIN(TestSupportLive)
#include "tst_support_live.moc"
