#include "components/loader.h"
#include "http_origin.h"
#include "qml_fixture.h"
#include "support/support_page.h"

#include <QBuffer>
#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QtQml/qqmlextensionplugin.h>

#include <cmath>

Q_IMPORT_QML_PLUGIN(PelarinPlugin)

using namespace pelarin;
using namespace pelarin::test;
using namespace std::chrono_literals;

namespace {
const QString listPath = QStringLiteral("/api/v1/messages/list");
const QString createPath = QStringLiteral("/api/v1/messages/create");

QByteArray png(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A conversation of every kind, in tiles of very different heights.
QList<std::pair<int, QString>> mixedKinds(const QString& picture)
{
    QList<std::pair<int, QString>> lines;
    for (int i = 0; i < 6; ++i) {
        lines.append({0, QStringLiteral("第 %1 条").arg(i)});
        lines.append({2, picture});
        lines.append({3, QStringLiteral("https://pelarin.example/%1").arg(i)});
        lines.append({0, QStringLiteral("换一个节点后再试试，仍然不行请告诉我们。").repeated(i % 3 + 1)});
    }
    return lines;
}

// The chat in the real window, signed in, without a push server.
struct ChatWindow : QmlShell {
    ChatWindow()
    {
        await(t.user.setToken(5, QStringLiteral("t5")));
        service.script(listPath, Answer::result("[]"));
        service.script(createPath, Answer::result("41"));
    }

    // A picture on a web server of its own, 1600 by 400 whatever the name.
    QString picture(const QString& name = QStringLiteral("wide.png")) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(pictures.serverPort()).arg(name);
    }

    SupportPageState* openChat()
    {
        Route* route = app.makeRoute(QStringLiteral("/support"), QVariantMap());
        auto* chat = qobject_cast<SupportPageState*>(route->controller());
        chat->replaceDelay = 0ms;
        chat->conversationFolder = t.dir.filePath(QStringLiteral("conversations"));
        navigator().push(route);
        return chat;
    }

    // The tile shown for a row. A tile the list keeps for reuse still has
    // its last row.
    QQuickItem* tile(int row)
    {
        for (QQuickItem* item : itemsUnder(topView())) {
            if (item->objectName() == QLatin1String("messageTile") && !item->property("pooled").toBool() &&
                item->property("index").toInt() == row) {
                return item;
            }
        }
        return nullptr;
    }

    void remember(const QList<std::pair<int, QString>>& kinds)
    {
        QList<Message> messages;
        for (const auto& [type, content] : kinds) {
            Message m;
            m.id = messages.size() + 1;
            m.uid = QStringLiteral("m%1").arg(messages.size());
            m.type = type;
            m.direction = 1;
            m.content = content;
            m.createdAt = t.clock.now();
            messages << m;
        }
        t.messages.setMessages(messages);
        t.messages.setAccountId(5);
    }

    // The conversation of every kind, opened and settled at its newest
    // message; its list, or null when it did not get there.
    QQuickItem* openMixedChat()
    {
        remember(mixedKinds(picture()));
        if (!ready()) {
            return nullptr;
        }
        openChat();
        if (!QTest::qWaitFor([this] { return tile(int(t.messages.count()) - 1) != nullptr; })) {
            return nullptr;
        }
        QTest::qWait(300); // the jump to the bottom on opening is over
        return find(QStringLiteral("messageList"));
    }

    HttpOrigin pictures{png({1600, 400})};
};

QQuickItem* child(QQuickItem* root, const char* name)
{
    for (QQuickItem* item : itemsUnder(root)) {
        if (item->objectName() == QLatin1String(name)) {
            return item;
        }
    }
    return nullptr;
}
} // namespace

