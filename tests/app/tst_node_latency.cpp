// The node list's figures in the real window: the service's figure until the
// probe's arrives, the bands, "超时", the refresh symbol clicked through the
// window, the figures kept for ten minutes, and leaving the page cancelling.
#include "components/loader.h"
#include "connect/node_list_page.h"
#include "fake_probe.h"
#include "qml_fixture.h"
#include "ssr_uri.h"

#include <QJsonDocument>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

using namespace pelarin;
using namespace pelarin::test;
using namespace std::chrono_literals;

namespace {

const QString listPath = QStringLiteral("/api/v1/nodes/list");
const QString acquirePath = QStringLiteral("/api/v1/nodes/acquire");

// Node id → the port its link names, which tells the stand-in probe what to
// say (1000 + ms, or 2001 for a refusal).
const QHash<int, int> ports{{1, 1086}, {2, 1200}, {3, 1020}, {4, 2001}, {5, 1450}};

struct ListShell : QmlShell {
    explicit ListShell(bool member = false)
    {
        LatencyProberOptions options;
        options.program = probe.program();
        options.runtimeDir = probe.runtimeDir();
        options.target = service.url();
        options.clock = &t.clock;
        prober.setOptions(options);
        service.script(listPath, Answer::result(R"([
            {"id":1,"name":"香港 01","features":"","type":1,"initialDelay":40},
            {"id":2,"name":"日本 01","features":"","type":1,"initialDelay":80},
            {"id":3,"name":"新加坡 VIP","features":"","type":2,"initialDelay":60},
            {"id":4,"name":"美国 01","features":"","type":1,"initialDelay":150},
            {"id":5,"name":"德国 01","features":"","type":1}])"));
        service.script(acquirePath, [](const RecordedRequest& request) {
            const int id = QJsonDocument::fromJson(request.body).object().value("node_id").toInt();
            const QString link = ssrUri("127.0.0.1", QByteArray::number(ports.value(id)), "origin",
                                        "chacha20-ietf", "plain", "secret");
            return Answer::result("{\"uri\":\"" + link.toUtf8() + "\"}");
        });
        await(t.user.setToken(5, QStringLiteral("t5")));
        const QByteArray until = "\"" + iso(t.clock.now().addDays(1)) + "\"";
        await(t.user.updateUserInfo(
            QJsonDocument::fromJson("{\"username\":\"u5\",\"" +
                                    QByteArray(member ? "vipExpiredAt" : "trialExpiredAt") + "\":" + until +
                                    "}")
                .object()));
    }

    // Each card's figure as drawn: text, colour and opacity, in the list's order.
    QList<QQuickItem*> figures()
    {
        QList<QQuickItem*> out;
        for (QQuickItem* item : itemsUnder(topView())) {
            if (item->objectName() == QLatin1String("latency")) {
                out << item;
            }
        }
        std::sort(out.begin(), out.end(), [](QQuickItem* a, QQuickItem* b) {
            return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
        });
        return out;
    }
    QStringList texts()
    {
        QStringList out;
        for (QQuickItem* item : figures()) {
            out << item->property("text").toString();
        }
        return out;
    }
    QStringList colours()
    {
        QStringList out;
        for (QQuickItem* item : figures()) {
            out << (item->opacity() < 1 ? QStringLiteral("dim")
                                        : item->property("color").value<QColor>().name());
        }
        return out;
    }
    int acquired() { return count(acquirePath); }
    // The list over a page it came from, so that it has a way back.
    NodeListPageState* openList()
    {
        if (navigator().count() == 0) {
            open(QStringLiteral("/home"));
        }
        auto* list = open<NodeListPageState>(QStringLiteral("/nodes"));
        return list;
    }
    // A person leaves the page with its back arrow.
    void leave()
    {
        QTRY_COMPARE(topView()->opacity(), 1.0);
        QQuickItem* back = find(QStringLiteral("back"));
        QVERIFY(back && back->isVisible());
        const int before = navigator().count();
        QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(back));
        QTRY_COMPARE(navigator().count(), before - 1);
    }
    // A new offscreen window lets its first click go by.
    void firstClick() { QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(window->width() / 2, 10)); }

    FakeProbe probe{150ms};
};

