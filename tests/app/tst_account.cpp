/*
 * Drives the password, inviter and personal pages in a signed-in application whose service answers
 * are scripted, then checks what the user sees, what was sent and what the account holds
 * afterwards. A test builds a fresh fixture, scripts the paths it needs, opens the page from home,
 * types and presses, and compares the page stack, the recorded snack bars and the request body.
 * Scripting has to come before the step that sends the request, otherwise the answer is not in
 * place. Replies arrive through the event loop, so their effects are polled with the QTRY macros,
 * while effects due at once use plain comparisons.
 */
#include "account/inviter_page.h"
#include "account/password_page.h"
#include "account/personal_page.h"
#include "app_fixture.h"
#include "components/loader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace pelarin;
using namespace pelarin::test;

namespace {
const QString changePasswordPath = QStringLiteral("/api/v1/users/change_password");
const QString bindInviterPath = QStringLiteral("/api/v1/users/bind_inviter");
const QString infoPath = QStringLiteral("/api/v1/users/info");
// UTC expiry times for the account: the tests take the first as a running membership and the
// second as one that has ended.
const char* const member = "2030-01-01T00:00:00Z";
const char* const lapsed = "2020-01-01T00:00:00Z";

// Turns the short reply text of a data row into a scripted answer. "drop" cuts the connection,
// "error " plus a number gives a service error, and other text is passed on as the JSON result
// itself, so "null" is a successful reply without content.
Answer answer(const QString& kind)
{
    if (kind == "drop") {
        return Answer::drop();
    }
    if (kind.startsWith("error ")) {
        // mid(6) skips the six characters of "error ", so "error -401" gives code -401, and the
        // negation makes the first argument 401.
        const int code = kind.mid(6).toInt();
        return Answer::error(-code, code, "refused");
    }
    return Answer::result(kind.toUtf8());
}

RouteTable accountRoutes()
{
    RouteTable routes = routesWithStandIns();
    routes.insert(QStringLiteral("/personal"), defaultRoutes().value(QStringLiteral("/personal")));
    return routes;
}

// Signed in on the home page (a stand-in), the real account pages in the
// route table, the snack bars recorded.
struct Account : AppFixture {
    Account()
        : AppFixture(Os::Linux, accountRoutes())
    {
        // The token is set and awaited first, so home opens with the account already signed in.
        // Recording starts last, which keeps messages from the sign-in out of the snacks that the
        // tests compare as a whole.
        await(t.user.setToken(5, QStringLiteral("t5")));
        home = open(QStringLiteral("/home"));
        QObject::connect(&app.messenger(), &Messenger::shown,
                         [this](const QString& text) { snacks << text; });
    }

    // Opens the route from home, not from whatever page is on top, and returns the state now on
    // top. This lets a test call it again once the first page has closed, as inviterAction does to
    // look at the bound code.
    template <typename T> T* openPage(const QString& name)
    {
        home->openNamed(name);
        return top<T>();
    }

    // Fills the inputs from the first one down and replaces what they held. There may be fewer
    // texts than inputs but not more, since at(i) needs an input for each text.
    static void type(FormPageState* form, const QStringList& texts)
    {
        for (int i = 0; i < texts.size(); ++i) {
            form->inputs().at(i)->setText(texts.at(i));
        }
    }

    // Presses the button and waits until the form is idle or its page has gone.
    void press(FormPageState* form)
    {
        // A successful press can destroy the page together with its form, so the form is watched
        // through a QPointer, which turns null instead of dangling.
        const QPointer<FormPageState> pressed(form);
        const QStringList before = stack();
        form->primaryPressed();
        // Any of three things ends the wait: the form is gone, it is idle, or the stack has
        // changed. A press that starts no request, such as one with two different passwords, ends
        // it at once. On a timeout the macro leaves press() only, and the calling test goes on to
        // its own checks.
        QTRY_VERIFY(!pressed || !pressed->busy() || stack() != before);
    }