class TestSupportUi : public QmlTestCase {
    Q_OBJECT

private Q_SLOTS:
    // Whitespace sends nothing; either way the field empties and keeps the
    // focus; the first message replaces "暂无消息" with the list.
    void inputBarAndFirstMessage()
    {
        ChatWindow s;
        QVERIFY(s.ready());
        SupportPageState* chat = s.openChat();
        QTRY_COMPARE(chat->loader()->status(), LoaderState::Status::Content);
        QTRY_VERIFY(s.find(QStringLiteral("noMessages")));
        QQuickItem* empty = s.find(QStringLiteral("noMessages"));
        QQuickItem* list = s.find(QStringLiteral("messageList"));
        QQuickItem* field = s.find(QStringLiteral("messageField"));
        QVERIFY(empty->isVisible());
        QVERIFY(!list->isVisible());

        QTest::mouseClick(s.window, Qt::LeftButton, {}, centreOf(field));
        QTRY_VERIFY(field->hasActiveFocus());
        for (const char* c : {" ", " "}) {
            QTest::keyClick(s.window, *c);
        }
        QCOMPARE(field->property("text").toString(), QStringLiteral("  "));
        QTest::keyClick(s.window, Qt::Key_Return);
        QCOMPARE(field->property("text").toString(), QString());
        QVERIFY(field->hasActiveFocus());
        QTest::qWait(50);
        QCOMPARE(s.t.messages.count(), 0);
        QVERIFY(empty->isVisible());

        field->setProperty("text", QStringLiteral("你好"));
        QTest::mouseClick(s.window, Qt::LeftButton, {}, centreOf(s.find(QStringLiteral("sendButton"))));
        QCOMPARE(field->property("text").toString(), QString());
        QVERIFY(field->hasActiveFocus());
        QTRY_COMPARE(s.t.messages.count(), 1);
        QCOMPARE(s.t.messages.at(0).content, QStringLiteral("你好"));
        QVERIFY(!empty->isVisible());
        QVERIFY(list->isVisible());

        // A tap outside any control drops the keyboard focus.
        QTest::mouseClick(s.window, Qt::LeftButton, {}, {200, 500});
        QTRY_VERIFY(!field->hasActiveFocus());
    }

    // Each tile shows the one mark of its delivery state.
    void marksByDelivery()
    {
        ChatWindow s;
        s.remember({{0, "sending"}, {0, "sent"}, {0, "failed"}});
        QList<Message> messages = s.t.messages.messages();
        for (int row = 0; row < messages.size(); ++row) {
            messages[row].direction = 0;
            messages[row].delivery = row; // sending, sent, failed
        }
        s.t.messages.setMessages(messages);
        QVERIFY(s.ready());
        s.openChat();
        QTRY_VERIFY(s.tile(0) && s.tile(1) && s.tile(2));
        const char* marks[] = {"sending", "timeLabel", "failed"};
        for (int row = 0; row < 3; ++row) {
            for (int mark = 0; mark < 3; ++mark) {
                QQuickItem* found = child(s.tile(row), marks[mark]);
                QVERIFY2((found && found->isVisible()) == (mark == row), marks[mark]);
            }
        }
    }

    void tilesByKind()
    {
        ChatWindow s;
        s.remember({{0, "text"},
                    {7, "type seven"},
                    {3, "https://pelarin.example/qr"},
                    {1, "https://pelarin.example/help"},
                    {2, s.service.url().toString() + "/missing.png"}});
        s.service.script(QStringLiteral("/missing.png"), Answer{404, "", "text/plain"});
        QVERIFY(s.ready());
        s.openChat();
        QTRY_VERIFY(s.tile(0) && s.tile(1) && s.tile(2));

        QVERIFY(!child(s.tile(0), "qrcode") && !child(s.tile(0), "picture"));
        QVERIFY(!child(s.tile(1), "qrcode")); // an unknown type reads as text
        QQuickItem* qrcode = child(s.tile(2), "qrcode");
        QVERIFY(qrcode);
        QCOMPARE(qrcode->width(), 200.0);
        QCOMPARE(qrcode->property("foreground").value<QColor>(), QColor(Qt::white));

        // A long press copies; a tap on the QR code opens its page.
        QTest::mousePress(s.window, Qt::LeftButton, {}, centreOf(s.tile(0)));
        QTRY_COMPARE(s.platform.clipboard, QStringLiteral("text"));
        QTest::mouseRelease(s.window, Qt::LeftButton, {}, centreOf(s.tile(0)));
        QTRY_COMPARE(s.app.messenger().text(), QStringLiteral("已复制"));
        QTest::mouseClick(s.window, Qt::LeftButton, {}, centreOf(qrcode));
        QTRY_COMPARE(s.stack().last(), QStringLiteral("/qrcode"));
        s.navigator().back();
        QTRY_COMPARE(s.stack().last(), QStringLiteral("/support"));

        // The picture that cannot be had shows the broken picture.
        auto* list = s.find(QStringLiteral("messageList"));
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QTRY_VERIFY(s.tile(4));
        QTRY_VERIFY(child(s.tile(4), "broken") && child(s.tile(4), "broken")->isVisible());
        QTest::mouseClick(s.window, Qt::LeftButton, {}, centreOf(child(s.tile(4), "broken")));
        QTest::qWait(100);
        QCOMPARE(s.stack().last(), QStringLiteral("/support")); // not shown, so not opened
        // Qt Quick tells of the failed picture; that is the one warning expected here.
        for (const QString& warning : QmlWarnings::take()) {
            QVERIFY2(warning.contains(QLatin1String("ImageMessageTile.qml")), qPrintable(warning));
        }

        // The link opens outside the client.
        QTRY_VERIFY(s.tile(3));
        QQuickItem* body = child(s.tile(3), "messageBody");
        QTest::mouseClick(s.window, Qt::LeftButton, {}, centreOf(body));
        QTRY_COMPARE(s.platform.launched, QList<QUrl>{QUrl("https://pelarin.example/help")});
    }

