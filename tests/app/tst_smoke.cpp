/*
 * Renders the client's screens in a 400 by 720 window against a scripted service, saves a picture
 * of them and clicks through their controls. A data row carries a screen's name; setUp() turns
 * that name into scripted answers, an open route and, where needed, a dialog on top, then waits
 * until the content has arrived. opened() wraps setUp() so that a test can stop early when a check
 * inside it failed. Answers are scripted before the page or action that asks for them, because
 * requests start as soon as it runs. Rows share no window: each one builds its own shell, and the
 * click test builds further ones when a click has changed the screen.
 */
#include "account/inviter_page.h"
#include "account/password_page.h"
#include "account/personal_page.h"
#include "clicks.h"
#include "components/dialog_state.h"
#include "components/inner_drawer.h"
#include "components/loader.h"
#include "connect/connect_panel.h"
#include "connect/node_list_page.h"
#include "connect/sites_dialog.h"
#include "home/home_page.h"
#include "info/help_page.h"
#include "info/protocol_page.h"
#include "info/share_page.h"
#include "node/node.h"
#include "purchase/coupon_dialog.h"
#include "purchase/order_list_page.h"
#include "purchase/plan_page.h"
#include "qml_fixture.h"
#include "rpc/errors.h"
#include "settings/settings_page.h"
#include "shell/chinese.h"
#include "shell/network_factory.h"
#include "start/startup_page.h"
#include "start/welcome_page.h"
#include "support/support_page.h"
#include "tray/tray_state.h"
#include "upgrade/version.h"
#include "util/task.h"

#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlContext>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>

#include <optional>

// Refers to the statically linked QML module by name. Without this reference the linker may leave
// the plugin out, and the engine would then not find the module's types at run time.
Q_IMPORT_QML_PLUGIN(PelarinPlugin)

using namespace pelarin;
using namespace pelarin::test;

