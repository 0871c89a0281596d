/*
 * Runs asynchronous operations that end in a chosen way and checks what the user then sees: loader
 * status, error text, snack bars, route stack and sign-in. An Outcome picks the ending and a
 * Completer holds the operation back, so a test can look at the waiting state, cancel, or cover
 * the dialog before it lets the result through. The table-driven tests pair a _data slot with a
 * slot of the same name, which Qt Test runs once per row. LoaderState, FutureLoader and
 * LoadingDialog treat the same failures differently, and the tables record those differences. The
 * last tests cover the messenger and the error texts by themselves.
 */
#include "app_fixture.h"
#include "components/failures.h"
#include "components/future_loader.h"
#include "components/loader.h"
#include "components/loading_dialog.h"
#include "rpc/errors.h"
#include "shell/completer.h"

#include <QSignalSpy>
#include <QTest>

using namespace pelarin;
using namespace pelarin::test;
using namespace std::chrono_literals;

namespace {
enum class Outcome { value, noValue, transport, service, loginExpired, other };

// Waits for the gate, then ends as told: the operations screens hand over.
QCoro::Task<QVariant> operation(Completer gate, Outcome outcome)
{
    // The gate is a by-value parameter, so the coroutine frame holds its own copy; completing the
    // caller's object releases this one because copies share their state.
    co_await gate.wait();
    switch (outcome) {
    case Outcome::value:
        co_return QVariant(42);
    case Outcome::noValue:
        co_return QVariant();
    case Outcome::transport:
        throw TransportError(QNetworkReply::ConnectionRefusedError, TransportError::Reason::Network,
                             QStringLiteral("127.0.0.1"));
    case Outcome::service:
        throw JrpcError(-500, QStringLiteral("down"));
    case Outcome::loginExpired:
        throw JrpcError(-401, QStringLiteral("expired"));
    case Outcome::other:
        throw ResponseFormatError("malformed");
    }
    // Each listed case leaves the function, so this is reached just for a value outside the enum.
    co_return QVariant();
}

// A plain function, not a coroutine: it passes on the task that operation made. Its local gate is
// gone by the time the task is awaited, which works because operation took a copy.
QCoro::Task<QVariant> finished(Outcome outcome)
{
    Completer gate;
    gate.complete();
    return operation(gate, outcome);
}

// Signed in on the home page, with the snack bars recorded.
struct Screen : SignedIn {
    // Judged by the stored token alone, so it can be true before the navigator has moved to the
    // welcome page.
    bool signedOut() const { return !t.user.token().has_value(); }
};
} // namespace

// Lets addColumn and QFETCH carry an Outcome through the data tables. The macro has to stand
// outside any namespace, hence its place after the anonymous one.
Q_DECLARE_METATYPE(Outcome)

