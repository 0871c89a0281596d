/*
 * Checks the application's QML components by creating them, sending key and mouse events, and
 * comparing what the items show with the C++ state objects behind them. One group of tests builds
 * a QmlShell, with a window, a navigator and a scripted service; the other creates a snippet in a
 * bare engine through make(). Items are found by walking the item tree for an object name or a
 * telling property, then read through the meta-object system. An answer has to be scripted before
 * the step that asks for it. Engines and state objects are declared before the views that use
 * them, so the views are destroyed first.
 */
#include "account/forgot_page.h"
#include "account/login_page.h"
#include "components/form_page.h"
#include "components/inner_drawer.h"
#include "components/loader.h"
#include "connect/ad_banner.h"
#include "connect/connect_panel.h"
#include "home/home_page.h"
#include "info/share_button.h"
#include "qml_fixture.h"
#include "rpc/errors.h"
#include "shell/completer.h"
#include "shell/network_factory.h"
#include "util/preferences.h"

#include <QFile>
#include <QFont>
#include <QQmlComponent>
#include <QQmlContext>
#include <QtQml/qqmlextensionplugin.h>

#include <optional>

// Refers to the plugin of the statically linked QML module, so that the linker keeps it and
// "import Pelarin" resolves in the engines below.
Q_IMPORT_QML_PLUGIN(PelarinPlugin)

using namespace pelarin;
using namespace pelarin::test;

// Passes on a QML signal, so that a test can hear it.
class SignalProbe : public QObject {
    Q_OBJECT
public Q_SLOTS:
    // The timer in the QML button is known here only as a QObject, so its signal has to be
    // connected by name, and such a connection needs a slot, not a lambda. The path is
    // triggered(), then fire(), then fired(), to which a lambda can be connected.
    void fire() { Q_EMIT fired(); }
Q_SIGNALS:
    void fired();
};

namespace {
// Key presses into whatever has the focus.
void typeInto(QWindow* window, const char* text)
{
    // Each character is a full press and release, delivered before keyClick returns, so callers
    // can check the result on the next line. Characters are passed one char at a time, which suits
    // ASCII text only.
    for (const char* c = text; *c; ++c) {
        QTest::keyClick(window, *c);
    }
}

// Finds the first item under the root with this object name, or null if there is none. Some
// callers rely on the null: the dot count ends at it, and the loader test takes it as proof that
// the content is gone.
QQuickItem* named(QQuickItem* root, const char* name)
{
    const auto all = itemsUnder(root);
    const auto it = std::find_if(all.begin(), all.end(), [name](QQuickItem* item) {
        return item->objectName() == QLatin1String(name);
    });
    return it == all.end() ? nullptr : *it;
}

// The editable text item inside a form row. Focus, text and echo mode are read from it, not from
// the row around it.
QQuickItem* field(QQuickItem* row)
{
    return named(row, "field");
}

// The form's rows as shown, in order.
QList<QQuickItem*> rowsOf(QQuickItem* view)
{
    // A row is recognised by having both an "input" and an "interactive" property. The tree order
    // need not be the order on screen, so the rows are sorted by y, which is relative to the
    // parent and therefore comparable between siblings.
    QList<QQuickItem*> rows;
    const auto all = itemsUnder(view);
    for (QQuickItem* item : all) {
        if (item->property("input").isValid() && item->property("interactive").isValid()) {
            rows << item;
        }
    }
    std::sort(rows.begin(), rows.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
    return rows;
}

// Creates a QML snippet that imports the application's module.
QObject* make(QQmlEngine& engine, const QByteArray& qml, QObject* parent, const QVariantMap& properties = {})
{
    // The engine has to outlive the object made here, so callers declare it first. The four import
    // lines go in front of the snippet, so a line number in a reported error is four higher than
    // in the snippet itself.
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Layouts\nimport Pelarin\n" + qml, QUrl());
    // The initial properties are set before creation completes, so bindings see a controller from
    // the start and required properties are satisfied.
    QObject* object = component.createWithInitialProperties(properties);
    if (!object) {
        qWarning() << component.errors();
        return nullptr;
    }
    // With a null parent, which the callers in these tests pass, the object belongs to the caller,
    // who holds it in a unique_ptr.
    object->setParent(parent);
    return object;
}
} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table, and the
// slot of the same name without the ending runs once per row.
class TestQmlComponents : public QmlTestCase {
    Q_OBJECT

private Q_SLOTS:
    // Every screen reaches the same process-wide objects.
    void globalModelsAreSingletons()
    {
        QmlShell s;
        QVERIFY(s.ready());
        // The properties hold whatever objects the QML names resolve to. Comparing them with the
        // addresses of the shell's own objects shows that the engine uses those and has not
        // created instances of its own.
        std::unique_ptr<QObject> probe(make(s.engine, R"(
            QtObject {
                property QtObject user: UserModel
                property QtObject vpn: VpnProxy
                property QtObject config: AppConfig
                property QtObject app: PelarinApp
                property string title: PelarinApp.title
            })",
                                            nullptr));
        QVERIFY(probe);
        QCOMPARE(probe->property("user").value<QObject*>(), &s.t.user);
        QCOMPARE(probe->property("vpn").value<QObject*>(), &s.vpn);
        QCOMPARE(probe->property("config").value<QObject*>(), &s.t.config);
        QCOMPARE(probe->property("app").value<QObject*>(), &s.app);
        QCOMPARE(probe->property("title").toString(), s.t.config.appName());
        QCOMPARE(s.window->title(), s.t.config.appName());
    }