    // A tap on a failed message sends it again in its own tile, which shows
    // it is being sent and offers nothing more; a second tap meanwhile does nothing.
    void failedTileIsSentAgainByATap()
    {
        ChatWindow s;
        s.remember({{0, "没发出去"}});
        QList<Message> messages = s.t.messages.messages();
        messages[0].direction = 0;
        messages[0].delivery = Message::failed;
        messages[0].id.reset();
        s.t.messages.setMessages(messages);
        Answer slow = Answer::result("41");
        slow.delayMs = 400;
        s.service.script(createPath, slow);
        QVERIFY(s.ready());
        s.openChat();
        QTRY_VERIFY(s.tile(0) && child(s.tile(0), "failed"));

        QTest::mouseClick(s.window, Qt::LeftButton, {}, centreOf(s.tile(0)));
        QTRY_VERIFY(child(s.tile(0), "sending"));
        QVERIFY(!child(s.tile(0), "failed"));
        QTest::mouseClick(s.window, Qt::LeftButton, {}, centreOf(s.tile(0)));
        QTRY_COMPARE(s.t.messages.at(0).delivery, int(Message::sent));
        QTRY_VERIFY(child(s.tile(0), "timeLabel"));
        QCOMPARE(s.t.messages.count(), 1);
        QCOMPARE(s.t.messages.at(0).uid, messages[0].uid);
        QCOMPARE(s.service.count(createPath), 1);
    }

    // Pictures load from the web only, decoded at the tile's width; any
    // other address shows the broken picture and reads nothing.
    void picturesOnlyFromTheWeb_data()
    {
        QTest::addColumn<QString>("address"); // {web}: the picture server, {file}: a picture on disk
        QTest::addColumn<bool>("loads");
        QTest::newRow("http") << "{web}" << true;
        QTest::newRow("a file") << "{file}" << false;
        QTest::newRow("a picture of the client") << "qrc:/assets/images/banner.png" << false;
        QTest::newRow("relative") << "wide.png" << false;
    }

    void picturesOnlyFromTheWeb()
    {
        QFETCH(QString, address);
        QFETCH(bool, loads);
        ChatWindow s;
        const QString onDisk = s.t.dir.filePath(QStringLiteral("wide.png"));
        QFile file(onDisk);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(s.pictures.body());
        file.close();
        address.replace("{web}", s.picture()).replace("{file}", QUrl::fromLocalFile(onDisk).toString());
        s.remember({{2, address}});
        QVERIFY(s.ready());
        s.openChat();
        QTRY_VERIFY(s.tile(0) && child(s.tile(0), "picture"));
        QQuickItem* picture = child(s.tile(0), "picture");
        QQuickItem* broken = child(s.tile(0), "broken");
        QQuickItem* placeholder = child(s.tile(0), "placeholder");
        if (!loads) {
            QTest::qWait(200);
            QVERIFY(broken->isVisible());
            QVERIFY(!placeholder->isVisible());
            QCOMPARE(picture->property("status").toInt(), 0); // Image.Null: nothing was read
            return;
        }
        QTRY_COMPARE(picture->property("status").toInt(), 1); // Image.Ready
        QVERIFY(!broken->isVisible());
        const int tileWidth = int(std::ceil(picture->parentItem()->width() * s.window->devicePixelRatio()));
        QVERIFY(tileWidth > 100);
        QCOMPARE(picture->property("sourceSize").toSize().width(), tileWidth);
        // Decoded at the tile's width, not at the picture's 1600.
        QVERIFY2(picture->implicitWidth() <= tileWidth,
                 qPrintable(QString::number(picture->implicitWidth())));
        QVERIFY(std::abs(picture->implicitHeight() - picture->implicitWidth() / 4) <= 1);
        QCOMPARE(picture->width(), picture->parentItem()->width());
    }