class TestLoaders : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An operation that ends normally but with an invalid QVariant counts as an error and shares
    // its text with unrecognised exceptions. Login expiry is the one row that also signs the user
    // out.
    void loaderShowsTheOutcome_data()
    {
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<LoaderState::Status>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("signsOut");
        QTest::newRow("value") << Outcome::value << LoaderState::Status::Content << QString() << false;
        QTest::newRow("finished without a value")
            << Outcome::noValue << LoaderState::Status::Error << "未知错误" << false;
        QTest::newRow("transport failure")
            << Outcome::transport << LoaderState::Status::Error << "哎呀，网络走丢啦～～" << false;
        QTest::newRow("service error")
            << Outcome::service << LoaderState::Status::Error << "服务异常" << false;
        QTest::newRow("login expired")
            << Outcome::loginExpired << LoaderState::Status::Error << "登陆过期" << true;
        QTest::newRow("anything else") << Outcome::other << LoaderState::Status::Error << "未知错误" << false;
    }

    void loaderShowsTheOutcome()
    {
        QFETCH(Outcome, outcome);
        QFETCH(LoaderState::Status, status);
        QFETCH(QString, text);
        QFETCH(bool, signsOut);

        Screen s;
        LoaderState loader(s.app);
        QCOMPARE(loader.status(), LoaderState::Status::Content); // no operation: content at once
        Completer gate;
        loader.setOperation(operation(gate, outcome));
        QCOMPARE(loader.status(), LoaderState::Status::Waiting);
        // Starts empty, so the later comparison with false proves two things: changed was emitted,
        // and the token was still there at that moment. Connecting after setOperation keeps the
        // switch to Waiting out of the record. Reading the token after the QTRY instead would be a
        // race with the sign-out task.
        std::optional<bool> signedOutWhenShown;
        connect(&loader, &LoaderState::changed, this, [&] { signedOutWhenShown = s.signedOut(); });
        gate.complete();
        QTRY_COMPARE(loader.status(), status);
        // The sign-out runs as a task of its own, after the error view is shown.
        QCOMPARE(signedOutWhenShown, std::optional<bool>(false));
        QCOMPARE(loader.errorText(), text);
        QCOMPARE(loader.value(), outcome == Outcome::value ? QVariant(42) : QVariant());
        if (signsOut) {
            QTRY_COMPARE(s.stack(), QStringList{"/welcome"});
            QVERIFY(s.signedOut());
            QCOMPARE(s.snacks, QStringList{"登陆已失效"});
        } else {
            // Gives a wrongly started sign-out task a chance to run; without it the unchanged
            // stack and the empty snack list could pass too early.
            QCoreApplication::processEvents();
            QCOMPARE(s.stack(), QStringList{"/home"});
            QVERIFY(s.snacks.isEmpty());
        }
    }

    // The loader does not restart an operation by itself: a finished task cannot be run again, so
    // the retry handler has to supply a new one through setOperation. Until a handler is set,
    // canRetry is false even in the error state.
    void loaderRetryReplacesTheOperation()
    {
        Screen s;
        LoaderState loader(s.app);
        loader.setOperation(finished(Outcome::transport));
        QTRY_COMPARE(loader.status(), LoaderState::Status::Error);
        QVERIFY(!loader.canRetry());

        int retries = 0;
        // An open gate keeps the second operation pending, so Waiting can be seen right after
        // retry(), which calls the handler before it returns.
        Completer gate;
        loader.setRetry([&] {
            ++retries;
            loader.setOperation(operation(gate, Outcome::value));
        });
        QVERIFY(loader.canRetry());
        loader.retry();
        QCOMPARE(retries, 1);
        QCOMPARE(loader.status(), LoaderState::Status::Waiting);
        gate.complete();
        QTRY_COMPARE(loader.value(), QVariant(42));
    }

    // The replaced operation ends in login expiry on purpose: if its late result were still
    // heeded, the status would turn to Error and the user would be signed out, both of which are
    // checked.
    void loaderIgnoresAReplacedOperation()
    {
        Screen s;
        LoaderState loader(s.app);
        Completer slow;
        loader.setOperation(operation(slow, Outcome::loginExpired));
        loader.setOperation(finished(Outcome::value));
        QTRY_COMPARE(loader.status(), LoaderState::Status::Content);
        slow.complete();
        // Nothing is expected to change, so there is no condition to wait for; the 20 ms let the
        // late failure arrive before the state is compared again.
        QTest::qWait(20);
        QCOMPARE(loader.status(), LoaderState::Status::Content);
        QCOMPARE(loader.value(), QVariant(42));
        QVERIFY(!s.signedOut());
    }

    void loginExpiryDisconnectsOnlyARunningProxy_data()
    {
        QTest::addColumn<ProxyState>("state");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("disconnected") << ProxyState::disconnected << QStringList();
        QTest::newRow("connected") << ProxyState::connected << QStringList{"disconnect"};
        QTest::newRow("connecting") << ProxyState::connecting << QStringList{"disconnect"};
    }

    // Calls loginExpired() directly. Once it has been awaited, the proxy call, the cleared token,
    // the message and the new stack must all be in place, so these are compared without QTRY. The
    // extra /plans page shows that the whole stack is replaced, not just its top.
    void loginExpiryDisconnectsOnlyARunningProxy()
    {
        QFETCH(ProxyState, state);
        QFETCH(QStringList, calls);
        Screen s;
        s.home->pushNamed(QStringLiteral("/plans"));
        // The state reaches the vpn object by way of the backend's report, so wait for it:
        // loginExpired() must find the state the row names.
        s.backend->report(state);
        QTRY_COMPARE(s.vpn.state(), state);
        QSignalSpy userChanged(&s.t.user, &UserModel::changed);

        await(s.app.loginExpired());
        QCOMPARE(s.backend->calls, calls);
        QVERIFY(s.signedOut());
        // The token is cleared without the user model emitting changed.
        QCOMPARE(userChanged.size(), 0);
        QCOMPARE(s.snacks, QStringList{"登陆已失效"});
        QCOMPARE(s.stack(), QStringList{"/welcome"});
        QCOMPARE(s.navigator().top()->arguments(), QVariant()); // no "_source"
        // The report is not part of what loginExpired() waits for, so it may still be on its way
        // here.
        QTRY_VERIFY(s.reports().contains(pv(2, 0)));
    }

    // Cancelling silences the snack bar and the sign-out for known failures but does not discard a
    // value that still arrives. An unrecognised exception is passed to the caller of load() and
    // shows no message.
    void futureLoaderReportsFailures_data()
    {
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QVariant>("result"); // invalid: nothing
        QTest::addColumn<QStringList>("snacks");
        QTest::addColumn<bool>("signsOut");
        QTest::addColumn<bool>("throws");
        const QVariant none;
        QTest::newRow("value") << Outcome::value << false << QVariant(42) << QStringList() << false << false;
        QTest::newRow("value, cancelled")
            << Outcome::value << true << QVariant(42) << QStringList() << false << false;
        QTest::newRow("service error")
            << Outcome::service << false << none << QStringList{"服务异常，请稍候再试"} << false << false;
        QTest::newRow("service error, cancelled")
            << Outcome::service << true << none << QStringList() << false << false;
        QTest::newRow("login expired")
            << Outcome::loginExpired << false << none << QStringList{"登陆已失效"} << true << false;
        QTest::newRow("login expired, cancelled")
            << Outcome::loginExpired << true << none << QStringList() << false << false;
        QTest::newRow("transport failure") << Outcome::transport << false << none
                                           << QStringList{"网络异常，请检查网络或稍候再试"} << false << false;
        QTest::newRow("transport failure, cancelled")
            << Outcome::transport << true << none << QStringList() << false << false;
        QTest::newRow("anything else") << Outcome::other << false << none << QStringList() << false << true;
    }

    void futureLoaderReportsFailures()
    {
        QFETCH(Outcome, outcome);
        QFETCH(bool, cancelled);
        QFETCH(QVariant, result);
        QFETCH(QStringList, snacks);
        QFETCH(bool, signsOut);
        QFETCH(bool, throws);

        Screen s;
        Completer gate;
        FutureLoader<QVariant> loader(s.app, operation(gate, outcome));
        auto loading = loader.load();
        // Cancel comes after load() and before the gate opens, so the operation is still pending
        // when it happens.
        if (cancelled) {
            loader.cancel();
        }
        gate.complete();
        const std::exception_ptr failure = failureOf(std::move(loading));
        QCOMPARE(bool(failure), throws);
        if (throws) {
            QCOMPARE(classifyError(failure), ErrorKind::Other);
        }
        // An empty optional and an invalid QVariant both compare as "nothing" here, so the failure
        // rows can use a default QVariant as their result.
        QCOMPARE(loader.value().value_or(QVariant()), result);
        QCOMPARE(s.snacks, snacks);
        QCOMPARE(s.signedOut(), signsOut);
        // Compared without QTRY: unlike LoaderState, whose sign-out is a separate task, load()
        // finishes after the sign-out is complete.
        QCOMPARE(s.stack(), signsOut ? QStringList{"/welcome"} : QStringList{"/home"});
    }

    // A FutureLoader is good for one load. The second call fails with a logic_error when awaited,
    // and the value from the first stays readable.
    void futureLoaderLoadsOnce()
    {
        Screen s;
        FutureLoader<QVariant> loader(s.app, finished(Outcome::value));
        QCOMPARE(await(loader.load()), std::optional<QVariant>(42));
        try {
            await(loader.load());
            QFAIL("a second load succeeded");
        } catch (const std::logic_error& e) {
            QCOMPARE(QByteArray(e.what()), QByteArray("already loaded."));
        }
        QCOMPARE(loader.value(), std::optional<QVariant>(42));
    }

    // There is no signsOut column because the test expects the user to stay signed in on every
    // row.
    void loadingDialogReportsFailures_data()
    {
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QVariant>("result");
        QTest::addColumn<QStringList>("snacks");
        QTest::addColumn<bool>("throws");
        QTest::newRow("value") << Outcome::value << QVariant(42) << QStringList() << false;
        QTest::newRow("service error")
            << Outcome::service << QVariant() << QStringList{"服务异常，请稍候再试"} << false;
        // No login expiry here: only the service message.
        QTest::newRow("login expired")
            << Outcome::loginExpired << QVariant() << QStringList{"服务异常，请稍候再试"} << false;
        QTest::newRow("transport failure")
            << Outcome::transport << QVariant() << QStringList{"网络异常，请检查网络或稍候再试"} << false;
        QTest::newRow("anything else") << Outcome::other << QVariant() << QStringList() << true;
    }

    void loadingDialogReportsFailures()
    {
        QFETCH(Outcome, outcome);
        QFETCH(QVariant, result);
        QFETCH(QStringList, snacks);
        QFETCH(bool, throws);

        Screen s;
        Completer gate;
        auto shown = LoadingDialog::show(s.app, operation(gate, outcome), QStringLiteral("正在注册..."));
        // show() pushes its route before it returns, so the dialog is already on top while the
        // gate is closed.
        Route* dialog = s.navigator().top();
        QVERIFY(dialog->isDialog());
        QCOMPARE(dialog->source(), LoadingDialog::source());
        QCOMPARE(qobject_cast<LoadingDialogState*>(dialog->controller())->message(),
                 QStringLiteral("正在注册..."));
        // Neither the back key nor the barrier closes it while it runs.
        QVERIFY(!s.navigator().back());
        s.navigator().barrierTapped(dialog);
        // Two routes: the home page and the dialog, still open after both attempts to close it.
        QCOMPARE(s.navigator().count(), 2);

        gate.complete();
        // Value and exception are caught separately because a handled failure gives neither: the
        // task ends normally with an empty optional.
        std::optional<QVariant> value;
        std::exception_ptr failure;
        try {
            value = await(std::move(shown));
        } catch (...) {
            failure = std::current_exception();
        }
        QCOMPARE(bool(failure), throws);
        QCOMPARE(value.value_or(QVariant()), result);
        QCOMPARE(s.snacks, snacks);
        QCOMPARE(s.stack(), QStringList{"/home"}); // closed in every case
        QVERIFY(!s.signedOut());
    }

    // With /plans pushed above it, the dialog sits in the middle of the stack. It must remove its
    // own route when the operation ends; popping the top would close /plans and leave the dialog
    // behind.
    void loadingDialogClosesItselfEvenWhenNotOnTop()
    {
        Screen s;
        Completer gate;
        auto shown =
            LoadingDialog::show(s.app, operation(gate, Outcome::value), QStringLiteral("正在创建订单"));
        s.home->pushNamed(QStringLiteral("/plans"));
        gate.complete();
        QCOMPARE(await(std::move(shown)), std::optional<QVariant>(42));
        QCOMPARE(s.stack(), (QStringList{"/home", "/plans"}));
    }

    // A second message replaces the first at once instead of queueing. The serial counts messages,
    // here 2, while changed fires 3 times: two shows and one hide. The 40 ms duration keeps the
    // wait for hiding short.
    void messengerShowsOneMessageAtATime()
    {
        Messenger messenger(40ms);
        QSignalSpy changed(&messenger, &Messenger::changed);
        messenger.showServiceError();
        QVERIFY(messenger.showing());
        QCOMPARE(messenger.text(), QStringLiteral("服务异常，请稍候再试"));
        messenger.showNetworkError();
        QCOMPARE(messenger.text(), QStringLiteral("网络异常，请检查网络或稍候再试"));
        QCOMPARE(messenger.serial(), 2);
        QTRY_VERIFY(!messenger.showing());
        QCOMPARE(changed.size(), 3);
        QCOMPARE(Messenger().duration(), 3000ms);
    }

    // A null exception pointer stands for an operation that ended without a value, and gives the
    // unknown text. Among service errors, -401 has a text of its own, while -404 gets the general
    // one.
    void errorViewTextsPerFailureKind()
    {
        QCOMPARE(errorViewText(nullptr), failuretext::unknown);
        QCOMPARE(errorViewText(std::make_exception_ptr(JrpcError(-404, {}))), failuretext::service);
        QCOMPARE(errorViewText(std::make_exception_ptr(JrpcError(-401, {}))), failuretext::loginExpired);
        QCOMPARE(errorViewText(std::make_exception_ptr(std::runtime_error("x"))), failuretext::unknown);
    }
};

// Needs no window system: the loaders, dialog and routes are exercised as objects, without drawing
// them.
QTEST_GUILESS_MAIN(TestLoaders)
#include "tst_loaders.moc"
