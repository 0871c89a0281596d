/*
 * Loads the account into the shared user model and shows it from there. PersonalPageState gives
 * its loader a task that fetches the information and starts a model update; the model's changed
 * signal then makes the panel's properties be read again. The panel keeps no copy of the account,
 * so changes made elsewhere show up too.
 */
#include "account/personal_page.h"

#include "account/user_model.h"
#include "rpc/user.h"
#include "shell/pelarin_app.h"
#include "util/task.h"

namespace pelarin {

namespace {
// The panel reads the model, so the load's value carries nothing.
QCoro::Task<int> refreshAccount(User user, UserModel* model)
{
    // If the fetch throws, the model is left as it was and the exception goes out through the
    // returned task.
    const QJsonObject info = co_await user.info();
    spawn(model->updateUserInfo(info), "account information");
    co_return 0;
}
} // namespace

AccountPanelState::AccountPanelState(PageState& root, QObject* parent)
    : SubPageState(root, parent)
{
    // One signal serves all the panel's properties, so any change of the model has each of them
    // read again.
    connect(app().context().user, &UserModel::changed, this, &AccountPanelState::changed);
}

QString AccountPanelState::username() const
{
    return app().context().user->username().value_or(QString());
}

bool AccountPanelState::isVip() const
{
    return app().context().user->isVip();
}

bool AccountPanelState::asksForPassword() const
{
    const UserModel& user = *app().context().user;
    return user.isVip() && !user.passwordSet();
}

QString AccountPanelState::durationInfo() const
{
    return app().context().user->durationInfo();
}

void AccountPanelState::copyUsername()
{
    app().platform().copyText(username());
    app().messenger().showSnackbar(copiedText);
}

void AccountPanelState::setPassword()
{
    openNamed(QStringLiteral("/settings/password"));
}

void AccountPanelState::topUp()
{
    click(topUpClick);
    openNamed(QStringLiteral("/plans"));
}

PersonalPageState::PersonalPageState(PelarinApp& app, QObject* parent)
    : PageState(app, pageNumber, parent)
    , m_loader(app)
    , m_panel(new AccountPanelState(*this, this))
{
    // A retry goes through load to make a new task, since a coroutine that has finished cannot be
    // run again.
    m_loader.setRetry([this] { load(); });
}

void PersonalPageState::load()
{
    // The user and the model go in as parameters, so the coroutine's frame holds them and does not
    // reach back into the page.
    m_loader.setOperation(refreshAccount(User::of(context()), context().user));
}

} // namespace pelarin