    // Reads the first request to the path, even when several were sent. With none, value(0) falls
    // back to a default request instead of failing, and an empty body parses to an empty object.
    QJsonObject body(const QString& path) const
    {
        return QJsonDocument::fromJson(requestsTo(path).value(0).body).object();
    }

    // Set by the constructor; openPage() starts from it, so it has to stay on the stack for as
    // long as a test opens pages that way.
    PageState* home = nullptr;
    QStringList snacks;
};

// Joins label and hint of each input with a bar, so a single list comparison covers the number of
// inputs, their order and both texts.
QStringList labels(const FormPageState* form)
{
    QStringList found;
    for (const TextInputState* input : form->inputs()) {
        found << input->label() + QLatin1Char('|') + input->hint();
    }
    return found;
}
} // namespace

class TestAccount : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows column is in the label|hint form that labels() builds. An account without a
    // password gets two inputs; one with a password gets a third in front for the old password.
    void passwordModeFollowsTheAccount_data()
    {
        QTest::addColumn<bool>("passwordSet");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("set") << false << "密码设置"
                             << "立即设置"
                             << QStringList{"密码|请输入6～12位密码", "确认密码|请再次输入密码"};
        QTest::newRow("change") << true << "密码修改"
                                << "立即修改"
                                << QStringList{"密码|请输入您的旧密码", "新密码|请输入您的新密码（6～12位）",
                                               "确认密码|请再次输入您的新密码"};
    }

    void passwordModeFollowsTheAccount()
    {
        QFETCH(bool, passwordSet);
        QFETCH(QString, title);
        QFETCH(QString, button);
        QFETCH(QStringList, rows);
        Account s;
        // The flag is stored and awaited before the page opens, so the page meets a settled
        // account.
        await(s.t.user.updateUserInfo({{"passwordSet", passwordSet}}));
        auto* page = s.openPage<PasswordPageState>(QStringLiteral("/settings/password"));
        QVERIFY(page);
        FormPageState* form = page->form();
        QCOMPARE(form->title(), title);
        QCOMPARE(form->primaryText(), button);
        QCOMPARE(labels(form), rows);
        QVERIFY(!form->hasLink());
        for (const TextInputState* input : form->inputs()) {
            QVERIFY(input->obscure());
            // Twelve is the upper end of the range named in the hints, and it holds for the old
            // password as well as the new one.
            QCOMPARE(input->maxLength(), 12);
        }
        QTRY_VERIFY(s.reports().contains(pv(12, 5)));
    }

    // Lengths count after the cut to twelve: "1234567890123" keeps "123456789012" and passes,
    // while a single input of five characters is enough to disable the button. Whether the two
    // texts match does not matter yet; that is compared on the press, as the mismatch row of
    // passwordAction shows.
    void passwordRowsNeedSixCharacters_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("six each") << QStringList{"123456", "123456"} << true;
        QTest::newRow("five characters") << QStringList{"12345", "12345"} << false;
        QTest::newRow("short confirmation") << QStringList{"123456", "12345"} << false;
        QTest::newRow("twelve kept, thirteenth dropped")
            << QStringList{"1234567890123", "123456789012"} << true;
    }

    void passwordRowsNeedSixCharacters()
    {
        QFETCH(QStringList, rows);
        QFETCH(bool, enabled);
        Account s;
        // Nothing has set a password on this account, so the form is in its two-input mode, which
        // is why the data rows hold two texts.
        FormPageState* form = s.openPage<PasswordPageState>(QStringLiteral("/settings/password"))->form();
        Account::type(form, rows);
        QCOMPARE(form->primaryEnabled(), enabled);
        QVERIFY(form->inputs()[0]->text().length() <= 12);
        // An emptied input is too short like any other: validate() gives it the six-character
        // message and not a text of its own.
        form->inputs()[0]->setText(QString());
        form->inputs()[0]->validate();
        QCOMPARE(form->inputs()[0]->errorText(), QStringLiteral("密码至少为6位"));
    }

    // A row ties one reply to its whole outcome. The closed column stands for two things at once:
    // the page has gone, and the account now counts as having a password.
    void passwordAction_data()
    {
        QTest::addColumn<bool>("passwordSet");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("snacks");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QJsonObject>("sent"); // empty: no call at all

        // The confirmation is not sent; it is only compared on the client. The change mode adds
        // the old password under "password", and "t5" is the token that the fixture signed in
        // with.
        const QJsonObject set{{"new_password", "secret1"}, {"token", "t5"}};
        const QJsonObject change{{"new_password", "secret1"}, {"token", "t5"}, {"password", "oldpass"}};
        QTest::newRow("set") << false << QStringList{"secret1", "secret1"} << "null" << QStringList() << true
                             << set;
        QTest::newRow("change sends the old password") << true << QStringList{"oldpass", "secret1", "secret1"}
                                                       << "null" << QStringList() << true << change;
        // Both texts have seven characters, so the button is enabled and the press gets through;
        // the comparison of the two then stops it before the scripted "null" is ever asked for.
        QTest::newRow("mismatch, no call") << false << QStringList{"secret1", "secret2"} << "null"
                                           << QStringList{"两次密码输入不一致"} << false << QJsonObject();
        // On this path -401 means a wrong old password, so the page stays open with its own
        // message. The same code on the info path ends the session, as
        // failedLoadShowsTheErrorViewAndRetries checks.
        QTest::newRow("wrong old password") << true << QStringList{"oldpass", "secret1", "secret1"}
                                            << "error -401" << QStringList{"密码错误"} << false << change;
        QTest::newRow("other service error")
            << true << QStringList{"oldpass", "secret1", "secret1"} << "error -500"
            << QStringList{"修改密码失败，请稍候再试"} << false << change;
        QTest::newRow("no network") << false << QStringList{"secret1", "secret1"} << "drop"
                                    << QStringList{"网络异常，请检查网络或稍候再试"} << false << set;
    }

    void passwordAction()
    {
        QFETCH(bool, passwordSet);
        QFETCH(QStringList, rows);
        QFETCH(QString, reply);
        QFETCH(QStringList, snacks);
        QFETCH(bool, closed);
        QFETCH(QJsonObject, sent);
        Account s;
        await(s.t.user.updateUserInfo({{"passwordSet", passwordSet}}));
        // The script has to be in place before the press, which is what sends the request.
        s.service.script(changePasswordPath, answer(reply));
        FormPageState* form = s.openPage<PasswordPageState>(QStringLiteral("/settings/password"))->form();
        Account::type(form, rows);
        s.press(form);

        // press() may return when the form is idle but its page has not left yet, so the stack is
        // polled. A failure must keep the page open for another try.
        QTRY_COMPARE(s.stack(), closed ? QStringList{"/home"} : QStringList({"/home", "/settings/password"}));
        QCOMPARE(s.snacks, snacks);
        // The client tries a dropped connection again.
        QCOMPARE(s.count(changePasswordPath) > 0, !sent.isEmpty());
        if (!sent.isEmpty()) {
            QCOMPARE(s.body(changePasswordPath), sent);
        }
        // An account that had a password keeps it whatever the reply, and one without gains it
        // only on success: "no network" gives false || false, "set" gives false || true.
        QTRY_COMPARE(s.t.user.passwordSet(), passwordSet || closed);
        // The form may be gone with its page after a success, so it is touched only when the page
        // stayed.
        if (!closed) {
            QVERIFY(!form->busy());
            QCOMPARE(form->inputs().last()->text(), rows.last()); // typed text stays
        }
    }

    // A null bound or suggested value means that it is not stored at all, which the test tells
    // apart with isNull(). The plain "" in the text column is just an empty input.
    void inviterInitialText_data()
    {
        QTest::addColumn<QString>("bound");
        QTest::addColumn<QString>("suggested");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("editable");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("nothing") << QString() << QString() << "" << true << false;
        QTest::newRow("suggested, confirmable at once") << QString() << "SUG123"
                                                        << "SUG123" << true << true;
        // With both codes present the bound one is shown, and the page only displays it: no
        // editing and no button.
        QTest::newRow("bound wins, inert") << "BND456"
                                           << "SUG123"
                                           << "BND456" << false << false;
    }

    void inviterInitialText()
    {
        QFETCH(QString, bound);
        QFETCH(QString, suggested);
        QFETCH(QString, text);
        QFETCH(bool, editable);
        QFETCH(bool, enabled);
        Account s;
        if (!suggested.isNull()) {
            // Skipped for a null value, so the first row runs on an account where neither code was
            // ever written.
            await(s.t.user.setIpInviterCode(suggested));
        }
        if (!bound.isNull()) {
            await(s.t.user.updateUserInfo({{"inviterCode", bound}}));
        }
        auto* page = s.openPage<InviterPageState>(QStringLiteral("/inviter"));
        FormPageState* form = page->form();
        QCOMPARE(form->title(), QStringLiteral("填写邀请码"));
        QCOMPARE(form->primaryText(), QStringLiteral("确定"));
        QCOMPARE(labels(form), QStringList{"邀请码|请输入邀请码"});
        QCOMPARE(form->inputs()[0]->text(), text);
        QCOMPARE(form->editable(), editable);
        QCOMPARE(form->interactive(), editable);
        QCOMPARE(form->primaryEnabled(), enabled);
        // The press is made although the button is disabled, because the state itself has to
        // ignore it. A missing request cannot be polled for, so 50 ms are given for one to turn up
        // before the count is taken.
        if (!editable) {
            form->primaryPressed();
            QTest::qWait(50);
            QCOMPARE(s.count(bindInviterPath), 0);
        }
        QTRY_VERIFY(s.reports().contains(pv(18, 5)));
    }

    // -400 and -403 have messages of their own, while -500 shows the general one for service
    // errors. As with the password, closed also means that the account has taken the new value.
    void inviterAction_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("snacks");
        QTest::addColumn<bool>("closed");
        QTest::newRow("bound") << "null" << QStringList() << true;
        QTest::newRow("wrong code") << "error -400" << QStringList{"邀请码错误"} << false;
        QTest::newRow("not bindable") << "error -403" << QStringList{"不能绑定此邀请码"} << false;
        QTest::newRow("other service error") << "error -500" << QStringList{"服务异常，请稍候再试"} << false;
        QTest::newRow("no network") << "drop" << QStringList{"网络异常，请检查网络或稍候再试"} << false;
    }

    void inviterAction()
    {
        QFETCH(QString, reply);
        QFETCH(QStringList, snacks);
        QFETCH(bool, closed);
        Account s;
        s.service.script(bindInviterPath, answer(reply));
        FormPageState* form = s.openPage<InviterPageState>(QStringLiteral("/inviter"))->form();
        QVERIFY(!form->primaryEnabled());
        Account::type(form, {"ABC12"});
        QVERIFY(!form->primaryEnabled()); // five characters
        // The sixth character is what enables the button. If it did not, the press would send
        // nothing and the body comparison below would fail.
        Account::type(form, {"ABC123"});
        s.press(form);

        QTRY_COMPARE(s.stack(), closed ? QStringList{"/home"} : QStringList({"/home", "/inviter"}));
        QCOMPARE(s.snacks, snacks);
        // The whole body is compared, so it must hold the code and nothing else; unlike the
        // password request it carries no token.
        QCOMPARE(s.body(bindInviterPath), (QJsonObject{{"inviter_code", "ABC123"}}));
        // A refused code must leave no trace in the account, which then still has no inviter code
        // at all.
        QTRY_COMPARE(s.t.user.inviterCode().value_or(QString()), closed ? QString("ABC123") : QString());
        if (closed) {
            // Opened again, the page is inert with the bound code.
            FormPageState* again = s.openPage<InviterPageState>(QStringLiteral("/inviter"))->form();
            QCOMPARE(again->inputs()[0]->text(), QStringLiteral("ABC123"));
            QVERIFY(!again->editable());
        }
    }

    // The badge needs a running membership, and the prompt needs that and a missing password. A
    // lapsed member without a password therefore gets neither.
    void panelFollowsTheAccount_data()
    {
        QTest::addColumn<QString>("vipExpiredAt"); // null: never a member
        QTest::addColumn<bool>("passwordSet");
        QTest::addColumn<bool>("badge");
        QTest::addColumn<bool>("prompt");
        QTest::newRow("member without password") << member << false << true << true;
        QTest::newRow("member with password") << member << true << true << false;
        QTest::newRow("lapsed member") << lapsed << false << false << false;
        QTest::newRow("never a member") << QString() << false << false << false;
    }

    void panelFollowsTheAccount()
    {
        QFETCH(QString, vipExpiredAt);
        QFETCH(bool, passwordSet);
        QFETCH(bool, badge);
        QFETCH(bool, prompt);
        Account s;
        QJsonObject info{{"username", "100234"}, {"passwordSet", passwordSet}, {"trialDuration", 0}};
        if (!vipExpiredAt.isNull()) {
            // For a null column the key is left out, so "never a member" is tested as an absent
            // value and not as a JSON null.
            info.insert("vipExpiredAt", vipExpiredAt);
        }
        s.service.script(infoPath, Answer::result(QJsonDocument(info).toJson(QJsonDocument::Compact)));
        s.home->openNamed(QStringLiteral("/personal"));
        auto* page = s.top<PersonalPageState>();
        QVERIFY(page);
        // The panel is read only after the load is done; until then the account knows nothing but
        // its token.
        QTRY_COMPARE(page->loader()->status(), LoaderState::Status::Content);
        AccountPanelState* panel = page->panel();
        QTRY_COMPARE(panel->username(), QStringLiteral("100234"));
        QCOMPARE(panel->isVip(), badge);
        QCOMPARE(panel->asksForPassword(), prompt);
        // Compared with the account's own text: this checks that the panel passes it on, not how
        // it is worded.
        QCOMPARE(panel->durationInfo(), s.t.user.durationInfo());
        QCOMPARE(s.body(infoPath).value("token"), QJsonValue("t5"));
    }

    void tapOnTheIdCopiesIt_data()
    {
        QTest::addColumn<QString>("username"); // null: absent
        QTest::newRow("an id") << "100234";
        QTest::newRow("no id") << QString();
    }

    void tapOnTheIdCopiesIt()
    {
        QFETCH(QString, username);
        Account s;
        if (!username.isNull()) {
            await(s.t.user.updateUserInfo({{"username", username}}));
        }
        // The earlier content makes the row without an id meaningful: copying must replace
        // "before" with an empty string, not leave it there.
        s.platform.clipboard = QStringLiteral("before");
        // The panel is built directly on home, so no info request takes part and the account holds
        // just what the test stored.
        AccountPanelState panel(*s.home);
        QCOMPARE(panel.username(), username.isNull() ? QString("") : username);
        panel.copyUsername();
        QCOMPARE(s.platform.clipboard, username.isNull() ? QString("") : username);
        QCOMPARE(s.snacks, QStringList{"已复制"});
    }

    // Follows the prompt from showing to gone. The panel belongs to home and outlives the password
    // page, so it has to notice by itself that the account now has a password.
    void promptLeadsToThePasswordPageAndGoesAfterIt()
    {
        Account s;
        // A membership alone is enough for the prompt here, as a passwordSet that was never stored
        // counts as false.
        await(s.t.user.updateUserInfo({{"vipExpiredAt", member}}));
        s.service.script(changePasswordPath, Answer::result("null"));
        AccountPanelState panel(*s.home);
        QVERIFY(panel.asksForPassword());
        panel.setPassword();
        auto* page = s.top<PasswordPageState>();
        QVERIFY(page);
        FormPageState* form = page->form();
        Account::type(form, {"secret1", "secret1"});
        s.press(form);
        QTRY_COMPARE(s.stack(), QStringList{"/home"});
        QTRY_VERIFY(!panel.asksForPassword());
        // The next visit is in the change mode.
        QCOMPARE(s.openPage<PasswordPageState>(QStringLiteral("/settings/password"))->form()->inputs().size(),
                 3);
    }

    void topUpRecordsItsClickAndOpensThePlans()
    {
        Account s;
        s.service.script(infoPath, Answer::result(R"({"username":"100234"})"));
        s.home->openNamed(QStringLiteral("/personal"));
        auto* page = s.top<PersonalPageState>();
        // The clock moves 700 ms between opening the page and the tap, and that time comes back as
        // the last value of the click report below.
        s.t.clock.advance(std::chrono::milliseconds(700));
        page->panel()->topUp();
        QCOMPARE(s.stack(), (QStringList{"/home", "/personal", "/plans"}));
        QTRY_VERIFY(s.reports().contains(click(11, 5, 0, 700)));
        QTRY_VERIFY(s.reports().contains(pv(7, 11)));
    }

    // The length of the stack column also picks the branch in the test: a single entry marks the
    // login-expiry case.
    void failedLoadShowsTheErrorViewAndRetries_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("stack");
        QTest::newRow("service error") << "error -500"
                                       << "服务异常" << QStringList{"/home", "/personal"};
        QTest::newRow("no network") << "drop"
                                    << "哎呀，网络走丢啦～～" << QStringList{"/home", "/personal"};
        QTest::newRow("login expired") << "error -401"
                                       << "登陆过期" << QStringList{"/welcome"};
    }

    void failedLoadShowsTheErrorViewAndRetries()
    {
        QFETCH(QString, reply);
        QFETCH(QString, text);
        QFETCH(QStringList, stack);
        Account s;
        s.service.script(infoPath, answer(reply));
        s.home->openNamed(QStringLiteral("/personal"));
        // The expiry sequence can destroy the page while the test still holds it, hence the
        // QPointer.
        QPointer<PersonalPageState> page = s.top<PersonalPageState>();
        // With the session over there is no loader left to look at, so the text column is not
        // compared for this row.
        if (stack.size() == 1) {
            // The login-expiry sequence: the token goes, the welcome page stays alone.
            QTRY_COMPARE(s.stack(), stack);
            QVERIFY(!s.t.user.token());
            QCOMPARE(s.snacks, QStringList{"登陆已失效"});
            return;
        }
        QTRY_COMPARE(page->loader()->status(), LoaderState::Status::Error);
        QCOMPARE(page->loader()->errorText(), text);
        QVERIFY(page->loader()->canRetry());
        QCOMPARE(s.stack(), stack);
        // Counted only after the failure, because a dropped connection may have been sent more
        // than once; the retry must then add exactly one request.
        const int calls = s.count(infoPath);
        s.service.script(infoPath, Answer::result(R"({"username":"100234"})"));
        page->loader()->retry();
        // A plain comparison, since retry() has to show the waiting state before it returns,
        // without any event being handled.
        QCOMPARE(page->loader()->status(), LoaderState::Status::Waiting);
        QTRY_COMPARE(page->loader()->status(), LoaderState::Status::Content);
        QCOMPARE(s.count(infoPath), calls + 1);
        QTRY_COMPARE(s.t.user.username().value_or(QString()), QStringLiteral("100234"));
    }
};

// The moc output is included after it because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_MAIN(TestAccount)
#include "tst_account.moc"