bool idle(LatencyProber& prober)
{
    return !prober.busy() || QSignalSpy(&prober, &LatencyProber::idle).wait(20000);
}

} // namespace

class TestNodeLatency : public QmlTestCase {
    Q_OBJECT

private Q_SLOTS:
    void cardsShowTheServiceFigureUntilTheirOwnArrives_data()
    {
        QTest::addColumn<bool>("member");
        QTest::newRow("not a member") << false;
        QTest::newRow("member") << true;
    }

    void cardsShowTheServiceFigureUntilTheirOwnArrives()
    {
        QFETCH(bool, member);
        ListShell s(member);
        s.probe.setPause(2s); // long enough to see the placeholders
        // The current node's card is yellow: its figure takes the deep shade.
        s.t.node.setCurrent(Node{1, QStringLiteral("香港 01"), QString(), 1, std::nullopt, 40});
        QVERIFY(s.ready());
        auto* list = s.openList();
        QTRY_COMPARE(s.texts().size(), 5);
        QCOMPARE(s.texts(), (QStringList{"40 ms", "80 ms", "60 ms", "150 ms", ""}));
        QCOMPARE(s.colours(), (QStringList{"dim", "dim", "dim", "dim", "dim"}));

        s.probe.setPause(0ms);
        QVERIFY(idle(s.prober));
        // Members-only node 3 is measured for members only; node 4 refuses.
        QTRY_COMPARE(s.texts(),
                     (QStringList{"86 ms", "200 ms", member ? "20 ms" : "60 ms", "超时", "450 ms"}));
        QCOMPARE(s.colours(),
                 (QStringList{"#1b5e20", "#ffa726", member ? "#66bb6a" : "dim", "#ef5350", "#ef5350"}));
        QCOMPARE(s.acquired(), member ? 5 : 4);
        for (const QJsonObject& call : s.probe.calls()) {
            QCOMPARE(call.value("args").toArray().at(3).toString(), s.service.url().toString());
        }
        QVERIFY(list->mounted());
    }

    void theRefreshSymbolMeasuresAgainAndFiguresOtherwiseStandTenMinutes()
    {
        ListShell s;
        QVERIFY(s.ready());
        s.openList();
        QTRY_COMPARE(s.probe.calls().size(), 4);
        QVERIFY(idle(s.prober));
        QTRY_COMPARE(s.texts().value(0), QStringLiteral("86 ms"));
        s.firstClick();

        // Opened again within ten minutes: the figures are shown at once, nothing is measured.
        s.leave();
        s.t.clock.advance(9min);
        s.openList();
        QTRY_COMPARE(s.texts().value(0), QStringLiteral("86 ms"));
        QTest::qWait(300);
        QCOMPARE(s.probe.calls().size(), 4);

        // A person clicks the refresh symbol: every node is measured again.
        QQuickItem* refresh = s.find(QStringLiteral("refresh"));
        QVERIFY(refresh && refresh->isVisible());
        QTest::mouseClick(s.window, Qt::LeftButton, {}, centreOf(refresh));
        QTRY_COMPARE(s.probe.calls().size(), 8);
        QVERIFY(idle(s.prober));

        // Past ten minutes the next opening measures again by itself.
        s.leave();
        s.t.clock.advance(10min + 1s);
        s.openList();
        QTRY_COMPARE(s.probe.calls().size(), 12);
    }

    void leavingThePageCancelsTheProbesInFlight()
    {
        ListShell s;
        s.probe.setPause(30s);
        QVERIFY(s.ready());
        s.openList();
        QTRY_COMPARE(s.probe.running().size(), 4);
        QList<qint64> pids;
        for (const QJsonObject& call : s.probe.calls()) {
            pids << call.value("pid").toInteger();
        }
        s.firstClick();
        s.leave();
        QVERIFY(!s.prober.busy());
        for (const qint64 pid : pids) {
            QTRY_VERIFY_WITH_TIMEOUT(!processRuns(pid), 5000);
        }
        QTRY_COMPARE(s.probe.settingsLeft(), QStringList());
        QVERIFY(!s.prober.result(1));
    }
};

QTEST_MAIN(TestNodeLatency)
#include "tst_node_latency.moc"
