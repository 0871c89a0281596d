/*
 * Drives registration, sign-in and password reset through their page states, against a scripted
 * service and without a window. Each test builds a SignIn, scripts answers by path, acts on a page
 * state and then looks at the route stack, the recorded snack texts, the stored account, the
 * requests or the reports. The data tables write answers as short texts, which answer() turns into
 * what the service sends. An answer has to be scripted before the action that asks for it, and
 * results of asynchronous work are awaited with the QTRY macros before anything that depends on
 * them is compared.
 */
#include "account/forgot_page.h"
#include "account/login_page.h"
#include "app_fixture.h"
#include "components/loading_dialog.h"
#include "start/welcome_page.h"
#include "util/preferences.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace pelarin;
using namespace pelarin::test;

namespace {
// Scripts and request counts go by these paths, so a test that scripts a path and then inspects
// its requests uses the same constant for both.
const QString udidPath = QStringLiteral("/api/v1/users/udid");
const QString registerPath = QStringLiteral("/api/v1/users/register");
const QString loginPath = QStringLiteral("/api/v1/users/login");
const QString forgotPath = QStringLiteral("/api/v1/users/forgot");

// Compared exactly by the tables: the first for a refusal without a text of its own, the second
// for a dropped connection.
const char* const serviceSnack = "服务异常，请稍候再试";
const char* const networkSnack = "网络异常，请检查网络或稍候再试";

// The welcome page as the start-up page leaves it, with the snack bars recorded.
struct SignIn : AppFixture {
    // Scripts a usable device id from the start, so a test about later steps need not care.
    // registration(), signIn() and reset() script the same path again and rely on their own answer
    // counting from then on.
    SignIn()
    {
        // The inner quotes belong to the answer: the result is JSON text, here the string U-1.
        service.script(udidPath, Answer::result(R"("U-1")"));
        // The lambda keeps a pointer to this object, so a SignIn must stay where it was built; a
        // copy would go on recording into the first one's list.
        QObject::connect(&app.messenger(), &Messenger::shown,
                         [this](const QString& text) { snacks << text; });
        // The source number comes back in the reports: signInLinkOpensTheSignInPage() expects
        // pv(2, 1) for this page.
        welcome = open<WelcomePageState>(QStringLiteral("/welcome"), QVariantMap{{"_source", 1}});
    }

    // Goes through the welcome page's own link instead of pushing /login, so the login page gets
    // the source and the opener of a real visit. The top page is read without waiting, so signIn()
    // has to have pushed it by the time it returns.
    LoginPageState* openLogin()
    {
        welcome->signIn();
        return top<LoginPageState>();
    }

    // Types into the rows of the page's form.
    static void type(FormPageState* form, const QStringList& texts)
    {
        // Texts go to the rows in form order. Fewer texts leave the remaining rows untouched; more
        // texts than rows would break the precondition of at().
        for (int i = 0; i < texts.size(); ++i) {
            form->inputs().at(i)->setText(texts.at(i));
        }
    }

    // Presses the form's button and waits until its action has ended: the
    // form is idle again, or its page has left the stack.
    static void press(SignIn& s, FormPageState* form)
    {
        // The pointer turns null if the form is deleted along with its page, so the wait below
        // never reads a dead form. The stack is noted before the press, as it may already differ
        // when primaryPressed() returns.
        const QPointer<FormPageState> pressed(form);
        const QStringList before = s.stack();
        form->primaryPressed();
        QTRY_VERIFY(!pressed || !pressed->busy() || s.stack() != before);
    }

    // A body that is no JSON object gives an empty object, so a malformed request fails the
    // comparison of its fields.
    static QJsonObject body(const RecordedRequest& request)
    {
        return QJsonDocument::fromJson(request.body).object();
    }

    // Not owned. Success replaces the stack with /home, so use this pointer only before that.
    WelcomePageState* welcome = nullptr;
    // In the order shown. Tests compare the whole list, so a repeated or additional snack fails
    // them too.
    QStringList snacks;
};

// Turns a table cell into an answer: drop cuts the connection, a text starting with error is a
// refusal, and anything else is the JSON result itself.
Answer answer(const QString& kind)
{
    if (kind == "drop") {
        return Answer::drop();
    }
    // The prefix with its space is six characters long, so "error -401" leaves "-401": code is
    // -401 and the first argument becomes 401. A text that is no number would give 0 for both.
    if (kind.startsWith("error ")) {
        const int code = kind.mid(6).toInt();
        return Answer::error(-code, code, "refused");
    }
    // Passed on as it stands, so a string result needs its own quotes in the table; two quotes are
    // an empty device id, not an empty answer.
    return Answer::result(kind.toUtf8());
}
} // namespace

