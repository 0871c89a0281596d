/*
 * Plays scripted answers from a FakeService to the node calls and checks what they read, send and
 * refuse; the rest drives NodeModel and its stored selection. Each test builds its own TestContext
 * over the service's address, takes a NodeProxy from it and runs the returned task with await, or
 * failureOf where an error is expected. An answer has to be scripted before the call that fetches
 * it. The selection tests start no service: they save through one model and read back through the
 * preferences or a second model.
 */
#include "fake_service.h"
#include "node/node.h"
#include "rpc/errors.h"
#include "rpc/node.h"
#include "run_task.h"
#include "test_context.h"
#include "util/preferences.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace pelarin;
using namespace pelarin::test;

namespace {
const QString listPath = QStringLiteral("/api/v1/nodes/list");
const QString recommendedPath = QStringLiteral("/api/v1/nodes/recommended");
const QString acquirePath = QStringLiteral("/api/v1/nodes/acquire");
// Stands for "no icon" in the data tables, whose column is a plain QString. Comparing through
// value_or(noIcon) keeps a missing icon distinct from an empty address.
const QString noIcon = QStringLiteral("<none>");

// A body that is not a JSON object comes out as an empty object, so a comparison with expected
// fields fails instead of crashing.
QJsonObject bodyOf(const RecordedRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// Every field is filled, so this node leaves an id, a name and an icon address in the preferences
// when saved.
Node nodeA()
{
    return Node{11, "A", "fast", 2, QStringLiteral("https://cdn.example/a.png"), 30};
}

// Has no icon, so saving it after nodeA shows what happens to a stored value that the new node
// lacks.
Node nodeB()
{
    return Node{12, "B", "", 1, std::nullopt, 0};
}
} // namespace

class TestNodes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void recommendedNodeIsReadStrictly_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("isVip");
        QTest::addColumn<QString>("iconUri");
        QTest::addColumn<qint64>("initialDelay");

