/*
 * Builds the table that maps route names to a QML file and a factory for the page's state.
 * Building it creates no page: the factories run later, when PelarinApp makes a route, so each
 * navigation starts with a fresh state. Most entries come from one template, while the packaged
 * texts share a single page and differ in the title and path handed to it.
 */
#include "account/forgot_page.h"
#include "account/inviter_page.h"
#include "account/login_page.h"
#include "account/password_page.h"
#include "account/personal_page.h"
#include "connect/node_list_page.h"
#include "connect/proxy_page.h"
#include "home/home_page.h"
#include "info/help_page.h"
#include "info/protocol_page.h"
#include "info/share_page.h"
#include "purchase/order_list_page.h"
#include "purchase/pay_page.h"
#include "purchase/plan_page.h"
#include "purchase/web_page.h"
#include "settings/settings_page.h"
#include "shell/pelarin_app.h"
#include "start/startup_page.h"
#include "start/welcome_page.h"
#include "support/support_page.h"

namespace pelarin {

namespace {
// `State` needs a constructor taking the PelarinApp and must derive from QObject. The file is
// relative to the module's QML folder and read as Latin-1. The lambda captures nothing, as the
// type alone decides what is made.
template <typename State> RouteSpec page(const char* file)
{
    return {qmlUrl(QLatin1String(file)), [](PelarinApp& app) -> QObject* {
                // Made without a parent; the caller hands it to the route as its controller.
                return new State(app);
            }};
}

// A packaged text of assets/text/ under its title (both UTF-8).
RouteSpec protocol(const char* title, const char* file)
{
    // Converted before the lambda, which keeps its own copies because it runs long after this
    // function has returned. "protocol-service.json" becomes
    // ":/assets/text/protocol-service.json".
    const QString name = QString::fromUtf8(title);
    const QString path = QStringLiteral(":/assets/text/") + QString::fromUtf8(file);
    return {qmlUrl(QStringLiteral("info/ProtocolPage.qml")), [name, path](PelarinApp& app) -> QObject* {
                return new ProtocolPageState(app, name, path);
            }};
}
} // namespace

// The start-up page is not in the table below, so it cannot be reached by name;
// PelarinApp::start() pushes it directly.
RouteSpec homeRoute()
{
    return page<StartupPageState>("start/StartupPage.qml");
}

// One line per page. Pages that come later add their line here; a
// navigation to a name that is not here is logged and changes nothing.
RouteTable defaultRoutes()
{
    // Names are matched whole and exactly: "/settings/password" is a key of its own and owes
    // nothing to "/settings". If a name were listed twice, the later line would win. "/welcome"
    // has to stay, because PelarinApp::loginExpired() goes there by name.
    return {
        {QStringLiteral("/welcome"), page<WelcomePageState>("start/WelcomePage.qml")},
        {QStringLiteral("/login"), page<LoginPageState>("account/LoginPage.qml")},
        {QStringLiteral("/forgot"), page<ForgotPageState>("account/ForgotPage.qml")},
        {QStringLiteral("/personal"), page<PersonalPageState>("account/PersonalPage.qml")},
        {QStringLiteral("/settings/password"), page<PasswordPageState>("account/PasswordPage.qml")},
        {QStringLiteral("/inviter"), page<InviterPageState>("account/InviterPage.qml")},
        {QStringLiteral("/home"), page<HomePageState>("home/HomePage.qml")},
        {QStringLiteral("/demo"), page<DemoPageState>("home/DemoPage.qml")},
        {QStringLiteral("/nodes"), page<NodeListPageState>("connect/NodeListPage.qml")},
        {QStringLiteral("/settings/proxy"), page<ProxyPageState>("connect/ProxyPage.qml")},
        {QStringLiteral("/settings"), page<SettingsPageState>("settings/SettingsPage.qml")},
        {QStringLiteral("/help"), page<HelpPageState>("info/HelpPage.qml")},
        {QStringLiteral("/protocols/service"), protocol("服务条款", "protocol-service.json")},
        {QStringLiteral("/protocols/private"), protocol("隐私政策", "protocol-private.json")},
        {QStringLiteral("/share"), page<SharePageState>("info/SharePage.qml")},
        {QStringLiteral("/plans"), page<PlanPageState>("purchase/PlanPage.qml")},
        {QStringLiteral("/pay"), page<PayPageState>("purchase/PayPage.qml")},
        {QStringLiteral("/orders"), page<OrderListPageState>("purchase/OrderListPage.qml")},
        {QStringLiteral("/web"), page<WebPageState>("purchase/WebPage.qml")},
        {QStringLiteral("/support"), page<SupportPageState>("support/SupportPage.qml")},
        {QStringLiteral("/image"), page<ImagePageState>("support/ImagePage.qml")},
        {QStringLiteral("/qrcode"), page<QrcodePageState>("support/QrcodePage.qml")},
    };
}

} // namespace pelarin
