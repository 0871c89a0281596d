/*
 * Runs the main screen: a connect panel, a side drawer with its menu, and the decision on what a
 * window close does. The menu keeps no list of its own; it works out its entries from the
 * configuration and the message model whenever they are read, and passes on their change signals
 * so that the view reads again. The page hands the menu a callback that closes the drawer, loads
 * the configuration and starts the panel in build(), and holds the host's close callback from
 * initState() to dispose(). A close ends the application at once when the VPN is disconnected and
 * otherwise goes through a dialog.
 */
#include "pages/home_page.h"

#include "app_config.h"
#include "components/dialog_state.h"
#include "components/inner_drawer.h"
#include "pages/connect_panel.h"
#include "proxy/platform_channel.h"
#include "proxy/proxy.h"
#include "rpc/system.h"
#include "shell/pelarin_app.h"
#include "support/message.h"
#include "util/task.h"

namespace pelarin {

MenuState::MenuState(PelarinApp& app, PageState& root, std::function<void()> close, QObject* parent)
    : SubPageState(parent)
    , m_app(&app)
    , m_close(std::move(close))
{
    setRoot(&root);
    const AppContext& ctx = app.context();
    // The entries depend on addresses and on the unread count, so both sources are forwarded;
    // otherwise the view would keep an outdated list or badge.
    connect(ctx.config, &AppConfig::addressesChanged, this, &MenuState::entriesChanged);
    connect(ctx.messages, &MessageModel::changed, this, &MenuState::entriesChanged);
}

MenuState::~MenuState()
{
    if (m_configLoader) {
        m_configLoader->cancel();
    }
}

// Builds the full list, then keeps what can be acted on. Indexes given to activate() are positions
// in this filtered list, so entries() and activate() must both go through here.
QList<MenuState::Entry> MenuState::_entries() const
{
    const AppContext& ctx = m_app->context();
    const auto image = [](const char* name) {
        return QStringLiteral("qrc:/assets/images/") + QLatin1String(name);
    };
    const int unread = ctx.messages->unread();
    QList<Entry> all{
        {QStringLiteral("我的帐户"), image("personal.png"), QStringLiteral("/personal"), {}, {}, {}},
        {QStringLiteral("填写邀请码"), image("inviter.png"), QStringLiteral("/inviter"), {}, {}, {}},
        {QStringLiteral("密码设置"), image("password.png"), QStringLiteral("/settings/password"), {}, {}, {}},
        {QStringLiteral("切换帐号"),
         image("login.png"),
         {},
         {},
         [](MenuState& menu) { spawn(menu._login(), "account switch"); },
         {}},
        {QStringLiteral("加入群组（需开启VPN）"), image("group.png"), {}, ctx.config->groupUrl(), {}, {}},
    };
    if (m_app->os() == Os::MacOS) {
        all.append({QStringLiteral("设置Telegram代理"), image("proxy.png"), {}, telegramProxyUrl, {}, {}});
    }
    all.append(
        {QStringLiteral("下载安卓/PC版本"), image("download.png"), {}, ctx.config->websiteUrl(), {}, {}});
    all.append({QStringLiteral("常见问题"), image("help.png"), QStringLiteral("/help"), {}, {}, {}});
    // The badge is text: 3 unread messages give "3", while 0 gives an empty string.
    all.append({QStringLiteral("联系客服"),
                image("support.png"),
                QStringLiteral("/support"),
                {},
                {},
                unread >= 1 ? QString::number(unread) : QString()});
    // Without an action an entry is not shown; the version entry gets its
    // action from the version check.
    QList<Entry> shown;
    for (const Entry& entry : all) {
        // One target of the three is enough. If groupUrl() is still empty, for instance, the group
        // entry drops out and the entries after it move up by one.
        if (!entry.route.isEmpty() || !entry.url.isEmpty() || entry.action) {
            shown.append(entry);
        }
    }
    return shown;
}

QVariantList MenuState::entries() const
{
    QVariantList list;
    for (const Entry& entry : _entries()) {
        list.append(QVariantMap{{QStringLiteral("title"), entry.title},
                                {QStringLiteral("icon"), entry.icon},
                                {QStringLiteral("badge"), entry.badge}});
    }
    return list;
}

void MenuState::activate(int index)
{
    const QList<Entry> shown = _entries();
    // The list is rebuilt at the tap and may be shorter than the one on screen. An index outside
    // it does nothing and leaves the drawer open.
    if (index < 0 || index >= shown.size()) {
        return;
    }
    const Entry& entry = shown.at(index);
    if (!entry.route.isEmpty()) {
        // The coroutine takes its data as parameters, which are copied into its frame. Captures
        // would end with the lambda object, and the entry itself ends with the local list when
        // activate() returns.
        spawn(
            [](QPointer<MenuState> self, QString route) -> QCoro::Task<> {
                if (self) {
                    co_await self->pushNamed(route);
                }
            }(this, entry.route),
            "menu navigation");
    } else if (!entry.url.isEmpty()) {
        m_app->openUrl(QUrl(entry.url));
    } else if (entry.action) {
        entry.action(*this);
    }
    if (m_close) {
        m_close();
    }
}

void MenuState::loadConfig()
{
    // The coroutine spawned for an earlier load holds its own copy of the loader, so replacing the
    // member would not stop it; it has to be cancelled first.
    if (m_configLoader) {
        m_configLoader->cancel();
    }
    m_configLoader.emplace(*m_app, _loadConfig());
    spawn(
        [](FutureLoader<bool> loader) -> QCoro::Task<> {
            co_await loader.load();
        }(*m_configLoader),
        "service configuration");
}

QCoro::Task<bool> MenuState::_loadConfig()
{
    // The context is copied before the wait and no member is read afterwards, so the menu may be
    // destroyed while the request is running.
    const AppContext ctx = m_app->context();
    const QJsonObject values = co_await SystemProxy::of(ctx).config();
    // The menu follows the addresses through AppConfig's change signal.
    SystemProxy::applyConfig(*ctx.config, values);
    co_return true;
}

QCoro::Task<> MenuState::_login()
{
    const QPointer<MenuState> self(this);
    const QVariant result = co_await pushNamed(QStringLiteral("/login"));
    // Only an explicit true counts as a completed login. With any other result the connection and
    // the messages stay as they were.
    if (!self || result != QVariant(true)) {
        co_return;
    }
    VpnProxy& vpn = m_app->vpn();
    // A connection still up is ended before the messages are cleared and the account page opens.
    // The menu may be destroyed during that wait, hence the second check of self.
    if (vpn.state() != ProxyState::disconnected) {
        co_await vpn.disconnect();
        if (!self) {
            co_return;
        }
    }
    m_app->context().messages->clear();
    co_await pushNamed(QStringLiteral("/personal"));
}

HomePageState::HomePageState(PelarinApp& app, QObject* parent)
    : PageState(app, pageNumber, true, parent)
    , m_drawer(new InnerDrawerState(this))
    , m_menu(new MenuState(
          app, *this, [this] { m_drawer->close(); }, this))
    , m_panel(new ConnectState(app, *this, this))
{
    m_drawer->setPage(this);
    // The unread count is asked for at each opening, not at closing.
    m_drawer->setOpenCallback([this](bool open) {
        if (open) {
            spawn(context().messages->checkUnread(context()), "unread count");
        }
    });
}

void HomePageState::initState()
{
    if (PlatformChannel* channel = app().platformChannel()) {
        // The channel is not owned by the page and may call after the page is gone, so the
        // callback holds a guarded pointer.
        channel->setCloseCallback([self = QPointer<HomePageState>(this)] {
            if (self) {
                self->onClose();
            }
        });
    }
    PageState::initState();
}

void HomePageState::build()
{
    m_menu->loadConfig();
    m_panel->start();
}

void HomePageState::dispose()
{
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
    // Any state but disconnected, one still connecting included, leads to the question. Without a
    // platform channel a close while disconnected has no effect.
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
        // The old dialog is popped with true on purpose. Its own coroutine is still waiting and
        // resumes with that result, which makes it skip the reset below; with another result it
        // would clear the flag that now belongs to the new dialog.
        app().navigator().pop(m_closeDialog, true);
        m_closeDialogShowing = false;
    }
    m_closeDialogShowing = true;
    const QVariant result =
        co_await DialogState::show(app(), QStringLiteral("pages/CloseDialog.qml"), this, &m_closeDialog);
    if (self && result != QVariant(true)) {
        m_closeDialogShowing = false;
    }
}

void HomePageState::quit()
{
    spawn(_quit(), "quit");
}

// The application ends only if disconnect() reports success; on false it keeps running with the
// page open.
QCoro::Task<> HomePageState::_quit()
{
    const QPointer<HomePageState> self(this);
    PlatformChannel* channel = app().platformChannel();
    const bool disconnected = co_await app().vpn().disconnect();
    if (!self || !disconnected || !channel) {
        co_return;
    }
    co_await channel->terminate();
}

DemoPageState::DemoPageState(PelarinApp& app, QObject* parent)
    : PageState(app, pageNumber, true, parent)
    , m_panel(new ConnectState(app, *this, this))
{
}

void DemoPageState::build()
{
    m_panel->start();
}

} // namespace pelarin
