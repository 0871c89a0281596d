/*
 * Runs the home page: the drawer menu, the connect panel, the start-up work and the closing of the
 * client. Menu entries are not stored but rebuilt on each read from the configuration and the
 * unread count, whose change signals make the view read again. activate() finds an entry by key
 * and follows its route, address or action. A close request comes from the platform channel to
 * onClose, which terminates at once when disconnected and asks first otherwise; quitting
 * disconnects before it terminates.
 */
#include "home/home_page.h"

#include "app_config.h"
#include "components/inner_drawer.h"
#include "connect/connect_panel.h"
#include "info/share_button.h"
#include "proxy/platform_channel.h"
#include "proxy/proxy.h"
#include "purchase/coupon_dialog.h"
#include "rpc/system.h"
#include "shell/pelarin_app.h"
#include "support/message.h"
#include "upgrade/version.h"
#include "util/preferences.h"
#include "util/task.h"

namespace pelarin {

MenuState::MenuState(PageState& root, std::function<void()> close, QObject* parent)
    : SubPageState(root, parent)
    , m_close(std::move(close))
    , m_version(new Version(app(), this))
{
    const AppContext& ctx = app().context();
    connect(ctx.config, &AppConfig::addressesChanged, this, &MenuState::entriesChanged);
    connect(ctx.messages, &MessageModel::changed, this, &MenuState::entriesChanged);
}

MenuState::~MenuState()
{
    // Empty until the first loadConfig(), so a menu that never loaded has nothing to cancel.
    if (m_configLoader) {
        m_configLoader->cancel();
    }
    m_version->dispose();
}

QList<MenuState::Entry> MenuState::_entries() const
{
    const AppContext& ctx = app().context();
    const auto image = [](const char* name) {
        return QStringLiteral("qrc:/assets/images/") + QLatin1String(name);
    };
    const auto routeEntry = [&](const char* key, const QString& title, const char* icon,
                                const QString& route) {
        return Entry{.key = QLatin1String(key), .title = title, .icon = image(icon), .route = route};
    };
    const auto urlEntry = [&](const char* key, const QString& title, const char* icon, const QString& url) {
        return Entry{.key = QLatin1String(key), .title = title, .icon = image(icon), .url = url};
    };
    const int unread = ctx.messages->unread();
    // The order here is the display order. Actions receive the menu as a parameter because this
    // method is const and could capture only a const this.
    QList<Entry> all{
        routeEntry("personal", QStringLiteral("我的帐户"), "personal.png", QStringLiteral("/personal")),
        routeEntry("inviter", QStringLiteral("填写邀请码"), "inviter.png", QStringLiteral("/inviter")),
        routeEntry("password", QStringLiteral("密码设置"), "password.png",
                   QStringLiteral("/settings/password")),
        Entry{.key = QStringLiteral("switchAccount"),
              .title = QStringLiteral("切换帐号"),
              .icon = image("login.png"),
              .action =
                  [](MenuState& menu) {
                      spawn(menu._login(), "account switch");
                  }},
        urlEntry("group", QStringLiteral("加入群组（需开启VPN）"), "group.png", ctx.config->groupUrl()),
    };
    if (app().os() == Os::MacOS) {
        all.append(urlEntry("telegram", QStringLiteral("设置Telegram代理"), "proxy.png", telegramProxyUrl));
    }
    all.append(
        urlEntry("download", QStringLiteral("下载安卓/PC版本"), "download.png", ctx.config->websiteUrl()));
    all.append(routeEntry("help", QStringLiteral("常见问题"), "help.png", QStringLiteral("/help")));
    Entry support =
        routeEntry("support", QStringLiteral("联系客服"), "support.png", QStringLiteral("/support"));
    // An empty badge stands for no unread messages: 0 gives an empty text, 3 gives "3".
    support.badge = unread >= 1 ? QString::number(unread) : QString();
    all.append(support);
    all.append(Entry{.key = QStringLiteral("settings"),
                     .title = QStringLiteral("设置"),
                     .icon = image("settings.png"),
                     .route = QStringLiteral("/settings"),
                     .bottom = true});
    all.append(Entry{.key = QStringLiteral("version"),
                     .title = QStringLiteral("v") + ctx.config->version(),
                     .action = [](MenuState& menu) { menu.m_version->checkVersion(true); },
                     .bottom = true});
    // Without an action an entry is not shown; the version entry gets its
    // action from the version check.
    QList<Entry> shown;
    for (const Entry& entry : all) {
        // An address the configuration does not have yet hides its entry; addressesChanged brings
        // it back once the address is there.
        if (!entry.route.isEmpty() || !entry.url.isEmpty() || entry.action) {
            shown.append(entry);
        }
    }
    return shown;
}

QVariantList MenuState::entries() const
{
    return _shown(false);
}

QVariantList MenuState::footer() const
{
    return _shown(true);
}

// Splits one list into two by the bottom flag, keeping the order within each half. Both halves
// come from the filtered entries, so a key the view gets is one activate() can find.
QVariantList MenuState::_shown(bool bottom) const
{
    QVariantList list;
    for (const Entry& entry : _entries()) {
        if (entry.bottom != bottom) {
            continue;
        }
        list.append(QVariantMap{{QStringLiteral("key"), entry.key},
                                {QStringLiteral("title"), entry.title},
                                {QStringLiteral("icon"), entry.icon},
                                {QStringLiteral("badge"), entry.badge}});
    }
    return list;
}

void MenuState::activate(const QString& key)
{
    // Built afresh, so the entry's current address is used and a key whose entry has gone since
    // the view was drawn is ignored. The local list also keeps the found entry alive if the action
    // changes the configuration.
    const QList<Entry> shown = _entries();
    const auto found =
        std::find_if(shown.cbegin(), shown.cend(), [&key](const Entry& entry) { return entry.key == key; });
    if (found == shown.cend()) {
        return;
    }
    if (!found->route.isEmpty()) {
        openNamed(found->route);
    } else if (!found->url.isEmpty()) {
        app().openUrl(QUrl(found->url));
    } else if (found->action) {
        found->action(*this);
    }
    // Reached for an entry that was found; an unknown key has returned above and leaves the drawer
    // as it was.
    if (m_close) {
        m_close();
    }
}

void MenuState::loadConfig()
{
    // The drawer asks for a load at each opening, so an earlier one may still be running; it is
    // cancelled before its loader is replaced.
    if (m_configLoader) {
        m_configLoader->cancel();
    }
    m_configLoader.emplace(app(), _loadConfig());
    // The loader is passed by value and so lives in the coroutine's own frame; replacing or
    // destroying m_configLoader does not pull it away. The lambda captures nothing, since captures
    // would die with this temporary at the end of the statement.
    spawn(
        [](FutureLoader<bool> loader) -> QCoro::Task<> {
            co_await loader.load();
        }(*m_configLoader),
        "service configuration");
}

QCoro::Task<bool> MenuState::_loadConfig()
{
    // Touches only the application's configuration, which outlives the menu.
    const AppContext ctx = app().context();
    const QJsonObject values = co_await SystemProxy::of(ctx).config();
    // The menu follows the addresses through AppConfig's change signal.
    SystemProxy::applyConfig(*ctx.config, values);
    co_return true;
}

QCoro::Task<> MenuState::_login()
{
    const QPointer<MenuState> self(this);
    // Taken before the first wait, so that using them later does not go through a menu that may be
    // gone.
    VpnProxy& vpn = app().vpn();
    MessageModel* messages = app().context().messages;
    const QVariant result = co_await pushNamed(QStringLiteral("/login"));
    // Any result but true, such as a login page closed without signing in, leaves the connection
    // and the messages untouched.
    if (!self || result != QVariant(true)) {
        co_return;
    }
    if (vpn.state() != ProxyState::disconnected) {
        // The old connection is ended before the messages are cleared and the account page opens.
        // This wait can also outlast the menu, hence the second check.
        co_await vpn.disconnect();
        if (!self) {
            co_return;
        }
    }
    messages->clear();
    openNamed(QStringLiteral("/personal"));
}

CloseDialogState::CloseDialogState(HomePageState& page, QObject* parent)
    : DialogState(parent)
    , m_page(&page)
{
}

void CloseDialogState::quit()
{
    if (m_page) {
        m_page->quit();
    }
}

HomePageState::HomePageState(PelarinApp& app, QObject* parent)
    : PageState(app, pageNumber, parent)
    , m_drawer(new InnerDrawerState(this))
    , m_menu(new MenuState(
          *this, [this] { m_drawer->close(); }, this))
    , m_panel(new ConnectState(*this, this))
    , m_shareButton(new ShareButtonState(*this, this))
    , m_version(new Version(app, this))
{
    m_drawer->setPage(this);
    m_drawer->setCoverAccessible(app.os() != Os::Android);
    m_drawer->setOpenCallback([this](bool open) {
        if (open) {
            spawn(context().messages->checkUnread(context()), "unread count");
            // A load that failed earlier must not hide entries for the rest of
            // the session; the response cache keeps a fresh one cheap.
            m_menu->loadConfig();
        }
    });
}

void HomePageState::attached()
{
    if (PlatformChannel* channel = app().platformChannel()) {
        // The channel is the application's and keeps this callback, so it holds a guarded pointer
        // instead of the page itself; detached() puts an empty callback in its place.
        channel->setCloseCallback([self = QPointer<HomePageState>(this)] {
            if (self) {
                self->onClose();
            }
        });
    }
    PageState::attached();
}

void HomePageState::start()
{
    m_version->checkVersion();
    // Right after the silent version check: coupons that arrived since the last visit.
    spawn(announceNewCoupons(*this), "coupon announcement");
    m_menu->loadConfig();
    m_panel->start();
    // At launch only, not after a sign-in later on; the panel waits for its own load.
    const bool launched = route() && route()->arguments().toMap().value(launchedKey).toBool();
    // Both conditions are needed, and a missing value counts as no: without the route argument or
    // a stored preference, nothing connects by itself.
    if (launched && Preferences(*context().preferences).getBool(prefkeys::connectOnStart).value_or(false)) {
        spawn(m_panel->connectOnStart(), "connect on start");
    }
}

void HomePageState::detached()
{
    // Ends the page's own version check; the menu has a separate Version, which its destructor
    // disposes of.
    m_version->dispose();
    if (PlatformChannel* channel = app().platformChannel()) {
        channel->setCloseCallback({});
    }
}

void HomePageState::toggle()
{
    click(7);
    m_drawer->toggle();
}

void HomePageState::onClose()
{
    if (!mounted()) {
        return;
    }
    PlatformChannel* channel = app().platformChannel();
    // Any state but disconnected asks first, so a connection still being made is not dropped
    // without a question either.
    if (app().vpn().state() == ProxyState::disconnected) {
        if (channel) {
            spawn(channel->terminate(), "terminate");
        }
        return;
    }
    spawn(_confirmClose(), "close confirmation");
}

QCoro::Task<> HomePageState::_confirmClose()
{
    const QPointer<HomePageState> self(this);
    // A second request replaces the dialog showing, so they never stack.
    if (m_closeDialogShowing && m_closeDialog) {
        // Popping with true tells the first request's coroutine that it was replaced. Example:
        // request A shows a dialog, B pops it with true and sets the flag for its own; A then
        // resumes, sees true and leaves the flag alone.
        app().navigator().pop(m_closeDialog, true);
        m_closeDialogShowing = false;
    }
    m_closeDialogShowing = true;
    const QVariant result = co_await DialogState::show(app(), QStringLiteral("home/CloseDialog.qml"),
                                                       new CloseDialogState(*this), &m_closeDialog);
    // Any other result means the dialog was dismissed, so the flag is cleared and the next request
    // does not pop a dialog that is gone.
    if (self && result != QVariant(true)) {
        m_closeDialogShowing = false;
    }
}

void HomePageState::quit()
{
    spawn(_quit(), "quit");
}

QCoro::Task<> HomePageState::_quit()
{
    // Both outlive the page; a disconnect that finds nothing to end is no failure.
    VpnProxy& vpn = app().vpn();
    PlatformChannel* channel = app().platformChannel();
    // Waits for the disconnect, since terminating first could end the process with the connection
    // still up.
    co_await vpn.disconnect();
    if (channel) {
        co_await channel->terminate();
    }
}

// Hosts the same connect panel as the home page, without the menu, the drawer or the close
// handling.
DemoPageState::DemoPageState(PelarinApp& app, QObject* parent)
    : PageState(app, pageNumber, parent)
    , m_panel(new ConnectState(*this, this))
{
}

void DemoPageState::start()
{
    // The panel loads nothing on construction by this page; its loads begin here, once the page
    // starts.
    m_panel->start();
}

} // namespace pelarin
