/*
 * Tests the development service end to end, through the client's own RPC modules and through plain
 * HTTPS requests like a browser's. Each test builds its own LiveService from the same
 * configuration, so accounts, orders and messages never carry over from one test to another. The
 * service's clock moves only when a test calls advance(), which lets expiry times be compared
 * exactly. Expected failures go through codeOf, which turns a call's outcome into a number, and
 * connection profiles through parseUri. Where an answer alone proves too little, a test opens the
 * service's SQLite file on a connection of its own and counts rows.
 */
#include "account/user_model.h"
#include "live_service.h"
#include "rpc/ad.h"
#include "rpc/coupon.h"
#include "rpc/errors.h"
#include "rpc/message.h"
#include "rpc/node.h"
#include "rpc/order.h"
#include "rpc/plan.h"
#include "rpc/share.h"
#include "rpc/stat.h"
#include "rpc/system.h"
#include "rpc/user.h"
#include "run_task.h"
#include "util/datetime.h"

#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUrlQuery>

using namespace pelarin;
using namespace pelarin::test;
using namespace std::chrono_literals;

namespace {
// What the client's own operations of these modules ask of its response cache.
const JrpcCacheOptions fresh{.noCache = true};

// The assertions below depend on these values, for example 30 trial minutes read back as 1800
// seconds, or price 4990 less discount 1000 shown as ¥39.90. Change a value and the tests that use
// it must follow. Node 7's password holds a slash and non-ASCII letters on purpose, to put the
// profile's encoding to the test.
const QByteArray config = R"({
  "trialMinutes": 30,
  "inviteRewardDays": 2,
  "supportGreeting": "welcome",
  "welcomeCoupons": [
    {"title": "five off", "description": "any plan", "discount": 500, "validDays": 10},
    {"title": "ten off", "description": "from 40", "discount": 1000, "minAmount": 4000, "validDays": 10}
  ],
  "payment": {"channel": "alipay", "type": "h5"},
  "plans": [
    {"id": 1, "name": "month", "price": 1990, "days": 30},
    {"id": 2, "name": "quarter", "price": 4990, "days": 90, "recommended": true, "offerHours": 72}
  ],
  "nodes": [
    {"id": 7, "name": "open", "features": "free", "type": 1, "initialDelay": 20, "server": "10.0.0.7",
     "port": 8307, "protocol": "auth_aes128_md5", "method": "aes-256-cfb", "obfs": "tls1.2_ticket_auth",
     "password": "pä55/wörd", "protocolParam": "p:1", "obfsParam": "cdn.example.com"},
    {"id": 8, "name": "members", "features": "fast", "type": 2, "server": "10.0.0.8", "port": 8308,
     "method": "chacha20", "password": "m"}
  ],
  "ads": [{"id": 1, "picture": "ad-plans.png", "url": "pelarin://plans"}],
  "helps": [{"q": "q1", "a": "a1"}, {"q": "q2", "a": "a2"}],
  "share": {"description": "d", "message": "{app} {code} {url}", "rules": "r"},
  "system": {"groupUrl": "{base}/download", "websiteUrl": "https://example.com/w"},
  "release": {"code": 5, "name": "0.5.0", "description": "notes", "uri": "{base}/download", "type": 1}
})";

// Sorts an outcome into three: 0 for success, the negative code of a service error, and 1 for a
// failure of another kind. A test that expects -401 therefore fails both when the call succeeds
// and when it breaks for an unrelated reason.
int codeOf(const std::exception_ptr& failure)
{
    try {
        // A null pointer means no failure, and rethrowing it would be undefined behaviour.
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (const JrpcError& e) {
        return e.code();
    } catch (...) {
        return 1; // not a service error
    }
    return 0; // no failure
}

// Runs the task to its end and keeps only its failure; a result is dropped.
template <typename T> int codeOf(QCoro::Task<T> task)
{
    return codeOf(failureOf(std::move(task)));
}

// The URL-safe base64 of a connection profile, padded as the client pads it.
QByteArray unb64(QByteArray text, bool* ok)
{
    // Fills the text up to a multiple of four: 6 characters get two signs, 8 get none.
    while (text.size() % 4 != 0) {
        text += '=';
    }
    // The flag is only ever lowered, so one flag can collect several decodings and be checked once
    // at the end.
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding |
                                                           QByteArray::AbortOnBase64DecodingErrors);
    *ok = *ok && result.decodingStatus == QByteArray::Base64DecodingStatus::Ok;
    return result.decoded;
}

struct Profile {
    QStringList pieces;            // server, port, protocol, method, obfs, password (decoded)
    QHash<QString, QString> query; // decoded values
};

