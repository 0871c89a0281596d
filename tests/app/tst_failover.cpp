// A connection through the service's choice of node that finds another node
// by itself when its node stops answering: which node, one message, never
// for a node the user picked, at most once a minute.
#include "app_fixture.h"
#include "fake_probe.h"
#include "proxy/failover.h"
#include "ssr_uri.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace pelarin;
using namespace pelarin::test;
using namespace std::chrono_literals;

namespace {

// Shared by the scripted answers and the request counts, so a test counts the very path it
// scripted.
const QString recommendedPath = QStringLiteral("/api/v1/nodes/recommended");
const QString listPath = QStringLiteral("/api/v1/nodes/list");
const QString acquirePath = QStringLiteral("/api/v1/nodes/acquire");

// json() leaves out the last two values of each node, so the 40, 60, 80 and 20 never reach the
// service's answers. Type 2 sets the fourth node apart from the others.
const Node tokyo{7, QStringLiteral("东京"), QString(), 1, std::nullopt, 40};
const Node hongKong{3, QStringLiteral("香港"), QString(), 1, std::nullopt, 60};
const Node seoul{5, QStringLiteral("首尔"), QString(), 1, std::nullopt, 80};
const Node vip{9, QStringLiteral("新加坡 VIP"), QString(), 2, std::nullopt, 20};

// What the stand-in probe measures for each node (ms), by the port of its link.
const QHash<qint64, int> figures{{7, 10}, {3, 50}, {5, 90}, {9, 5}};

// The port carries the node's figure: 香港 gets 1000 + 50 = 1050. Since the four figures differ, so
// do the links, and a link alone tells which node was connected to. Keep the figures distinct when
// adding a node.
QString linkOf(qint64 id)
{
    return ssrUri("127.0.0.1", QByteArray::number(1000 + figures.value(id)), "origin", "chacha20-ietf",
                  "plain", "secret");
}

QByteArray json(const Node& n)
{
    return "{\"id\":" + QByteArray::number(n.id) + ",\"name\":\"" + n.name.toUtf8() +
           "\",\"features\":\"\",\"type\":" + QByteArray::number(n.type) + "}";
}

// Connected through 东京, as the service recommended it or as the user picked it.
struct Connected : AppFixture {
    // Ends with an established connection and empty records, so whatever a test finds afterwards
    // comes from its own steps or from the failover.
    explicit Connected(bool picked)
    {
        // The failover member already holds the prober's address by now, but measures nothing
        // before a failure, so setting the options here is early enough.
        LatencyProberOptions options;
        options.program = probe.program();
        options.runtimeDir = probe.runtimeDir();
        options.target = service.url();
        options.clock = &t.clock;
        prober.setOptions(options);
        QObject::connect(&failover, &Failover::switched, &app.messenger(), &Messenger::showSnackbar);
        // Collects every snackbar, the failover's and others alike; switches() picks out the
        // former by their text.
        QObject::connect(&app.messenger(), &Messenger::shown,
                         [this](const QString& text) { snacks << text; });
        service.script(listPath, Answer::result("[" + json(tokyo) + "," + json(vip) + "," + json(hongKong) +
                                                "," + json(seoul) + "]"));
        // Answers by the node asked for rather than with a fixed link, so a connection to the
        // wrong node shows up in connects().
        service.script(acquirePath, [](const RecordedRequest& request) {
            const qint64 id = QJsonDocument::fromJson(request.body).object().value("node_id").toInteger();
            return Answer::result("{\"uri\":\"" + linkOf(id).toUtf8() + "\"}");
        });
        recommend(tokyo);
        await(t.user.setToken(5, QStringLiteral("t5")));
        await(t.user.updateUserInfo(QJsonDocument::fromJson("{\"username\":\"u5\",\"trialExpiredAt\":\"" +
                                                            iso(t.clock.now().addDays(1)) + "\"}")
                                        .object()));
        // Either way 东京 is the node in use; only the saved selection counts as the user's pick,
        // which picked() reports.
        if (picked) {
            await(t.node.saveSelection(t.preferences, tokyo));
        } else {
            t.node.setCurrent(tokyo);
        }
        QVERIFY(await(vpn.connect(linkOf(tokyo.id))));
        backend->report(ProxyState::connected);
        QTRY_COMPARE(vpn.state(), ProxyState::connected);
        // Drops the requests and calls made while setting up; the exact counts in the tests rely
        // on this.
        service.clearRequests();
        backend->calls.clear();
    }
    void recommend(std::optional<Node> node)
    {
        service.script(recommendedPath, Answer::result(node ? json(*node) : QByteArray("null")));
    }
    // "gives up" is a failure reported by the back end, with its own message; any other text only
    // emits the signal for three unanswered checks, without a message.
    void stopAnswering(const QString& how)
    {
        if (how == QLatin1String("gives up")) {
            backend->fail(HttpProxy::nodeFailedText);
        } else {
            Q_EMIT vpn.nodeUnresponsive(3);
        }
    }
    QStringList switches() const { return snacks.filter(QStringLiteral("已切换到")); }
    QStringList connects() const
    {
        // The anchor and the space keep out calls that merely contain the word, such as a
        // disconnect.
        return backend->calls.filter(QRegularExpression(QStringLiteral("^connect ")));
    }

