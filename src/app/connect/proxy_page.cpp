/*
 * Keeps one boolean in step with the application's routing mode and flips that mode on request.
 * m_global is updated from VpnProxy::changed and at the end of _switch; both compare first, so
 * globalChanged is emitted only for a real change.
 */
#include "connect/proxy_page.h"

#include "proxy/proxy.h"
#include "shell/pelarin_app.h"
#include "util/preferences.h"
#include "util/task.h"

namespace pelarin {

ProxyPageState::ProxyPageState(PelarinApp& app, QObject* parent)
    : QObject(parent)
    , m_app(&app)
    , m_global(app.vpn().mode() == ProxyMode::all)
{
    // The mode restored from the last run may arrive after the page.
    connect(&app.vpn(), &VpnProxy::changed, this, [this] {
        const bool global = m_app->vpn().mode() == ProxyMode::all;
        if (global != m_global) {
            m_global = global;
            Q_EMIT globalChanged();
        }
    });
    spawn(app.vpn().restoreMode(*app.context().preferences), "restore proxy mode");
}

void ProxyPageState::toggle()
{
    spawn(_switch(), "proxy mode");
}

QCoro::Task<> ProxyPageState::_switch()
{
    const QPointer<ProxyPageState> self(this);
    VpnProxy& vpn = m_app->vpn();
    // The target is the opposite of what the page shows: global true asks for smart, false asks
    // for all.
    vpn.setMode(m_global ? ProxyMode::smart : ProxyMode::all);
    Preferences preferences(*m_app->context().preferences);
    // Stores the mode the proxy reports after the call. The page may close during the write, hence
    // the check below.
    co_await preferences.setInt(prefkeys::proxyMode, qint64(vpn.mode()));
    if (self && m_global != (vpn.mode() == ProxyMode::all)) {
        m_global = vpn.mode() == ProxyMode::all;
        Q_EMIT globalChanged();
    }
}

} // namespace pelarin