    void formPageEnablesItsButtonLive()
    {
        // Follows the primary button key by key: "10086" alone leaves it off, "secre" is one
        // character too short, the sixth character turns it on and a backspace turns it off again.
        // The form has to revalidate on every change, not when a field loses the focus.
        QmlShell s;
        QVERIFY(s.ready());
        s.open(QStringLiteral("/welcome"));
        s.open<LoginPageState>(QStringLiteral("/login"));
        QQuickItem* view = s.topView();
        auto* primary = s.find(QStringLiteral("primary"));
        QVERIFY(primary && !primary->isEnabled());

        const QList<QQuickItem*> rows = rowsOf(view);
        QCOMPARE(rows.size(), 2);
        // The first row has the focus: typing goes there.
        QTRY_VERIFY(field(rows[0])->hasActiveFocus());
        typeInto(s.window, "10086");
        QCOMPARE(field(rows[0])->property("text").toString(), QStringLiteral("10086"));
        QVERIFY(!primary->isEnabled());
        // Keys go to the item with the focus, so the second field has to be clicked before the
        // password is typed.
        QTest::mouseClick(s.window, Qt::LeftButton, {}, centreOf(field(rows[1])));
        typeInto(s.window, "secre");
        QVERIFY(!primary->isEnabled());
        typeInto(s.window, "t");
        QVERIFY(primary->isEnabled());
        QTest::keyClick(s.window, Qt::Key_Backspace);
        QVERIFY(!primary->isEnabled());
    }

    void formPageIsBusyWhileItsActionRuns()
    {
        QmlShell s;
        QVERIFY(s.ready());
        // The request never gets an answer, which holds the login action in its busy state for as
        // long as the checks need.
        s.service.script(QStringLiteral("/api/v1/users/udid"), Answer::hang());
        s.open(QStringLiteral("/welcome"));
        auto* login = s.open<LoginPageState>(QStringLiteral("/login"));
        QQuickItem* view = s.topView();
        // The texts are set on the state objects, not typed; the button still has to become
        // enabled, as the view is bound to that state.
        login->form()->inputs()[0]->setText(QStringLiteral("10086"));
        login->form()->inputs()[1]->setText(QStringLiteral("secret"));
        auto* primary = s.find(QStringLiteral("primary"));
        auto* link = s.find(QStringLiteral("link"));
        auto* busyBar = s.find(QStringLiteral("busyBar"));
        QVERIFY(primary->isEnabled() && link->isEnabled() && !busyBar->isVisible());

        QTest::mouseClick(s.window, Qt::LeftButton, {}, centreOf(primary));
        // There is no waiting here: the form has to be busy by the time the click has been
        // handled, otherwise a second click could start the action again.
        QVERIFY(login->form()->busy());
        QVERIFY(!primary->isEnabled() && !link->isEnabled() && busyBar->isVisible());
        // Input is ignored while busy.
        QQuickItem* account = field(rowsOf(view)[0]);
        // If this click and key got through, the "10086" in the first input would change.
        QTest::mouseClick(s.window, Qt::LeftButton, {}, centreOf(account));
        typeInto(s.window, "9");
        QCOMPARE(login->form()->inputs()[0]->text(), QStringLiteral("10086"));

        // The service never answers; the page goes away, the action with it.
        s.navigator().back();
        QCOMPARE(s.stack(), QStringList{"/welcome"});
    }

    void secretRowShowsItsTextOnDemandWithoutTakingTheFocus()
    {
        // The focus stays in the account row throughout, while the eye of the password row is
        // clicked. An eye button that took the focus, or passed it to its own field, would fail
        // the checks after each click.
        QmlShell s;
        QVERIFY(s.ready());
        s.open(QStringLiteral("/welcome"));
        auto* login = s.open<LoginPageState>(QStringLiteral("/login"));
        const QList<QQuickItem*> rows = rowsOf(s.topView());
        QQuickItem* password = field(rows[1]);
        // The account row has an eye item too, but hidden, so named() finds it and only its
        // visibility differs between the rows.
        QVERIFY(!named(rows[0], "eye")->isVisible());
        QQuickItem* eye = named(rows[1], "eye");
        QVERIFY(eye->isVisible());
        QCOMPARE(password->property("echoMode").toInt(), 2); // TextInput.Password
        QTRY_VERIFY(field(rows[0])->hasActiveFocus());

        QTest::mouseClick(s.window, Qt::LeftButton, {}, centreOf(eye));
        QCOMPARE(password->property("echoMode").toInt(), 0); // TextInput.Normal
        QVERIFY(login->form()->inputs()[1]->textVisible());
        QVERIFY(field(rows[0])->hasActiveFocus());
        QTest::mouseClick(s.window, Qt::LeftButton, {}, centreOf(eye));
        QCOMPARE(password->property("echoMode").toInt(), 2);
        QVERIFY(field(rows[0])->hasActiveFocus());
    }

