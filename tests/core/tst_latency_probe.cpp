// The latency prober with a stand-in for the local client's probe: how many
// run at once, what each is given, how long a figure stands, cancelling,
// members-only nodes and programs that hang or say nothing useful.
#include "fake_probe.h"
#include "node/latency_probe.h"
#include "run_task.h"
#include "ssr_uri.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace pelarin;
using namespace pelarin::test;
using namespace std::chrono_literals;

namespace {

// The port is put in the password too, so a settings file can be matched to its node: port 1010
// gives node-secret-1010.
QString linkFor(int port)
{
    return ssrUri("127.0.0.1", QByteArray::number(port), "auth_aes128_md5", "aes-256-cfb",
                  "tls1.2_ticket_auth", "node-secret-" + QByteArray::number(port));
}

// Type 1 nodes are measured for everyone. The members-only test passes 2 and 0 for the nodes that
// need a membership.
Node node(qint64 id, qint64 type = 1)
{
    return Node{id, QStringLiteral("N%1").arg(id), QString(), type, std::nullopt, 0};
}

// Points a prober at the fake program and at a clock the test moves by hand. The options hold a
// pointer to that clock and the link source captures this object, so a Fixture has to outlive the
// prober that uses it; the tests declare it first.
class Fixture : public FakeProbe {
public:
    explicit Fixture(std::chrono::milliseconds pause = 50ms)
        : FakeProbe(pause)
    {
        options.program = program();
        options.runtimeDir = runtimeDir();
        options.target = QUrl(QStringLiteral("https://api.example.com"));
        options.clock = &clock;
    }
    // Node id n is served on port portOf(n); the link source records what it is asked.
    LatencyProber::LinkSource links(std::function<int(qint64)> portOf)
    {
        // The captures live in the closure and not in the coroutine frame, so the closure has to
        // be kept until the tasks it started have finished. The id is a parameter and is copied
        // into the frame.
        return [this, portOf](qint64 id) -> QCoro::Task<std::optional<QString>> {
            // Noted before the port is looked at, so a refused or missing link counts as asked for
            // too.
            asked.append(id);
            const int port = portOf(id);
            if (port < 0) {
                throw std::runtime_error("the service refused"); // acquire failed
            }
            // Port 0 gives a task that succeeds without a link, where a negative port makes the
            // task itself fail.
            co_return port ? std::optional<QString>(linkFor(port)) : std::nullopt;
        };
    }

    ManualClock clock;
    LatencyProberOptions options;
    QList<qint64> asked;
};

// Returns at once when the prober is not busy, since no idle signal would follow and the wait
// would run into its timeout. The event loop does not run between the check and the spy, so the
// signal cannot slip through there.
bool waitIdle(LatencyProber& prober, std::chrono::milliseconds timeout = 20s)
{
    if (!prober.busy()) {
        return true;
    }
    QSignalSpy idle(&prober, &LatencyProber::idle);
    return idle.wait(int(timeout.count()));
}

} // namespace

