/*
 * Loads the invitation data and puts the account's code or the invitation text on the clipboard.
 * The code comes straight from the user model and the text from the loader's value, so each has
 * its own change signal. Both copy actions end in _copy(), which also shows the confirmation.
 */
#include "info/share_page.h"

#include "account/user_model.h"
#include "app_config.h"
#include "rpc/share.h"
#include "shell/pelarin_app.h"

namespace pelarin {

namespace {
QCoro::Task<QVariantMap> loadInfo(ShareProxy share, QString appName, QString inviteCode)
{
    const ShareInfo info = co_await share.info(appName, inviteCode);
    co_return SharePageState::infoMap(info);
}
} // namespace

SharePageState::SharePageState(PelarinApp& app, QObject* parent)
    : PageState(app, pageNumber, parent)
    , m_loader(app)
{
    m_loader.setRetry([this] { load(); });
    connect(&m_loader, &LoaderState::changed, this, &SharePageState::infoChanged);
    connect(app.context().user, &UserModel::changed, this, &SharePageState::inviteCodeChanged);
}

QString SharePageState::inviteCode() const
{
    return context().user->inviteCode().value_or(QString());
}

// copyMessage() looks up "message" by name, so a key renamed here must be renamed there too.
QVariantMap SharePageState::infoMap(const ShareInfo& info)
{
    return {
        {QStringLiteral("url"), info.url},
        {QStringLiteral("message"), info.message},
        {QStringLiteral("description"), info.description},
        {QStringLiteral("rules"), info.rules},
    };
}

void SharePageState::load()
{
    // The app name and code are read now and passed by value, so a running load keeps the values
    // it began with.
    m_loader.setOperation(loadInfo(ShareProxy::of(context()), context().config->appName(), inviteCode()));
}

void SharePageState::copyCode()
{
    _copy(inviteCode());
}

void SharePageState::copyMessage()
{
    _copy(info().value(QStringLiteral("message")).toString());
}

void SharePageState::_copy(const QString& text)
{
    app().platform().copyText(text);
    app().messenger().showSnackbar(copiedText);
}

} // namespace pelarin