    void rowsKeepToTheirMaximumLength()
    {
        // Walks the three rows of the form with Tab, which also shows that the eye button is
        // skipped, and checks the limit of the second row on the way.
        QmlShell s;
        QVERIFY(s.ready());
        s.open(QStringLiteral("/welcome"));
        s.open(QStringLiteral("/login"));
        auto* forgot = s.open<ForgotPageState>(QStringLiteral("/forgot"));
        const QList<QQuickItem*> rows = rowsOf(s.topView());
        QCOMPARE(rows.size(), 3);
        QTRY_VERIFY(field(rows[0])->hasActiveFocus());
        QTest::keyClick(s.window, Qt::Key_Tab);
        QVERIFY(field(rows[1])->hasActiveFocus());
        // Thirteen characters are typed into a row that holds twelve, so the final "c" is dropped.
        // The state and the field are both checked, since a limit kept in just one of them would
        // let the two drift apart.
        typeInto(s.window, "1234567890abc");
        QCOMPARE(forgot->form()->inputs()[1]->text(), QStringLiteral("1234567890ab"));
        QCOMPARE(field(rows[1])->property("text").toString(), QStringLiteral("1234567890ab"));
        // The eye button is not in the focus chain.
        QTest::keyClick(s.window, Qt::Key_Tab);
        QVERIFY(field(rows[2])->hasActiveFocus());

        // The first row takes the focus; the last offers "done", the others "next".
        const QList<TextInputState*> inputs = forgot->form()->inputs();
        QCOMPARE(inputs[0]->autoFocus(), true);
        QCOMPARE(inputs[1]->autoFocus(), false);
        QCOMPARE(inputs[0]->action(), TextInputAction::Next);
        QCOMPARE(inputs[1]->action(), TextInputAction::Next);
        QCOMPARE(inputs[2]->action(), TextInputAction::Done);
    }

    void displayOnlyFormTakesNoInput()
    {
        // A form with editable set to false must show its value but take neither focus, keys nor a
        // press of its button.
        QmlShell s;
        QVERIFY(s.ready());
        PageState* page = s.open(QStringLiteral("/home"));
        int actions = 0;
        TextInput row;
        row.label = QStringLiteral("帐号");
        row.initialValue = QStringLiteral("10086");
        row.maxLength = 32;
        // The validator returns nothing for an accepted text and a message for a rejected one. The
        // text may also be absent, which is rejected like an empty one.
        row.validator = [](const std::optional<QString>& text) -> std::optional<QString> {
            return text && !text->isEmpty() ? std::nullopt : std::optional<QString>(QStringLiteral("x"));
        };
        FormPageState form(*page, {.title = QStringLiteral("资料"),
                                   .inputs = {row},
                                   .primaryText = QStringLiteral("确认"),
                                   .linkText = std::nullopt,
                                   .editable = false,
                                   .onPrimaryPressed = [&actions]() -> QCoro::Task<> {
                                       ++actions;
                                       co_return;
                                   },
                                   .onLinkPressed = {}});
        // The form is valid with its initial value. This matters for the last check: the button
        // stays without effect because the form is not editable, not because its content was
        // refused.
        QVERIFY(form.valid());
        QVERIFY(!form.inputs()[0]->autoFocus());

        // The view is created straight from the component's file, without a route. It is destroyed
        // before the form, which was declared earlier, so its bindings do not outlive the object
        // they read.
        QQmlComponent component(&s.engine, qmlUrl(QStringLiteral("components/FormPage.qml")));
        std::unique_ptr<QObject> made(
            component.createWithInitialProperties({{"form", QVariant::fromValue(&form)}}));
        QVERIFY2(made, qPrintable(component.errorString()));
        auto* view = qobject_cast<QQuickItem*>(made.get());
        // setParentItem places the view in the window but does not transfer ownership; the
        // unique_ptr still deletes it. The size and the high z make it cover the home page, so
        // that the clicks below land on this form.
        view->setParentItem(s.window->contentItem());
        view->setSize(s.window->size());
        view->setZ(100);
        QQuickItem* text = field(rowsOf(view)[0]);
        QCOMPARE(text->property("text").toString(), QStringLiteral("10086"));
        QVERIFY(!text->hasActiveFocus());
        QTest::mouseClick(s.window, Qt::LeftButton, {}, centreOf(text));
        QVERIFY(!text->hasActiveFocus());
        typeInto(s.window, "7");
        QCOMPARE(form.inputs()[0]->text(), QStringLiteral("10086"));
        QTest::mouseClick(s.window, Qt::LeftButton, {}, centreOf(named(view, "primary")));
        QCOMPARE(actions, 0);
    }

    // Each row gives the snippet's properties and the look expected from them. Between "primary"
    // and "compact primary" just the height and the font size differ: 60 and 18 become 50 and 14.
    void buttonLooks_data()
    {
        QTest::addColumn<QByteArray>("properties");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("fontSize");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("label");
        QTest::addColumn<int>("border");
        QTest::newRow("primary") << QByteArray("primary: true") << 60 << 18 << QColor("#FDD904")
                                 << QColor(Qt::black) << 1;
        QTest::newRow("secondary") << QByteArray("primary: false") << 60 << 18 << QColor("#262022")
                                   << QColor(Qt::white) << 1;
        QTest::newRow("compact primary") << QByteArray("primary: true; small: true") << 50 << 14
                                         << QColor("#FDD904") << QColor(Qt::black) << 1;
        // Colours with eight digits start with the alpha value: 1F is 31 of 255, about 12 percent
        // white, and 61 is 97 of 255, about 38 percent. A disabled button also loses its border.
        QTest::newRow("without action") << QByteArray("primary: true; enabled: false") << 60 << 18
                                        << QColor("#1FFFFFFF") << QColor("#61FFFFFF") << 0;
    }

