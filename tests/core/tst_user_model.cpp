/*
 * Checks how the user model derives, stores and reloads account data, and how the sign-in calls
 * shape their requests and read their answers. The model tests feed JSON or a token through
 * `updateUserInfo` and `setToken`, then compare the getters, the `changed` signal count and what
 * reached the preference store. Expiry is measured against the context's clock, which a test can
 * advance. The request tests run against a scripted local service and then inspect the recorded
 * requests by index, so the order of the calls matters there.
 */
#include "account/user_model.h"
#include "fake_service.h"
#include "rpc/errors.h"
#include "rpc/user.h"
#include "run_task.h"
#include "test_context.h"
#include "util/datetime.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace pelarin;
using namespace pelarin::test;
using namespace std::chrono_literals;

namespace {
// The smallest qint64 marks an absent value because 0 and negative offsets are real inputs in the
// tables below.
constexpr qint64 none = std::numeric_limits<qint64>::min();

// Keeps the milliseconds, which the half-second rows depend on, and converts to UTC so the text
// carries its zone.
QString iso(const QDateTime& instant)
{
    return instant.toUTC().toString(Qt::ISODateWithMs);
}

// Reads through the context's own store, so a test sees what the model persisted and not what it
// holds in memory.
Preferences prefsOf(TestContext& t)
{
    return await(Preferences::getInstance(t.preferences));
}
} // namespace

class TestUserModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Offsets are relative to the clock, in milliseconds, while the expected durations are whole
    // seconds. Dates are turned into text only in the test body, so a row never holds an absolute
    // time.
    void derivedValues_data()
    {
        QTest::addColumn<qint64>("vipInMs");   // none: no membership time
        QTest::addColumn<qint64>("trialInMs"); // none: no trial expiry time
        QTest::addColumn<qint64>("trialSeconds");
        QTest::addColumn<bool>("isVip");
        QTest::addColumn<bool>("isExpired");
        QTest::addColumn<qint64>("vipDuration");
        QTest::addColumn<qint64>("trialDuration");
        QTest::addColumn<QString>("info"); // %v and %t stand for the formatted expiry times

        QTest::newRow("membership ended 1 s ago")
            << -1000LL << none << 0LL << false << true << -1LL << 0LL << "会员已于 %v 过期";
        QTest::newRow("member for an hour")
            << 3'600'000LL << none << 0LL << true << false << 3600LL << 0LL << "会员将于 %v 过期";
        // 500 ms cut to whole seconds is 0, yet the membership still runs. `isVip` therefore can't
        // be derived from `vipDuration() > 0`.
        QTest::newRow("member for half a second")
            << 500LL << none << 0LL << true << false << 0LL << 0LL << "会员将于 %v 过期";
        // Minutes are rounded up: 61 s gives 2 minutes, 60 s gives 1, and a single second still
        // shows 1 rather than 0.
        QTest::newRow("61 trial seconds")
            << none << none << 61LL << false << false << 0LL << 61LL << "试用剩余时间2分钟";
        QTest::newRow("60 trial seconds")
            << none << none << 60LL << false << false << 0LL << 60LL << "试用剩余时间1分钟";
        QTest::newRow("1 trial second")
            << none << none << 1LL << false << false << 0LL << 1LL << "试用剩余时间1分钟";
        QTest::newRow("no trial") << none << none << 0LL << false << true << 0LL << 0LL << "试用已到期";
        // An expiry time takes precedence over the plain second count: 120'000 ms gives 120, and
        // the 999 is ignored.
        QTest::newRow("trial ends in 2 min")
            << none << 120'000LL << 999LL << false << false << 0LL << 120LL << "试用将于 %t 过期";
        // Division truncates toward zero, so -500 ms becomes 0 where rounding down would give -1.
        // The trial counts as over at 0 as well as below it.
        QTest::newRow("trial ended 0.5 s ago truncates to 0")
            << none << -500LL << 0LL << false << true << 0LL << 0LL << "试用已到期";
        QTest::newRow("trial ended 1.5 s ago")
            << none << -1500LL << 0LL << false << true << 0LL << -1LL << "试用已到期";
        // A remaining trial keeps the account from being expired even though the membership ended,
        // and the text switches to the trial's end.
        QTest::newRow("trial left, membership over")
            << -5000LL << 60'000LL << 0LL << false << false << -5LL << 60LL << "试用将于 %t 过期";
        // With both dates in the past the membership text wins over the trial text.
        QTest::newRow("both over") << -5000LL << -5000LL << 0LL << false << true << -5LL << -5LL
                                   << "会员已于 %v 过期";
    }

    void derivedValues()
    {
        QFETCH(qint64, vipInMs);
        QFETCH(qint64, trialInMs);
        QFETCH(qint64, trialSeconds);
        QFETCH(bool, isVip);
        QFETCH(bool, isExpired);
        QFETCH(qint64, vipDuration);
        QFETCH(qint64, trialDuration);
        QFETCH(QString, info);

        TestContext t(QUrl(QStringLiteral("https://127.0.0.1:1")));
        // The expected second counts hold only if this clock stands still between here and the
        // getters; an hour would otherwise truncate to 3599.
        const QDateTime now = t.clock.now();
        // The second count is sent in every row, even as 0, while the two dates are left out
        // entirely when the row has none.
        QJsonObject object{{"trialDuration", trialSeconds}};
        if (vipInMs != none) {
            object.insert("vipExpiredAt", iso(now.addMSecs(vipInMs)));
        }
        if (trialInMs != none) {
            object.insert("trialExpiredAt", iso(now.addMSecs(trialInMs)));
        }
        await(t.user.updateUserInfo(object));

        QCOMPARE(t.user.isVip(), isVip);
        QCOMPARE(t.user.isGuest(), !isVip);
        QCOMPARE(t.user.isExpired(), isExpired);
        QCOMPARE(t.user.vipDuration(), vipDuration);
        QCOMPARE(t.user.trialDuration(), trialDuration);
        // Placeholders are filled with the same formatter that the getter for the expiry time is
        // compared with below. A row without a date has no matching placeholder, so the empty
        // replacement changes nothing.
        const QString expected =
            QString(info)
                .replace("%v", vipInMs == none ? QString() : formatExpiry(now.addMSecs(vipInMs)))
                .replace("%t", trialInMs == none ? QString() : formatExpiry(now.addMSecs(trialInMs)));
        QCOMPARE(t.user.durationInfo(), expected);
        QCOMPARE(t.user.vipExpiredAt(), vipInMs == none ? QString() : formatExpiry(now.addMSecs(vipInMs)));
    }

    void derivedValuesFollowTheClock()
    {
        TestContext t(QUrl(QStringLiteral("https://127.0.0.1:1")));
        await(t.user.updateUserInfo({{"vipExpiredAt", iso(t.clock.now().addSecs(10))}}));
        QVERIFY(t.user.isVip());
        // Lands exactly on the expiry instant, where the membership must already be over. No
        // update happens in between, so the getters have to consult the clock on each call instead
        // of caching a result.
        t.clock.advance(10s);
        QVERIFY(!t.user.isVip());
        QVERIFY(t.user.isExpired());
    }

    void isoDateTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("msSinceEpoch"); // none: unparsable
        // The first three rows name the same instant: 20:00 at +08:00 is 12:00 UTC, with or
        // without the colon in the offset.
        QTest::newRow("UTC") << "2024-05-01T12:00:00Z" << 1714564800000LL;
        QTest::newRow("offset") << "2024-05-01T20:00:00+08:00" << 1714564800000LL;
        QTest::newRow("offset without colon") << "2024-05-01T20:00:00+0800" << 1714564800000LL;
        // .123456 s keeps its first three digits, so the result ends in 123 ms.
        QTest::newRow("microseconds cut to milliseconds") << "2024-05-01T12:00:00.123456Z" << 1714564800123LL;
        QTest::newRow("space separator") << "2024-05-01 12:00:00Z" << 1714564800000LL;
        QTest::newRow("garbage") << "tomorrow" << none;
        QTest::newRow("impossible month") << "2024-13-01T00:00:00Z" << none;
        QTest::newRow("empty") << "" << none;
    }

    void isoDateTimes()
    {
        QFETCH(QString, text);
        QFETCH(qint64, msSinceEpoch);
        const auto parsed = parseIsoDateTime(text);
        // Checked before the value is read, so a row marked `none` passes only when parsing yields
        // nothing.
        QCOMPARE(parsed.has_value(), msSinceEpoch != none);
        if (parsed) {
            QCOMPARE(parsed->toMSecsSinceEpoch(), msSinceEpoch);
        }
    }

    // A merge touches just the members it is given, and each successful merge sends one `changed`.
    void updateUserInfoMergesPresentMembers()
    {
        TestContext t(QUrl(QStringLiteral("https://127.0.0.1:1")));
        QSignalSpy changed(&t.user, &UserModel::changed);
        const QDateTime vip = t.clock.now().addDays(3);
        await(t.user.updateUserInfo(
            {{"username", "amy"}, {"vipExpiredAt", iso(vip)}, {"passwordSet", true}, {"inviteCode", "I1"}}));
        QCOMPARE(changed.size(), 1);
        // An unparsable date and a null name both leave the earlier values alone without failing
        // the merge, so the valid `inviterCode` beside them still gets through.
        await(t.user.updateUserInfo(
            {{"vipExpiredAt", "not a date"}, {"username", QJsonValue::Null}, {"inviterCode", "R1"}}));
        QCOMPARE(t.user.vipExpiredAt(), formatExpiry(vip));
        QCOMPARE(t.user.username(), QStringLiteral("amy"));
        QCOMPARE(t.user.inviterCode(), QStringLiteral("R1"));
        QCOMPARE(t.user.inviteCode(), QStringLiteral("I1"));

        // A member of the wrong type fails the whole merge.
        const auto failure = failureOf(t.user.updateUserInfo({{"username", "bob"}, {"trialDuration", "60"}}));
        // "bob" is valid by itself; the text "60" where a number belongs is what fails. The name
        // staying "amy" and the count staying at 2 show that nothing is applied or announced
        // before the whole object is accepted.
        QCOMPARE(classifyError(failure), ErrorKind::Other);
        QCOMPARE(t.user.username(), QStringLiteral("amy"));
        QCOMPARE(changed.size(), 2);
    }

    // The id decides what a new token means: no id keeps the signed-in account and its data, a
    // different id drops that data from memory and from the store.
    void setTokenForTheSameOrAnotherAccount()
    {
        TestContext t(QUrl(QStringLiteral("https://127.0.0.1:1")));
        await(t.user.setToken(5, QStringLiteral("t5")));
        await(t.user.updateUserInfo({{"username", "amy"},
                                     {"vipExpiredAt", iso(t.clock.now().addDays(1))},
                                     {"passwordSet", true},
                                     {"trialDuration", 100}}));
        // Saved while id 5 is signed in, which gives the stored key its "5:" prefix.
        await(t.user.setIpInviterCode(QStringLiteral("IP5")));

        // Only the token is replaced here. The id, name and membership survive, as when a login
        // answer has a null id.
        await(t.user.setToken(std::nullopt, QStringLiteral("t5b")));
        QCOMPARE(t.user.id(), 5);
        QCOMPARE(t.user.token(), QStringLiteral("t5b"));
        QVERIFY(t.user.isVip());
        QCOMPARE(t.user.username(), QStringLiteral("amy"));

        // Created after the setup calls, so it counts the account switch alone. That switch resets
        // several members but must notify once.
        QSignalSpy changed(&t.user, &UserModel::changed);
        await(t.user.setToken(6, QStringLiteral("t6")));
        QCOMPARE(changed.size(), 1);
        QVERIFY(!t.user.isVip());
        QCOMPARE(t.user.username(), std::nullopt);
        QCOMPARE(t.user.trialDuration(), 0);
        QVERIFY(!t.user.passwordSet());
        QCOMPARE(t.user.ipInviterCode(), std::nullopt);

        // The stored copies have to go too; otherwise the next start would load the old account's
        // name and membership under id 6.
        const Preferences prefs = prefsOf(t);
        QCOMPARE(prefs.getInt(prefkeys::id), 6);
        QCOMPARE(prefs.getString(prefkeys::token), QStringLiteral("t6"));
        QCOMPARE(prefs.getString(prefkeys::username), std::nullopt);
        QCOMPARE(prefs.getBool(prefkeys::passwordSet), std::nullopt);
        QCOMPARE(prefs.getInt(prefkeys::trialDuration), std::nullopt);
        QCOMPARE(prefs.getDateTime(prefkeys::vipExpiredAt), std::nullopt);
        // The previous account's inviter code stays under its own prefix.
        QCOMPARE(prefs.getString(QStringLiteral("5:ipInviterCode")), QStringLiteral("IP5"));
    }

    // A second model on the same file plays the next start of the application.
    void savedAccountComesBackOnTheNextStart()
    {
        TestContext t(QUrl(QStringLiteral("https://127.0.0.1:1")));
        const QDateTime vip = t.clock.now().addDays(30);
        await(t.user.setToken(9, QStringLiteral("t9")));
        // The trial ends 29 days before the membership, that is one day from now, so mixing up the
        // two stored dates would show.
        await(t.user.updateUserInfo({{"username", "u9"},
                                     {"vipExpiredAt", iso(vip)},
                                     {"passwordSet", true},
                                     {"trialDuration", 300},
                                     {"trialExpiredAt", iso(vip.addDays(-29))}}));
        await(t.user.setIpInviterCode(QStringLiteral("IP9")));

        // The new store needs both the file and the secure storage, because the token is kept in
        // the latter.
        PreferenceStore store(t.preferences.filePath(), &t.secure);
        UserModel next(store, t.clock);
        QSignalSpy changed(&next, &UserModel::changed);
        await(next.ensure());
        QVERIFY(next.isLoaded());
        // Loading fills the members without a `changed` signal, so listeners must read the values
        // after `ensure()` completes.
        QCOMPARE(changed.size(), 0);
        QCOMPARE(next.id(), 9);
        QCOMPARE(next.token(), QStringLiteral("t9"));
        QCOMPARE(next.username(), QStringLiteral("u9"));
        QVERIFY(next.passwordSet());
        QCOMPARE(next.vipExpiredAt(), formatExpiry(vip));
        QCOMPARE(next.trialExpiredAt(), formatExpiry(vip.addDays(-29)));
        QCOMPARE(next.ipInviterCode(), QStringLiteral("IP9"));
        QCOMPARE(t.secure.entries.value(QStringLiteral("token")), QStringLiteral("t9"));

        // ensure() loads once: later store changes are not read again.
        await(Preferences(store).setString(prefkeys::username, QStringLiteral("changed")));
        // This second call must return without reading, or the name just written to the store
        // would replace "u9".
        await(next.ensure());
        QCOMPARE(next.username(), QStringLiteral("u9"));
    }

    // Signing out removes the token from memory, preferences and secure storage, but keeps the id
    // and the name. No `changed` is sent, so a caller can't rely on that signal to learn of it.
    void clearTokenSignsOutSilently()
    {
        TestContext t(QUrl(QStringLiteral("https://127.0.0.1:1")));
        await(t.user.setToken(3, QStringLiteral("t3")));
        await(t.user.updateUserInfo({{"username", "c"}}));
        QSignalSpy changed(&t.user, &UserModel::changed);
        await(t.user.clearToken());
        QCOMPARE(changed.size(), 0);
        QCOMPARE(t.user.token(), std::nullopt);
        QCOMPARE(t.user.id(), 3);
        const Preferences prefs = prefsOf(t);
        QCOMPARE(prefs.getString(prefkeys::token), std::nullopt);
        QCOMPARE(prefs.getString(prefkeys::username), QStringLiteral("c"));
        // The token was the only secure entry, so removing it leaves the storage empty.
        QVERIFY(t.secure.entries.isEmpty());
    }

    // Memory takes the latest code while the store keeps the first one for this user. After a
    // restart the model would thus start from "FIRST", not "SECOND".
    void ipInviterCodeIsStoredOnce()
    {
        TestContext t(QUrl(QStringLiteral("https://127.0.0.1:1")));
        await(t.user.setToken(4, QStringLiteral("t4")));
        QSignalSpy changed(&t.user, &UserModel::changed);
        await(t.user.setIpInviterCode(QStringLiteral("FIRST")));
        await(t.user.setIpInviterCode(QStringLiteral("SECOND")));
        QCOMPARE(changed.size(), 0);
        QCOMPARE(t.user.ipInviterCode(), QStringLiteral("SECOND"));
        QCOMPARE(prefsOf(t).getUserString(prefkeys::ipInviterCode), QStringLiteral("FIRST"));
    }

    // `User::bare` serves the calls made before sign-in, and `User::of` those that carry the
    // account. The results are checked first, then the requests that produced them.
    void userModuleOperations()
    {
        FakeService service;
        TestContext t(service.url());
        const QString base = QStringLiteral("/api/v1/users/");
        service.script(base + "register", Answer::result(R"({"id":11,"token":"T11","ipInviterCode":"IPC"})"));
        service.script(base + "login", Answer::result(R"({"id":null,"token":"T12"})"));
        service.script(base + "forgot", Answer::result(R"({"id":13,"token":"T13","ipInviterCode":null})"));
        service.script(base + "info", Answer::result(R"({"username":"x"})"));

        const SignInResult registered = await(User::bare(t.context()).register_());
        QCOMPARE(registered.id, 11);
        QCOMPARE(registered.token, QStringLiteral("T11"));
        QCOMPARE(registered.ipInviterCode, QStringLiteral("IPC"));
        const SignInResult login = await(User::bare(t.context()).login("12", "pw"));
        QCOMPARE(login.token, QStringLiteral("T12"));
        QCOMPARE(login.id, std::nullopt); // a null id keeps the signed-in one
        const SignInResult reset = await(User::bare(t.context()).forgot("NO1", "new"));
        QCOMPARE(reset.ipInviterCode, std::nullopt);
        QCOMPARE(reset.id, 13);

        // Has to come before the `User::of` calls: their requests take the id 12 and the token
        // "T12" from this model.
        await(t.user.setToken(12, QStringLiteral("T12")));
        QCOMPARE(await(User::of(t.context()).info()).value("username").toString(), QStringLiteral("x"));
        // Without an old password the `password` member is left out of the body altogether, not
        // sent as null; the next call shows it present.
        await(User::of(t.context()).changePassword("new", std::nullopt));
        await(User::of(t.context()).changePassword("new", QStringLiteral("old")));
        await(User::of(t.context()).bindInviter("INV"));

        // Indexes follow the call order above: 0 register, 1 login, 2 forgot, 3 info, 4 and 5 the
        // password changes, 6 the inviter. Inserting a call shifts every later index.
        const auto body = [&](int i) {
            return QJsonDocument::fromJson(service.requests()[i].body).object();
        };
        QCOMPARE(service.requests().size(), 7);
        QVERIFY(service.requests()[0].body.isEmpty());
        QCOMPARE(body(1), QJsonObject({{"username", "12"}, {"password", "pw"}}));
        QCOMPARE(body(2), QJsonObject({{"trade_no", "NO1"}, {"new_password", "new"}}));
        QCOMPARE(body(3), QJsonObject({{"token", "T12"}}));
        QCOMPARE(service.requests()[3].queryValue("id"), QStringLiteral("12"));
        QCOMPARE(body(4), QJsonObject({{"new_password", "new"}, {"token", "T12"}}));
        QCOMPARE(body(5), QJsonObject({{"new_password", "new"}, {"token", "T12"}, {"password", "old"}}));
        QCOMPARE(service.requests()[6].path, base + "bind_inviter");
        // Unlike the info and password requests, this body holds no token.
        QCOMPARE(body(6), QJsonObject({{"inviter_code", "INV"}}));
        // The three bare requests must not carry an account in the query either.
        for (int i : {0, 1, 2}) {
            QVERIFY(!service.requests()[i].hasQuery("id"));
            QVERIFY(!service.requests()[i].hasQuery("token"));
        }
    }

    // Each result is valid JSON with one defect, so the failure comes from reading the result and
    // not from parsing the text.
    void malformedSignInResultsFail_data()
    {
        QTest::addColumn<QByteArray>("result");
        QTest::newRow("id as text") << QByteArray(R"({"id":"11","token":"T"})");
        // A fraction must be refused, not cut to 1, which would sign in a different account.
        QTest::newRow("id not whole") << QByteArray(R"({"id":1.5,"token":"T"})");
        QTest::newRow("no token") << QByteArray(R"({"id":11})");
        QTest::newRow("not an object") << QByteArray(R"("T")");
        // The code is optional and may be null, but a present value still has to be text.
        QTest::newRow("inviter code of the wrong type")
            << QByteArray(R"({"id":1,"token":"T","ipInviterCode":5})");
    }

    void malformedSignInResultsFail()
    {
        QFETCH(QByteArray, result);
        FakeService service;
        // Set as the default answer, so no path has to be scripted for the call.
        service.setDefault(Answer::result(result));
        TestContext t(service.url());
        QCOMPARE(classifyError(failureOf(User::bare(t.context()).register_())), ErrorKind::Other);
    }
};

// Runs the tests with a core application and no GUI. The class is declared in a .cpp file, so its
// generated meta-object code has to be included afterwards.
QTEST_GUILESS_MAIN(TestUserModel)
#include "tst_user_model.moc"
