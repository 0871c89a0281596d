/*
 * Tests the help page, whose list comes from the service, and the protocol pages, whose text comes
 * from a packaged JSON file. Both put their progress into a loader that starts at Waiting and ends
 * in Content or Error, and the tests follow that status before they look at the items. A service
 * answer has to be scripted before the page opens, because opening it sends the request. The
 * answers arrive through the event loop, so Waiting can be checked directly after opening while
 * the end state is awaited.
 */
#include "app_fixture.h"
#include "components/loader.h"
#include "info/help_page.h"
#include "info/protocol_page.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace pelarin;
using namespace pelarin::test;

namespace {
const QString helpsPath = QStringLiteral("/api/v1/system/helps");

// Builds an entry under the keys the page exposes, header and answer, which differ from the q and
// a of the service's JSON. The literals are UTF-8, hence the explicit conversion.
QVariantMap item(const char* header, const char* answer)
{
    return {{"header", QString::fromUtf8(header)}, {"answer", QString::fromUtf8(answer)}};
}

// Signed in on the home page, with the snack bars recorded.
struct Screen : SignedIn {
    // Returns the controller of the page now on top, with its request still unanswered.
    HelpPageState* openHelp()
    {
        home->pushNamed(QStringLiteral("/help"));
        return top<HelpPageState>();
    }
};
} // namespace

