/*
 * Builds a form of three inputs and turns what was typed into a password reset followed by a
 * sign-in. The validators judge one field at a time, the onSaved callbacks copy the texts into
 * members, and _submit() reads those members, so the fields have to be saved before it runs.
 * Success closes this page and the one below it; a failure leaves the page open with a message.
 */
#include "account/forgot_page.h"

#include "account/sign_in.h"
#include "components/failures.h"
#include "rpc/errors.h"
#include "rpc/user.h"
#include "shell/pelarin_app.h"

namespace pelarin {

ForgotPageState::ForgotPageState(PelarinApp& app, QObject* parent)
    : PageState(app, pageNumber, parent)
{
    TextInput tradeNo;
    tradeNo.label = QStringLiteral("订单号");
    tradeNo.hint = QStringLiteral("请输入您支付宝交易账单的订单号");
    tradeNo.maxLength = 64;
    tradeNo.keyboardType = KeyboardType::VisiblePassword;
    tradeNo.validator = &ForgotPageState::_validator;
    tradeNo.onSaved = [this](const std::optional<QString>& text) {
        m_tradeNo = text.value_or(QString());
    };

    TextInput password;
    password.label = QStringLiteral("新密码");
    password.hint = QStringLiteral("请输入您的新密码（6～12位）");
    password.maxLength = 12;
    password.obscure = true;
    password.keyboardType = KeyboardType::VisiblePassword;
    password.validator = &ForgotPageState::_passwordValidator;
    password.onSaved = [this](const std::optional<QString>& text) {
        m_password = text.value_or(QString());
    };

    // The copy takes over the length limit, the hidden text and the validator. onSaved has to be
    // replaced as well, or this field would overwrite m_password and m_confirmation would stay
    // empty.
    TextInput confirmation = password;
    confirmation.label = QStringLiteral("确认密码");
    confirmation.hint = QStringLiteral("请再次输入您的新密码");
    confirmation.onSaved = [this](const std::optional<QString>& text) {
        m_confirmation = text.value_or(QString());
    };

    m_form = new FormPageState(*this,
                               {.title = QStringLiteral("重置密码"),
                                .inputs = {tradeNo, password, confirmation},
                                .primaryText = QStringLiteral("确认"),
                                .linkText = std::nullopt,
                                .editable = true,
                                .onPrimaryPressed = [this] { return _submit(); },
                                .onLinkPressed = {}},
                               this);
}

std::optional<QString> ForgotPageState::_validator(const std::optional<QString>& text)
{
    // Trimming serves only this check: a text of blanks is refused, but surrounding spaces in an
    // accepted one are not removed here.
    if (!text || text->trimmed().isEmpty()) {
        return QStringLiteral("不能为空");
    }
    return std::nullopt;
}

std::optional<QString> ForgotPageState::_passwordValidator(const std::optional<QString>& text)
{
    // Only the lower bound is checked here; the upper one of 12 comes from the input's maxLength.
    if (!text || text->length() < 6) {
        return QStringLiteral("密码至少为6位");
    }
    return std::nullopt;
}

QCoro::Task<> ForgotPageState::_submit()
{
    // The comparison waits until now because a validator is given the text of its own field alone.
    if (m_confirmation != m_password) {
        app().messenger().showSnackbar(mismatchText);
        co_return;
    }
    // The page may be destroyed while the request is out. The guard then turns null, and the local
    // copies let the request go on without touching members.
    const QPointer<ForgotPageState> self(this);
    const AppContext ctx = context();
    const QString tradeNo = m_tradeNo;
    const QString password = m_password;
    std::exception_ptr failure;
    try {
        // A named function: GCC 12 mishandles a lambda made inside a co_await expression.
        std::function<QCoro::Task<SignInResult>()> reset = [ctx, tradeNo, password] {
            return User::of(ctx).forgot(tradeNo, password);
        };
        const std::optional<SignInResult> reply = co_await signIn(ctx, std::move(reset));
        if (!reply || !self || !mounted()) {
            co_return;
        }
        // Back past the sign-in page, which reports the sign-in to its opener.
        Navigator& navigator = app().navigator();
        // The route below is looked up before pop(), while this page still has its place in the
        // list. With this page at index 2 it is the one at 1; at index 0, or when not found (-1),
        // there is none and only this page closes.
        const qsizetype index = navigator.routes().indexOf(route());
        Route* below = index > 0 ? navigator.routes().at(index - 1) : nullptr;
        pop();
        if (below) {
            navigator.pop(below, true);
        }
        co_return;
    } catch (const JrpcError&) {
        // Both kinds of failure are kept for after the try block, where a single check that the
        // page still exists covers all the messages.
        failure = std::current_exception();
    } catch (const TransportError&) {
        failure = std::current_exception();
    }
    if (!self || !mounted()) {
        co_return;
    }
    if (classifyError(failure) == ErrorKind::Transport) {
        app().messenger().showNetworkError();
    } else if (serviceErrorCode(failure) == -404) {
        app().messenger().showSnackbar(orderNotFoundText);
    } else {
        app().messenger().showSnackbar(resetFailedText);
    }
}

} // namespace pelarin
