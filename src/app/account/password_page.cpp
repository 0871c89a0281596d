/*
 * Keeps a form that either sets a first password or changes the existing one, the mode being read
 * from the account model. _build makes the form for the current mode and runs again when the
 * model's flag no longer matches it. On a press the form's savers fill the password members before
 * _submit compares them and makes the call. Success sets the flag in the model and closes the
 * page; a service error shows a snackbar and leaves it open.
 */
#include "account/password_page.h"

#include "account/user_model.h"
#include "components/failures.h"
#include "rpc/errors.h"
#include "rpc/user.h"
#include "shell/pelarin_app.h"
#include "util/task.h"

namespace pelarin {

PasswordPageState::PasswordPageState(PelarinApp& app, QObject* parent)
    : PageState(app, pageNumber, parent)
{
    _build();
    // A busy form is not replaced, because its action is still running and reads the state of this
    // mode. With this as the context object, the connection ends with the page.
    connect(app.context().user, &UserModel::changed, this, [this] {
        // Rebuilt only when the mode changes, so typed text survives other changes.
        if (context().user->passwordSet() != m_changing && !(m_form && m_form->busy())) {
            _build();
        }
    });
}

void PasswordPageState::_build()
{
    // The mode is set first, since the labels, the rows and later _submit depend on it. Clearing
    // the saved texts keeps a value of the former mode from being sent in the new one.
    m_changing = context().user->passwordSet();
    m_oldPassword.clear();
    m_password.clear();
    m_confirmation.clear();

    // The common settings of the rows, copied into each before its own texts are added. With the
    // validator's minimum, lengths of 6 to 12 are accepted.
    TextInput row;
    row.maxLength = 12;
    row.obscure = true;
    row.validator = &PasswordPageState::_validator;

    TextInput old = row;
    old.label = QStringLiteral("密码");
    old.hint = QStringLiteral("请输入您的旧密码");
    old.onSaved = [this](const std::optional<QString>& text) {
        m_oldPassword = text.value_or(QString());
    };

    TextInput password = row;
    password.label = m_changing ? QStringLiteral("新密码") : QStringLiteral("密码");
    password.hint =
        m_changing ? QStringLiteral("请输入您的新密码（6～12位）") : QStringLiteral("请输入6～12位密码");
    password.onSaved = [this](const std::optional<QString>& text) {
        m_password = text.value_or(QString());
    };

    TextInput confirmation = row;
    confirmation.label = QStringLiteral("确认密码");
    confirmation.hint =
        m_changing ? QStringLiteral("请再次输入您的新密码") : QStringLiteral("请再次输入密码");
    confirmation.onSaved = [this](const std::optional<QString>& text) {
        m_confirmation = text.value_or(QString());
    };

    QList<TextInput> inputs{password, confirmation};
    // The old password goes in front, so in change mode it is also the row that takes the focus,
    // which the form gives to its first input.
    if (m_changing) {
        inputs.prepend(old);
    }
    // The old form is let go only after formChanged, so a view bound to it has been told of the
    // new one first. It is null on the first build.
    FormPageState* previous = m_form;
    m_form = new FormPageState(
        *this,
        {.title = m_changing ? QStringLiteral("密码修改") : QStringLiteral("密码设置"),
         .inputs = inputs,
         .primaryText = m_changing ? QStringLiteral("立即修改") : QStringLiteral("立即设置"),
         .linkText = std::nullopt,
         .editable = true,
         .onPrimaryPressed = [this] { return _submit(); },
         .onLinkPressed = {}},
        this);
    Q_EMIT formChanged();
    if (previous) {
        previous->deleteLater();
    }
}

std::optional<QString> PasswordPageState::_validator(const std::optional<QString>& text)
{
    if (!text || text->length() < 6) {
        return QStringLiteral("密码至少为6位");
    }
    return std::nullopt;
}

QCoro::Task<> PasswordPageState::_submit()
{
    // A validator sees only its own row, so the two are compared here, before any call. "abcdef"
    // and "abcdeg" both pass the form and stop at this point.
    if (m_confirmation != m_password) {
        app().messenger().showSnackbar(mismatchText);
        co_return;
    }
    const QPointer<PasswordPageState> self(this);
    const AppContext ctx = context();
    const QString password = m_password;
    // When a first password is set there is no old one, and the call gets nullopt instead of an
    // empty string.
    const std::optional<QString> old = m_changing ? std::optional<QString>(m_oldPassword) : std::nullopt;
    std::exception_ptr failure;
    try {
        co_await User::of(ctx).changePassword(password, old);
    } catch (const JrpcError&) {
        failure = std::current_exception();
    }
    // The flag is updated before the page is checked, so the model learns of the new password even
    // if the user has left meanwhile.
    if (!failure) {
        // The model outlives the page; the panel and the menu follow it.
        spawn(ctx.user->updateUserInfo(QJsonObject{{QStringLiteral("passwordSet"), true}}), "password flag");
        if (self && mounted()) {
            pop();
        }
        co_return;
    }
    // Transport failures pass through to the form, which reports them.
    if (!self || !mounted()) {
        co_return;
    }
    // Here -401 is shown as a wrong password; any other service code gives the general failure
    // text.
    app().messenger().showSnackbar(serviceErrorCode(failure) == loginExpiredCode ? wrongPasswordText
                                                                                 : failedText);
}

} // namespace pelarin