// Each test starts from a new fixture, so scripted answers, request counts and snack bars do not
// carry over.
class TestHelpProtocol : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void helpHeadersAreNumberedWithTheFirstPanelOpen()
    {
        Screen s;
        s.service.script(helpsPath, Answer::result(R"([{"q":"如何连接？","a":"点击连接按钮。"},
                                                      {"q":"支持哪些系统？","a":"Windows、macOS、Linux。"},
                                                      {"q":"如何续费？","a":"在套餐页购买。"}])"));
        HelpPageState* help = s.openHelp();
        QVERIFY(help);
        QCOMPARE(help->loader()->status(), LoaderState::Status::Waiting);
        QTRY_COMPARE(help->loader()->status(), LoaderState::Status::Content);
        // The number and the mark "、" are put in front by the page: the service sends only
        // "如何连接？", and as first entry it becomes "1、如何连接？".
        const QVariantList expected{item("1、如何连接？", "点击连接按钮。"),
                                    item("2、支持哪些系统？", "Windows、macOS、Linux。"),
                                    item("3、如何续费？", "在套餐页购买。")};
        QCOMPARE(help->items(), expected);
        QCOMPARE(help->openIndex(), 0);
        QTRY_VERIFY(s.reports().contains(pv(13, 5)));
    }

    void onePanelIsOpenAtATime()
    {
        Screen s;
        s.service.script(helpsPath, Answer::result(R"([])"));
        HelpPageState* help = s.openHelp();
        // No event loop runs between the taps, so the pending answer can neither move openIndex
        // nor add a signal. Six taps therefore give exactly six changes, with -1 meaning that no
        // panel is open.
        QSignalSpy changed(help, &HelpPageState::openIndexChanged);
        // Opening the second closes the first; tapping the open one closes it.
        const QList<std::pair<int, int>> taps{{1, 1}, {1, -1}, {2, 2}, {0, 0}, {0, -1}, {0, 0}};
        for (const auto& [tapped, open] : taps) {
            help->toggle(tapped);
            QCOMPARE(help->openIndex(), open);
        }
        QCOMPARE(changed.size(), taps.size());
    }

    void emptyHelpListIsAnEmptyPage()
    {
        Screen s;
        s.service.script(helpsPath, Answer::result(R"([])"));
        HelpPageState* help = s.openHelp();
        // An empty array is a successful load. It must end in Content with no error text, not in
        // the error view.
        QTRY_COMPARE(help->loader()->status(), LoaderState::Status::Content);
        QVERIFY(help->items().isEmpty());
        QVERIFY(help->loader()->errorText().isEmpty());
    }

    void expiredLoginOnTheHelpPageSignsOut()
    {
        Screen s;
        s.service.script(helpsPath, Answer::error(401, -401, "expired"));
        HelpPageState* help = s.openHelp();
        // The page goes away with the sign-out: what it showed is kept here.
        QStringList shown;
        connect(help->loader(), &LoaderState::changed, this,
                [&shown, help] { shown << help->loader()->errorText(); });
        QTRY_COMPARE(s.stack(), QStringList{"/welcome"});
        // Comparing the whole list also shows that the loader changed just once before the page
        // went, and the snack bar list below shows that the sign-out was announced once.
        QCOMPARE(shown, QStringList{"登陆过期"});
        QVERIFY(!s.t.user.token());
        QCOMPARE(s.snacks, QStringList{"登陆已失效"});
    }

    void helpRetryLoadsAgain()
    {
        Screen s;
        // A dropped connection, unlike the expired login, leaves the page in place with a network
        // message and the chance to retry.
        s.service.script(helpsPath, Answer::drop());
        HelpPageState* help = s.openHelp();
        QTRY_COMPARE(help->loader()->status(), LoaderState::Status::Error);
        QCOMPARE(help->loader()->errorText(), QStringLiteral("哎呀，网络走丢啦～～"));
        QVERIFY(help->loader()->canRetry());

        s.service.script(helpsPath, Answer::result(R"([{"q":"Q","a":"A"}])"));
        // The first load has been counted by now, so the difference at the end is what retry()
        // alone sent.
        const int asked = s.count(helpsPath);
        help->toggle(0);
        help->loader()->retry();
        // retry() goes back to Waiting before it returns, so the old error is gone while the new
        // request runs.
        QCOMPARE(help->loader()->status(), LoaderState::Status::Waiting);
        QTRY_COMPARE(help->loader()->status(), LoaderState::Status::Content);
        QCOMPARE(help->items(), QVariantList{item("1、Q", "A")});
        QCOMPARE(s.count(helpsPath), asked + 1);
        QVERIFY(s.snacks.isEmpty());
    }

    void packagedProtocolsParse_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("title");
        QTest::newRow("terms of service") << "/protocols/service"
                                          << "服务条款";
        QTest::newRow("privacy policy") << "/protocols/private"
                                        << "隐私政策";
    }

    void packagedProtocolsParse()
    {
        QFETCH(QString, route);
        QFETCH(QString, title);
        AppFixture fx;
        auto* page = fx.open<ProtocolPageState>(route);
        QVERIFY(page);
        QCOMPARE(page->title(), title);
        QTRY_COMPARE(page->loader()->status(), LoaderState::Status::Content);
        // A local file would read the same a second time, so no retry is offered.
        QVERIFY(!page->loader()->canRetry());
        const QVariantList sections = page->items();
        // The bounds are wide enough for edits to the texts, yet catch a file that was cut short
        // or split wrongly. On failure the message gives the actual number.
        QVERIFY2(sections.size() >= 6 && sections.size() <= 10, qPrintable(QString::number(sections.size())));
        for (const QVariant& section : sections) {
            QVERIFY(!section.toMap().value("title").toString().isEmpty());
            QVERIFY(section.toMap().value("content").toString().size() > 40);
        }
        // Not a numbered page: no page view.
        QTest::qWait(50);
        QVERIFY(fx.reports().isEmpty());
    }

    void protocolFileProblems_data()
    {
        // "-" can stand for a missing file because it is not a valid document that another row
        // would need.
        QTest::addColumn<QByteArray>("file"); // "-": no file at all
        QTest::addColumn<int>("sections");    // -1: the error view
        QTest::newRow("two sections")
            << QByteArray(R"([{"title":"一","content":"甲"},{"title":"二","content":"乙"}])") << 2;
        QTest::newRow("empty array") << QByteArray("[]") << 0;
        QTest::newRow("missing file") << QByteArray("-") << -1;
        QTest::newRow("not JSON") << QByteArray(R"([{"title":"一","content":"甲"})") << -1;
        QTest::newRow("object, not array") << QByteArray(R"({"title":"一","content":"甲"})") << -1;
        // One bad section fails the whole file: the first section here is complete, yet the page
        // must show the error and no items at all.
        QTest::newRow("section without content")
            << QByteArray(R"([{"title":"一","content":"甲"},{"title":"二"}])") << -1;
        QTest::newRow("section without title") << QByteArray(R"([{"content":"甲"}])") << -1;
        QTest::newRow("content not text") << QByteArray(R"([{"title":"一","content":7}])") << -1;
        QTest::newRow("section not an object") << QByteArray(R"(["一"])") << -1;
    }

    void protocolFileProblems()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, sections);
        AppFixture fx;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("protocol.json"));
        if (file != "-") {
            // The file object ends with this block, which flushes and closes it before the page
            // reads the path.
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(file);
        }
        // Built directly and not through a route, so that the path can point to the test's own
        // file. It is declared after the fixture and the directory and is therefore destroyed
        // before them.
        ProtocolPageState page(fx.app, QStringLiteral("服务条款"), path);
        QTRY_VERIFY(page.loader()->status() != LoaderState::Status::Waiting);
        if (sections < 0) {
            QCOMPARE(page.loader()->status(), LoaderState::Status::Error);
            QCOMPARE(page.loader()->errorText(), QStringLiteral("未知错误"));
            QVERIFY(!page.loader()->canRetry());
            QVERIFY(page.items().isEmpty());
        } else {
            QCOMPARE(page.loader()->status(), LoaderState::Status::Content);
            QCOMPARE(page.items().size(), sections);
        }
        if (sections == 2) {
            // Checks the keys, and that the sections keep the order of the file.
            QCOMPARE(page.items().at(1), QVariant(QVariantMap{{"title", "二"}, {"content", "乙"}}));
        }
    }
};

// Only controllers are used here, no windows, so a plain core application is enough.
QTEST_GUILESS_MAIN(TestHelpProtocol)
#include "tst_help_protocol.moc"
