#include "pages/forgot_page.h"
#include "pages/help_page.h"
#include "pages/home_page.h"
#include "pages/login_page.h"
#include "pages/node_list_page.h"
#include "pages/protocol_page.h"
#include "pages/proxy_page.h"
#include "pages/share_page.h"
#include "pages/startup_page.h"
#include "pages/welcome_page.h"
#include "shell/pelarin_app.h"

namespace pelarin {

namespace {
template <typename State> RouteSpec page(const char* file)
{
    return {qmlUrl(QStringLiteral("pages/") + QLatin1String(file)), [](PelarinApp& app) -> QObject* {
                return new State(app);
            }};
}

// A packaged text of assets/text/ under its title (both UTF-8).
RouteSpec protocol(const char* title, const char* file)
{
    const QString name = QString::fromUtf8(title);
    const QString path = QStringLiteral(":/assets/text/") + QString::fromUtf8(file);
    return {qmlUrl(QStringLiteral("pages/ProtocolPage.qml")), [name, path](PelarinApp& app) -> QObject* {
                return new ProtocolPageState(app, name, path);
            }};
}
} // namespace

RouteSpec homeRoute()
{
    return page<StartupPageState>("StartupPage.qml");
}

// One line per page. Pages that come later add their line here; a
// navigation to a name that is not here is logged and changes nothing.
RouteTable defaultRoutes()
{
    return {
        {QStringLiteral("/welcome"), page<WelcomePageState>("WelcomePage.qml")},
        {QStringLiteral("/login"), page<LoginPageState>("LoginPage.qml")},
        {QStringLiteral("/forgot"), page<ForgotPageState>("ForgotPage.qml")},
        {QStringLiteral("/home"), page<HomePageState>("HomePage.qml")},
        {QStringLiteral("/demo"), page<DemoPageState>("DemoPage.qml")},
        {QStringLiteral("/nodes"), page<NodeListPageState>("NodeListPage.qml")},
        {QStringLiteral("/settings/proxy"), page<ProxyPageState>("ProxyPage.qml")},
        {QStringLiteral("/help"), page<HelpPageState>("HelpPage.qml")},
        {QStringLiteral("/protocols/service"), protocol("服务条款", "protocol-service.json")},
        {QStringLiteral("/protocols/private"), protocol("隐私政策", "protocol-private.json")},
        {QStringLiteral("/share"), page<SharePageState>("SharePage.qml")},
    };
}

} // namespace pelarin