    void buttonLooks()
    {
        QFETCH(QByteArray, properties);
        QFETCH(int, height);
        QFETCH(int, fontSize);
        QFETCH(QColor, background);
        QFETCH(QColor, label);
        QFETCH(int, border);
        QQmlEngine engine;
        // A bare engine finds the module only with this resource path among its import paths.
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        PelarinApp::current(); // the module's singletons are not used here
        std::unique_ptr<QObject> button(
            make(engine, "Button { text: \"确认\"; " + properties + " }", nullptr));
        QVERIFY(button);
        auto* item = qobject_cast<QQuickItem*>(button.get());
        QCOMPARE(item->height(), qreal(height));
        QCOMPARE(item->property("font").value<QFont>().pixelSize(), fontSize);
        QCOMPARE(item->property("backgroundColor").value<QColor>(), background);
        QCOMPARE(item->property("labelColor").value<QColor>(), label);
        // The control's background is an item of its own, and its border is a grouped property
        // that is read as an object. The width is therefore reached in two steps, through the
        // meta-object, without the private Qt Quick classes.
        auto* frame = item->property("background").value<QQuickItem*>();
        QCOMPARE(frame->property("border").value<QObject*>()->property("width").toInt(), border);
        QCOMPARE(frame->property("radius").toInt(), 4);
    }