    // Markup in a text or link message is shown as typed: no formatting, no
    // picture fetched.
    void markupShowsAsText_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("content"); // {web}: the picture server
        QTest::newRow("bold") << 0 << "<b>粗体</b>";
        QTest::newRow("a picture in a text") << 0 << R"(<img src="{web}" width="300" height="300">)";
        QTest::newRow("a link holding a picture")
            << 1 << R"(<a href="https://pelarin.example/"><img src="{web}" height="300"></a>)";
        QTest::newRow("a table in a message of unknown kind") << 7 << "<table><tr><td>格</td></tr></table>";
        QTest::newRow("entities") << 0 << "&lt;b&gt; &amp;";
    }

    void markupShowsAsText()
    {
        QFETCH(int, type);
        QFETCH(QString, content);
        ChatWindow s;
        content.replace("{web}", s.picture());
        s.remember({{type, content}});
        QVERIFY(s.ready());
        s.openChat();
        QTRY_VERIFY(s.tile(0));
        auto* body = child(s.tile(0), "messageBody");
        QTRY_VERIFY(body->property("item").value<QQuickItem*>());
        auto* label = body->property("item").value<QQuickItem*>();
        QCOMPARE(label->property("text").toString(), content);
        QCOMPARE(label->property("textFormat").toInt(), 0); // Text.PlainText
        QTest::qWait(200);
        QCOMPARE(s.pictures.requests, 0);
        // The characters themselves, in a few lines: no 300-high picture, no table.
        QVERIFY2(label->height() < 4 * QFontMetricsF(label->property("font").value<QFont>()).height(),
                 qPrintable(QString::number(label->height())));
    }

    // A long conversation opens at its newest message without the jump
    // button; scrolled up, the button shows and takes the list back down.
    void jumpButton()
    {
        ChatWindow s;
        QList<std::pair<int, QString>> lines;
        for (int i = 0; i < 40; ++i) {
            lines.append({0, QStringLiteral("第 %1 条").arg(i)});
        }
        s.remember(lines);
        QVERIFY(s.ready());
        Route* route = s.app.makeRoute(QStringLiteral("/support"), QVariantMap());
        auto* chat = qobject_cast<SupportPageState*>(route->controller());
        chat->conversationFolder = s.t.dir.filePath(QStringLiteral("conversations"));
        QSignalSpy flips(chat, &SupportPageState::showJumpChanged);
        s.navigator().push(route);
        QTRY_VERIFY(s.tile(39) && s.tile(39)->isVisible());
        QTest::qWait(300);
        QCOMPARE(flips.size(), 0); // the button never flickers while the list settles
        QQuickItem* list = s.find(QStringLiteral("messageList"));
        QQuickItem* jump = s.find(QStringLiteral("jumpButton"));
        QTRY_VERIFY(!chat->showJump());
        QTRY_COMPARE(jump->opacity(), 0.0);

        list->setProperty("contentY", list->property("originY").toDouble());
        QTRY_VERIFY(chat->showJump());
        QTRY_COMPARE(jump->opacity(), 1.0);
        QTest::mouseClick(s.window, Qt::LeftButton, {}, centreOf(jump));
        QTRY_VERIFY(!chat->showJump());
        QTRY_COMPARE(jump->opacity(), 0.0);
        const QRectF last = s.tile(39)->mapRectToItem(list, s.tile(39)->boundingRect());
        QVERIFY2(last.bottom() <= list->height() + 1, qPrintable(QString::number(last.bottom())));
    }

    // Wherever the list is put, its view is filled with tiles: tiles of very
    // different heights (pictures, QR codes, text) and jumps of any size
    // never leave a hole where a tile should be.
    void noHoleWhereverScrolled()
    {
        ChatWindow s;
        QQuickItem* list = s.openMixedChat();
        QVERIFY(list);

        const auto number = [list](const char* name) {
            return list->property(name).toDouble();
        };
        QStringList found;
        // Walk down the view: between two tiles there is only the spacing.
        const auto firstHole = [&]() -> QString {
            qreal gap = 0;
            for (qreal y = 8; y < list->height() - 8; y += 2) {
                QQuickItem* item = nullptr;
                QMetaObject::invokeMethod(list, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(qreal, 100),
                                          Q_ARG(qreal, number("contentY") + y));
                gap = item ? 0 : gap + 2;
                if (gap > 10) {
                    return QStringLiteral("%1 px down at contentY %2").arg(y).arg(number("contentY"));
                }
            }
            return {};
        };
        // The pictures of tiles built now arrive within moments (longer on a
        // busy machine): a hole counts when it stays.
        const auto lookForHoles = [&] {
            if (!QTest::qWaitFor([&] { return firstHole().isEmpty(); }, 2000)) {
                found << firstHole();
            }
        };
        const auto scrollTo = [&](qreal contentY) {
            list->setProperty("contentY", contentY);
            QTest::qWait(50);
            lookForHoles();
        };
        lookForHoles();
        scrollTo(number("originY") - 8); // the top, in one jump
        // Down in steps, to the end of the list as it is known by then.
        const auto end = [&] {
            return number("originY") + number("contentHeight") - list->height() + 8;
        };
        for (int step = 0; number("contentY") < end() && step < 100; ++step) {
            scrollTo(std::min(number("contentY") + 137, end()));
        }
        // And back up: tiles that scrolled out come back as tiles of other kinds.
        for (int step = 0; number("contentY") > number("originY") - 8 && step < 100; ++step) {
            scrollTo(std::max(number("contentY") - 137, number("originY") - 8));
        }
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        lookForHoles();
        QVERIFY2(found.isEmpty(), qPrintable(QStringLiteral("holes: ") + found.join(QLatin1String("; "))));
    }

    // A tile that scrolled out serves a message of another kind. Its
    // properties change one by one then, and its picture must not load the
    // text or link meant for the kind it becomes.
    void reusedTileNeverLoadsAnotherKind()
    {
        ChatWindow s;
        QQuickItem* list = s.openMixedChat();
        QVERIFY(list);
        // Jumps to and fro, some past the end, churn the tiles the list keeps for reuse.
        const qreal top = list->property("originY").toDouble() - 8;
        const qreal span = list->property("contentHeight").toDouble() + 600;
        for (int i = 0; i < 30; ++i) {
            list->setProperty("contentY", top + std::fmod(i * 137.0 + (i % 2) * span / 2, span));
            QTest::qWait(20);
        }
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QTest::qWait(50);
        for (QQuickItem* item : itemsUnder(list)) {
            if (item->objectName() == QLatin1String("picture")) {
                const QUrl source = item->property("source").toUrl();
                QVERIFY2(source.isEmpty() || source == QUrl(s.picture()), qPrintable(source.toString()));
            }
        }
        // The fixture fails the test on any QML warning, such as a picture that cannot be opened.
    }

    // The wheel zooms the picture around the pointer; the QR code fills the
    // page but for a margin of 16.
    void pictureAndQrcodePages()
    {
        ChatWindow s;
        QVERIFY(s.ready());
        s.open(QStringLiteral("/image"), QVariantMap{{"address", s.picture()}});
        QTRY_VERIFY(s.find(QStringLiteral("picture")));
        QQuickItem* picture = s.find(QStringLiteral("picture"));
        QTRY_COMPARE(picture->property("status").toInt(), 1); // Image.Ready
        QCOMPARE(picture->scale(), 1.0);
        const QPointF at = centreOf(picture);
        QWheelEvent wheel(at, s.window->mapToGlobal(at), {}, {0, 120}, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(s.window, &wheel);
        QTRY_VERIFY(picture->scale() > 1.1);

        s.open(QStringLiteral("/qrcode"), QVariantMap{{"text", "https://pelarin.example/download"}});
        QTRY_VERIFY(s.find(QStringLiteral("qrcode")));
        QQuickItem* qrcode = s.find(QStringLiteral("qrcode"));
        const QQuickItem* body = qrcode->parentItem();
        QCOMPARE(qrcode->width(), std::min(body->width(), body->height()) - 32);
        QCOMPARE(qrcode->height(), qrcode->width());
        QCOMPARE(qrcode->property("foreground").value<QColor>(), QColor(Qt::white));
    }
};

QTEST_MAIN(TestSupportUi)
#include "tst_support_ui.moc"