// A slot ending in _data fills the table for the slot of the same name, which Qt Test then runs
// once per row.
class TestSignIn : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The two answers stand in the order of the requests. Rows with a bad device id still script a
    // successful registration, so a request sent in spite of it would show in the stack.
    void registration_data()
    {
        QTest::addColumn<QString>("udid");         // the device id answer
        QTest::addColumn<QString>("registration"); // its answer
        QTest::addColumn<QStringList>("stack");
        QTest::addColumn<QStringList>("snacks");
        QTest::addColumn<QString>("inviterCode"); // stored for the new account; empty: none

        // registration() compares id 9, token t9 and the key 9:ipInviterCode literally, so they
        // change together.
        const QString success = R"({"id":9,"token":"t9","ipInviterCode":"IPC"})";
        const QStringList stays{"/welcome"};
        QTest::newRow("registered with an inviter code")
            << R"("U-1")" << success << QStringList{"/home"} << QStringList() << "IPC";
        QTest::newRow("registered without an inviter code")
            << R"("U-1")"
            << R"({"id":9,"token":"t9"})" << QStringList{"/home"} << QStringList() << "";
        // The answer succeeds but the id is empty, which counts as a service failure here; the
        // sign-in page shows no snack for the same answer.
        QTest::newRow("no device id") << R"("")" << success << stays << QStringList{serviceSnack} << "";
        QTest::newRow("device id refused")
            << "error -500" << success << stays << QStringList{serviceSnack} << "";
        QTest::newRow("registration refused") << R"("U-1")"
                                              << "error -500" << stays << QStringList{serviceSnack} << "";
        // A 401 gets the general text here, whereas signing in reads it as a wrong account or
        // password.
        QTest::newRow("registration answered 401")
            << R"("U-1")"
            << "error -401" << stays << QStringList{serviceSnack} << "";
        QTest::newRow("no network") << R"("U-1")"
                                    << "drop" << stays << QStringList{networkSnack} << "";
    }

    void registration()
    {
        QFETCH(QString, udid);
        QFETCH(QString, registration);
        QFETCH(QStringList, stack);
        QFETCH(QStringList, snacks);
        QFETCH(QString, inviterCode);

        SignIn s;
        s.service.script(udidPath, answer(udid));
        Answer reply = answer(registration);
        reply.delayMs = 100;
        s.service.script(registerPath, reply);

        s.welcome->register_();
        // Read without waiting: register_() has to push the loading dialog before it returns,
        // ahead of any answer.
        Route* dialog = s.navigator().top();
        QVERIFY(dialog->isDialog());
        QCOMPARE(qobject_cast<LoadingDialogState*>(dialog->controller())->message(),
                 QStringLiteral("正在注册..."));
        // Failing rows end with the stack they began with, so this wait depends on the loading
        // dialog being listed in it until the answer has been handled.
        QTRY_COMPARE(s.stack(), stack);
        QCOMPARE(s.snacks, snacks);

        // The stack column chooses the branch below, while the count check reads the udid column:
        // a cell that opens with a quote and is not the empty string means the request must have
        // gone out, even if it was then refused or dropped.
        const bool registered = stack == QStringList{"/home"};
        // A dropped connection is tried again by the network layer itself.
        QCOMPARE(s.count(registerPath) > 0, udid.startsWith('"') && udid != R"("")");
        if (registered) {
            QCOMPARE(s.t.user.id(), 9);
            QCOMPARE(s.t.user.token(), QStringLiteral("t9"));
            const RecordedRequest request = s.requestsTo(registerPath).first();
            // There is no account yet when this request is made, so it must carry neither part of
            // one.
            QVERIFY(!request.hasQuery("id") && !request.hasQuery("token"));
        } else {
            QVERIFY(!s.t.user.token());
        }
        // Read back from the preferences, not from the user object. A missing key and an empty
        // code both become an empty string, so rows expecting none accept either.
        const Preferences prefs = await(Preferences::getInstance(s.t.preferences));
        QCOMPARE(prefs.getString(QStringLiteral("9:ipInviterCode")).value_or(QString()), inviterCode);
        // Outside the branch, since the click is reported whatever became of the registration.
        QTRY_VERIFY(s.reports().contains(click(2, 1, 0, 0)));
    }

    // The keychain refuses the new account's token (no keyring, and the prompt
    // to make one declined): the token is kept in the preference file, for its
    // owner's eyes only, and the next start does not ask the keychain again.
    void refusedKeychainKeepsTheNewTokenInTheFile()
    {
        SignIn s;
        s.service.script(registerPath, answer(R"({"id":9,"token":"t9"})"));
        // Has to be set before register_(), whose answer leads to the token being stored.
        s.t.secure.writable = false;
        s.welcome->register_();
        QTRY_COMPARE(s.stack(), QStringList{"/home"});
        // Shows that the secure store was tried; empty entries alone would also fit a token that
        // never went there.
        QVERIFY(s.t.secure.calls > 0);
        QVERIFY(s.t.secure.entries.isEmpty());

        const QString path = s.t.preferences.filePath();
        // Serves for the content and for the permissions. The mask applied to those leaves out the
        // 0x0700 bits, Qt's rights of the current user, which overlap with the owner's.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(stored.value("token").toString(), QStringLiteral("t9"));
        QVERIFY(!stored.contains("tokenInSecureStore"));
        // Owner, group and others: read and write for the owner alone.
        QCOMPARE(file.permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        // A second store on the same file plays the next start. The counter is cleared first, so
        // it counts only what this store asks of the keychain.
        s.t.secure.calls = 0;
        PreferenceStore next(path, &s.t.secure);
        QCOMPARE(await(Preferences::getInstance(next)).getString(prefkeys::token), QStringLiteral("t9"));
        QCOMPARE(s.t.secure.calls, 0);
    }

    // The home page learns it came from the welcome page, however the user got in.
    void homeComesFromTheWelcomePage()
    {
        // A fresh fixture for each way in, because the first success leaves no welcome page to
        // start from.
        for (const bool registration : {true, false}) {
            SignIn s;
            if (registration) {
                s.service.script(registerPath, answer(R"({"id":6,"token":"t6"})"));
                s.welcome->register_();
            } else {
                s.service.script(loginPath, answer(R"({"id":6,"token":"t6"})"));
                FormPageState* form = s.openLogin()->form();
                SignIn::type(form, {"6", "secret"});
                SignIn::press(s, form);
            }
            QTRY_COMPARE(s.stack(), QStringList{"/home"});
            // Page 5 with source 2, the welcome page's number in pv(2, 1). The next line rules out
            // a further report of the page with source 0.
            QTRY_VERIFY(s.reports().contains(pv(5, 2)));
            QVERIFY(!s.reports().contains(pv(5, 0)));
        }
    }

    void signInLinkOpensTheSignInPage()
    {
        SignIn s;
        // Advanced between opening and clicking, so the 800 ms come back as the last number of
        // click(2, 2, 0, 800).
        s.t.clock.advance(std::chrono::milliseconds(800));
        LoginPageState* login = s.openLogin();
        QCOMPARE(s.stack(), (QStringList{"/welcome", "/login"}));
        // The welcome page hands on its own number, which the login page then reports in pv(3, 2).
        QCOMPARE(login->route()->arguments().toMap().value("_source"), QVariant(2));
        // Going back leaves the welcome page in place.
        QVERIFY(s.navigator().back());
        QCOMPARE(s.stack(), QStringList{"/welcome"});
        QVERIFY(s.welcome->mounted());
        // The whole list is compared, so order and number matter: going back must add no report.
        QTRY_COMPARE(s.reports(), (QList<Report>{pv(2, 1), pv(3, 2), click(2, 2, 0, 800)}));
    }

    // The rows sit on the borders of two rules: an account must hold more than spaces, and a
    // password at least six characters, spaces included. So abcde is one short, while abcdef and
    // six spaces are just enough.
    void signInButtonFollowsTheRows_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << ""
                               << "" << false;
        QTest::newRow("account only") << "12345"
                                      << "" << false;
        QTest::newRow("spaces for an account") << "   "
                                               << "secret1" << false;
        QTest::newRow("five characters") << "12345"
                                         << "abcde" << false;
        QTest::newRow("six characters") << "12345"
                                        << "abcdef" << true;
        QTest::newRow("six spaces are a password") << "1"
                                                   << "      " << true;
    }

    void signInButtonFollowsTheRows()
    {
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(bool, enabled);
        SignIn s;
        FormPageState* form = s.openLogin()->form();
        QVERIFY(!form->primaryEnabled());
        SignIn::type(form, {account, password});
        QCOMPARE(form->primaryEnabled(), enabled);
    }

    void signIn_data()
    {
        QTest::addColumn<QString>("udid");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QStringList>("stack");
        QTest::addColumn<QStringList>("snacks");

        const QString success = R"({"id":7,"token":"t7"})";
        const QStringList stays{"/welcome", "/login"};
        QTest::newRow("signed in") << R"("U-1")" << success << QStringList{"/home"} << QStringList();
        QTest::newRow("wrong account or password")
            << R"("U-1")"
            << "error -401" << stays << QStringList{"用户名或密码错误"};
        QTest::newRow("service error") << R"("U-1")"
                                       << "error -500" << stays << QStringList{serviceSnack};
        QTest::newRow("no network") << R"("U-1")"
                                    << "drop" << stays << QStringList{networkSnack};
        // An empty id ends the attempt without a snack, while a refused or unreachable one is told
        // to the user.
        QTest::newRow("no device id") << R"("")" << success << stays << QStringList();
        QTest::newRow("device id refused") << "error -500" << success << stays << QStringList{serviceSnack};
        QTest::newRow("device id unreachable") << "drop" << success << stays << QStringList{networkSnack};
    }

    void signIn()
    {
        QFETCH(QString, udid);
        QFETCH(QString, login);
        QFETCH(QStringList, stack);
        QFETCH(QStringList, snacks);

        SignIn s;
        s.service.script(udidPath, answer(udid));
        Answer reply = answer(login);
        reply.delayMs = 100;
        s.service.script(loginPath, reply);
        FormPageState* form = s.openLogin()->form();
        // The leading space must reach the service: the body compared below holds the account
        // untrimmed, though spaces alone do not count as one.
        SignIn::type(form, {" 10086", "secret"});

        // Pressed directly, as press() would wait for the end and the busy form has to be seen
        // first.
        form->primaryPressed();
        QVERIFY(form->busy());
        QVERIFY(!form->primaryEnabled() && !form->linkEnabled() && !form->interactive());
        // Two routes mean the login page and its form are still there. In the successful row the
        // form may be gone, so it is not touched again.
        const bool stayed = stack.size() == 2;
        if (stayed) {
            // The stack looks the same before and after in these rows, so only the end of busy
            // tells that the answer was handled and the snacks can be compared.
            QTRY_VERIFY(!form->busy());
        }
        QTRY_COMPARE(s.stack(), stack);
        QCOMPARE(s.snacks, snacks);
        if (stayed) {
            QVERIFY(form->primaryEnabled() && form->interactive());
            QVERIFY(!s.t.user.token());
        } else {
            QCOMPARE(s.t.user.id(), 7);
            QCOMPARE(s.t.user.token(), QStringLiteral("t7"));
        }
        // Rows without a usable device id send no sign-in request, which leaves nothing to
        // inspect.
        if (s.count(loginPath) > 0) {
            const RecordedRequest request = s.requestsTo(loginPath).first();
            QCOMPARE(SignIn::body(request), (QJsonObject{{"username", " 10086"}, {"password", "secret"}}));
            QVERIFY(!request.hasQuery("id") && !request.hasQuery("token"));
        }
    }

    void recoveryLinkOpensTheResetPage()
    {
        SignIn s;
        LoginPageState* login = s.openLogin();
        // Advanced once the login page is open, so the 1200 ms reported with the click count from
        // its opening.
        s.t.clock.advance(std::chrono::milliseconds(1200));
        login->form()->linkPressed();
        QCOMPARE(s.stack(), (QStringList{"/welcome", "/login", "/forgot"}));
        QTRY_VERIFY(s.reports().contains(click(3, 3, 0, 1200)));
        QTRY_VERIFY(s.reports().contains(pv(4, 3)));
    }

    void reset_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("udid");
        QTest::addColumn<QString>("forgot");
        QTest::addColumn<QStringList>("stack");
        QTest::addColumn<QStringList>("snacks");

        // Order number, new password and confirmation, in the order of the form's inputs.
        const QStringList rows{"2024050122001", "newpass1", "newpass1"};
        const QString success = R"({"id":11,"token":"t11"})";
        const QStringList stays{"/welcome", "/login", "/forgot"};
        // Back past the sign-in page, whose opener goes on as after a sign-in.
        QTest::newRow("reset") << rows << R"("U-1")" << success << QStringList{"/home"} << QStringList();
        QTest::newRow("confirmation differs")
            << QStringList{"2024050122001", "newpass1", "newpass2"} << R"("U-1")" << success << stays
            << QStringList{"两次密码输入不一致"};
        // Of the refusals in this table only -404 has its own text; -500 and -401 share the
        // general one.
        QTest::newRow("order not found") << rows << R"("U-1")"
                                         << "error -404" << stays << QStringList{"订单不存在"};
        QTest::newRow("service error") << rows << R"("U-1")"
                                       << "error -500" << stays << QStringList{"重置密码失败，请稍候再试"};
        QTest::newRow("refused as 401") << rows << R"("U-1")"
                                        << "error -401" << stays << QStringList{"重置密码失败，请稍候再试"};
        QTest::newRow("no network") << rows << R"("U-1")"
                                    << "drop" << stays << QStringList{networkSnack};
        QTest::newRow("no device id") << rows << R"("")" << success << stays << QStringList();
    }

    void reset()
    {
        QFETCH(QStringList, rows);
        QFETCH(QString, udid);
        QFETCH(QString, forgot);
        QFETCH(QStringList, stack);
        QFETCH(QStringList, snacks);

        SignIn s;
        s.service.script(udidPath, answer(udid));
        s.service.script(forgotPath, answer(forgot));
        s.openLogin()->form()->linkPressed();
        FormPageState* form = s.top<ForgotPageState>()->form();
        QVERIFY(!form->hasLink());
        SignIn::type(form, rows);
        // Enabled even where the confirmation differs: each row is judged by itself and the two
        // passwords are compared only on the press.
        QVERIFY(form->primaryEnabled());

        SignIn::press(s, form);
        QTRY_COMPARE(s.stack(), stack);
        QCOMPARE(s.snacks, snacks);
        QCOMPARE(s.snacks, snacks);
        // Differing passwords are caught before anything is sent, so not even the device id may
        // have been asked for.
        if (rows[1] != rows[2]) {
            QCOMPARE(s.count(udidPath) + s.count(forgotPath), 0);
        }
        if (stack == QStringList{"/home"}) {
            QCOMPARE(s.t.user.id(), 11);
            const RecordedRequest request = s.requestsTo(forgotPath).first();
            // The confirmation stays on the device; the body carries one password.
            QCOMPARE(SignIn::body(request),
                     (QJsonObject{{"trade_no", "2024050122001"}, {"new_password", "newpass1"}}));
        }
    }

    // Each disabled row breaks a single rule of a single input. That two passwords differ does not
    // matter for the button.
    void resetRowsRejectShortOrBlankTexts_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("all good") << QStringList{"N1", "123456", "123456"} << true;
        QTest::newRow("blank order number") << QStringList{"  ", "123456", "123456"} << false;
        QTest::newRow("short password") << QStringList{"N1", "12345", "123456"} << false;
        QTest::newRow("short confirmation") << QStringList{"N1", "123456", "12345"} << false;
    }

    void resetRowsRejectShortOrBlankTexts()
    {
        QFETCH(QStringList, rows);
        QFETCH(bool, enabled);
        SignIn s;
        s.openLogin()->form()->linkPressed();
        FormPageState* form = s.top<ForgotPageState>()->form();
        SignIn::type(form, rows);
        QCOMPARE(form->primaryEnabled(), enabled);
        // What the rows say when checked empty.
        for (TextInputState* input : form->inputs()) {
            input->setText(QString());
            input->validate();
        }
        QCOMPARE(form->inputs()[0]->errorText(), QStringLiteral("不能为空"));
        QCOMPARE(form->inputs()[1]->errorText(), QStringLiteral("密码至少为6位"));
    }

    void resetUsesTheSignedInAccount()
    {
        SignIn s;
        // With an account signed in, its id and token must go along in the query of the reset
        // request.
        await(s.t.user.setToken(5, QStringLiteral("t5")));
        s.service.script(forgotPath, answer(R"({"id":5,"token":"t5b"})"));
        s.openLogin()->form()->linkPressed();
        FormPageState* form = s.top<ForgotPageState>()->form();
        SignIn::type(form, {"N1", "123456", "123456"});
        SignIn::press(s, form);
        const RecordedRequest request = s.requestsTo(forgotPath).first();
        QCOMPARE(request.queryValue("id"), QStringLiteral("5"));
        QCOMPARE(request.queryValue("token"), QStringLiteral("t5"));
        // The token from the answer takes the place of the one sent: t5b for t5.
        QCOMPARE(s.t.user.token(), QStringLiteral("t5b"));
    }
};

// Runs without a GUI application, as page states need no window. The moc include is needed because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSignIn)
#include "tst_sign_in.moc"