    void buttonsShareARowEquallyUnlessSized()
    {
        // Of the 300 available, 120 go to the fixed button and 16 to the two gaps of 8, which
        // leaves 164, so 82 for each of the others. The long text on "b" must not win it a larger
        // share.
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        std::unique_ptr<QObject> row(make(engine, R"(
            RowLayout {
                width: 300
                spacing: 8
                Button { objectName: "a"; text: "退出" }
                Button { objectName: "b"; text: "一个很长很长的按钮" }
                Button { objectName: "c"; text: "刷新重试"; fixedWidth: 120 }
            })",
                                          nullptr));
        QVERIFY(row);
        auto* layout = qobject_cast<QQuickItem*>(row.get());
        auto* a = named(layout, "a");
        auto* b = named(layout, "b");
        auto* c = named(layout, "c");
        QCOMPARE(c->width(), 120.0);
        QCOMPARE(a->width(), b->width());
        QCOMPARE(a->width() + b->width() + c->width() + 16, 300.0);
    }

    void dialogShowsOneOrTwoActions_data()
    {
        QTest::addColumn<int>("actions");
        QTest::addColumn<int>("shown");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("two") << 2 << 2;
        // With three actions the row is hidden and empty, just as with none: the dialog shows
        // actions only when there are one or two.
        QTest::newRow("three") << 3 << 0;
    }

    void dialogShowsOneOrTwoActions()
    {
        QFETCH(int, actions);
        QFETCH(int, shown);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QByteArray list;
        // Builds the list of buttons in QML; for two actions it is Button { text: "b0" }, Button {
        // text: "b1" }.
        for (int i = 0; i < actions; ++i) {
            list += (i ? ", " : "") + QByteArray("Button { text: \"b") + QByteArray::number(i) + "\" }";
        }
        std::unique_ptr<QObject> dialog(
            make(engine,
                 "Item { width: 400; height: 600; AppDialog { title: \"提示\"; actions: [" + list + "] } }",
                 nullptr));
        QVERIFY(dialog);
        auto* row = named(qobject_cast<QQuickItem*>(dialog.get()), "actionRow");
        QCOMPARE(row->isVisible(), shown > 0);
        QCOMPARE(row->childItems().size(), shown);
        // Two actions are equally wide. The first starts at x 0, so the second one's x less the
        // first one's width is the gap of 8.
        if (shown == 2) {
            QCOMPARE(row->childItems()[0]->width(), row->childItems()[1]->width());
            QCOMPARE(row->childItems()[1]->x() - row->childItems()[0]->width(), 8.0);
        }
    }

    void singleFixedActionIsCentred()
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        std::unique_ptr<QObject> dialog(
            make(engine,
                 "Item { width: 400; height: 600; AppDialog { actions: [ Button { "
                 "objectName: \"ok\"; text: \"确定\"; small: true; fixedWidth: 120; "
                 "Layout.alignment: Qt.AlignHCenter } ] } }",
                 nullptr));
        QVERIFY(dialog);
        QQuickItem* ok = named(qobject_cast<QQuickItem*>(dialog.get()), "ok");
        QVERIFY(ok);
        // Compares the button's centre with that of its parent. A layout may place its items a
        // little later than it creates them, so the check is repeated until it holds.
        QTRY_COMPARE(ok->x() + ok->width() / 2, ok->parentItem()->width() / 2);
    }

    void settingDividesItsTiles_data()
    {
        // Dividers stand between tiles, not around them: n tiles need n - 1 dividers, and a single
        // tile has none.
        QTest::addColumn<int>("tiles");
        QTest::addColumn<int>("dividers");
        QTest::newRow("one tile") << 1 << 0;
        QTest::newRow("three tiles") << 3 << 2;
    }

    void settingDividesItsTiles()
    {
        QFETCH(int, tiles);
        QFETCH(int, dividers);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QByteArray list;
        for (int i = 0; i < tiles; ++i) {
            list += (i ? ", " : "") + QByteArray("SettingTile { title: \"t") + QByteArray::number(i) +
                    "\"; subtitle: \"s\" }";
        }
        std::unique_ptr<QObject> column(
            make(engine, "Column { width: 360; Setting { tiles: [" + list + "] } }", nullptr));
        QVERIFY(column);
        QList<QQuickItem*> found = itemsUnder(qobject_cast<QQuickItem*>(column.get()));
        // Keeps the dividers only. Each is inset by 16 on both sides, which at a width of 360
        // leaves 328.
        found.removeIf([](QQuickItem* item) { return item->objectName() != QLatin1String("divider"); });
        QCOMPARE(found.size(), dividers);
        for (QQuickItem* divider : std::as_const(found)) {
            QCOMPARE(divider->x(), 16.0);
            QCOMPARE(divider->width(), 360.0 - 32);
        }
    }

    void longSubtitlesWrap()
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        std::unique_ptr<QObject> column(make(engine, R"(
            Column {
                width: 240
                Setting {
                    tiles: [ SettingTile { title: "全局模式"; subtitle: "代理所有流量，安全性更强，但访问中国大陆网站可能会慢" } ]
                }
            })",
                                             nullptr));
        QVERIFY(column);
        QQuickItem* tile = nullptr;
        QQuickItem* subtitle = nullptr;
        // The tile is recognised by having a "subtitle" property and the text item by what its
        // text begins with. Both are needed, because the checks compare the text's extent with the
        // tile's width.
        for (QQuickItem* item : itemsUnder(qobject_cast<QQuickItem*>(column.get()))) {
            if (item->property("subtitle").isValid()) {
                tile = item;
            } else if (item->property("text").toString().startsWith(QStringLiteral("代理所有流量"))) {
                subtitle = item;
            }
        }
        QVERIFY(tile && subtitle);
        // At a width of 240 the text does not fit on one line. It has to wrap inside the tile and
        // push the tile's height past 64, so that nothing is cut off.
        QVERIFY(subtitle->property("lineCount").toInt() > 1);
        QVERIFY(subtitle->x() + subtitle->width() <= tile->width());
        QVERIFY(tile->height() > 64);
    }

    // The hint is drawn smaller than what the user types.
    void inputHintIsSmallerThanText()
    {
        QmlShell s;
        QVERIFY(s.ready());
        s.open(QStringLiteral("/login"));
        auto* field = s.find<QQuickItem>(QStringLiteral("field"));
        // If no item goes by the object name, the field is looked up by its hint text instead.
        if (!field) {
            for (QQuickItem* item : itemsUnder(s.topView())) {
                if (item->property("placeholderText").toString() == QStringLiteral("请输入数字ID号")) {
                    field = item;
                }
            }
        }
        QVERIFY(field);
        QCOMPARE(field->property("font").value<QFont>().pixelSize(), 14);
        // Hint and text share one font property, so the size has to depend on whether the field is
        // empty: 14 while the hint shows, 16 as soon as there is text.
        field->setProperty("text", QStringLiteral("12"));
        QCOMPARE(field->property("font").value<QFont>().pixelSize(), 16);
    }

    // The home page's pieces where they belong: the banner's space below it,
    // the menu button reachable through the drawer's edge strip.
    void homePageLayout()
    {
        QmlShell s(Os::Linux, routesWithHome());
        QVERIFY(s.ready());
        // The answers for the account and the recommended node are scripted before the token is
        // set and the page is opened, as both steps can send requests. The trial end in 2999 keeps
        // the account's trial from having expired.
        s.service.script(QStringLiteral("/api/v1/users/info"),
                         Answer::result(R"({"username":"u5","trialExpiredAt":"2999-01-01T00:00:00Z"})"));
        s.service.script(QStringLiteral("/api/v1/nodes/recommended"), Answer::result("null"));
        await(s.t.user.setToken(5, QStringLiteral("t5")));
        auto* home = s.open<HomePageState>(QStringLiteral("/home"));
        QTRY_COMPARE(home->panel()->loader()->status(), LoaderState::Status::Content);
        // 8 below the banner, then the node row's own 4.
        const auto spaceBelowBanner = [&s]() -> double {
            QQuickItem* carousel = s.find(QStringLiteral("carousel"));
            QQuickItem* node = s.find(QStringLiteral("nodeName"));
            if (!carousel || !node) {
                // The value -1 stands for "not laid out yet". It can't equal the expected 8, so
                // the check below goes on polling until both items exist.
                return -1;
            }
            QQuickItem* banner = carousel->parentItem()->parentItem();
            QQuickItem* nodeButton = node;
            // Positions can be compared only between items with the same parent. The loop climbs
            // from the node's label to the ancestor that is a sibling of the banner and takes the
            // distance between those two.
            while (nodeButton && nodeButton->parentItem() != banner->parentItem()) {
                nodeButton = nodeButton->parentItem();
            }
            return nodeButton ? nodeButton->y() - (banner->y() + banner->height()) : -1;
        };
        QTRY_COMPARE(spaceBelowBanner(), 8.0);

        // This answer is set after the page has opened but before the drawer does, in time for the
        // badge that is awaited below.
        s.service.script(QStringLiteral("/api/v1/messages/unread"), Answer::result("3"));
        QQuickItem* menuButton = s.find(QStringLiteral("menuButton"));
        QVERIFY(menuButton && home->drawer()->edgeStripShown());
        // The point is 2 inside the button's left edge and at half its height, where the drawer's
        // edge strip lies over it. The click has to open the drawer all the same and not be
        // swallowed as the start of a drag.
        const QPointF inStrip = menuButton->mapToScene(QPointF(2, menuButton->height() / 2));
        QVERIFY(inStrip.x() < home->drawer()->edgeWidth());
        QTest::mouseClick(s.window, Qt::LeftButton, {}, inStrip.toPoint());
        QTRY_VERIFY(home->drawer()->opened());

        // The unread badge follows its entry's title by 8.
        const auto shownBadge = [&s]() -> QQuickItem* {
            // Hidden badges are passed over, so the result is null until one is shown; the caller
            // polls for that.
            for (QQuickItem* item : itemsUnder(s.topView())) {
                if (item->objectName() == QLatin1String("badge") && item->isVisible()) {
                    return item;
                }
            }
            return nullptr;
        };
        QTRY_VERIFY(shownBadge());
        QQuickItem* badge = shownBadge();
        QCOMPARE(badge->property("text").toString(), QStringLiteral("3"));
        // The title is the first child of the item that also holds the badge, so both x values
        // have the same origin and their difference is the gap.
        QQuickItem* title = badge->parentItem()->childItems().first();
        QCOMPARE(title->property("text").toString(), QStringLiteral("联系客服"));
        QCOMPARE(badge->x() - (title->x() + title->width()), 8.0);
    }

    void demoPageShowsTheApplicationName()
    {
        QmlShell s(Os::Linux, routesWithHome());
        QVERIFY(s.ready());
        s.open(QStringLiteral("/demo"));
        bool found = false;
        for (QQuickItem* item : itemsUnder(s.topView())) {
            found = found || item->property("text").toString() == s.app.title();
        }
        QVERIFY(found);
    }

    void loaderViewFollowsItsState()
    {
        QmlShell s;
        QVERIFY(s.ready());
        LoaderState state(s.app);
        QQmlComponent component(&s.engine);
        // The Loader meant here is the application's own: QtQuick's type of that name has neither
        // a content nor a loaderState property.
        component.setData(R"(
            import QtQuick
            import Pelarin
            Loader {
                content: Component { Item { objectName: "content" } }
            })",
                          QUrl());
        std::unique_ptr<QObject> made(
            component.createWithInitialProperties({{"loaderState", QVariant::fromValue(&state)}}));
        QVERIFY2(made, qPrintable(component.errorString()));
        auto* view = qobject_cast<QQuickItem*>(made.get());
        const auto visibleText = [view](const QString& text) {
            const auto all = itemsUnder(view);
            return std::any_of(all.begin(), all.end(), [&](QQuickItem* item) {
                return item->isVisible() && item->property("text").toString() == text;
            });
        };
        // Without an operation there is nothing to wait for, so the content is there at once.
        QVERIFY(named(view, "content"));

        Completer gate;
        // The gate is a parameter, not a capture. The lambda object is gone at the end of this
        // statement while the coroutine is still suspended; parameters are kept in the coroutine's
        // frame, captures are not.
        state.setOperation([](Completer gate) -> QCoro::Task<QVariant> {
            co_await gate.wait();
            throw JrpcError(-500, QStringLiteral("down"));
        }(gate));
        // The gate is still closed, so this sees the waiting state. Once it opens, the exception
        // ends the operation and the view turns to its error text.
        QVERIFY(!named(view, "content"));
        gate.complete();
        QTRY_VERIFY(visibleText(QStringLiteral("服务异常")));
        // An error without a retry handler offers no button. Setting a handler afterwards has to
        // bring the button up at once, without a new operation.
        QVERIFY(!visibleText(QStringLiteral("刷新重试")));
        state.setRetry([] {});
        QVERIFY(visibleText(QStringLiteral("刷新重试")));
    }
    // The start-up page's error takes the spinner's place; its button asks the
    // keychain again, and the start-up goes on once it answers.
    void startupErrorRetriesOnItsButton()
    {
        QmlShell s;
        QVERIFY(s.ready());
        {
            // Writes the data of an earlier session into the same file and secure store that the
            // application will use. The block ends this store's life before the start-up reads
            // them.
            PreferenceStore previous(s.t.preferences.filePath(), &s.t.secure);
            Preferences prefs = await(Preferences::getInstance(previous));
            await(prefs.setString(prefkeys::udid, QStringLiteral("U-1")));
            await(prefs.setString(prefkeys::token, QStringLiteral("t5")));
        }
        s.t.secure.readable = false;
        s.app.start();
        // Finds a visible item by the name of its C++ class, since the Quick Controls classes have
        // no public headers, and by its text. A null text matches any item of that class.
        const auto shown = [&s](const char* type, const QString& text) -> QQuickItem* {
            const auto all = itemsUnder(s.topView());
            const auto it = std::find_if(all.begin(), all.end(), [&](QQuickItem* item) {
                return item->isVisible() && item->inherits(type) &&
                       (text.isNull() || item->property("text").toString() == text);
            });
            return it == all.end() ? nullptr : *it;
        };
        QTRY_VERIFY(shown("QQuickLabel", QStringLiteral("无法读取已保存的登录信息")));
        QVERIFY(!shown("QQuickBusyIndicator", QString()));
        QQuickItem* retry = shown("QQuickAbstractButton", QStringLiteral("重试"));
        QVERIFY(retry);

        // The store has to be readable again before the click, because the button starts the next
        // attempt right away. Reaching the home page shows that the saved token was used.
        s.t.secure.readable = true;
        QTest::mouseClick(s.window, Qt::LeftButton, {}, centreOf(retry));
        QTRY_COMPARE(s.stack(), QStringList{"/home"});
    }

    // Three pictures from the service through the engine's own network: the
    // bright dot follows the page, the carousel wraps forward and stops while
    // another page lies over its host; a picture that fails gives way to the
    // packaged one.
    void adBannerDotFollowsThePage()
    {
        // It is an optional because its options need the service's address, which exists only once
        // the shell does, while its place before the shell gives it the longer life.
        std::optional<NetworkFactory> factory; // outlives the engine
        QmlShell s;
        factory.emplace(
            JrpcOptions{.baseUrl = s.service.url(), .extraCaCertificates = FakeService::caCertificates()});
        // The factory has to be set before the engine first uses the network, as the engine asks
        // it for a manager when it needs one. The extra certificates let the pictures load from
        // the local service over HTTPS.
        s.engine.setNetworkAccessManagerFactory(&*factory);
        QVERIFY(s.ready());
        QFile png(QStringLiteral(":/assets/images/logo.png"));
        QVERIFY(png.open(QIODevice::ReadOnly));
        s.service.script(QStringLiteral("/pictures/1.png"), Answer{200, png.readAll(), "image/png"});
        s.service.script(QStringLiteral("/pictures/gone.png"), Answer{404, "gone", "text/plain"});
        const QString base = s.service.url().toString();
        s.service.script(QStringLiteral("/api/v1/ads/banners"),
                         Answer::result(QStringLiteral(R"([{"id":1,"imageUri":"%1/pictures/1.png","url":"a"},
                                                           {"id":2,"imageUri":"%1/pictures/gone.png","url":"b"},
                                                           {"id":3,"imageUri":"%1/pictures/1.png","url":"c"}])")
                                            .arg(base)
                                            .toUtf8()));
        PageState* home = s.open(QStringLiteral("/home"));
        AdBannerState controller(*home);
        AdBannerState* state = &controller;
        // An hour between pages keeps the carousel still while the first dots and pictures are
        // checked; the interval is shortened further down.
        state->setAdvanceInterval(3600000);
        state->load();

        std::unique_ptr<QObject> made(make(s.engine, "AdBanner { width: 400; slideDuration: 40 }", nullptr,
                                           {{"controller", QVariant::fromValue(state)}}));
        auto* banner = qobject_cast<QQuickItem*>(made.get());
        QVERIFY(banner);
        banner->setParentItem(s.topView());
        // The height follows from the width: 400 / 2 is 200 for the picture, and 24 more make 224.
        QCOMPARE(banner->height(), 400 / 2 + 24);
        QTRY_COMPARE(state->count(), 3);
        QVERIFY(state->advancing());

        const auto dots = [banner] {
            QList<double> opacities;
            // Counts upwards from dot0 until a name is missing, so the length of the list is also
            // the number of dots.
            for (int i = 0; QQuickItem* dot = named(banner, qPrintable(QStringLiteral("dot%1").arg(i)));
                 ++i) {
                // Rounded to one decimal, so that small floating-point differences do not matter
                // in the comparisons with 0.8 and 0.2.
                opacities << std::round(dot->childItems().at(0)->opacity() * 10) / 10;
            }
            return opacities;
        };
        QCOMPARE(dots(), (QList<double>{0.8, 0.2, 0.2}));

        const auto pictures = [banner] {
            QMap<QString, QString> shown; // by the page's link
            const auto all = itemsUnder(banner);
            for (QQuickItem* item : all) {
                if (item->objectName() == QLatin1String("picture") &&
                    item->property("status").toInt() == 1) { // Image.Ready
                    shown.insert(item->parentItem()->property("modelData").toMap().value("url").toString(),
                                 item->property("source").toUrl().toString());
                }
            }
            return shown;
        };
        QTRY_COMPARE(pictures().size(), 3);
        QCOMPARE(pictures().value("a"), base + "/pictures/1.png");
        QCOMPARE(pictures().value("b"), QStringLiteral("qrc:/assets/images/banner.png"));
        // The failed picture was reported by the engine, and nothing else.
        const QStringList warnings = QmlWarnings::take();
        QVERIFY2(!warnings.isEmpty() && warnings.filter("gone.png").size() == warnings.size(),
                 qPrintable(warnings.join('\n')));

        QQuickItem* carousel = named(banner, "carousel");
        // The index is set on the view, as a swipe would do, and the state has to follow, since
        // the dots are compared with it.
        carousel->setProperty("currentIndex", 2);
        QCOMPARE(state->index(), 2);
        QCOMPARE(dots(), (QList<double>{0.2, 0.2, 0.8}));

        // Left to itself it moves on one page at a time, from the last to the first.
        QList<int> shown;
        connect(state, &AdBannerState::indexChanged, this, [&] { shown << state->index(); });
        state->setAdvanceInterval(60);
        // More than two changes may have come in by the time this is checked, so only the first
        // two are compared: from index 2 the carousel goes to 0, then to 1.
        QTRY_VERIFY(shown.size() >= 2);
        QCOMPARE(shown.mid(0, 2), (QList<int>{0, 1}));

        home->pushNamed(QStringLiteral("/plans"));
        QVERIFY(!state->advancing());
        // The wait is well over the slide duration of 40 ms. The 300 ms after it would be time for
        // five advances at 60 ms each, and none may happen.
        QTest::qWait(150); // a slide under way ends
        const qsizetype settled = shown.size();
        QTest::qWait(300);
        QCOMPARE(shown.size(), settled);
        QList<double> expected{0.2, 0.2, 0.2};
        // The page on which the carousel stopped depends on timing, so the expected bright dot is
        // taken from the state.
        expected[state->index()] = 0.8;
        QCOMPARE(dots(), expected);
    }

    // Each period the hint fades to half and back twice, then rests; the icon
    // opens the share page through the hosting page.
    void shareButtonBlinksTwicePerPeriod()
    {
        QmlShell s;
        QVERIFY(s.ready());
        s.service.script(QStringLiteral("/api/v1/share/info"), Answer::hang());
        PageState* home = s.open(QStringLiteral("/home"));
        ShareButtonState controller(*home);
        // Four fades of 25 ms take 100 ms of the 400 ms period, so the hint has time to come to
        // rest before the next tick.
        std::unique_ptr<QObject> made(make(s.engine, "ShareButton { blinkInterval: 400; fadeDuration: 25 }",
                                           nullptr, {{"controller", QVariant::fromValue(&controller)}}));
        auto* button = qobject_cast<QQuickItem*>(made.get());
        QVERIFY(button);
        button->setParentItem(s.topView());
        QQuickItem* hint = named(button, "hint");
        QCOMPARE(hint->height(), 26);

        int dips = 0;
        double previous = hint->opacity();
        connect(hint, &QQuickItem::opacityChanged, this, [&] {
            // A dip is counted when the opacity reaches one half from above. Further changes at or
            // below that value do not count again, because the previous one is then no longer
            // above it.
            if (hint->opacity() <= 0.5 && previous > 0.5) {
                ++dips;
            }
            previous = hint->opacity();
        });
        // At every tick: the dips so far and the hint's opacity.
        QList<std::pair<int, double>> ticks;
        SignalProbe probe;
        // The connection is checked, since one made by name fails only at run time, and the wait
        // below would then end in a timeout.
        QVERIFY(
            connect(button->findChild<QObject*>("blinkTimer"), SIGNAL(triggered()), &probe, SLOT(fire())));
        connect(&probe, &SignalProbe::fired, this, [&] { ticks.append({dips, hint->opacity()}); });
        QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 4, 5000);
        // The tick starts a blink, so the first one sees no dips and the next ones 2, 4 and 6. The
        // opacity of 1.0 at each shows that the fades of the previous period had ended.
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(ticks[i], (std::pair<int, double>{2 * i, 1.0}));
        }

        QTest::mouseClick(s.window, Qt::LeftButton, {}, centreOf(named(button, "share")));
        QTRY_COMPARE(s.stack(), (QStringList{"/home", "/share"}));
        QCOMPARE(s.navigator().top()->arguments(), QVariant(QVariantMap{{"_source", 5}}));
    }

    // A blink draws a frame per step of its fades (3 steps of 50 ms here, four
    // fades), not one at every refresh of the display.
    void shareButtonBlinkDrawsOnlyItsSteps()
    {
        QmlShell s;
        QVERIFY(s.ready());
        PageState* home = s.open(QStringLiteral("/home"));
        ShareButtonState controller(*home);
        std::unique_ptr<QObject> made(make(s.engine, "ShareButton { blinkInterval: 1000; fadeDuration: 150 }",
                                           nullptr, {{"controller", QVariant::fromValue(&controller)}}));
        auto* button = qobject_cast<QQuickItem*>(made.get());
        QVERIFY(button);
        button->setParentItem(s.topView());

        int frames = 0;
        // The signal can come from the render thread. With "this" as context the lambda runs in
        // the test's own thread, so the counter needs no lock.
        connect(s.window, &QQuickWindow::frameSwapped, this, [&] { ++frames; });
        QList<int> framesAtTicks;
        SignalProbe probe;
        QVERIFY(
            connect(button->findChild<QObject*>("blinkTimer"), SIGNAL(triggered()), &probe, SLOT(fire())));
        connect(&probe, &SignalProbe::fired, this, [&] { framesAtTicks << frames; });
        QTRY_VERIFY_WITH_TIMEOUT(framesAtTicks.size() >= 3, 5000);
        // Starts at 1 because frames before the first tick belong to setting up the view, not to a
        // blink.
        for (int i = 1; i < 3; ++i) {
            const int drawn = framesAtTicks[i] - framesAtTicks[i - 1];
            // Four fades of 3 steps make 12 frames, with 2 to spare; the lower limit is one frame
            // per fade. Drawing at every refresh of a 60 Hz display would give about 36 frames in
            // the 600 ms.
            QVERIFY2(drawn >= 4 && drawn <= 4 * 3 + 2, qPrintable(QString::number(drawn)));
        }
    }
};

// Supplies main() with a GUI application object. The moc output is included below because the
// classes with Q_OBJECT are declared in this source file and not in a header.
QTEST_MAIN(TestQmlComponents)
#include "tst_qml_components.moc"