        // Deliberately lacks its braces: each row adds "{", its own fields and "}". The shared
        // fields are valid, so a row built on it fails only by what it adds.
        const QByteArray base = R"("id":3,"name":"Tokyo","features":"4K")";
        QTest::newRow("type 1 is open to everyone")
            << "{" + base + R"(,"type":1,"iconUri":"icons/t.png","initialDelay":20})" << true << false
            << "icons/t.png" << 20LL;
        // Type 0 counts as VIP just as type 2 does; only the type 1 rows expect false. A check for
        // "greater than 1" would fail here.
        QTest::newRow("type 0 without icon and delay")
            << "{" + base + R"(,"type":0})" << true << true << noIcon << 0LL;
        // An explicit null reads like a missing field: no icon, and a delay of 0.
        QTest::newRow("type 2 with null icon and delay")
            << "{" + base + R"(,"type":2,"iconUri":null,"initialDelay":null})" << true << true << noIcon
            << 0LL;
        // In the refused rows the last three columns are fillers, since the test returns before
        // comparing them.
        QTest::newRow("id as text") << QByteArray(R"({"id":"3","name":"T","features":"","type":1})") << false
                                    << false << noIcon << 0LL;
        // 3.5 is a proper JSON number, so checking only for a number is not enough: the id must
        // also be whole.
        QTest::newRow("fractional id") << QByteArray(R"({"id":3.5,"name":"T","features":"","type":1})")
                                       << false << false << noIcon << 0LL;
        // A missing features field is refused although an empty one is accepted, as the nodes in
        // the list test show.
        QTest::newRow("features missing")
            << QByteArray(R"({"id":3,"name":"T","type":1})") << false << false << noIcon << 0LL;
        QTest::newRow("type as text") << "{" + base + R"(,"type":"1"})" << false << false << noIcon << 0LL;
        QTest::newRow("icon a number")
            << "{" + base + R"(,"type":1,"iconUri":7})" << false << false << noIcon << 0LL;
        QTest::newRow("delay as text")
            << "{" + base + R"(,"type":1,"initialDelay":"5"})" << false << false << noIcon << 0LL;
        QTest::newRow("not an object") << QByteArray("[3]") << false << false << noIcon << 0LL;
    }

    void recommendedNodeIsReadStrictly()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(bool, isVip);
        QFETCH(QString, iconUri);
        QFETCH(qint64, initialDelay);

        FakeService service;
        service.script(recommendedPath, Answer::result(json));
        TestContext t(service.url());
        if (!ok) {
            QVERIFY_THROWS_EXCEPTION(ResponseFormatError, await(NodeProxy::of(t.context()).recommended()));
            return;
        }
        const std::optional<Node> recommended = await(NodeProxy::of(t.context()).recommended());
        // The optional must be checked before it is dereferenced: a null answer gives an empty one
        // without any exception.
        QVERIFY(recommended);
        const Node& node = *recommended;
        QCOMPARE(node.id, 3);
        QCOMPARE(node.name, QStringLiteral("Tokyo"));
        QCOMPARE(node.features, QStringLiteral("4K"));
        QCOMPARE(node.isVip(), isVip);
        QCOMPARE(node.iconUri.value_or(noIcon), iconUri);
        QCOMPARE(node.initialDelay, initialDelay);
    }

    void listKeepsTheServiceOrder()
    {
        FakeService service;
        // Both the ids (9, 2) and the names (Z, B) run backwards, so sorting by either would swap
        // the nodes and fail the test.
        service.script(listPath, Answer::result(R"([{"id":9,"name":"Z","features":"","type":1},
                                                   {"id":2,"name":"B","features":"x","type":2}])"));
        TestContext t(service.url());
        const QList<Node> nodes = await(NodeProxy::of(t.context()).list());
        QCOMPARE(nodes.size(), 2);
        QCOMPARE(nodes[0].id, 9);
        QCOMPARE(nodes[1].name, QStringLiteral("B"));
        const RecordedRequest& r = service.requests().first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, listPath);
        // The list call posts no body at all, not even an empty object.
        QVERIFY(r.body.isEmpty());
    }

    void oneMalformedNodeFailsTheList()
    {
        FakeService service;
        // The first node is valid and only the second has its id as text, so the error shows that
        // no shortened list is returned.
        service.script(listPath, Answer::result(R"([{"id":9,"name":"Z","features":"","type":1},
                                                   {"id":"2","name":"B","features":"","type":1}])"));
        TestContext t(service.url());
        QCOMPARE(classifyError(failureOf(NodeProxy::of(t.context()).list())), ErrorKind::Other);
    }

    // The lists are all empty, so only the number of requests tells a kept answer from a fetched
    // one: it goes 1, 2, 2. The call with true must come first, because a second request then
    // proves that its answer was not reused.
    void noCacheFlagDecidesWhetherTheAnswerIsKept()
    {
        FakeService service;
        service.script(listPath, Answer::result("[]"));
        TestContext t(service.url());
        await(NodeProxy::of(t.context()).list(true));
        await(NodeProxy::of(t.context()).list(false));
        QCOMPARE(service.count(listPath), 2); // the first answer was not kept
        await(NodeProxy::of(t.context()).list(false));
        QCOMPARE(service.count(listPath), 2); // the second one was
    }

    // A null answer is a valid "no recommendation" and gives an empty optional, unlike the
    // malformed answers, which throw.
    void recommended_data()
    {
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<qint64>("id"); // -1: nothing
        QTest::newRow("null") << QByteArray("null") << -1LL;
        QTest::newRow("a node") << QByteArray(R"({"id":4,"name":"HK","features":"","type":2})") << 4LL;
    }

    void recommended()
    {
        QFETCH(QByteArray, result);
        QFETCH(qint64, id);
        FakeService service;
        service.script(recommendedPath, Answer::result(result));
        TestContext t(service.url());
        const std::optional<Node> node = await(NodeProxy::of(t.context()).recommended());
        QCOMPARE(node ? node->id : -1, id);
        QCOMPARE(service.count(recommendedPath), 1);
    }

    void acquireSendsTheIdAndReturnsTheAnswer()
    {
        FakeService service;
        const QByteArray answer = R"({"uri":"ssr://abc","vipExpiredAt":null,"trialDuration":60})";
        service.script(acquirePath, Answer::result(answer));
        TestContext t(service.url());
        const QJsonObject result = await(NodeProxy::of(t.context()).acquire(7));
        // The object is returned as the service sent it, with the null field still in it.
        // Comparing parsed objects leaves key order and spacing out of the test.
        QCOMPARE(result, QJsonDocument::fromJson(answer).object());
        QCOMPARE(bodyOf(service.requests().first()), (QJsonObject{{"node_id", 7}}));

        // From here the path answers with a bare JSON string. That is valid JSON but no object, so
        // acquire must fail rather than return an empty one.
        service.script(acquirePath, Answer::result("\"ssr://abc\""));
        QCOMPARE(classifyError(failureOf(NodeProxy::of(t.context()).acquire(8))), ErrorKind::Other);
    }

    // Setting an equal node still emits changed, so two equal calls give two signals. Without a
    // current node, effective() falls back to the smart node.
    void setCurrentNotifiesEveryTime()
    {
        NodeModel model;
        QCOMPARE(model.effective(), Node::smart());
        QCOMPARE(model.name(), QStringLiteral("智能节点"));
        QVERIFY(model.effective().isVip());
        QSignalSpy changed(&model, &NodeModel::changed);
        model.setCurrent(nodeA());
        model.setCurrent(nodeA());
        QCOMPARE(changed.size(), 2);
        QVERIFY(!model.picked()); // the service's choice
        QCOMPARE(model.nodeId(), 11);
        model.setCurrent(std::nullopt);
        QCOMPARE(changed.size(), 3);
        QCOMPARE(model.effective(), Node::smart());
    }

    void selectionSurvivesARestart()
    {
        TestContext t(QUrl("https://127.0.0.1:1"));
        // Saving does two things: it makes the node current and marks it as picked by the user,
        // which setCurrent alone does not.
        await(t.node.saveSelection(t.preferences, nodeA()));
        QCOMPARE(t.node.current(), nodeA());
        QVERIFY(t.node.picked());
        const Preferences prefs(t.preferences);
        QCOMPARE(prefs.getInt(prefkeys::nodeId), 11);
        QCOMPARE(prefs.getString(prefkeys::nodeName), QStringLiteral("A"));
        QCOMPARE(prefs.getString(prefkeys::nodeIconUri), QStringLiteral("https://cdn.example/a.png"));

        await(t.node.saveSelection(t.preferences, nodeB()));
        QCOMPARE(t.node.current(), nodeB());

        // A new process: a fresh store over the same file, a fresh model.
        PreferenceStore store(t.preferences.filePath(), &t.secure);
        NodeModel model;
        QSignalSpy changed(&model, &NodeModel::changed);
        await(model.restoreSelection(store));
        // Restoring sets both the node and the picked mark, yet listeners hear of it once.
        QCOMPARE(changed.size(), 1);
        // B with A's icon: a node without one leaves the earlier address.
        QCOMPARE(model.current(), (Node{12, "B", "", 0, QStringLiteral("https://cdn.example/a.png"), 0}));
        QVERIFY(model.picked()); // still the user's choice
        // A plain setCurrent takes the picked mark away again, even after a restored choice.
        model.setCurrent(nodeA());
        QVERIFY(!model.picked());
    }

    void restoreNeedsIdAndNameAndNoRealChoice_data()
    {
        QTest::addColumn<qint64>("storedId");    // 0: not stored
        QTest::addColumn<QString>("storedName"); // null: not stored
        QTest::addColumn<bool>("realNodeCurrent");
        QTest::addColumn<bool>("restored");
        QTest::newRow("id and name") << 5LL << "Seoul" << false << true;
        // An empty name is stored but does not count as a name. The QString() row below is null
        // instead, and its name is never written.
        QTest::newRow("id 5 with empty name") << 5LL << "" << false << false;
        QTest::newRow("name without id") << 0LL << "Seoul" << false << false;
        QTest::newRow("id without name") << 5LL << QString() << false << false;
        QTest::newRow("a real node is current") << 5LL << "Seoul" << true << false;
    }

    void restoreNeedsIdAndNameAndNoRealChoice()
    {
        QFETCH(qint64, storedId);
        QFETCH(QString, storedName);
        QFETCH(bool, realNodeCurrent);
        QFETCH(bool, restored);

        TestContext t(QUrl("https://127.0.0.1:1"));
        Preferences prefs = await(Preferences::getInstance(t.preferences));
        if (storedId != 0) {
            await(prefs.setInt(prefkeys::nodeId, storedId));
        }
        // Tests for null and not for empty, so that the empty name really reaches the store.
        if (!storedName.isNull()) {
            await(prefs.setString(prefkeys::nodeName, storedName));
        }
        if (realNodeCurrent) {
            t.node.setCurrent(nodeA());
        } else {
            t.node.setCurrent(Node::smart()); // a set smart node still counts as no choice
        }
        // Created after setCurrent, whose own signal would otherwise be counted as a restore.
        QSignalSpy changed(&t.node, &NodeModel::changed);
        await(t.node.restoreSelection(t.preferences));
        // A restore that finds nothing usable, or a real node already current, stays silent.
        QCOMPARE(changed.size(), restored ? 1 : 0);
        if (restored) {
            // With only an id and a name stored, the other fields take their empty values: type 0,
            // no icon and no delay.
            QCOMPARE(t.node.current(), (Node{storedId, storedName, "", 0, std::nullopt, 0}));
        } else {
            QCOMPARE(t.node.current(), realNodeCurrent ? nodeA() : Node::smart());
        }
    }
};

QTEST_GUILESS_MAIN(TestNodes)
#include "tst_nodes.moc"
