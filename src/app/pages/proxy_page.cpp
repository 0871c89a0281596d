/*
 * Switches the VPN between the two routing modes and stores the choice, with _global mirroring the
 * mode for the view.
 */
#include "pages/proxy_page.h"

#include "proxy/proxy.h"
#include "shell/pelarin_app.h"
#include "util/preferences.h"
#include "util/task.h"

namespace pelarin {

ProxyPageState::ProxyPageState(PelarinApp& app, QObject* parent)
    : QObject(parent)
    , m_app(&app)
    , _global(app.vpn().mode() == ProxyMode::all)
{
}

void ProxyPageState::toggle()
{
    spawn(_switch(), "proxy mode");
}

QCoro::Task<> ProxyPageState::_switch()
{
    const QPointer<ProxyPageState> self(this);
    VpnProxy& vpn = m_app->vpn();
    vpn.setMode(_global ? ProxyMode::smart : ProxyMode::all);
    Preferences preferences(*m_app->context().preferences);
    co_await preferences.setInt(prefkeys::proxyMode, qint64(vpn.mode()));
    // The mode is set and stored even if the page closes meanwhile; only the view's flag needs the
    // page.
    if (self) {
        _global = !_global;
        Q_EMIT globalChanged();
    }
}

} // namespace pelarin
