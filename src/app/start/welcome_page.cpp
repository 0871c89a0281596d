/*
 * Takes the user from the landing page to an account and then replaces itself by the home page.
 * register_() runs the registration steps under a loading dialog and reports a failure itself,
 * while signIn() opens the login route and looks only at the result it returns. Both are
 * coroutines that check after the wait whether the page is still there.
 */
#include "start/welcome_page.h"

#include "account/sign_in.h"
#include "account/user_model.h"
#include "app_config.h"
#include "components/loading_dialog.h"
#include "rpc/user.h"
#include "shell/pelarin_app.h"
#include "util/task.h"

namespace pelarin {

WelcomePageState::WelcomePageState(PelarinApp& app, QObject* parent)
    : PageState(app, pageNumber, parent)
{
}

QString WelcomePageState::appName() const
{
    return context().config->appName();
}

void WelcomePageState::register_()
{
    click(1);
    spawn(_register(), "registration");
}

void WelcomePageState::signIn()
{
    click(2);
    spawn(_signIn(), "sign-in");
}

QCoro::Task<bool> WelcomePageState::_registerSteps()
{
    const AppContext ctx = context();
    // A named function: GCC 12 mishandles a lambda made inside a co_await expression.
    std::function<QCoro::Task<SignInResult>()> registration = [ctx] {
        return User::bare(ctx).register_();
    };
    // The registration is passed in as a function, so pelarin::signIn() decides whether and when
    // it runs. It captures ctx by value and does not depend on this frame.
    const std::optional<SignInResult> reply = co_await pelarin::signIn(ctx, std::move(registration));
    if (!reply) {
        co_return false;
    }
    if (reply->ipInviterCode) {
        co_await ctx.user->setIpInviterCode(*reply->ipInviterCode);
    }
    co_return true;
}

QCoro::Task<> WelcomePageState::_register()
{
    const QPointer<WelcomePageState> self(this);
    PelarinApp& application = app();
    const std::optional<bool> result =
        co_await LoadingDialog::show(application, _registerSteps(), registeringText);
    // Three outcomes: without a result the page stays as it is, false shows the service error,
    // true leads home.
    if (!self || !mounted() || !result) {
        co_return;
    }
    if (*result) {
        pushReplacementNamed(QStringLiteral("/home"));
    } else {
        app().messenger().showServiceError();
    }
}

QCoro::Task<> WelcomePageState::_signIn()
{
    const QPointer<WelcomePageState> self(this);
    const QVariant result = co_await pushNamed(QStringLiteral("/login"));
    // An empty QVariant does not equal true, so a login page left without a result leaves this
    // page in place.
    if (self && result == QVariant(true)) {
        pushReplacementNamed(QStringLiteral("/home"));
    }
}

} // namespace pelarin