Profile parseUri(const QString& uri)
{
    Profile p;
    bool ok = uri.startsWith(QLatin1String("ssr://"));
    const QByteArray body = unb64(uri.mid(6).toLatin1(), &ok);
    const QList<QByteArray> halves = body.split('/');
    // Exactly one slash is expected: URL-safe base64 has none in its alphabet, so a slash in the
    // password or a value cannot show up as a second separator.
    if (!ok || halves.size() != 2) {
        throw std::runtime_error("not a profile");
    }
    const QList<QByteArray> pieces = halves[0].split(':');
    if (pieces.size() != 6) {
        throw std::runtime_error("not six pieces");
    }
    // The first five pieces are plain text; the sixth, the password, is decoded separately.
    for (int i = 0; i < 5; ++i) {
        p.pieces << QString::fromUtf8(pieces[i]);
    }
    p.pieces << QString::fromUtf8(unb64(pieces[5], &ok));
    // Skips the question mark that follows the slash.
    const QUrlQuery query(QString::fromLatin1(halves[1].mid(1)));
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        p.query.insert(key, QString::fromUtf8(unb64(value.toLatin1(), &ok)));
    }
    // Checked only now because the password and the query values lower the same flag.
    if (!ok) {
        throw std::runtime_error("bad base64");
    }
    return p;
}

QString payKeyOf(const QString& payUrl)
{
    // The key comes out decoded, so it has to be percent-encoded again before it goes into a form
    // body.
    return QUrlQuery(QUrl(payUrl)).queryItemValue(QStringLiteral("key"));
}
} // namespace

