/*
 * Checks the advertising banner on the home page against a scripted service: what it shows after a
 * load, when it advances by itself and where a tap leads. Most tests build a Screen, script the
 * banners path, call its load() and then read count, index and advancing from the banner. A load
 * that fails is expected to look like an empty list and to stay silent, so the tests also check
 * that the snack bars, the page stack and the token are untouched. A tap ends either in the route
 * table or in the platform's list of launched addresses.
 */
#include "app_fixture.h"
#include "connect/ad_banner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace pelarin;
using namespace pelarin::test;

// Lets a scripted answer be a column of test data. The macro has to stand outside any namespace,
// which is why the name is written in full.
Q_DECLARE_METATYPE(pelarin::test::Answer)

namespace {
const QString bannersPath = QStringLiteral("/api/v1/ads/banners");

QByteArray banners(const QStringList& urls)
{
    QJsonArray list;
    for (int i = 0; i < urls.size(); ++i) {
        list.append(QJsonObject{{"id", i + 1},
                                {"imageUri", QStringLiteral("https://img.example/%1.png").arg(i + 1)},
                                {"url", urls[i]}});
    }
    // Compact output has no spaces, and the row without an id relies on that when it cuts "id":1,
    // out of the text.
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

// Signed in on the home page, which hosts the banner.
struct Screen : SignedIn {
    Screen()
    {
        // Made after the sign-in, so that only the test's loads reach the service.
        banner = std::make_unique<AdBannerState>(*home);
    }
    // Loads the banners and waits until the answer has been taken in.
    void load()
    {
        const int before = count(bannersPath);
        // The spy is connected before load() is called, so the signal cannot be missed. It is
        // expected after failed loads too, since the error rows go through this same method.
        QSignalSpy loaded(banner.get(), &AdBannerState::loaded);
        banner->load();
        QVERIFY(loaded.wait());
        // More than one when the connection is dropped: Qt's network stack sends again by itself.
        QVERIFY(count(bannersPath) > before);
    }
    // Being a member of the derived struct, it is destroyed before the base part with the page it
    // was built on.
    std::unique_ptr<AdBannerState> banner;
};
} // namespace

class TestAdBanner : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Advancing needs more than one ad: a single one is shown but stays put.
    void whatTheServiceGives_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("advancing");
        QTest::newRow("empty list") << Answer::result("[]") << 0 << false;
        QTest::newRow("one ad") << Answer::result(banners({"pelarin://plans"})) << 1 << false;
        QTest::newRow("three ads") << Answer::result(banners({"a", "b", "c"})) << 3 << true;
        // Failures of every kind leave the placeholder and say nothing.
        QTest::newRow("service error") << Answer::error(500, -500, "down") << 0 << false;
        QTest::newRow("login expired") << Answer::error(401, -401, "expired") << 0 << false;
        QTest::newRow("no answer") << Answer::drop() << 0 << false;
        // The text is still valid JSON after the cut, but its ad has no id, and that makes the
        // load count as failed.
        QTest::newRow("banner without id")
            << Answer::result(banners({"a"}).replace("\"id\":1,", "")) << 0 << false;
    }

    void whatTheServiceGives()
    {
        QFETCH(Answer, answer);
        QFETCH(int, count);
        QFETCH(bool, advancing);
        Screen s;
        s.service.script(bannersPath, answer);
        QSignalSpy changed(s.banner.get(), &AdBannerState::adsChanged);
        s.load();
        QCOMPARE(s.banner->count(), count);
        // Only a real change is signalled: going from no ads to no ads emits nothing, and a list
        // of three emits once, not three times.
        QCOMPARE(changed.size(), count > 0 ? 1 : 0);
        QCOMPARE(s.banner->advancing(), advancing);
        QCOMPARE(s.banner->index(), 0);
        if (count > 0) {
            // The view gets the picture and the link of an ad; its id is not handed on.
            QCOMPARE(s.banner->ads().at(0),
                     QVariant(QVariantMap{{"imageUri", "https://img.example/1.png"},
                                          {"url", count == 1 ? "pelarin://plans" : "a"}}));
        }
        QVERIFY(s.snacks.isEmpty());
        QCOMPARE(s.stack(), QStringList{"/home"});
        // Even a 401 for the ads must not end the session, unlike the same code on other paths.
        QVERIFY(s.t.user.token());
    }

    void failedReloadDropsTheBanners()
    {
        Screen s;
        s.service.script(bannersPath, Answer::result(banners({"a", "b"})));
        s.load();
        QCOMPARE(s.banner->count(), 2);
        // Moves off the first ad so that the return to index 0 after the failure can be seen.
        s.banner->setIndex(1);
        // Past the 300 s the answer is kept, and the service has gone.
        s.t.clock.advance(std::chrono::seconds(301));
        s.service.script(bannersPath, Answer::error(500, -500, "down"));
        s.load();
        QCOMPARE(s.banner->count(), 0);
        QCOMPARE(s.banner->index(), 0);
        QVERIFY(!s.banner->advancing());
    }

    void anotherAccountLoadsAgain()
    {
        Screen s;
        s.service.script(bannersPath, Answer::result(banners({"a", "b"})));
        s.load();
        // The change of account alone has to cause the second request; the test does not call
        // load() again.
        await(s.t.user.setToken(6, QStringLiteral("t6")));
        QTRY_COMPARE(s.count(bannersPath), 2);
        QCOMPARE(s.requestsTo(bannersPath).last().queryValue("id"), QStringLiteral("6"));
    }

    void advancesOnlyWhileItsPageIsOnTop()
    {
        Screen s;
        s.service.script(bannersPath, Answer::result(banners({"a", "b", "c"})));
        QSignalSpy advancing(s.banner.get(), &AdBannerState::advancingChanged);
        s.load();
        QVERIFY(s.banner->advancing());
        s.home->pushNamed(QStringLiteral("/plans"));
        QVERIFY(!s.banner->advancing());
        QVERIFY(s.navigator().back());
        QVERIFY(s.banner->advancing());
        // On with the load, off when /plans covers home, on again after going back: three changes.
        QCOMPARE(advancing.size(), 3);

        // A page that is not on the stack is never on top.
        PageState away(s.app, 5);
        AdBannerState homeless(away);
        homeless.load();
        // The ads do arrive here, so it is the page and not an empty list that keeps the banner
        // from advancing.
        QTRY_COMPARE(homeless.count(), 3);
        QVERIFY(!homeless.advancing());
    }

    void tapFollowsTheLink_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("stack");
        QTest::addColumn<QList<QUrl>>("launched");
        QTest::addColumn<bool>("openable");
        const QStringList home{"/home"};
        QTest::newRow("route of the client")
            << "pelarin://plans" << QStringList{"/home", "/plans"} << QList<QUrl>() << true;
        QTest::newRow("outside address") << "https://promo.example/spring?a=1" << home
                                         << QList<QUrl>{QUrl("https://promo.example/spring?a=1")} << true;
        QTest::newRow("nothing opens it") << "weixin://dl/business" << home << QList<QUrl>() << false;
    }

    // Taps the second of two ads. A route of the client is pushed on the stack, an outside address
    // goes to the platform, and one that nothing can open leaves both as they were.
    void tapFollowsTheLink()
    {
        QFETCH(QString, url);
        QFETCH(QStringList, stack);
        QFETCH(QList<QUrl>, launched);
        QFETCH(bool, openable);
        Screen s;
        // The first ad leads elsewhere, so the expected result also proves that tap(1) used the
        // index it was given.
        s.service.script(bannersPath, Answer::result(banners({"pelarin://home", url})));
        if (!openable) {
            s.platform.unopenable << QUrl(url);
        }
        s.load();
        s.banner->tap(1);
        s.banner->tap(7); // no such page
        QCOMPARE(s.stack(), stack);
        QCOMPARE(s.platform.launched, launched);
        if (stack.size() > 1) {
            // A page opened from a banner is told where the visit came from through this argument.
            QCOMPARE(s.navigator().top()->arguments(), QVariant(QVariantMap{{"_source", 200}}));
        }
    }

    void inAppLinkDropsNineCharacters_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("route");
        QTest::newRow("two slashes") << "pelarin://plans"
                                     << "/plans";
        QTest::newRow("three slashes") << "pelarin:///x"
                                       << "//x";
        QTest::newRow("with a path") << "pelarin://protocols/service"
                                     << "/protocols/service";
    }

    void inAppLinkDropsNineCharacters()
    {
        QFETCH(QString, url);
        QFETCH(QString, route);
        QCOMPARE(AdBannerState::routeOf(url), route);
    }

    void threeSlashesAskForARouteWithTwo()
    {
        Screen s;
        s.service.script(bannersPath, Answer::result(banners({"pelarin:///x"})));
        s.load();
        // Has to be announced before the tap. It also works as a check, since the test fails if
        // the warning does not come.
        QTest::ignoreMessage(QtWarningMsg, "no route \"//x\" in the route table; navigation ignored");
        s.banner->tap(0);
        QCOMPARE(s.stack(), QStringList{"/home"});
        QVERIFY(s.platform.launched.isEmpty());
    }
};

// A core application without a GUI is enough for these tests.
QTEST_GUILESS_MAIN(TestAdBanner)
#include "tst_ad_banner.moc"