class TestLatencyProbe : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eightRunAtOnceEachWithItsOwnSettingsFile()
    {
        // The 300 ms pause makes the probes overlap, so that mostTogether() can reach the full 8.
        Fixture f(300ms);
        LatencyProber prober(f.options);
        QSignalSpy measured(&prober, &LatencyProber::measured);
        QList<Node> nodes;
        for (int id = 1; id <= 20; ++id) {
            nodes.append(node(id));
        }
        // The fake's figure is its port less 1000: node 20 is on port 1200 and has to come out as
        // 200 ms. Distinct figures show that no result lands on the wrong node.
        prober.measure(nodes, false, f.links([](qint64 id) { return int(1000 + 10 * id); }));
        // Only an upper bound can be checked here, as the probes may still be starting; the exact
        // 8 is checked at the end.
        QVERIFY(prober.running() <= 8);
        QVERIFY(waitIdle(prober));
        QCOMPARE(measured.count(), 20);
        QCOMPARE(f.mostTogether(), 8);
        for (int id = 1; id <= 20; ++id) {
            const std::optional<Latency> l = prober.result(id);
            QVERIFY(l && l->ok);
            QCOMPARE(l->ms, 10 * id);
        }
        const QList<QJsonObject> calls = f.calls();
        QCOMPARE(calls.size(), 20);
        for (const QJsonObject& call : calls) {
            const QStringList args = call.value("args").toVariant().toStringList();
            QCOMPARE(args.size(), 8);
            QCOMPARE(args[0], QStringLiteral("-c"));
            QVERIFY(args[1].startsWith(f.runtimeDir() + "/"));
            // The first two arguments are checked apart because the settings path differs per
            // call. The fixture sets no timeout, so 5000 is what the prober passes unasked.
            QCOMPARE(args.mid(2), (QStringList{"--probe", "https://api.example.com", "--probe-timeout",
                                               "5000", "--log-level", "quiet"}));
            // The file holds the node's password, so only its owner may read it.
            QCOMPARE(call.value("mode").toString(), QStringLiteral("0o600"));
            const QJsonObject settings = call.value("settings").toObject();
            const int port = settings.value("server_port").toInt();
            QCOMPARE(settings.value("password").toString(), QStringLiteral("node-secret-%1").arg(port));
            QCOMPARE(settings.value("obfs").toString(), QStringLiteral("tls1.2_ticket_auth"));
            // Other users of the machine can often read a command line, so the password may travel
            // only in the settings file.
            QVERIFY(!args.join(' ').contains("secret"));
        }
        // Qt reports the rights of the owner and of the current user separately, so a directory of
        // mode 0700 that belongs to this user shows six flags.
        QCOMPARE(QFile::permissions(f.runtimeDir()), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                         QFileDevice::ExeOwner | QFileDevice::ReadUser |
                                                         QFileDevice::WriteUser | QFileDevice::ExeUser);
        QCOMPARE(f.settingsLeft(), QStringList()); // each removed once measured
    }

    void aFigureStandsTenMinutes()
    {
        Fixture f;
        LatencyProber prober(f.options);
        const QList<Node> nodes{node(1), node(2)};
        const auto links = f.links([](qint64 id) { return int(1000 + id); });
        prober.measure(nodes, false, links);
        QVERIFY(waitIdle(prober));
        QCOMPARE(f.calls().size(), 2);

        // One second short of the ten minutes: both figures still stand, so measure() must start
        // nothing and leave the prober idle.
        f.clock.advance(9min + 59s);
        prober.measure(nodes, false, links);
        QVERIFY(!prober.busy());
        QCOMPARE(prober.result(2)->ms, 2);
        QCOMPARE(f.calls().size(), 2);

        // The refresh action measures again whatever the age.
        prober.measure({node(1)}, false, links, true);
        QVERIFY(waitIdle(prober));
        QCOMPARE(f.calls().size(), 3);

        // The clock is now at 10 min 1 s. Node 2's figure has run out, while node 1's is 2 s old
        // thanks to the forced round.
        f.clock.advance(2s);
        QVERIFY(!prober.result(2));
        QVERIFY(prober.result(1)); // measured again a moment ago
        prober.measure(nodes, false, links);
        QVERIFY(waitIdle(prober));
        // Only node 2 was due, so the three calls so far become four, not five.
        QCOMPARE(f.calls().size(), 4);
        QCOMPARE(prober.result(2)->ms, 2);
    }

    void cancelEndsTheProbesInFlight()
    {
        Fixture f;
        QSet<qint64> pids;
        {
            // The inner scope destroys the prober while the fixture lives on, so its calls and
            // leftover files can still be looked at afterwards.
            LatencyProber prober(f.options);
            QSignalSpy measured(&prober, &LatencyProber::measured);
            QList<Node> nodes;
            for (int id = 1; id <= 12; ++id) {
                nodes.append(node(id));
            }
            prober.measure(nodes, false, f.links([](qint64) { return 3000; })); // every one hangs
            // Eight of the twelve hang and four stay queued, which is the state cancel() has to
            // clear.
            QTRY_COMPARE_WITH_TIMEOUT(f.running().size(), 8, 10000);
            for (const QJsonObject& call : f.calls()) {
                pids.insert(call.value("pid").toInteger());
            }
            QCOMPARE(pids.size(), 8);
            prober.cancel();
            QVERIFY(!prober.busy());
            // cancel() leaves the prober idle at once, but the processes may take a moment to end,
            // hence the polling.
            for (const qint64 pid : std::as_const(pids)) {
                QTRY_VERIFY_WITH_TIMEOUT(!processRuns(pid), 5000);
            }
            QTRY_COMPARE_WITH_TIMEOUT(f.settingsLeft(), QStringList(), 5000);
            // Lets the event loop run so that a late measured signal would show up before the
            // count is checked.
            QTest::qWait(100);
            QCOMPARE(measured.count(), 0);
            QVERIFY(!prober.result(1));
            QCOMPARE(f.calls().size(), 8); // the queue went with them

            // A prober that goes away takes its probes with it.
            prober.measure(nodes, false, f.links([](qint64) { return 3000; }));
            // The eight cancelled calls stay on record, so eight new ones make 16.
            QTRY_COMPARE_WITH_TIMEOUT(f.calls().size(), 16, 10000);
        }
        // Checked without polling: the destructor may return only once its processes are gone and
        // their files removed.
        for (const QJsonObject& call : f.calls()) {
            QVERIFY(!processRuns(call.value("pid").toInteger()));
        }
        QCOMPARE(f.settingsLeft(), QStringList());
    }

    void membersOnlyNodesAreMeasuredOnlyForMembers_data()
    {
        QTest::addColumn<bool>("member");
        QTest::addColumn<QList<qint64>>("measured");
        QTest::newRow("not a member") << false << QList<qint64>{1, 4};
        QTest::newRow("member") << true << QList<qint64>{1, 2, 3, 4};
    }

    void membersOnlyNodesAreMeasuredOnlyForMembers()
    {
        QFETCH(bool, member);
        QFETCH(QList<qint64>, measured);
        Fixture f;
        LatencyProber prober(f.options);
        const QList<Node> nodes{Node::smart(), node(1, 1), node(2, 2), node(3, 0), node(4, 1)};
        prober.measure(nodes, member, f.links([](qint64 id) { return int(1000 + id); }));
        QVERIFY(waitIdle(prober));
        // The order in which links are asked for is not part of the rule, only the set is. The
        // smart entry is in the list, yet no link may be asked for it.
        std::sort(f.asked.begin(), f.asked.end());
        QCOMPARE(f.asked, measured);
        for (const Node& n : nodes) {
            QCOMPARE(bool(prober.result(n.id)), measured.contains(n.id));
        }
        QCOMPARE(prober.best(nodes, member)->id, 1);
        // The last argument leaves node 1 out. A member then gets node 2 with 2 ms; for others
        // nodes 2 and 3 have no figure, so node 4 is next.
        QCOMPARE(prober.best(nodes, member, 1)->id, member ? 2 : 4);
    }

    void failuresAreFiguresTooButANodeWithoutALinkHasNone_data()
    {
        QTest::addColumn<int>("port");
        // Whether the failure is stored as a result. A refusal or a timeout says something about
        // the node; the other rows leave it without a figure.
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("reason");
        QTest::newRow("refused") << 2001 << true << "refused";
        QTest::newRow("hangs past its bound") << 3000 << true << "timeout";
        QTest::newRow("says something else") << 4000 << false << "";
        QTest::newRow("no link") << 0 << false << "";
        QTest::newRow("the link cannot be had") << -1 << false << "";
    }

    void failuresAreFiguresTooButANodeWithoutALinkHasNone()
    {
        QFETCH(int, port);
        QFETCH(bool, kept);
        QFETCH(QString, reason);
        Fixture f;
        // Shortened before the prober is built, so that the row that hangs is given up quickly.
        f.options.timeout = 300ms;
        f.options.grace = 200ms;
        LatencyProber prober(f.options);
        const QList<Node> nodes{node(1), node(2)};
        // Node 2 answers with 42 ms in each row, which shows that node 1's trouble does not stop
        // the rest of the round.
        prober.measure(nodes, false, f.links([port](qint64 id) { return id == 1 ? port : 1042; }));
        QVERIFY(waitIdle(prober, 10s));
        QCOMPARE(bool(prober.result(1)), kept);
        if (kept) {
            QVERIFY(!prober.result(1)->ok);
            QCOMPARE(prober.result(1)->reason, reason);
        }
        QCOMPARE(prober.best(nodes, false)->id, 2); // a failed node is never the best
        // A program that hung must be ended as well, not just given up on.
        for (const QJsonObject& call : f.calls()) {
            QTRY_VERIFY_WITH_TIMEOUT(!processRuns(call.value("pid").toInteger()), 5000);
        }
    }
};

QTEST_GUILESS_MAIN(TestLatencyProbe)
#include "tst_latency_probe.moc"
