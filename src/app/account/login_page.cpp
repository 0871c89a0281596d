/*
 * Builds the sign-in form and carries its two values to the sign-in call. A press of the primary
 * button makes the form run the validators, then the savers, which fill m_account and m_password,
 * and only then _submit, which hands a login call to signIn. A reply closes the page with true. A
 * JrpcError becomes a snackbar and leaves the page open; other exceptions pass out of _submit to
 * the form.
 */
#include "account/login_page.h"

#include "account/sign_in.h"
#include "components/failures.h"
#include "rpc/errors.h"
#include "rpc/user.h"
#include "shell/pelarin_app.h"
#include "util/task.h"

namespace pelarin {

LoginPageState::LoginPageState(PelarinApp& app, QObject* parent)
    : PageState(app, pageNumber, parent)
{
    TextInput account;
    account.label = QStringLiteral("帐号");
    account.hint = QStringLiteral("请输入数字ID号");
    account.maxLength = 32;
    account.keyboardType = KeyboardType::Number;
    account.validator = [](const std::optional<QString>& text) -> std::optional<QString> {
        // Trimming serves this test only: three spaces count as empty, while the saver below keeps
        // the text as it was typed.
        if (!text || text->trimmed().isEmpty()) {
            return QStringLiteral("帐号不能为空");
        }
        return std::nullopt;
    };
    account.onSaved = [this](const std::optional<QString>& text) {
        m_account = text.value_or(QString());
    };

    TextInput password;
    password.label = QStringLiteral("密码");
    password.hint = QStringLiteral("请输入密码");
    password.maxLength = 16;
    password.obscure = true;
    password.validator = [](const std::optional<QString>& text) -> std::optional<QString> {
        // The row cuts at 16 characters, so the accepted lengths are 6 to 16: five characters give
        // the message, six pass.
        if (!text || text->length() < 6) {
            return QStringLiteral("密码不能少于6位");
        }
        return std::nullopt;
    };
    password.onSaved = [this](const std::optional<QString>& text) {
        m_password = text.value_or(QString());
    };

    m_form = new FormPageState(*this,
                               {.title = QStringLiteral("登录帐号"),
                                .inputs = {account, password},
                                .primaryText = QStringLiteral("立即登录"),
                                .linkText = QStringLiteral("找回帐号或密码？"),
                                .editable = true,
                                .onPrimaryPressed = [this] { return _submit(); },
                                .onLinkPressed =
                                    [this] {
                                        _recover();
                                    }},
                               this);
}

void LoginPageState::_recover()
{
    click(3);
    openNamed(QStringLiteral("/forgot"));
}

QCoro::Task<> LoginPageState::_submit()
{
    // The page can be destroyed while the call is awaited. The values are copied before that, and
    // self tells afterwards whether the page still exists.
    const QPointer<LoginPageState> self(this);
    const AppContext ctx = context();
    const QString account = m_account;
    const QString password = m_password;
    std::exception_ptr failure;
    try {
        // A named function: GCC 12 mishandles a lambda made inside a co_await expression.
        std::function<QCoro::Task<SignInResult>()> login = [ctx, account, password] {
            return User::bare(ctx).login(account, password);
        };
        // An empty reply is no failure: the page stays open and shows no message.
        const std::optional<SignInResult> reply = co_await signIn(ctx, std::move(login));
        if (reply && self && mounted()) {
            pop(true);
        }
        co_return;
    } catch (const JrpcError&) {
        // Kept as an exception_ptr because serviceErrorCode takes one, and so that the page check
        // and the message follow outside the handler.
        failure = std::current_exception();
    }
    if (!self || !mounted()) {
        co_return;
    }
    // During a sign-in the login-expired code, -401, is reported as wrong credentials; other
    // service errors get the general message.
    if (serviceErrorCode(failure) == loginExpiredCode) {
        app().messenger().showSnackbar(wrongCredentialsText);
    } else {
        app().messenger().showServiceError();
    }
}

} // namespace pelarin