class TestDevService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Two accounts take turns on one client. User::of(c) acts as whichever registered last, so the
    // first account is later reached by passing its id and token explicitly.
    void accounts()
    {
        LiveService live(config);
        const AppContext c = live.context();

        const QString udid = await(User::bare(c).udid("print-1"));
        QVERIFY(!udid.isEmpty());
        QVERIFY(udid.size() <= 23); // the client's MQTT 3.1 identifier
        // The same fingerprint must give the same device identifier, and another fingerprint
        // another one.
        QCOMPARE(await(User::bare(c).udid("print-1")), udid);
        QVERIFY(await(User::bare(c).udid("print-2")) != udid);
        live.client().config.setUdid(udid);

        const qint64 a = live.registerAccount();
        // Copied now, because registering the second account replaces the token held by the
        // client.
        const QString tokenA = *live.client().user.token();
        QJsonObject info = await(User::of(c).info());
        QCOMPARE(info["username"].toString(), QString::number(a));
        QCOMPARE(info["passwordSet"].toBool(), false);
        // 30 configured minutes are 1800 seconds. The clock has not moved since registration, so
        // the end of the trial can be compared to the second.
        QCOMPARE(info["trialDuration"].toInteger(), 1800);
        QCOMPARE(parseIsoDateTime(info["trialExpiredAt"].toString()), live.now().addSecs(1800));
        // The field is left out, not sent as null, until the account has member time.
        QVERIFY(!info.contains("vipExpiredAt"));
        const QString inviteCodeA = info["inviteCode"].toString();
        QVERIFY(!inviteCodeA.isEmpty());

        // Password: first without the current one, then only with it.
        QCOMPARE(codeOf(User::bare(c).login(QString::number(a), "secret-1")), -401);
        // No current password is passed, which is accepted while none is set.
        await(User::of(c).changePassword("secret-1", std::nullopt));
        QCOMPARE(await(User::of(c).info())["passwordSet"].toBool(), true);
        QCOMPARE(codeOf(User::bare(c).login(QString::number(a), "secret-2")), -401);
        // A login opens a second session next to the first; both tokens stay valid until the
        // password changes.
        const SignInResult second = await(User::bare(c).login(QString::number(a), "secret-1"));
        QCOMPARE(second.id, a);
        QVERIFY(second.token != tokenA);
        // A wrong current password gives -401 and a new one that is too short -400. Neither
        // changes anything, since "secret-1" is still accepted as the current password right
        // after.
        QCOMPARE(codeOf(User::of(c).changePassword("secret-2", QString("wrong!"))), -401);
        QCOMPARE(codeOf(User::of(c).changePassword("short", QString("secret-1"))), -400);
        await(User::of(c).changePassword("secret-2", QString("secret-1")));
        // The change signs out every other session, the one that made it stays.
        QCOMPARE(codeOf(User(c, {a, second.token}).info()), -401);
        QCOMPARE(await(User::of(c).info())["username"].toString(), QString::number(a));
        QCOMPARE(await(User::bare(c).login(QString::number(a), "secret-2")).id, a);

        // Inviters: unknown code, oneself, a younger account, then once only with a reward.
        live.advance(10s);
        // From here on User::of(c) is this younger account.
        const qint64 b = live.registerAccount();
        const QString codeB = await(User::of(c).info())["inviteCode"].toString();
        // A code nobody has gives -400; a code that exists but may not be used, here the account's
        // own, gives -403.
        QCOMPARE(codeOf(User::of(c).bindInviter("NOSUCH")), -400);
        QCOMPARE(codeOf(User::of(c).bindInviter(codeB)), -403);
        // The code is accepted in lower case and reads back in its original spelling.
        await(User::of(c).bindInviter(inviteCodeA.toLower()));
        QCOMPARE(await(User::of(c).info())["inviterCode"].toString(), inviteCodeA);
        // A second binding is refused even when it names the same inviter.
        QCOMPARE(codeOf(User::of(c).bindInviter(inviteCodeA)), -403);
        // The reward goes to the inviter: the first account had no member time, so it now ends two
        // days from the present, as inviteRewardDays says.
        const QJsonObject inviter = await(User(c, {a, tokenA}).info());
        QCOMPARE(parseIsoDateTime(inviter["vipExpiredAt"].toString()), live.now().addDays(2));
        QCOMPARE(codeOf(User(c, {a, tokenA}).bindInviter(codeB)), -403);
        Q_UNUSED(b)

        // An invitation page opened from this address names the inviter of the next registration.
        QCOMPARE(live.get("/invite/" + codeB).status, 200);
        // The result is not stored in the client, which stays signed in as before. The page and
        // this registration both come from the loopback address, which is what links them.
        const SignInResult invited = await(User::bare(c).register_());
        QCOMPARE(invited.ipInviterCode, std::optional<QString>(codeB));
        // ... which another address would not have got.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "accounts-check");
        {
            db.setDatabaseName(live.service().databaseFile());
            QVERIFY(db.open());
            QSqlQuery q(db);
            // Three accounts exist by now, and only the last registered after the page was opened,
            // so exactly one row carries a code.
            QVERIFY(q.exec("SELECT COUNT(*) FROM accounts WHERE ip_inviter_code IS NOT NULL"));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toInt(), 1);
            db.close();
        }
        // The query went away with the block and this drops the last handle; removeDatabase()
        // would otherwise warn that the connection is still in use.
        db = {};
        QSqlDatabase::removeDatabase("accounts-check");
    }

    // Follows one trial account from the node list to a decoded connection profile, and on to the
    // end of its trial.
    void nodesAndAcquire()
    {
        LiveService live(config);
        const AppContext c = live.context();
        live.registerAccount();

        const QJsonArray nodes = await(NodeProxy::of(c).call("list")).toArray();
        QCOMPARE(nodes.size(), 2);
        QCOMPARE(nodes[0]["id"].toInteger(), 7);
        QCOMPARE(nodes[0]["type"].toInteger(), 1);
        QCOMPARE(nodes[0]["initialDelay"].toInteger(), 20);
        QCOMPARE(nodes[1]["type"].toInteger(), 2);
        // The list carries no connection details; the profile comes with acquire.
        QVERIFY(!nodes[0].toObject().contains("uri"));
        QVERIFY(!nodes[0].toObject().contains("iconUri"));
        // A trial account is recommended a node open to it.
        QCOMPARE(await(NodeProxy::of(c).call("recommended"))["id"].toInteger(), 7);

        live.advance(100s);
        const QJsonObject acquired = await(NodeProxy::of(c).call("acquire", {{"node_id", 7}})).toObject();
        // 1800 seconds of trial less the 100 that have passed. The time runs from registration,
        // whether or not a node was acquired before.
        QCOMPARE(acquired["trialDuration"].toInteger(), 1700);
        const Profile p = parseUri(acquired["uri"].toString());
        // The password must come through both layers of base64 unchanged, slash and umlauts
        // included.
        QCOMPARE(p.pieces, (QStringList{"10.0.0.7", "8307", "auth_aes128_md5", "aes-256-cfb",
                                        "tls1.2_ticket_auth", "pä55/wörd"}));
        QCOMPARE(p.query["protoparam"], "p:1");
        QCOMPARE(p.query["obfsparam"], "cdn.example.com");
        // The remaining time also travels inside the profile, and must agree with trialDuration.
        QCOMPARE(p.query["duration"], "1700");
        // The smart node (0) gets the recommended one.
        QCOMPARE(
            parseUri(await(NodeProxy::of(c).call("acquire", {{"node_id", 0}}))["uri"].toString()).pieces[0],
            "10.0.0.7");

        // Four refusals with four codes: a members' node for a trial account, a node that does not
        // exist, a number sent as text, and a call without an account.
        QCOMPARE(codeOf(NodeProxy::of(c).call("acquire", {{"node_id", 8}})), -403);
        QCOMPARE(codeOf(NodeProxy::of(c).call("acquire", {{"node_id", 99}})), -404);
        QCOMPARE(codeOf(NodeProxy::of(c).call("acquire", {{"node_id", "7"}})), -400);
        QCOMPARE(codeOf(NodeProxy(c, {}).call("acquire", {{"node_id", 7}})), -401);

        // 100 and 1700 seconds make exactly the 1800 of the trial, so this tests the boundary: at
        // that very second the trial counts as over, and the time left reads 0.
        live.advance(1700s); // the trial ends
        QCOMPARE(codeOf(NodeProxy::of(c).call("acquire", {{"node_id", 7}})), -403);
        QCOMPARE(await(User::of(c).info())["trialDuration"].toInteger(), 0);
    }

    // Follows one order from the plan list through the payment page to membership, then uses its
    // number to recover the account. Later steps rely on earlier ones, so their order matters.
    void purchase()
    {
        LiveService live(config);
        const AppContext c = live.context();
        const qint64 id = live.registerAccount();

        const QJsonArray plans = await(PlanProxy::of(c).call("list")).toArray();
        QCOMPARE(plans.size(), 2);
        // A field that is absent would be undefined, for which isNull() is false; the service has
        // to send explicit nulls here.
        QVERIFY(plans[0]["label"].isNull());
        QVERIFY(plans[0]["expiredAt"].isNull());
        QCOMPARE(plans[1]["recommended"].toBool(), true);
        // offerHours is 72, so the offer ends later than now and at most 259200 seconds ahead. The
        // exact moment is left open.
        const qint64 offerEnd = plans[1]["expiredAt"].toInteger();
        QVERIFY(offerEnd > live.now().toSecsSinceEpoch());
        QVERIFY(offerEnd <= live.now().toSecsSinceEpoch() + 72 * 3600);
        // Plans live under v2 only.
        QCOMPARE(codeOf(PelarinModule(c, "plans", "v1", {}).call("list")), -404);

        // Identifier 0 asks for all coupons. The call passes by the response cache, because the
        // same question is asked again after one has been spent.
        const QJsonArray coupons =
            await(CouponProxy::of(c).call("list", {{"coupon_id", 0}}, fresh)).toArray();
        QCOMPARE(coupons.size(), 2);
        const qint64 fiveOff = coupons[0]["id"].toInteger();
        const qint64 tenOff = coupons[1]["id"].toInteger();
        QCOMPARE(coupons[1]["minAmount"].toInteger(), 4000);
        QVERIFY(parseIsoDateTime(coupons[0]["expiredAt"].toString()).has_value());
        // Only coupons newer than the one named.
        const QJsonArray newer =
            await(CouponProxy::of(c).call("list", {{"coupon_id", fiveOff}}, fresh)).toArray();
        QCOMPARE(newer.size(), 1);
        QCOMPARE(newer[0]["id"].toInteger(), tenOff);

        const OrderProxy orders = OrderProxy::of(c);
        QCOMPARE(codeOf(orders.call("create", {{"plan_id", 99}, {"coupon_id", 0}})), -404);
        QCOMPARE(codeOf(orders.call("create", {{"plan_id", 2}, {"coupon_id", 9999}})), -404);
        // Plan 1 costs 1990, below the 4000 that this coupon demands.
        QCOMPARE(codeOf(orders.call("create", {{"plan_id", 1}, {"coupon_id", tenOff}})), -400); // threshold
        // 4990 less 1000 leaves 3990, the ¥39.90 checked on the payment page and in the order
        // list. The refused attempts above must leave no order behind: the list later holds just
        // this one.
        const QJsonObject order =
            await(orders.call("create", {{"plan_id", 2}, {"coupon_id", tenOff}})).toObject();
        QCOMPARE(order["payChannel"].toString(), "alipay");
        QCOMPARE(order["payType"].toString(), "h5");
        const QString tradeNo = order["outTradeNo"].toString();
        const QString payUrl = order["data"].toString();
        QVERIFY(payUrl.startsWith(live.service().baseUrl().toString() + "/pay/"));
        // Asks for the order's state past the response cache, so a change is seen at once. The
        // state goes from 0 after creation to 1 when the payment page is opened and 2 when it is
        // paid.
        const auto query = [&] {
            return await(orders.call("query", {{"out_trade_no", tradeNo}, {"force", true}}, fresh))["state"]
                .toInt();
        };
        QCOMPARE(query(), 0);
        // Knowing the order number is not enough to query it; the account's credentials are needed
        // too.
        QCOMPARE(codeOf(OrderProxy(c, {}).call("query", {{"out_trade_no", tradeNo}, {"force", false}})),
                 -401);
        QCOMPARE(codeOf(orders.call("query", {{"out_trade_no", "1"}, {"force", false}})), -404);

        // The browser opens the payment page: the payment is in progress.
        const HttpAnswer page = live.get(payUrl);
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("¥39.90"));
        QCOMPARE(query(), 1);
        // Without the order's key nothing can be paid.
        const QString confirm = "/pay/" + tradeNo + "/confirm";
        // A wrong key is answered with 404 on both the form and the page, and the state stays at
        // 1.
        QCOMPARE(live.post(confirm, "key=wrong", "application/x-www-form-urlencoded").status, 404);
        QCOMPARE(live.get("/pay/" + tradeNo + "?key=wrong").status, 404);
        QCOMPARE(query(), 1);

        // Sets the payment apart from the creation of the order, so the check below proves that
        // the 90 days count from the payment.
        live.advance(60s);
        const QByteArray form = "key=" + QUrl::toPercentEncoding(payKeyOf(payUrl));
        // Success is a redirect, which is not followed here, so the 303 itself is visible.
        QCOMPARE(live.post(confirm, form, "application/x-www-form-urlencoded").status, 303);
        QCOMPARE(query(), 2);
        const QDateTime vip = live.now().addDays(90);
        QCOMPARE(parseIsoDateTime(await(User::of(c).info())["vipExpiredAt"].toString()), vip);
        // Confirming again does not add the time twice.
        QCOMPARE(live.post(confirm, form, "application/x-www-form-urlencoded").status, 303);
        QCOMPARE(parseIsoDateTime(await(User::of(c).info())["vipExpiredAt"].toString()), vip);
        // Feeds the service's answer to the client's own user model, to show that the two agree on
        // the date format.
        await(live.client().user.updateUserInfo(await(User::of(c).info())));
        QVERIFY(live.client().user.vipExpiredAt() == formatExpiry(vip));

        // The coupon is spent; the order is listed as paid.
        const QJsonArray left = await(CouponProxy::of(c).call("list", {{"coupon_id", 0}}, fresh)).toArray();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left[0]["id"].toInteger(), fiveOff);
        const QJsonArray listed = await(orders.call("list")).toArray();
        QCOMPARE(listed.size(), 1);
        // The list names the plan and gives the price after the discount, already formatted.
        QCOMPARE(listed[0]["name"].toString(), "quarter");
        QCOMPARE(listed[0]["price"].toString(), "¥39.90");
        QCOMPARE(listed[0]["state"].toInt(), 2);
        QVERIFY(!listed[0]["createdAt"].toString().isEmpty());

        // Members reach members-only nodes, without a time allowance in the profile.
        const QJsonObject acquired = await(NodeProxy::of(c).call("acquire", {{"node_id", 8}})).toObject();
        // Node 7 put "duration" into a trial account's profile; a member's profile has none.
        QVERIFY(!parseUri(acquired["uri"].toString()).query.contains("duration"));
        // The recommendation was 7 during the trial and moves to the members' node with the
        // membership.
        QCOMPARE(await(NodeProxy::of(c).call("recommended"))["id"].toInteger(), 8);

        // The paid order's number recovers the account and signs out the old sessions.
        const QString oldToken = *live.client().user.token();
        // An order number that does not exist recovers nothing.
        QCOMPARE(codeOf(User::bare(c).forgot("20990101000000000000", "recovered")), -404);
        // Called without credentials: the number of a paid order stands in for them, and the call
        // sets the new password and opens a session.
        const SignInResult recovered = await(User::bare(c).forgot(tradeNo, "recovered"));
        QCOMPARE(recovered.id, id);
        QCOMPARE(codeOf(User(c, {id, oldToken}).info()), -401);
        QCOMPARE(await(User::bare(c).login(QString::number(id), "recovered")).id, id);
    }

    // Takes a conversation through both ends, the client's message calls and the support console,
    // and checks that a reply reaches the broker.
    void supportChat()
    {
        LiveService live(config);
        const AppContext c = live.context();
        // The identifier is stored first because the subscriber below presents it to the broker as
        // its client id.
        live.client().config.setUdid(await(User::bare(c).udid("chat-device")));
        const qint64 id = live.registerAccount();
        const QString username = QString::number(id);
        const MessageProxy messages = MessageProxy::of(c);

        // The greeting waits unread.
        QJsonArray all = await(messages.call("list", {{"message_id", 0}}, fresh)).toArray();
        QCOMPARE(all.size(), 1);
        // Direction 1 is a message from support, 0 one from the user. The array is reassigned
        // later and so cannot be const; std::as_const picks the reading operator, which returns a
        // plain value instead of a reference into the array.
        QCOMPARE(std::as_const(all)[0]["direction"].toInt(), 1);
        QCOMPARE(std::as_const(all)[0]["content"].toString(), "welcome");
        QCOMPARE(await(messages.call("unread", {}, fresh)).toInt(), 1);
        // Marking the greeting brings the unread count from 1 to 0.
        await(messages.call("mark", {{"message_id", std::as_const(all)[0]["id"].toInteger()}}, fresh));
        QCOMPARE(await(messages.call("unread", {}, fresh)).toInt(), 0);

        // The uid is chosen by the sender and makes creation repeatable. The markup in the content
        // is there for the console page, which must show it as text.
        const QJsonObject mine{
            {"content", "<b>help</b>"}, {"type", 0}, {"direction", 0}, {"uid", "a1b2c3d4"}};
        const qint64 mineId = await(messages.call("create", mine, fresh)).toInteger();
        QVERIFY(mineId > std::as_const(all)[0]["id"].toInteger());
        QCOMPARE(await(messages.call("create", mine, fresh)).toInteger(), mineId); // same uid, same message
        // Message ids grow, so the id of the last message known works as a cursor: only newer ones
        // come back. One result also shows that the repeated creation stored nothing twice.
        all = await(messages.call("list", {{"message_id", std::as_const(all)[0]["id"].toInteger()}}, fresh))
                  .toArray();
        QCOMPARE(all.size(), 1);
        QCOMPARE(std::as_const(all)[0]["uid"].toString(), "a1b2c3d4");
        QCOMPARE(std::as_const(all)[0]["direction"].toInt(), 0);
        QCOMPARE(parseIsoDateTime(std::as_const(all)[0]["createdAt"].toString()), live.now());

        // Support staff need the console key.
        QCOMPARE(live.get("/console/" + username).status, 403);
        // The key is exchanged for a cookie in a redirect. Requests here neither follow redirects
        // nor keep cookies, so the test reads the cookie from this answer and sends it itself.
        const HttpAnswer unlock = live.get("/console?key=" + live.consoleKey());
        QCOMPARE(unlock.status, 303);
        // Keeps the name and value and drops the attributes after the first semicolon.
        const QByteArray cookie = unlock.header("Set-Cookie").split(';').first();
        QVERIFY(cookie.startsWith("pelarin_console="));
        const QList<std::pair<QByteArray, QByteArray>> staff{{"Cookie", cookie}};
        QVERIFY(live.get("/console", staff).body.contains("/console/" + username.toLatin1()));
        const HttpAnswer conversation = live.get("/console/" + username, staff);
        QCOMPARE(conversation.status, 200);
        // Both checks are needed: the escaped text must be there, and the raw markup must not
        // appear anywhere else on the page.
        QVERIFY(conversation.body.contains("&lt;b&gt;help&lt;/b&gt;"));
        QVERIFY(!conversation.body.contains("<b>help</b>"));

        // A reply is announced on the client's topic with its id.
        Subscriber subscriber(live.brokerPort(), live.client().config.udid(), username,
                              *live.client().user.token(), "clients/" + username);
        // The subscriber's constructor has returned, so the broker has acknowledged the
        // subscription and a push sent from here on reaches it.
        const QString reply = "/console/" + username + "/reply";
        // Posted without the cookie first, with a text of its own; the payload count at the end
        // shows that this one was not announced.
        QCOMPARE(live.post(reply, "content=hi+there&type=0", "application/x-www-form-urlencoded").status,
                 403);
        QCOMPARE(
            live.post(reply, "content=hi+there%21&type=0", "application/x-www-form-urlencoded", staff).status,
            303);
        // The answer to the post says nothing about the push, which travels through the broker and
        // another process, so the test waits for it.
        QVERIFY2(waitUntil([&] { return !subscriber.payloads().isEmpty(); }), "no push arrived");
        // The payload is the message's id as decimal digits. The text is then fetched through the
        // list call.
        const qint64 pushed = subscriber.payloads().first().toLongLong();
        all = await(messages.call("list", {{"message_id", mineId}}, fresh)).toArray();
        QCOMPARE(all.size(), 1);
        QCOMPARE(std::as_const(all)[0]["id"].toInteger(), pushed);
        // The form encoding is undone: the plus became a space and %21 an exclamation mark.
        QCOMPARE(std::as_const(all)[0]["content"].toString(), "hi there!");
        QCOMPARE(std::as_const(all)[0]["direction"].toInt(), 1);
        QCOMPARE(await(messages.call("unread", {}, fresh)).toInt(), 1);
        QCOMPARE(await(messages.call("mark", {{"message_id", pushed}}, fresh)).toInt(), 1);
        QCOMPARE(await(messages.call("unread", {}, fresh)).toInt(), 0);
        QCOMPARE(subscriber.payloads().size(), 1); // the refused reply was never sent
    }

    // Covers the smaller modules in one run: system settings, help, version check, sharing,
    // banners and statistics.
    void auxiliaryModules()
    {
        LiveService live(config);
        const AppContext c = live.context();
        live.registerAccount();
        const QString base = live.service().baseUrl().toString();

        const QJsonObject system = await(SystemProxy::of(c).call("config")).toObject();
        QCOMPARE(system["mqttServer"].toString(), "127.0.0.1");
        // The configured "{base}" is replaced with the service's own address, and the resulting
        // link must open.
        QCOMPARE(system["groupUrl"].toString(), base + "/download");
        QCOMPARE(system["websiteUrl"].toString(), "https://example.com/w");
        // A setting missing from the configuration is left out of the answer.
        QVERIFY(!system.contains("supportUrl"));
        QCOMPARE(live.get(system["groupUrl"].toString()).status, 200);

        const QJsonArray helps = await(SystemProxy::of(c).call("helps")).toArray();
        QCOMPARE(helps.size(), 2);
        QCOMPARE(helps[1]["q"].toString(), "q2");

        // Takes a JSON value because the version code may arrive as text or as a number.
        const auto check = [&](const QJsonValue& code) {
            return SystemProxy::of(c).call("check_version", {{"code", code}});
        };
        // The configured release is 5, so version 4 is offered it, while 5 itself and the newer 12
        // get null. Text that is no number gives -400.
        const QJsonObject release = await(check("4")).toObject();
        QCOMPARE(release["name"].toString(), "0.5.0");
        QCOMPARE(release["uri"].toString(), base + "/download");
        QCOMPARE(release["type"].toInt(), 1);
        // The configuration does not mention force, which then reads as false.
        QCOMPARE(release["force"].toBool(), false);
        QVERIFY(await(check("5")).isNull());
        QVERIFY(await(check(12)).isNull());
        QCOMPARE(codeOf(check("latest")), -400);

        const QJsonObject share =
            await(ShareProxy::of(c).call("info", {{"app_name", "Pelarin"}, {"invite_code", "ABC234"}}))
                .toObject();
        // The template "{app} {code} {url}" is filled with the two arguments and the invitation
        // address built from the code.
        QCOMPARE(share["url"].toString(), base + "/invite/ABC234");
        QCOMPARE(share["message"].toString(), "Pelarin ABC234 " + base + "/invite/ABC234");
        QCOMPARE(share["rules"].toString(), "r");

        const QJsonArray ads = await(AdProxy::of(c).call("banners")).toArray();
        QCOMPARE(ads.size(), 1);
        QCOMPARE(ads[0]["url"].toString(), "pelarin://plans");
        const HttpAnswer picture = live.get(ads[0]["imageUri"].toString());
        QCOMPARE(picture.status, 200);
        QCOMPARE(picture.header("Content-Type"), "image/png");
        // The eight bytes of the PNG signature: the body is checked as well as the declared type.
        QVERIFY(picture.body.startsWith("\x89PNG\r\n\x1a\n"));
        // config.json does exist in the service's data folder, so the 404 shows that an encoded
        // slash in the name does not lead there.
        QCOMPARE(live.get("/ads/..%2Fconfig.json").status, 404);

        // Statistics: stored, and listed on the event page for staff only.
        await(StatProxy::of(c).pv(2, 1));
        await(StatProxy::of(c).click(5, 7, 0, 1500));
        QCOMPARE(live.get("/events").status, 403);
        const QByteArray cookie =
            live.get("/console?key=" + live.consoleKey()).header("Set-Cookie").split(';').first();
        const HttpAnswer events = live.get("/events", {{"Cookie", cookie}});
        QCOMPARE(events.status, 200);
        // Both events appear with their kinds, 1004 and 1005, and the click's last argument stands
        // in a table cell of its own.
        QVERIFY(events.body.contains("1004"));
        QVERIFY(events.body.contains("1005"));
        QVERIFY(events.body.contains("<td>1500</td>"));
    }

    void badRequests_data()
    {
        // A row gives the verb, the path below /api/, whether id and token are added, the body,
        // and the expected error code; the HTTP status must be the same number without its sign.
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");

        QTest::newRow("number for text")
            << QByteArray("POST") << "v1/users/udid" << false << QByteArray(R"({"fingerprint": 5})") << -400;
        QTest::newRow("list for object")
            << QByteArray("POST") << "v1/users/udid" << false << QByteArray("[1,2]") << -400;
        QTest::newRow("not JSON") << QByteArray("POST") << "v1/users/udid" << false
                                  << QByteArray("fingerprint=x") << -400;
        // Plan 1 exists and the account is signed in, so only the argument's type can be the
        // reason for the refusal.
        QTest::newRow("text for integer")
            << QByteArray("POST") << "v1/orders/create" << true << QByteArray(R"({"plan_id": "1"})") << -400;
        QTest::newRow("fraction for integer")
            << QByteArray("POST") << "v1/orders/create" << true << QByteArray(R"({"plan_id": 1.5})") << -400;
        QTest::newRow("SQL for integer") << QByteArray("POST") << "v1/messages/list" << true
                                         << QByteArray(R"({"message_id": "0 OR 1=1"})") << -400;
        // Well formed apart from direction 1, which marks messages from support and is refused
        // from a client.
        QTest::newRow("writing as support")
            << QByteArray("POST") << "v1/messages/create" << true
            << QByteArray(R"({"content":"x","type":0,"direction":1,"uid":"ab12"})") << -400;
        // The code is -400 and not -401: a password of 100 characters is turned down as an
        // argument, not tried as a credential.
        QTest::newRow("overlong text")
            << QByteArray("POST") << "v1/users/login" << false
            << QByteArray(R"({"username":"1","password":")") + QByteArray(100, 'x') + QByteArray(R"("})")
            << -400;
        QTest::newRow("no token") << QByteArray("POST") << "v1/users/info" << false << QByteArray() << -401;
        QTest::newRow("no token for nodes")
            << QByteArray("POST") << "v1/nodes/list" << false << QByteArray() << -401;
        // A user name is text, so this passes the type check and simply matches no account: -401.
        // The similar text sent as message_id above gives -400, because an integer is required
        // there.
        QTest::newRow("SQL as user name")
            << QByteArray("POST") << "v1/users/login" << false
            << QByteArray(R"({"username":"1 OR 1=1","password":"' OR ''='"})") << -401;
        QTest::newRow("SQL after the number")
            << QByteArray("POST") << "v1/users/login" << false
            << QByteArray(R"({"username":"100001; DROP TABLE accounts","password":"x"})") << -401;
        // Calls are made with POST and events with GET; the wrong verb gives -405 either way, and
        // a registration by GET must not create an account.
        QTest::newRow("GET for a call")
            << QByteArray("GET") << "v1/users/register" << false << QByteArray() << -405;
        QTest::newRow("POST for an event")
            << QByteArray("POST") << "v1/stats/event?biz=1004" << false << QByteArray() << -405;
        QTest::newRow("event kind not a number")
            << QByteArray("GET") << "v1/stats/event?biz=1004%20OR%201" << false << QByteArray() << -400;
        // Sent without a token, yet the answer is -404: the unknown method is reported, not the
        // missing sign-in.
        QTest::newRow("unknown method")
            << QByteArray("POST") << "v1/users/drop" << false << QByteArray() << -404;
        QTest::newRow("plans under v1")
            << QByteArray("POST") << "v1/plans/list" << false << QByteArray() << -404;
        // Valid JSON of some 200 KB, so its size is the only thing wrong with it.
        QTest::newRow("oversized body")
            << QByteArray("POST") << "v1/users/udid" << false
            << QByteArray(R"({"fingerprint":")") + QByteArray(200'000, 'a') + QByteArray(R"("})") << -413;
    }

    // Runs once for each row, with a new service each time. The refusal must show in the HTTP
    // status and in the JSON error, and must leave the database as it was.
    void badRequests()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(bool, signedIn);
        QFETCH(QByteArray, body);
        QFETCH(int, code);

        LiveService live(config);
        const qint64 id = live.registerAccount();
        const AppContext c = live.context();
        // Leaves the user's own message beside the greeting, so deleted messages would show in the
        // counts.
        await(MessageProxy::of(c).call(
            "create", {{"content", "keep me"}, {"type", 0}, {"direction", 0}, {"uid", "k1"}}));
        // Lists the result of SQLite's integrity check, then the row counts of seven tables. Equal
        // lists before and after a request mean that it neither added nor removed rows there, nor
        // lost a table.
        const auto counts = [&] {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check");
            QStringList result;
            {
                db.setDatabaseName(live.service().databaseFile());
                if (!db.open()) {
                    // Differs from "ok", so the check after the first call fails when the file
                    // cannot be opened.
                    return QStringList{"unreadable"};
                }
                QSqlQuery q(db);
                q.exec("PRAGMA integrity_check");
                q.next();
                result << q.value(0).toString();
                for (const char* table :
                     {"devices", "accounts", "sessions", "coupons", "orders", "messages", "events"}) {
                    q.exec(QString("SELECT COUNT(*) FROM ") + table);
                    // A table that is gone makes the query fail and is listed as missing, which
                    // the comparison then reports by name.
                    result << (q.next() ? q.value(0).toString() : QString("missing ") + table);
                }
                db.close();
            }
            // The handle is dropped before the connection is removed, and the name "check" is free
            // for the second call.
            db = {};
            QSqlDatabase::removeDatabase("check");
            return result;
        };
        const QStringList before = counts();
        QCOMPARE(before.first(), "ok");

        QString target = "/api/" + path;
        const QString signIn = QString("id=%1&token=%2").arg(id).arg(*live.client().user.token());
        // A path that already has a query, like the one with "?biz=1004", would need "&" instead
        // of a second question mark.
        if (signedIn) {
            target += (target.contains('?') ? "&" : "?") + signIn;
        }
        const HttpAnswer answer =
            verb == "GET" ? live.get(target) : live.post(target, body, "application/json");
        // For example, code -401 must come with HTTP status 401.
        QCOMPARE(answer.status, -code);
        const QJsonObject error = answer.json().value("error").toObject();
        QCOMPARE(error.value("code").toInt(), code);
        QVERIFY(!error.value("message").toString().isEmpty());
        // Covers side effects that the answer does not show, such as a session opened by a refused
        // login.
        QCOMPARE(counts(), before);
    }

    void hostileTextIsStoredAsText()
    {
        LiveService live(config);
        const AppContext c = live.context();
        live.registerAccount();
        // Pasted into a statement, this would close the quoted value and start a new command. It
        // has to be kept as an ordinary fingerprint.
        const QString sql = "x'); DROP TABLE devices; --";
        const QString udid = await(User::bare(c).udid(sql));
        // The second call finds the row by exactly this text, which also shows that the devices
        // table is still there.
        QCOMPARE(await(User::bare(c).udid(sql)), udid);
        const QString content = "'; DELETE FROM messages WHERE 1=1; --";
        await(MessageProxy::of(c).call("create",
                                       {{"content", content}, {"type", 0}, {"direction", 0}, {"uid", "s1"}}));
        const QJsonArray all = await(MessageProxy::of(c).call("list", {{"message_id", 0}}, fresh)).toArray();
        QCOMPARE(all.size(), 2); // the greeting and this one
        QCOMPARE(std::as_const(all)[1]["content"].toString(), content);
        // The oversized call through the client's own module gets the service's answer.
        const QJsonObject huge{
            {"content", QString(70'000, 'x')}, {"type", 0}, {"direction", 0}, {"uid", "s2"}};
        // 70,000 characters are already too much for one message. The code arrives as an ordinary
        // service error through the client's module, and the list afterwards still works and still
        // holds two messages.
        QCOMPARE(codeOf(MessageProxy::of(c).call("create", huge)), -413);
        QCOMPARE(await(MessageProxy::of(c).call("list", {{"message_id", 0}}, fresh)).toArray().size(), 2);
    }

    void hugeDeclaredBodyIsNotWaitedFor()
    {
        LiveService live(config);
        // A bare TLS socket, because QNetworkAccessManager derives the declared length from the
        // body it really sends, and this test needs the two to differ.
        QSslSocket socket;
        QSslConfiguration ssl = live.client().jrpc->sslConfiguration();
        socket.setSslConfiguration(ssl);
        socket.connectToHostEncrypted("127.0.0.1", live.service().port());
        // The request is written only once the handshake is complete.
        QVERIFY(waitUntil([&] { return socket.isEncrypted(); }));
        // 100 MB announced, 200 KB sent: the answer must come without the rest.
        socket.write(
            "POST /api/v1/users/udid HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Content-Length: 104857600\r\n\r\n");
        // The service has to decide from the declared length or from what has arrived so far; the
        // remaining megabytes never come.
        socket.write(QByteArray(200'000, ' '));
        QByteArray received;
        // Gathers the answer piece by piece until the connection closes or the two closing braces
        // of the JSON error arrive. An answer held back for the rest of the body would run into
        // the time-out.
        QVERIFY(waitUntil([&] {
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState || received.contains("}}");
        }));
        QVERIFY2(received.startsWith("HTTP/1.1 413"), received.left(200).constData());
        QVERIFY(received.contains(R"("code":-413)"));
    }
};

// Runs the tests with a QCoreApplication: there is an event loop, but no display is needed.
QTEST_GUILESS_MAIN(TestDevService)
#include "tst_devservice.moc"
