/*
 * Keeps two switches, whose settled values come from different places: start at login from the
 * system's entry, connect on start from the preferences. start() loads both; each setter updates
 * the page at once and spawns a coroutine that stores the value. Both paths end in changed(),
 * which the switches and the proxy mode name share.
 */
#include "settings/settings_page.h"

#include "platform/autostart.h"
#include "platform/desktop_proxy.h"
#include "proxy/http_proxy.h"
#include "proxy/proxy.h"
#include "shell/pelarin_app.h"
#include "util/preferences.h"
#include "util/task.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSettings, "pelarin.settings")

namespace pelarin {

SettingsPageState::SettingsPageState(PelarinApp& app, QObject* parent)
    : PageState(app, unnumbered, parent)
    , m_startAtLoginOffered(app.autostart() != nullptr)
    , m_proxyLinesOffered(!app.systemProxyHonoured())
{
    // The mode name is read from the VPN object on demand, so its changes must be passed on for
    // QML to read the name again.
    connect(&app.vpn(), &VpnProxy::changed, this, &SettingsPageState::changed);
}

QString SettingsPageState::proxyLines()
{
    return proxyEnvironmentLines(QStringLiteral("127.0.0.1"), HttpProxy::httpPort);
}

QString SettingsPageState::proxyModeName() const
{
    return app().vpn().mode() == ProxyMode::all ? QStringLiteral("全局模式") : QStringLiteral("智能模式");
}

void SettingsPageState::start()
{
    const Preferences preferences(*context().preferences);
    m_connectOnStart = preferences.getBool(prefkeys::connectOnStart).value_or(false);
    Q_EMIT changed();
    spawn(_readStartAtLogin(), "start at login");
}

QCoro::Task<> SettingsPageState::_readStartAtLogin()
{
    Autostart* entry = app().autostart();
    m_startAtLogin = entry && entry->isEnabled();
    Q_EMIT changed();
    // An entry removed (or added) outside the client: the choice follows it.
    Preferences preferences(*context().preferences);
    // A missing preference counts as false, so it is written only when the system's entry is
    // enabled.
    if (preferences.getBool(prefkeys::startAtLogin).value_or(false) != m_startAtLogin) {
        co_await preferences.setBool(prefkeys::startAtLogin, m_startAtLogin);
    }
}

void SettingsPageState::setStartAtLogin(bool on)
{
    Autostart* entry = app().autostart();
    if (entry) {
        try {
            // A failure does not return early: the state is read again below, and that value, not
            // the requested one, is shown and stored.
            entry->setEnabled(on);
        } catch (const AutostartError& e) {
            qCWarning(lcSettings) << "start at login not changed:" << e.what();
            app().messenger().showSnackbar(failedText);
        }
    }
    // The switch shows what the system holds now, whatever happened.
    m_startAtLogin = entry && entry->isEnabled();
    Q_EMIT changed();
    spawn(_storeStartAtLogin(m_startAtLogin), "start at login");
}

QCoro::Task<> SettingsPageState::_storeStartAtLogin(bool on)
{
    Preferences preferences(*context().preferences);
    co_await preferences.setBool(prefkeys::startAtLogin, on);
}

void SettingsPageState::setConnectOnStart(bool on)
{
    // The switch moves before the write is done; _storeConnectOnStart() takes it back if the write
    // fails.
    m_connectOnStart = on;
    Q_EMIT changed();
    spawn(_storeConnectOnStart(on), "connect on start");
}

QCoro::Task<> SettingsPageState::_storeConnectOnStart(bool on)
{
    // The page may be gone when the write finishes. The messenger is fetched before the wait so
    // that the failure can be shown without touching the page, and only the rollback needs it
    // alive.
    const QPointer<SettingsPageState> self(this);
    Preferences preferences(*context().preferences);
    Messenger& messenger = app().messenger();
    const bool stored = co_await preferences.setBool(prefkeys::connectOnStart, on);
    if (stored) {
        co_return;
    }
    messenger.showSnackbar(failedText);
    if (self) {
        // Back to what the next start will find.
        self->m_connectOnStart = preferences.getBool(prefkeys::connectOnStart).value_or(false);
        Q_EMIT self->changed();
    }
}

void SettingsPageState::openProxyMode()
{
    openNamed(QStringLiteral("/settings/proxy"));
}

void SettingsPageState::copyProxyLines()
{
    if (!m_proxyLinesOffered) {
        return;
    }
    app().platform().copyText(proxyLines());
    app().messenger().showSnackbar(copiedText);
}

} // namespace pelarin