namespace {
// Extends the fixture's table: /plans and /personal are taken from the default table, so they open
// with the client's own page and controller, and /gallery is added for the "components" screen
// with a QML file from the test's resources and a plain PageState.
RouteTable withGallery()
{
    RouteTable routes = routesWithHome();
    routes.insert(QStringLiteral("/plans"), defaultRoutes().value(QStringLiteral("/plans")));
    routes.insert(QStringLiteral("/gallery"),
                  {QUrl(QStringLiteral("qrc:/test/qml/Gallery.qml")), [](PelarinApp& app) -> QObject* {
                       return new PageState(app, 0);
                   }});
    routes.insert(QStringLiteral("/personal"), defaultRoutes().value(QStringLiteral("/personal")));
    return routes;
}

// The names for which setUp() calls scriptHome() first. "demo", "node-list" and "proxy" need the
// same answers but open a page of their own; the others open /home. A new home screen has to be
// added both here and in screens[]: without an entry here it would miss this branch, and a name
// that matches no other branch ends on the welcome page.
const QStringList homeScreens{"home",
                              "home-menu",
                              "demo",
                              "node-list",
                              "proxy",
                              "close-dialog",
                              "expired-dialog",
                              "sites-dialog",
                              "vip-node-dialog",
                              "home-banner",
                              "release-dialog",
                              "release-dialog-forced",
                              "progress-downloading",
                              "progress-done",
                              "progress-failed"};

// A signed-in trial account and the service answers the home page needs.
void scriptHome(QmlShell& s)
{
    // Counted from the fixture's clock and not written as a fixed date, so the trial ends three
    // days ahead whatever that clock says.
    const QByteArray trial = s.t.clock.now().addDays(3).toUTC().toString(Qt::ISODate).toUtf8();
    s.service.script("/api/v1/users/info",
                     Answer::result("{\"username\":\"u5\",\"trialExpiredAt\":\"" + trial + "\"}"));
    s.service.script("/api/v1/nodes/recommended",
                     Answer::result(R"({"id":7,"name":"东京 01","features":"","type":1})"));
    // Three nodes on purpose: the "node-list" branch of setUp() waits for exactly three rows, so
    // an entry added or removed here needs the same change there.
    s.service.script("/api/v1/nodes/list",
                     Answer::result(R"([{"id":1,"name":"香港 01","features":"低延迟","type":1},
        {"id":7,"name":"东京 01","features":"","type":2},{"id":9,"name":"新加坡 02","features":"高速","type":2}])"));
    s.service.script(
        "/api/v1/system/config",
        Answer::result(R"({"groupUrl":"https://t.me/pelarin","websiteUrl":"https://pelarin.example"})"));
    s.service.script(
        "/api/v1/nodes/acquire",
        Answer::result(
            R"({"uri":"ssr://MTI3LjAuMC4xOjgzODg6b3JpZ2luOmFlcy0yNTYtY2ZiOnBsYWluOmMyVmpjbVYwLz8"})"));
    // No banners by default. For "home-banner", setUp() scripts this path once more with three
    // entries, before the page is opened.
    s.service.script("/api/v1/ads/banners", Answer::result("[]"));
    // The sign-in comes last, so that a request it may set off already finds its answer. await()
    // holds the caller until the token is stored.
    await(s.t.user.setToken(5, QStringLiteral("t5")));
}

// A conversation with both directions, every kind and every delivery state.
QList<Message> chatMessages(const QDateTime& now, const QString& picture)
{
    // One row of the table below. A null content stands for the picture's address, which is known
    // at run time and so cannot be written into the table.
    struct Line {
        int type;
        int direction;
        int delivery;
        const char* content;
    };
    // Oldest first. By their wording, lines with direction 1 come from the support side and lines
    // with direction 0 from the user. The last two rows carry delivery 2 and 0, so the picture
    // shows them beside the rows with delivery 1.
    const Line lines[] = {
        {0, 1, 1, "您好，这里是 Pelarin 客服，请问有什么可以帮您？"},
        {0, 0, 1, "连接日本节点时一直显示连接中"},
        {1, 1, 1, "https://pelarin.example/help/connect"},
        {2, 1, 1, nullptr},
        {3, 1, 1, "https://pelarin.example/download"},
        {7, 1, 1, "换一个节点后再试试，仍然不行请告诉我们。"},
        {0, 0, 2, "好的，我试一下"},
        {0, 0, 0, "现在可以了，谢谢！"},
    };
    QList<Message> messages;
    // One counter feeds three fields: the id, the uid and the time. It starts at 100, and the time
    // below subtracts that 100 again, so both numbers must change together.
    qint64 id = 100;
    for (const Line& line : lines) {
        Message m;
        m.type = line.type;
        m.direction = line.direction;
        m.delivery = line.delivery;
        m.content = line.content ? QString::fromUtf8(line.content) : picture;
        // Eight hexadecimal digits padded with zeros: 100 becomes "00000064" and 107 becomes
        // "0000006b". Each message gets a uid, also those that have no id.
        m.uid = QStringLiteral("%1").arg(id, 8, 16, QLatin1Char('0'));
        // The first message lies 3600 seconds back and each further one is 60 seconds younger. The
        // eighth, with id 107, is 3600 - 420 = 3180 seconds old, so the whole conversation stays
        // in the past.
        m.createdAt = now.addSecs(-3600 + 60 * (id - 100));
        // An id is given just to messages whose delivery is Message::sent; the others keep the
        // default id of a new Message.
        if (line.delivery == Message::sent) {
            m.id = id;
        }
        messages << m;
        ++id;
    }
    return messages;
}

// A picture item of the top page has finished loading.
bool pictureShown(QmlShell& s)
{
    // One ready picture is enough, so with several banners the rest may still be loading. If the
    // address fails to load, no item reaches Ready and the caller's QTRY_VERIFY runs out of time.
    const QList<QQuickItem*> items = itemsUnder(s.topView());
    return std::any_of(items.cbegin(), items.cend(), [](QQuickItem* item) {
        return item->objectName() == QLatin1String("picture") &&
               item->property("status").toInt() == 1; // Image.Ready
    });
}

// A packaged picture of the window is still being decoded on its thread.
bool packagedPictureLoading(QQuickWindow* window)
{
    // The qrc check leaves out pictures that come from the service; setUp() waits for those with
    // pictureShown(). An item without a status property yields 0 and is passed over.
    const QList<QQuickItem*> items = itemsUnder(window->contentItem());
    return std::any_of(items.cbegin(), items.cend(), [](QQuickItem* item) {
        return item->property("status").toInt() == 2 && // Image.Loading
               item->property("source").toUrl().scheme() == QLatin1String("qrc");
    });
}

// Pixels that differ from the most common colour.
int inkOf(const QImage& image)
{
    // Returns the number of pixels minus the count of the commonest colour. A 400 by 720 picture
    // has 288000 pixels: if one colour covers 287900 of them the result is 100, and a picture of a
    // single colour gives 0, as does an empty one.
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        // Reads the line as 32-bit pixels without converting the image, so the image must be in a
        // format with 32 bits per pixel.
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The alpha byte is forced to full, so pixels that differ in nothing but alpha count
            // as one colour.
            ++counts[line[x] | 0xff000000u];
        }
    }
    int dominant = 0;
    for (int count : std::as_const(counts)) {
        dominant = std::max(dominant, count);
    }
    return image.width() * image.height() - dominant;
}
// Texts drawn closer to the window's left or right edge than a margin.
QStringList textsAtTheEdge(QQuickWindow* window, double margin)
{
    // Judges the drawn text and not the item around it: an item may span the whole window while
    // its centred text keeps well clear of both edges.
    QStringList found;
    const QList<QQuickItem*> items = itemsUnder(window->contentItem());
    for (QQuickItem* item : items) {
        // The type is asked for by its name, as its C++ class is not part of Qt's public headers.
        // Empty, hidden and fully transparent texts cannot be seen, so where they lie does not
        // matter.
        if (!item->inherits("QQuickText") || item->property("text").toString().isEmpty() ||
            !item->isVisible() || effectiveOpacity(item) == 0) {
            continue;
        }
        // Where the text is drawn within the item, by its alignment.
        const double leftPadding = item->property("leftPadding").toDouble();
        const double space = item->width() - leftPadding - item->property("rightPadding").toDouble();
        // Text that is wider than its room is taken to fill that room and no more, so a long
        // elided line does not count as reaching past its item.
        const double drawn = std::min(item->property("contentWidth").toDouble(), space);
        // The effective alignment is used because layout mirroring can turn left into right. With
        // 200 px of room, 80 px of text and no padding, the text starts at 0 when left-aligned, at
        // 60 when centred and at 120 when right-aligned.
        const int align = item->property("effectiveHorizontalAlignment").toInt();
        const double left = leftPadding + (align == Qt::AlignRight     ? space - drawn
                                           : align == Qt::AlignHCenter ? (space - drawn) / 2
                                                                       : 0);
        const QRectF rect = item->mapRectToScene(QRectF(left, 0, drawn, item->height()));
        const QPointF centre = rect.center();
        // Leaves out texts whose centre is not reachable and texts that lie wholly beside the
        // window, such as the contents of a drawer that is shut.
        if (!reachable(item, centre, window) || rect.right() <= 0 || rect.left() >= window->width()) {
            continue;
        }
        // With a margin of 8 in a window 400 wide, the drawn text has to lie between 8 and 392.
        // Text that begins exactly at 8 still passes.
        if (rect.left() < margin || rect.right() > window->width() - margin) {
            found << describe(item);
        }
    }
    return found;
}

// What the screen offers to click once it has settled. The routes below the
// top one lie under its dialog or page on purpose: theirs are left out.
QList<ClickTarget> shownTargets(QmlShell& s)
{
    QList<ClickTarget> targets = settledTargets(s.window);
    const QList<QQuickItem*> entries = s.stackItems();
    // The range stops one short of the end, so the top entry is not compared and keeps its
    // targets. With a page and a dialog on the stack, targets inside the page go, those inside the
    // dialog stay, and so do those outside the stack entries. The std::min keeps the end from
    // moving before the beginning when the stack is empty.
    targets.removeIf([&entries](const ClickTarget& target) {
        return std::any_of(entries.cbegin(), entries.cend() - std::min<qsizetype>(1, entries.size()),
                           [&target](QQuickItem* entry) { return isInside(target.item, entry); });
    });
    return targets;
}

// What a screen offers to click, where.
QStringList layoutOf(const QList<ClickTarget>& targets)
{
    // Reduces the targets to their descriptions. Those can be compared between two windows, while
    // the item pointers in the targets differ after every rebuild.
    QStringList layout;
    for (const ClickTarget& target : targets) {
        layout << target.description;
    }
    return layout;
}

// Each name serves three purposes: setUp() picks its branch by it, partly through beginnings and
// endings such as "pay-" or "-dialog", the test output shows it as the row's tag, and screen()
// uses it as the picture's file name. It therefore has to be unique and fit for a file name.
const char* const screens[] = {"startup",
                               "welcome",
                               "login",
                               "forgot",
                               "loading-dialog",
                               "permission-dialog",
                               "consent-dialog",
                               "snack-bar",
                               "components",
                               "home",
                               "home-menu",
                               "demo",
                               "node-list",
                               "proxy",
                               "close-dialog",
                               "expired-dialog",
                               "sites-dialog",
                               "vip-node-dialog",
                               "home-banner",
                               "help",
                               "terms",
                               "share",
                               "plans",
                               "coupon-panel",
                               "pay-qrcode",
                               "pay-h5",
                               "orders",
                               "coupon-dialog",
                               "coupon-dialog-one",
                               "pay-pending-dialog",
                               "pay-paid-dialog",
                               "support",
                               "support-scrolled",
                               "support-empty",
                               "image",
                               "qrcode",
                               "personal-member",
                               "personal-guest",
                               "password-set",
                               "password-change",
                               "inviter-free",
                               "inviter-bound",
                               "release-dialog",
                               "release-dialog-forced",
                               "progress-downloading",
                               "progress-done",
                               "progress-failed",
                               "settings"};

// Fills the rows for both screen() and clicks(), so a screen added to the list is drawn and
// clicked through alike.
void screenRows()
{
    QTest::addColumn<QString>("name");
    for (const char* name : screens) {
        QTest::newRow(name) << QString::fromLatin1(name);
    }
}

// A screen of the client as a person finds it: its page or dialog open, its
// data loaded and its entrance over.
struct Screen {
    // Members are destroyed in reverse order, so the shell with its engine goes before the factory
    // the engine points to. Swapping the two declarations would turn that round.
    std::optional<NetworkFactory> network; // outlives the engine
    std::optional<QmlShell> shell;
};

// Returns nothing because QVERIFY and the QTRY macros leave the function with a bare return when
// they fail. The caller learns of a failure through opened(). The branches are tried from top to
// bottom, so a name that fits several goes to the first.
void setUp(Screen& screen, const QString& name)
{
    // The system decides what start() brings up further down: the consent dialog is expected on
    // iOS and the permission dialog on Android. The remaining screens run as Linux.
    const Os os = name == "consent-dialog"                                      ? Os::IOS
                  : name.startsWith("startup") || name.startsWith("permission") ? Os::Android
                                                                                : Os::Linux;
    // The shell is built before the network factory, because the factory needs the address of the
    // shell's service.
    QmlShell& s = screen.shell.emplace(os, withGallery(), QSize(400, 720));
    // Pictures from the service come over HTTPS, as the client's own calls.
    screen.network.emplace(
        JrpcOptions{.baseUrl = s.service.url(), .extraCaCertificates = FakeService::caCertificates()});
    // The engine does not take ownership of the factory and keeps just the pointer. It has to be
    // set before the engine makes its first network manager, hence before ready().
    s.engine.setNetworkAccessManagerFactory(&*screen.network);
    QVERIFY(s.ready());
    // Owned by the application, so it outlives the window's views.
    auto* failed = new LoaderState(s.app, &s.app);

    if (name == "startup") {
        s.platform.answers = {PermissionStatus::limited}; // the spinner stays
        s.app.start();
    } else if (name == "permission-dialog") {
        s.platform.answers = {PermissionStatus::permanentlyDenied};
        s.app.start();
        // Two routes are the first page and the dialog over it. The dialog arrives some time after
        // start(), so the count is polled; checking at once could see the bare page.
        QTRY_COMPARE(s.navigator().count(), 2);
    } else if (name == "consent-dialog") {
        s.app.start();
        QTRY_COMPARE(s.navigator().count(), 2);
    } else if (homeScreens.contains(name)) {
        scriptHome(s);
        if (name == "home-banner") {
            // The packaged banner is served by the scripted service, so the page fetches it over
            // the network like a banner of its own.
            QFile picture(QStringLiteral(":/assets/images/banner.png"));
            QVERIFY(picture.open(QIODevice::ReadOnly));
            s.service.script(QStringLiteral("/pictures/spring.png"),
                             Answer{200, picture.readAll(), "image/png"});
            const QString address = s.service.url().toString() + QStringLiteral("/pictures/spring.png");
            QJsonArray ads;
            for (const char* link : {"pelarin://plans", "pelarin://share", "https://pelarin.example"}) {
                // size() is read before the entry is appended, so the ids run 1, 2, 3. The three
                // entries share one picture and differ in their link: two addresses inside the
                // client and one web page.
                ads.append(QJsonObject{{"id", ads.size() + 1}, {"imageUri", address}, {"url", link}});
            }
            s.service.script(QStringLiteral("/api/v1/ads/banners"),
                             Answer::result(QJsonDocument(ads).toJson(QJsonDocument::Compact)));
        }
        if (name == "node-list") {
            auto* list = s.open<NodeListPageState>(QStringLiteral("/nodes"));
            QTRY_COMPARE(list->rows().size(), 3);
        } else if (name == "proxy") {
            s.open(QStringLiteral("/settings/proxy"));
        } else if (name == "demo") {
            s.open(QStringLiteral("/demo"));
        } else {
            auto* home = s.open<HomePageState>(QStringLiteral("/home"));
            // The dialogs and the drawer below are opened after the page's content has arrived, so
            // the picture never shows them over a page that is still loading.
            QTRY_COMPARE(home->panel()->loader()->status(), LoaderState::Status::Content);
            if (name == "home-banner") {
                // Shown once the picture has arrived.
                QTRY_VERIFY(pictureShown(s));
            }
            // "release-dialog" also ends in "-dialog", so this branch has to stand before the
            // general one for dialogs further down.
            if (name.startsWith("release-dialog")) {
                auto* version = new Version(s.app, home);
                const Release release{.name = "0.2.0",
                                      .description =
                                          "新增节点测速；修复断线后无法自动重连的问题；提升连接稳定性。",
                                      .uri = s.service.url().toString() + "/releases/pelarin-0.2.0.run",
                                      .type = 0,
                                      .force = name.endsWith("forced")};
                // The coroutine takes what it needs as parameters and captures nothing. The lambda
                // is a temporary that is gone after this statement, so captures would dangle once
                // the coroutine is resumed, while parameters are kept in the coroutine's own
                // frame. spawn() lets it run on while setUp() continues with the dialog open.
                spawn(
                    [](PelarinApp& app, DialogState* state) -> QCoro::Task<> {
                        co_await DialogState::show(app, QStringLiteral("upgrade/ReleaseDialog.qml"), state);
                    }(s.app, new ReleaseDialogState(*version, release)),
                    "dialog");
            } else if (name.startsWith("progress-")) {
                auto* progress = new ProgressDialogState(nullptr);
                // Progress is reported as a part of 1000: 417 is 41.7 percent for the running
                // download. The other two screens first get to 733 and then end through finish()
                // or fail().
                progress->report(name == "progress-downloading" ? 417 : 733, 1000);
                if (name == "progress-done") {
                    progress->finish();
                } else if (name == "progress-failed") {
                    progress->fail();
                }
                spawn(
                    [](PelarinApp& app, DialogState* state) -> QCoro::Task<> {
                        co_await DialogState::show(app, QStringLiteral("upgrade/ProgressDialog.qml"), state);
                    }(s.app, progress),
                    "dialog");
            } else if (name == "home-menu") {
                // open() starts the drawer's way in; opened() turns true later, so the test waits
                // for it before a picture is taken or a control is clicked.
                home->drawer()->open();
                QTRY_VERIFY(home->drawer()->opened());
            } else if (name.endsWith("-dialog")) {
                // The last file is the fallback: a new home screen whose name ends in "-dialog"
                // and has no case here would show the VIP node dialog.
                const QString file = name == "close-dialog"     ? QStringLiteral("home/CloseDialog.qml")
                                     : name == "expired-dialog" ? QStringLiteral("connect/ExpiredDialog.qml")
                                     : name == "sites-dialog"   ? QStringLiteral("connect/SitesDialog.qml")
                                                                : QStringLiteral("connect/VipNodeDialog.qml");
                // Stays null for the expired and the VIP node dialog, which are shown without a
                // state of their own.
                DialogState* state = nullptr;
                if (name == "close-dialog") {
                    state = new CloseDialogState(*home);
                } else if (name == "sites-dialog") {
                    state = new SitesDialogState(s.app);
                }
                spawn(
                    [](PelarinApp& app, QString path, DialogState* state) -> QCoro::Task<> {
                        co_await DialogState::show(app, path, state);
                    }(s.app, file, state),
                    "dialog");
            }
        }
    } else if (name == "settings") {
        // As on sway: the terminal's lines are offered; started at login.
        s.systemProxyHonoured = false;
        // Switched on before the page is opened, so the page finds it on. The check after opening
        // is polled, which leaves the page time to learn of it.
        s.autostart.setEnabled(true);
        auto* settings = s.open<SettingsPageState>(QStringLiteral("/settings"));
        QTRY_VERIFY(settings->startAtLogin());
    } else if (name == "help") {
        s.service.script(
            QStringLiteral("/api/v1/system/helps"),
            Answer::result(R"([{"q":"如何连接节点？","a":"在首页选择节点后，滑动中间的开关即可连接。"},
                             {"q":"连接失败怎么办？","a":"请检查网络，切换其他节点后重试；仍然失败请联系客服。"},
                             {"q":"会员到期后还能使用吗？","a":"到期后只能使用免费节点，续费后立即恢复全部节点。"}])"));
        auto* help = s.open<HelpPageState>(QStringLiteral("/help"));
        QTRY_COMPARE(help->loader()->status(), LoaderState::Status::Content);
        // The range data's licence asks for its name under the questions.
        QQuickItem* attribution = nullptr;
        QTRY_VERIFY((attribution = s.find(QStringLiteral("attribution"))) && attribution->isVisible());
        // Compares just the end of the text, so the words in front of the name may change or be
        // translated.
        QVERIFY(attribution->property("text").toString().endsWith("IPFire Location database, CC BY-SA 4.0"));
    } else if (name == "terms") {
        auto* terms = s.open<ProtocolPageState>(QStringLiteral("/protocols/service"));
        QTRY_COMPARE(terms->loader()->status(), LoaderState::Status::Content);
    } else if (name == "share") {
        // The same invite code is stored for the account and written into the download address
        // below, so the page shows one code whichever of the two it reads.
        await(s.t.user.updateUserInfo({{"inviteCode", "PX7Q2"}}));
        const QString download = QStringLiteral("https://pelarin.example/download?c=PX7Q2");
        const QJsonObject info{
            {"url", download},
            {"message", QStringLiteral("我在用 Pelarin，邀请你一起来：") + download},
            {"description", "好友扫码下载并注册，双方各得 3 天会员"},
            {"rules",
             "1. 每成功邀请一位好友注册，您和好友各得 3 天会员。\n2. 好友首次购买套餐，您再得 7 天会员。"
             "\n3. 奖励自动发放，可在个人中心查看。"},
        };
        s.service.script(QStringLiteral("/api/v1/share/info"),
                         Answer::result(QJsonDocument(info).toJson(QJsonDocument::Compact)));
        auto* share = s.open<SharePageState>(QStringLiteral("/share"));
        QTRY_COMPARE(share->loader()->status(), LoaderState::Status::Content);
    } else if (name == "plans" || name == "coupon-panel") {
        // 5 * 3600 + 42 = 18042 seconds, that is 5 hours and 42 seconds after the fixture's now.
        // It takes the place of %1 in the second plan as seconds since the epoch.
        const qint64 soon = s.t.clock.now().toSecsSinceEpoch() + 5 * 3600 + 42;
        s.service.script(
            QStringLiteral("/api/v2/plans/list"),
            Answer::result(
                QString::fromUtf8(
                    R"([{"id":1,"name":"月卡","price":1990,"label":"新人特惠"},)"
                    R"({"id":2,"name":"年卡","price":9900,"label":"热卖","recommended":true,"expiredAt":%1},)"
                    R"({"id":3,"name":"季卡","price":4990}])")
                    .arg(soon)
                    .toUtf8()));
        // The lowest amounts are picked against the plan prices 1990, 9900 and 4990: 0 is met by
        // all three plans, 5000 by the 9900 one alone and 10000 by none. Changing a price above
        // can shift which coupons fit.
        s.service.script(
            QStringLiteral("/api/v1/coupons/list"),
            Answer::result(
                R"([{"id":5,"title":"新人专享券","description":"首次购买可用","discount":500,"minAmount":0,"expiredAt":"2030-01-01T00:00:00"},)"
                R"({"id":6,"title":"年卡立减券","description":"年卡可用","discount":3000,"minAmount":5000,"expiredAt":"2030-03-01T12:00:00"},)"
                R"({"id":7,"title":"大额券","description":"满百可用","discount":2000,"minAmount":10000,"expiredAt":"2030-02-01T00:00:00"}])"));
        auto* plans = s.open<PlanPageState>(QStringLiteral("/plans"));
        QTRY_COMPARE(plans->loader()->status(), LoaderState::Status::Content);
        if (name == "coupon-panel") {
            // Looked up as a plain QObject and opened through its meta-object, since the panel is
            // written in QML and need not be a visual item. The opened property is then polled,
            // because opening may take some time.
            QObject* panel = s.topView()->findChild<QObject*>(QStringLiteral("couponPanel"));
            QVERIFY(panel);
            QMetaObject::invokeMethod(panel, "open");
            QTRY_VERIFY(panel->property("opened").toBool());
        }
    } else if (name.startsWith("coupon-dialog")) {
        s.open(QStringLiteral("/welcome"));
        // Amounts are in hundredths of a yuan: the second coupon's text promises 30 yuan off and
        // its discount is 3000. For "coupon-dialog-one" that second coupon is removed and the
        // first remains.
        QList<Coupon> coupons{
            {13, "新人专享券", "首次购买任意套餐可用", 500, 0, QDateTime(QDate(2030, 1, 1), QTime(0, 0))},
            {15, "年卡立减券", "购买年卡立减 30 元", 3000, 5000, QDateTime(QDate(2030, 3, 1), QTime(0, 0))}};
        if (name == "coupon-dialog-one") {
            coupons.removeLast();
        }
        spawn(
            [](PelarinApp& app, QList<Coupon> coupons) -> QCoro::Task<> {
                co_await DialogState::show(app, QStringLiteral("purchase/CouponDialog.qml"),
                                           new CouponDialogState(app, coupons));
            }(s.app, coupons),
            "coupon dialog");
        QTRY_COMPARE(s.navigator().count(), 2);
    } else if (name.startsWith("pay-")) {
        const bool h5 = name == "pay-h5";
        // This is the address handed to the page as its data. It is marked as one the platform
        // cannot open before the page is pushed, so an attempt to open it outside already meets
        // the refusal.
        s.platform.unopenable << QUrl(QStringLiteral("https://pay.example/T1"));
        s.open(QStringLiteral("/pay"), QVariantMap{{"name", "年卡"},
                                                   {"price", 6900},
                                                   {"payChannel", "alipay"},
                                                   {"payType", h5 ? "h5" : "qrcode"},
                                                   {"outTradeNo", "T1"},
                                                   {"data", "https://pay.example/T1"}});
        if (name.endsWith("-dialog")) {
            spawn(
                [](PelarinApp& app, QString file) -> QCoro::Task<> {
                    co_await DialogState::show(app, file);
                }(s.app, name == "pay-paid-dialog" ? QStringLiteral("purchase/PaidDialog.qml")
                                                   : QStringLiteral("purchase/PendingDialog.qml")),
                "status dialog");
        }
        // A status dialog adds a second route over the payment page; without one the page is alone
        // on the stack.
        QTRY_COMPARE(s.navigator().count(), name.endsWith("-dialog") ? 2 : 1);
    } else if (name == "orders") {
        // Four orders with the states 2, 1, 3 and 0, one each, so one picture shows all four side
        // by side. The price is a finished text here, unlike the plain numbers of the plan list.
        s.service.script(
            QStringLiteral("/api/v1/orders/list"),
            Answer::result(
                R"([{"name":"年卡","price":"¥69.00","state":2,"createdAt":"2026-12-01 10:00:12"},)"
                R"({"name":"月卡","price":"¥19.90","state":1,"createdAt":"2026-11-01 09:30:00"},)"
                R"({"name":"季卡","price":"¥49.90","state":3,"createdAt":"2026-10-01 08:00:00"},)"
                R"({"name":"月卡","price":"¥19.90","state":0,"createdAt":"2026-09-01 08:00:00"}])"));
        auto* orders = s.open<OrderListPageState>(QStringLiteral("/orders"));
        QTRY_COMPARE(orders->loader()->status(), LoaderState::Status::Content);
    } else if (name.startsWith("support") || name == "image" || name == "qrcode") {
        await(s.t.user.setToken(5, QStringLiteral("t5")));
        QFile file(QStringLiteral(":/assets/images/banner.png"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        s.service.script(QStringLiteral("/pictures/help.png"), Answer{200, file.readAll(), "image/png"});
        // The service has no messages to give, so what the support screens show comes from the
        // stored conversation set below; for "support-empty" nothing is stored and the page stays
        // empty.
        s.service.script(QStringLiteral("/api/v1/messages/list"), Answer::result("[]"));
        const QString picture = s.service.url().toString() + QStringLiteral("/pictures/help.png");
        if (name == "image") {
            s.open(QStringLiteral("/image"), QVariantMap{{"address", picture}});
        } else if (name == "qrcode") {
            s.open(QStringLiteral("/qrcode"), QVariantMap{{"text", "https://pelarin.example/download"}});
        } else {
            if (name != "support-empty") {
                s.t.messages.setMessages(chatMessages(s.t.clock.now(), picture));
                // The same account id as in the sign-in above, so the stored conversation belongs
                // to the signed-in user.
                s.t.messages.setAccountId(5);
            }
            // The conversation kept in the test's own folder, never the user's.
            Route* route = s.app.makeRoute(QStringLiteral("/support"), QVariantMap());
            // The route is made and pushed in two steps, because the folder has to be set on the
            // controller before the page is shown. open() would leave no room for that in between.
            auto* chat = qobject_cast<SupportPageState*>(route->controller());
            chat->conversationFolder = s.t.dir.filePath(QStringLiteral("conversations"));
            s.navigator().push(route);
            QTRY_COMPARE(chat->loader()->status(), LoaderState::Status::Content);
            if (name == "support-scrolled") {
                QTRY_VERIFY(s.find(QStringLiteral("messageList")));
                auto* list = s.find(QStringLiteral("messageList"));
                // Waits until the content is at least 200 px taller than the list. Before that
                // there would be too little to scroll, and the jump button would have no reason to
                // appear.
                QTRY_VERIFY(list->property("contentHeight").toDouble() > list->height() + 200);
                QTest::qWait(300); // the jump to the bottom on opening is over
                // Scrolls to the top. A list view may place its first row at a position other than
                // 0, because it estimates the heights of rows it has not built yet; originY is the
                // true start.
                list->setProperty("contentY", list->property("originY").toDouble());
                QTRY_VERIFY(chat->showJump());
                QTRY_COMPARE(s.find(QStringLiteral("jumpButton"))->opacity(), 1.0);
            }
        }
        if (name == "image" || name == "support") {
            QTRY_VERIFY(pictureShown(s));
        }
        if (name == "support") {
            // Kept at the newest message while the picture arrived: no jump button.
            QTRY_COMPARE(s.find(QStringLiteral("jumpButton"))->opacity(), 0.0);
        }
    } else if (name.startsWith("personal-")) {
        await(s.t.user.setToken(5, QStringLiteral("t5")));
        // The member gets a paid date 30 days ahead and no password, the guest a trial date two
        // days ahead and a password, so the two pictures differ in both respects.
        const QByteArray vip = s.t.clock.now().addDays(30).toUTC().toString(Qt::ISODate).toUtf8();
        const QByteArray trial = s.t.clock.now().addDays(2).toUTC().toString(Qt::ISODate).toUtf8();
        s.service.script(
            "/api/v1/users/info",
            Answer::result(
                name == "personal-member"
                    ? "{\"username\":\"100234\",\"vipExpiredAt\":\"" + vip + "\",\"passwordSet\":false}"
                    : "{\"username\":\"100235\",\"trialExpiredAt\":\"" + trial + "\",\"passwordSet\":true}"));
        auto* personal = s.open<PersonalPageState>(QStringLiteral("/personal"));
        QTRY_COMPARE(personal->loader()->status(), LoaderState::Status::Content);
        QTRY_COMPARE(personal->panel()->username().isEmpty(), false);
    } else if (name.startsWith("password-")) {
        // Both password screens use the same route. The stored flag alone tells them apart: true
        // for "password-change", false for "password-set".
        await(s.t.user.updateUserInfo({{"passwordSet", name == "password-change"}}));
        s.open(QStringLiteral("/settings/password"));
    } else if (name.startsWith("inviter-")) {
        await(s.t.user.setIpInviterCode(QStringLiteral("PX7Q2A")));
        if (name == "inviter-bound") {
            await(s.t.user.updateUserInfo({{"inviterCode", "QK3M8Z"}}));
        }
        s.open(QStringLiteral("/inviter"));
    } else if (name == "components") {
        failed->setOperation([]() -> QCoro::Task<QVariant> {
            // The exception ends up in the task and not here, because the co_return below makes
            // the lambda a coroutine. That statement is never reached but has to stay: without it
            // the throw would leave setUp() directly.
            throw TransportError(QNetworkReply::TimeoutError, TransportError::Reason::ReceiveTimeout,
                                 QStringLiteral("127.0.0.1"));
            co_return QVariant();
        }());
        failed->setRetry([] {});
        s.open(QStringLiteral("/gallery"));
        // The items exist only once the gallery is open, so the state is handed over afterwards.
        // Asking whether the property is valid finds the items that declare "failed" and passes
        // over the others.
        const auto items = itemsUnder(s.topView());
        for (QQuickItem* item : items) {
            if (item->property("failed").isValid()) {
                item->setProperty("failed", QVariant::fromValue(failed));
            }
        }
    } else {
        s.open(QStringLiteral("/welcome"));
        if (name == "loading-dialog") {
            // The request is left without an answer, so the loading dialog stays up for as long as
            // the test needs it. This must be scripted before register_() sends the request.
            s.service.script(QStringLiteral("/api/v1/users/udid"), Answer::hang());
            s.top<WelcomePageState>()->register_();
        }
        // The login page lies over the welcome page, and "forgot" adds a third page on top, the
        // way a user would get there.
        if (name == "login" || name == "forgot" || name == "snack-bar") {
            s.open(QStringLiteral("/login"));
        }
        if (name == "forgot") {
            s.open(QStringLiteral("/forgot"));
        }
        if (name == "snack-bar") {
            s.app.messenger().showNetworkError();
        }
    }
    // Runs for every screen: the top view has to be fully opaque, so pictures and clicks do not
    // meet a page that is still fading in.
    QTRY_COMPARE(s.topView()->opacity(), 1.0);
}
// Opens the screen; false when that failed, and with it the test.
bool opened(Screen& screen, const QString& name)
{
    // A failed check leaves setUp() but not the test that called it, so the test framework is
    // asked afterwards. When the result is false the screen may be half built and the caller has
    // to return without using it.
    setUp(screen, name);
    return !QTest::currentTestFailed();
}
} // namespace

// Qt Test runs the private slots as tests, and a slot with the same name plus "_data" supplies the
// rows beforehand. A new test that needs a screen should hold its own Screen and return at once
// when opened() gives false.
class TestSmoke : public QmlTestCase {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The slot hides the one of the base class, so the base class's preparation has to be
        // called by hand.
        QmlTestCase::initTestCase();
        // Saving an image does not create missing folders, so the folder is made here. mkpath()
        // also succeeds when it already exists.
        QVERIFY(QDir().mkpath(QStringLiteral(PELARIN_SCREENSHOT_DIR)));
    }

    void chineseFontIsThere()
    {
        const QFont font = QGuiApplication::font();
        // QFontInfo names the font that was really found, whereas QFont would just repeat the name
        // that was asked for.
        QVERIFY2(QFontInfo(font).family().contains(QLatin1String("CJK")),
                 qPrintable(QFontInfo(font).family()));
        const QFontMetrics metrics(font);
        // The right family name does not prove that the glyphs are there, so they are looked up
        // one by one. Each of these characters fits into a single QChar; one beyond that range
        // would arrive as two halves and fail the lookup.
        for (QChar c : QStringLiteral("免费账号快速注册登录帐号")) {
            QVERIFY(metrics.inFontUcs4(c.unicode()));
        }
    }

    void screen_data() { screenRows(); }

    void screen()
    {
        QFETCH(QString, name);
        Screen screen;
        if (!opened(screen, name)) {
            return;
        }
        QmlShell& s = *screen.shell;
        // Packaged pictures may be decoded on another thread, so a grab taken now could still lack
        // them.
        QTRY_VERIFY(!packagedPictureLoading(s.window));
        // A spinner may start as a dot: look again until something shows, for a while.
        QImage image;
        int ink = 0;
        // Every attempt grabs the window anew, counts its ink and compares, all in one expression.
        // image and ink keep the values of the last attempt, which the message and the checks
        // below use. The bar is 200 differing pixels, tried for up to five seconds.
        QTRY_VERIFY2_WITH_TIMEOUT(
            (image = s.window->grabWindow(), ink = inkOf(image)) >= 200,
            qPrintable(QStringLiteral("%1 looks blank (%2 pixels of ink)").arg(name).arg(ink)), 5000);
        // The grab is in device pixels: with a ratio of 2 the picture has to be 800 by 1440.
        QCOMPARE(image.size(), QSize(400, 720) * s.window->devicePixelRatio());
        const QString path =
            QDir(QStringLiteral(PELARIN_SCREENSHOT_DIR)).filePath(name + QStringLiteral(".png"));
        // Saved before the layout checks, so a row that fails one of them still leaves its picture
        // to look at.
        QVERIFY(image.save(path));
        qInfo("%s", qPrintable(path));
        // What is seen keeps clear of the window's edges, and a dialog's single action sits in the middle.
        const QStringList atTheEdge = textsAtTheEdge(s.window, 8);
        QVERIFY2(atTheEdge.isEmpty(), qPrintable(atTheEdge.join(QLatin1Char('\n'))));
        const QList<QQuickItem*> items = itemsUnder(s.window->contentItem());
        for (QQuickItem* row : items) {
            QList<QQuickItem*> actions = row->childItems();
            actions.removeIf([](QQuickItem* item) { return !item->isVisible(); });
            // A row counts when exactly one of its children is visible. The size is tested before
            // first() is used, which must not be called on an empty list. An action without a
            // fixedWidth property reads as 0 and is checked too; a negative value exempts it.
            if (row->objectName() == QLatin1String("actionRow") && row->isVisible() && actions.size() == 1 &&
                actions.first()->property("fixedWidth").toDouble() >= 0) {
                // The card is two levels above the row, so another layer between them in the QML
                // would need a change here. If the card runs from 40 to 360, its middle is 200,
                // and a lone button 120 px wide must start at 140.
                QQuickItem* card = row->parentItem()->parentItem();
                QCOMPARE(actions.first()->mapToScene({actions.first()->width() / 2, 0}).x(),
                         card->mapToScene({card->width() / 2, 0}).x());
            }
        }
    }

    void clicks_data() { screenRows(); }

    // Every control a person can see takes a click at its centre: no layer
    // above it swallows the press.
    void clicks()
    {
        QFETCH(QString, name);
        Screen screen;
        if (!opened(screen, name)) {
            return;
        }
        QList<ClickTarget> targets = shownTargets(*screen.shell);
        QStringList faults;
        int races = 0;
        int rebuilds = 0;
        for (qsizetype i = 0; i < targets.size(); ++i) {
            // A click that changed what can be clicked left the screen: start it afresh.
            if (shownTargets(*screen.shell) != targets) {
                // The shell goes first, since its engine still points to the network factory.
                screen.shell.reset();
                screen.network.reset();
                ++rebuilds;
                if (!opened(screen, name)) {
                    return;
                }
                const QList<ClickTarget> fresh = shownTargets(*screen.shell);
                // The loop carries on at the same index in the new window. That works only if the
                // new screen offers the same controls in the same order, so a difference ends the
                // test.
                QCOMPARE(layoutOf(fresh), layoutOf(targets));
                targets = fresh;
            }
            // Fully transparent targets are not clicked but stay in the list, so the indexes keep
            // their meaning after a rebuild.
            if (targets.at(i).opacity == 0) {
                continue;
            }
            const ClickResult result = clickReaches(screen.shell->window, targets.at(i));
            // The press met a change on the screen, so the result says little about the control
            // and the same index is tried again. The three retries are shared by the whole screen,
            // not granted per control; after that a result is taken as it is, which also keeps the
            // loop from running for ever.
            if (result.raced && ++races <= 3) {
                --i; // once more on the screen as it is now
                continue;
            }
            if (result.fault) {
                // Faults are collected and reported together at the end, so one run names every
                // control that failed and not just the first.
                faults << *result.fault;
            }
        }
        qInfo("%lld controls clicked, the screen opened %d times more, %d presses met a change",
              qlonglong(targets.size()), rebuilds, races);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    void menuRowsKeepApart_data()
    {
        // The heights lie on both sides of the 632 px the menu needs: 600 makes it scroll, 720 and
        // 1000 leave room for all rows.
        QTest::addColumn<int>("height");
        QTest::newRow("smallest window") << 600;
        QTest::newRow("first size") << 720;
        QTest::newRow("tall") << 1000;
    }

    // The menu's rows never overlap, and where they fit, all show at once.
    void menuRowsKeepApart()
    {
        QFETCH(int, height);
        Screen screen;
        if (!opened(screen, QStringLiteral("home-menu"))) {
            return;
        }
        QmlShell& s = *screen.shell;
        s.window->resize(400, height);
        // The resize may take effect later. First the window and then the page in it must have the
        // new height, or the positions below would belong to the old layout.
        QTRY_COMPARE(s.window->height(), height);
        QQuickItem* view = s.topView();
        QTRY_COMPARE(view->height(), double(height));
        QList<QQuickItem*> rows = itemsUnder(view);
        rows.removeIf([](QQuickItem* item) {
            return item->objectName() != QLatin1String("menuEntry") &&
                   item->objectName() != QLatin1String("footerEntry");
        });
        // Sorted by the position on the screen, because the order in which items are found need
        // not be the order from top to bottom.
        std::sort(rows.begin(), rows.end(),
                  [](QQuickItem* a, QQuickItem* b) { return a->mapToScene({}).y() < b->mapToScene({}).y(); });
        QCOMPARE(rows.size(), 10); // eight entries, then 设置 and the version
        for (qsizetype i = 1; i < rows.size(); ++i) {
            // Measured from the top of one row to the top of the next, so 56 px is room enough for
            // a row of that height without overlap.
            const double gap = rows[i]->mapToScene({}).y() - rows[i - 1]->mapToScene({}).y();
            QVERIFY2(gap >= 56, qPrintable(describe(rows[i]) + QStringLiteral(" follows at %1 px").arg(gap)));
        }
        // Top margin, rows and bottom margin: 24 + 56 * 10 + 48 = 632 px.
        const double needed = 24 + 56.0 * double(rows.size()) + 48;
        QQuickItem* flick = s.find(QStringLiteral("menuFlick"));
        QVERIFY(flick);
        if (height >= needed) {
            QCOMPARE(flick->property("interactive").toBool(), false);
            // Where everything fits, the last row ends 48 px above the window's lower edge: at 672
            // for a height of 720 and at 952 for 1000.
            QCOMPARE(rows.last()->mapToScene({0, rows.last()->height()}).y(), double(height - 48));
        } else {
            // Scrolled to its end, the last row shows above the bottom margin.
            QVERIFY(flick->property("interactive").toBool());
            // The greatest scroll position is the content's height less the visible height. There,
            // in the 600 px window, the last row has to end at 552.
            flick->setProperty("contentY", flick->property("contentHeight").toDouble() - flick->height());
            QCOMPARE(rows.last()->mapToScene({0, rows.last()->height()}).y(), double(height - 48));
        }
    }

    void clickOutcomes_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("control"); // its text, or its object name
        // A route now on top, "closed" (the dialog left), "launched" (an
        // address opened outside), "drawer closed" or "connect".
        QTest::addColumn<QString>("outcome");
        // Builds the row's tag from the screen and the control, so each pair may occur once. The
        // texts are read as UTF-8 because many controls are named by their Chinese label.
        const auto row = [](const char* screen, const char* control, const char* outcome) {
            QTest::addRow("%s %s", screen, control)
                << QString::fromUtf8(screen) << QString::fromUtf8(control) << QString::fromUtf8(outcome);
        };
        row("home-menu", "我的帐户", "/personal");
        row("home-menu", "填写邀请码", "/inviter");
        row("home-menu", "密码设置", "/settings/password");
        row("home-menu", "切换帐号", "/login");
        row("home-menu", "下载安卓/PC版本", "launched");
        row("home-menu", "常见问题", "/help");
        row("home-menu", "联系客服", "/support");
        row("home-menu", "设置", "/settings");
        row("home-menu", "cover", "drawer closed");
        row("home", "menuButton", "drawer open");
        row("home", "gestureArea", "connect");
        row("plans", "订单记录", "/orders");
        row("close-dialog", "取消", "closed");
        row("expired-dialog", "取消", "closed");
        row("expired-dialog", "充值会员", "closed");
        row("vip-node-dialog", "取消", "closed");
        row("vip-node-dialog", "充值会员", "closed");
        row("sites-dialog", "确定", "closed");
        row("coupon-dialog", "✕", "closed");
        row("pay-pending-dialog", "好的", "closed");
        row("pay-paid-dialog", "好的", "closed");
        row("release-dialog", "cancel", "closed");
        row("progress-done", "progressButton", "closed");
    }

    // A real click on the control does what it says.
    void clickOutcomes()
    {
        QFETCH(QString, screen);
        QFETCH(QString, control);
        QFETCH(QString, outcome);
        Screen current;
        if (!opened(current, screen)) {
            return;
        }
        QmlShell& s = *current.shell;
        // Items come in the order they are painted, so the search from the back finds the topmost
        // match first. That matters when a label also occurs on the page beneath a dialog.
        const QList<QQuickItem*> items = paintOrder(s.window->contentItem());
        // The topmost visible one, as a person would find it.
        const auto found = std::find_if(items.crbegin(), items.crend(), [&](QQuickItem* item) {
            return (item->objectName() == control || item->property("text").toString() == control) &&
                   item->isVisible() && effectiveOpacity(item) > 0 &&
                   item->mapRectToScene(item->boundingRect()).intersects(QRectF(QPointF(), s.window->size()));
        });
        QVERIFY2(found != items.crend(), qPrintable(control));
        // Taken before the click. The QPointer turns null when the route is deleted, so it can
        // still be asked once the dialog has gone.
        const QPointer<Route> top = s.navigator().top();
        // Null when the lowest route is not the home page, as on the plans screen. Just the drawer
        // outcomes need it, and they check it first.
        auto* home = qobject_cast<HomePageState*>(s.navigator().routes().constFirst()->controller());
        // The middle of what shows of it (the drawer's cover lies partly outside the window).
        const QRectF shown =
            (*found)->mapRectToScene((*found)->boundingRect()) & QRectF(QPointF(), s.window->size());
        QTest::mouseClick(s.window, Qt::LeftButton, {}, shown.center().toPoint());
        if (outcome.startsWith(QLatin1Char('/'))) {
            QTRY_COMPARE(s.stack().constLast(), outcome);
        } else if (outcome == QLatin1String("closed")) {
            // Closed means either that the route is already deleted or that it has left the stack
            // but still exists.
            QTRY_VERIFY(!top || !s.navigator().routes().contains(top));
        } else if (outcome == QLatin1String("launched")) {
            QTRY_COMPARE(s.platform.launched.size(), 1);
        } else if (outcome.startsWith(QLatin1String("drawer"))) {
            QVERIFY(home);
            // The drawer's value is 1 when it is shut and 0 when it is fully open, so "drawer
            // open" waits for 0.
            const double closedValue = outcome.endsWith(QLatin1String("closed")) ? 1.0 : 0.0;
            QTRY_COMPARE(home->drawer()->value(), closedValue);
        } else {
            // Whatever matched none of the outcomes above ends here, so a misspelt outcome in the
            // table fails instead of passing unnoticed.
            QCOMPARE(outcome, QStringLiteral("connect"));
            QTRY_VERIFY(
                !s.backend->calls.filter(QRegularExpression(QStringLiteral("^connect ssr://"))).isEmpty());
        }
    }

    void tray_data()
    {
        // The state travels as a plain int, so the data column needs no registered enum type. The
        // tags also name the saved pictures.
        QTest::addColumn<int>("state");
        QTest::newRow("tray-disconnected") << int(ProxyState::disconnected);
        QTest::newRow("tray-connecting") << int(ProxyState::connecting);
        QTest::newRow("tray-connected") << int(ProxyState::connected);
    }

    // The tray's three pictures, its menu and tooltip in each state, laid
    // out by a stand-in (the native menu cannot be drawn here).
    void tray()
    {
        QFETCH(int, state);
        QmlShell s(Os::Linux, withGallery(), {400, 720});
        QVERIFY(s.ready());
        scriptHome(s);
        s.open(QStringLiteral("/home"));
        // The trial date shows that the answer about the account has arrived, so the tray is built
        // for a user who is known.
        QTRY_VERIFY(!s.t.user.trialExpiredAt().isEmpty());
        s.t.node.setCurrent(Node{.id = 7, .name = QStringLiteral("东京 01")});
        TrayState tray(s.app);
        // Reported after the tray state exists, so it hears of the change. The next check does not
        // poll: the new status has to be there as soon as report() returns.
        s.backend->report(ProxyState(state));
        QCOMPARE(tray.status(), state);
        // Uses the shell's engine, so the picture sees the same QML types as the client. Declared
        // after the shell and the tray state, the view is destroyed before both.
        QQuickView view(&s.engine, nullptr);
        // Has to come before setSource(), which creates the root item and hands it these
        // properties at that moment.
        view.setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(&tray)}});
        view.setSource(QUrl(QStringLiteral("qrc:/test/qml/TrayPicture.qml")));
        QCOMPARE(view.status(), QQuickView::Ready);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QImage image;
        // Repeats the grab until at least 200 pixels differ from the background, as the first
        // frame may still be blank.
        QTRY_VERIFY((image = view.grabWindow(), inkOf(image)) >= 200);
        const QString path =
            QDir(QStringLiteral(PELARIN_SCREENSHOT_DIR))
                .filePath(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".png"));
        QVERIFY(image.save(path));
        qInfo("%s", qPrintable(path));
    }
};

// The class with Q_OBJECT is defined in a source file and not in a header, so its generated code
// is included right below; without that the program would not link.
QTEST_MAIN(TestSmoke)
#include "tst_smoke.moc"