    FakeProbe probe{0ms};
    Failover failover{vpn, t.context(), &prober};
    QStringList snacks;
};

} // namespace

// Each test builds its own Connected, provokes a failure and reads the outcome from the recorded
// requests, back end calls and snackbars.
class TestFailover : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theSmartNodesConnectionMovesToAnotherNode_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("recommended"); // what the service recommends again; 0: nothing
        QTest::addColumn<int>("next");
        QTest::addColumn<bool>("measured");
        for (const char* how : {"gives up", "three unanswered"}) {
            // A recommendation other than the failed node is taken unmeasured: 首尔 wins although
            // its 90 ms would lose to 香港's 50.
            QTest::addRow("%s, another recommendation", how) << how << 5 << 5 << false;
            // The failed node is the quickest measured one, and the members-only one is quicker still.
            QTest::addRow("%s, the same recommendation", how) << how << 7 << 3 << true;
            // The 0 becomes a "null" answer, and the choice falls to measuring, as when the failed
            // node is recommended again.
            QTest::addRow("%s, no recommendation", how) << how << 0 << 3 << true;
        }
    }

    void theSmartNodesConnectionMovesToAnotherNode()
    {
        QFETCH(QString, how);
        QFETCH(int, recommended);
        QFETCH(int, next);
        QFETCH(bool, measured);
        Connected c(false);
        const QHash<int, Node> nodes{{7, tokyo}, {3, hongKong}, {5, seoul}};
        c.recommend(recommended ? std::optional<Node>(nodes.value(recommended)) : std::nullopt);
        c.stopAnswering(how);
        QTRY_COMPARE(c.switches(), QStringList{QStringLiteral("已切换到 %1").arg(nodes.value(next).name)});
        QCOMPARE(c.connects(), QStringList{"connect " + linkOf(next)});
        QCOMPARE(c.t.node.effective().id, next);
        QVERIFY(!c.t.node.picked()); // still the service's choice
        QCOMPARE(c.count(recommendedPath), 1);
        // The three measured are 东京, 香港 and 首尔: the failed node is probed as well, but its 10 ms
        // must not win over 香港's 50.
        QCOMPARE(c.probe.calls().size(), measured ? 3 : 0); // the members-only node is not for this account
        // The failure itself is told as before when the programs gave up; nothing else.
        QCOMPARE(c.snacks.size(), how == "gives up" ? 2 : 1);
        // Leaves time for a second switch, which the wait above would not notice as it ends at the
        // first.
        QTest::qWait(100);
        QCOMPARE(c.switches().size(), 1);
    }

    void aNodeThePersonPickedIsNeverReplaced_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("gives up") << "gives up";
        QTest::newRow("three unanswered") << "three unanswered";
    }

    void aNodeThePersonPickedIsNeverReplaced()
    {
        QFETCH(QString, how);
        Connected c(true);
        c.recommend(seoul);
        c.stopAnswering(how);
        // Something that must not happen cannot be polled for, so the test waits a fixed time and
        // then looks.
        QTest::qWait(300);
        // Not even the recommendation is asked for: the pick is respected before any request goes
        // out.
        QCOMPARE(c.service.requests().size(), 0);
        QCOMPARE(c.backend->calls, QStringList());
        QCOMPARE(c.snacks, how == "gives up" ? QStringList{HttpProxy::nodeFailedText} : QStringList());
        QCOMPARE(c.t.node.effective().id, tokyo.id);
    }

    void aPersonWhoActsMeanwhileHasTheLastWord_data()
    {
        QTest::addColumn<QString>("act");
        QTest::newRow("disconnects") << "disconnect";
        QTest::newRow("connects again") << "connect";
    }

    void aPersonWhoActsMeanwhileHasTheLastWord()
    {
        QFETCH(QString, act);
        Connected c(false);
        // The delay opens a gap between the failover's question and its answer, in which the
        // person acts.
        Answer slow = Answer::result(json(seoul));
        slow.delayMs = 400;
        c.service.script(recommendedPath, slow);
        Q_EMIT c.vpn.nodeUnresponsive(3);
        QTRY_COMPARE(c.service.requests().size(), 1); // the failover is asking
        if (act == "disconnect") {
            QVERIFY(await(c.vpn.disconnect()));
        } else {
            // Reported by the back end instead of asked for through the facade, so it leaves no
            // "connect" call and connects() stays empty unless the failover adds one.
            c.backend->report(ProxyState::connecting);
        }
        // Twice the answer's 400 ms, so the late recommendation has arrived and been ignored
        // before the checks.
        QTest::qWait(800);
        QCOMPARE(c.connects(), QStringList());
        QCOMPARE(c.switches(), QStringList());
    }

    void atMostOnceAMinuteAndOnlyAfterThreeUnanswered()
    {
        Connected c(false);
        c.recommend(seoul);
        // Two is one short of the threshold, so the service is not asked.
        Q_EMIT c.vpn.nodeUnresponsive(2);
        QTest::qWait(200);
        QCOMPARE(c.count(recommendedPath), 0);

        Q_EMIT c.vpn.nodeUnresponsive(3);
        QTRY_COMPARE(c.switches(), QStringList{"已切换到 首尔"});

        // 首尔 stops answering too, within the minute: it stays.
        c.t.clock.advance(59s);
        // Five is past the threshold and the back end fails as well, so only the minute since the
        // last switch, 59 s old, holds the failover back.
        Q_EMIT c.vpn.nodeUnresponsive(5);
        c.backend->fail(HttpProxy::nodeFailedText);
        QTest::qWait(300);
        // Still the one request from the first switch: within the minute the service is not asked
        // again.
        QCOMPARE(c.count(recommendedPath), 1);
        QCOMPARE(c.switches().size(), 1);

        // A minute on: 首尔 is still what the service recommends, the quickest other node is 东京.
        c.t.clock.advance(2s);
        // Now 59 + 2 = 61 s have passed. 东京 may be chosen again although it failed first: only the
        // node in use is ruled out, and 10 ms beats 香港's 50.
        Q_EMIT c.vpn.nodeUnresponsive(3);
        QTRY_COMPARE(c.switches(), (QStringList{"已切换到 首尔", "已切换到 东京"}));
        QCOMPARE(c.connects(), (QStringList{"connect " + linkOf(5), "connect " + linkOf(7)}));
    }
};

// Supplies the application object whose event loop the waits and signals above depend on.
QTEST_MAIN(TestFailover)
#include "tst_failover.moc"
