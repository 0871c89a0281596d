/*
 * Shows an invitation code form that can be edited until the user model holds an inviter's code,
 * and is inert from then on. The form is not altered in place: _build() makes a new one from the
 * model, both at the start and when the bound code changes. _submit() sends the saved code to the
 * service and, on success, records it in the model and closes the page.
 */
#include "account/inviter_page.h"

#include "account/user_model.h"
#include "components/failures.h"
#include "rpc/errors.h"
#include "rpc/user.h"
#include "shell/pelarin_app.h"
#include "util/task.h"

namespace pelarin {

InviterPageState::InviterPageState(PelarinApp& app, QObject* parent)
    : PageState(app, pageNumber, parent)
{
    _build();
    connect(app.context().user, &UserModel::changed, this, [this] {
        // A binding made elsewhere turns the form inert; other changes keep what was typed.
        if (_boundCode() != m_bound && !(m_form && m_form->busy())) {
            _build();
        }
    });
}

QString InviterPageState::_boundCode() const
{
    return context().user->inviterCode().value_or(QString());
}

void InviterPageState::_build()
{
    const UserModel& user = *context().user;
    // Remembers which code this form was built for; the change handler compares the model with it
    // to tell a new binding from other changes.
    m_bound = _boundCode();
    const bool bound = !m_bound.isEmpty();

    TextInput code;
    code.label = QStringLiteral("邀请码");
    code.hint = QStringLiteral("请输入邀请码");
    // An unbound account starts with the code known for its address, if there is one, and may type
    // over it.
    code.initialValue = bound ? m_bound : user.ipInviterCode().value_or(QString());
    code.maxLength = 12;
    code.validator = &InviterPageState::_validator;
    code.onSaved = [this](const std::optional<QString>& text) {
        m_code = text.value_or(QString());
    };

    FormPageState* previous = m_form;
    std::function<QCoro::Task<>()> action;
    // Once a code is bound the action stays empty, so the form has nothing to submit.
    if (!bound) {
        action = [this] {
            return _submit();
        };
    }
    m_form = new FormPageState(*this,
                               {.title = QStringLiteral("填写邀请码"),
                                .inputs = {code},
                                .primaryText = QStringLiteral("确定"),
                                .linkText = std::nullopt,
                                .editable = !bound,
                                .onPrimaryPressed = std::move(action),
                                .onLinkPressed = {}},
                               this);
    // The new form is announced before the old one is given up, and deleteLater() keeps the old
    // one alive until control is back in the event loop, so views can switch over first.
    Q_EMIT formChanged();
    if (previous) {
        previous->deleteLater();
    }
}

std::optional<QString> InviterPageState::_validator(const std::optional<QString>& text)
{
    if (!text || text->length() < 6) {
        return wrongCodeText;
    }
    return std::nullopt;
}

QCoro::Task<> InviterPageState::_submit()
{
    // The page may go away during the request, so what is needed afterwards is copied and the page
    // itself is reached only through this guard.
    const QPointer<InviterPageState> self(this);
    const AppContext ctx = context();
    const QString code = m_code;
    std::exception_ptr failure;
    try {
        co_await User::of(ctx).bindInviter(code);
    } catch (const JrpcError&) {
        failure = std::current_exception();
    }
    if (!failure) {
        // The model is updated even if the page has gone in the meantime, and the page closes
        // without waiting for that update.
        spawn(ctx.user->updateUserInfo(QJsonObject{{QStringLiteral("inviterCode"), code}}), "inviter code");
        if (self && mounted()) {
            pop();
        }
        co_return;
    }
    // Transport failures pass through to the form, which reports them.
    if (!self || !mounted()) {
        co_return;
    }
    // A failure without a service code counts as 0 and so gets the general message.
    switch (serviceErrorCode(failure).value_or(0)) {
    case -400:
        app().messenger().showSnackbar(wrongCodeText);
        break;
    case -403:
        app().messenger().showSnackbar(notBindableText);
        break;
    default:
        app().messenger().showServiceError();
        break;
    }
}

} // namespace pelarin
