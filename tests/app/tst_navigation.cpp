/*
 * Drives page navigation on an AppFixture and checks what the user's moves leave behind: the stack
 * of routes, the arguments a page receives, and the page view and click reports. A page's own
 * number travels as "_source" in the arguments of the page it opens and comes back as the source
 * in that page's view report. Stack changes show at once and are compared directly, while reports
 * arrive through the event loop and are waited for with the QTRY macros. Each test body builds its
 * own fixture, so no stack, clock or report carries over to the next.
 */
#include "app_fixture.h"
#include "start/welcome_page.h"

#include <QAbstractItemModelTester>
#include <QTest>

using namespace pelarin;
using namespace pelarin::test;
using namespace std::chrono_literals;

namespace {
// Builds the argument map a page should receive. insert() overwrites, so number wins over a
// "_source" already among the other keys, the same rule the navigation itself is held to.
QVariantMap source(int number, QVariantMap others = {})
{
    others.insert(QStringLiteral("_source"), number);
    return others;
}
} // namespace

class TestNavigation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void navigationArguments_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QVariantMap>("given");
        QTest::addColumn<QVariant>("givenSource"); // invalid: none
        QTest::addColumn<QStringList>("stack");
        QTest::addColumn<QVariantMap>("delivered");

        const QStringList pushed{"/home", "/plans"};
        // The opening page is /home, whose number is 5, so a push without an explicit source
        // delivers "_source" 5.
        QTest::newRow("push: own page number")
            << "push" << QVariantMap() << QVariant() << pushed << source(5);
        QTest::newRow("push: explicit source")
            << "push" << QVariantMap() << QVariant(100) << pushed << source(100);
        QTest::newRow("push: caller's keys kept")
            << "push" << QVariantMap{{"data", "x"}} << QVariant() << pushed << source(5, {{"data", "x"}});
        // Three values compete here: the caller's 3, the explicit 200 and the page's own 5. The
        // explicit source must win.
        QTest::newRow("push: caller's _source replaced")
            << "push" << QVariantMap{{"_source", 3}} << QVariant(200) << pushed << source(200);
        QTest::newRow("replacement") << "replace" << QVariantMap() << QVariant() << QStringList{"/plans"}
                                     << source(5);
        // The call comes from /home while /web lies on top of it, so the expected 5 shows that the
        // calling page gives the source, not the page on top.
        QTest::newRow("remove all") << "removeAll" << QVariantMap() << QVariant() << QStringList{"/plans"}
                                    << source(5);
    }

    void navigationArguments()
    {
        QFETCH(QString, kind);
        QFETCH(QVariantMap, given);
        QFETCH(QVariant, givenSource);
        QFETCH(QStringList, stack);
        QFETCH(QVariantMap, delivered);

        AppFixture fx;
        PageState* home = fx.open(QStringLiteral("/home"));
        const QString plans = QStringLiteral("/plans");
        if (kind == "push") {
            // An invalid QVariant has to become nullopt. Passing toInt() unconditionally would
            // turn "none" into an explicit source of 0 and hide the fallback to the page's own
            // number.
            home->pushNamed(plans, given,
                            givenSource.isValid() ? std::optional<int>(givenSource.toInt()) : std::nullopt);
        } else if (kind == "replace") {
            home->pushReplacementNamed(plans);
        } else {
            // Puts a second page on the stack, so that the removal has to take away more than the
            // caller.
            fx.open(QStringLiteral("/web"));
            home->pushNamedAndRemoveAll(plans);
        }
        QCOMPARE(fx.stack(), stack);
        QCOMPARE(fx.navigator().top()->arguments().toMap(), delivered);
    }

    void navigationSetsTheSource()
    {
        AppFixture fx;
        PageState* home = fx.open(QStringLiteral("/home"));
        home->pushNamed(QStringLiteral("/plans"));
        QCOMPARE(fx.navigator().top()->arguments().toMap(), source(5));
        // The earlier /plans now covers home, yet home can still push: the calls go through the
        // page's own object, not through the top of the stack.
        home->pushNamed(QStringLiteral("/plans"), {}, 101);
        QCOMPARE(fx.navigator().top()->arguments().toMap(), source(101));
        // openNamed() is held to the same argument rule as pushNamed(): the caller's keys are kept
        // and the page's own 5 is added.
        home->openNamed(QStringLiteral("/plans"), {{"k", 1}});
        QCOMPARE(fx.navigator().top()->arguments().toMap(), source(5, {{"k", 1}}));
    }

    // Each page reports one view, with the source its arguments name.
    void pageViewSource_data()
    {
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<int>("source");
        QTest::newRow("from the home page") << QVariant(source(5)) << 5;
        QTest::newRow("from a dialog of the node list") << QVariant(source(100)) << 100;
        QTest::newRow("no arguments") << QVariant() << 0;
        QTest::newRow("map without _source") << QVariant(QVariantMap{{"data", 1}}) << 0;
        QTest::newRow("not a map: text") << QVariant(QStringLiteral("https://x/y.png")) << 0;
        QTest::newRow("not a map: list") << QVariant(QVariantList{5}) << 0;
        // The text "5" could be converted to a number by QVariant, but the page must not do so: a
        // "_source" of another type counts as none and gives 0.
        QTest::newRow("_source not a number") << QVariant(QVariantMap{{"_source", "5"}}) << 0;
    }

    void pageViewSource()
    {
        QFETCH(QVariant, arguments);
        QFETCH(int, source);
        AppFixture fx;
        fx.open(QStringLiteral("/plans"), arguments);
        // Comparing the whole list, not just one entry, also proves that opening /plans, page 7,
        // reports nothing else.
        QTRY_COMPARE(fx.reports(), QList<Report>{pv(7, source)});
    }

    void pageViewFollowsEveryNavigationKind()
    {
        AppFixture fx;
        PageState* home = fx.open(QStringLiteral("/home"));
        home->pushNamed(QStringLiteral("/plans"));
        // The sources form a chain: /home (5) opens with 0, /plans (7) comes from 5, /welcome (2)
        // from 7, and the new /home from 2. The expected list below is in order of page and
        // source, not of time.
        fx.top()->pushNamedAndRemoveAll(QStringLiteral("/welcome"));
        fx.top()->pushReplacementNamed(QStringLiteral("/home"));
        QCOMPARE(fx.stack(), QStringList{"/home"});
        QTRY_COMPARE(fx.reports().size(), 4);
        QCOMPARE(fx.reports(), (QList<Report>{pv(2, 7), pv(5, 0), pv(5, 2), pv(7, 5)}));
    }

    void onePageViewPerPage()
    {
        AppFixture fx;
        // Source 1 marks this first /home, so its report (5, 1) can be told from that of the
        // second instance, (5, 0).
        fx.open(QStringLiteral("/home"), source(1));
        // Covered and uncovered again: still one view.
        fx.open(QStringLiteral("/plans"));
        fx.navigator().back();
        // A second instance of the same page is a page of its own.
        fx.open(QStringLiteral("/home"));
        QTRY_COMPARE(fx.reports().size(), 3);
        // The wait above ends as soon as three reports are there. Only this pause gives a wrong
        // fourth one the time to show up.
        QTest::qWait(50); // nothing else arrives
        QCOMPARE(fx.reports(), (QList<Report>{pv(5, 0), pv(5, 1), pv(7, 0)}));
    }

    void clickCarriesTheTimeSinceThePageAppeared()
    {
        AppFixture fx;
        PageState* home = fx.open(QStringLiteral("/home"));
        // The clock moves only by hand, so the times are exact: the first click comes 2500 ms
        // after the page opened, the second 2500 + 1000 = 3500 ms. The first click names no value
        // and is reported with 0.
        fx.t.clock.advance(2500ms);
        home->click(7);
        fx.t.clock.advance(1000ms);
        home->click(6, 1);
        QTRY_COMPARE(fx.reports().size(), 3);
        QCOMPARE(fx.reports(), (QList<Report>{pv(5, 0), click(5, 6, 1, 3500), click(5, 7, 0, 2500)}));
    }

    void virtualPageViewsComeFromTheWebPage()
    {
        AppFixture fx;
        PageState* web = fx.open(QStringLiteral("/web"), source(8));
        // Such a view names the web page itself, 9, as its source, not the 8 the web page was
        // opened from.
        web->pv(14);
        web->pv(15);
        QTRY_COMPARE(fx.reports().size(), 3);
        QCOMPARE(fx.reports(), (QList<Report>{pv(9, 8), pv(14, 9), pv(15, 9)}));
    }

    void pushNamedGivesThePushedPagesResult()
    {
        AppFixture fx;
        PageState* home = fx.open(QStringLiteral("/home"));

        // The push gives back a pending result that completes when the pushed page leaves. Popping
        // first and awaiting afterwards works, because the result is kept until it is asked for.
        auto closedWithTrue = home->pushNamed(QStringLiteral("/plans"));
        fx.top()->pop(true);
        QCOMPARE(await(std::move(closedWithTrue)), QVariant(true));

        auto wentBack = home->pushNamed(QStringLiteral("/plans"));
        QVERIFY(fx.navigator().back());
        QCOMPARE(await(std::move(wentBack)), QVariant());

        // Removed from under it: no result, but the waiter goes on.
        auto removed = home->pushNamed(QStringLiteral("/plans"));
        fx.top()->pushNamedAndRemoveAll(QStringLiteral("/welcome"));
        QCOMPARE(await(std::move(removed)), QVariant());
    }

    void navigationAfterThePageLeftDoesNothing()
    {
        AppFixture fx;
        // A QPointer turns null when its object is deleted, so the test can use the page after its
        // removal from the stack and still see it go at the end.
        QPointer<PageState> home = fx.open(QStringLiteral("/home"));
        home->pushReplacementNamed(QStringLiteral("/plans"));
        QVERIFY(home && !home->mounted()); // deleted later, still reachable now
        home->pushNamed(QStringLiteral("/web"));
        home->pushReplacementNamed(QStringLiteral("/web"));
        home->pushNamedAndRemoveAll(QStringLiteral("/web"));
        // Without a check that the page is still mounted, this pop would take /plans off the
        // stack, a page that home has nothing to do with.
        home->pop(true);
        QCOMPARE(fx.stack(), QStringList{"/plans"});
        QTRY_VERIFY(!home);
    }

    void absentRouteChangesNothing()
    {
        AppFixture fx;
        PageState* home = fx.open(QStringLiteral("/home"));
        // One ignoreMessage() covers one message, so it is repeated before the second navigation.
        // The test also fails if the announced warning never comes.
        QTest::ignoreMessage(QtWarningMsg, "no route \"/nowhere\" in the route table; navigation ignored");
        // The await must end although no page opened: a caller waiting for a result gets an
        // invalid QVariant instead of hanging.
        QCOMPARE(await(home->pushNamed(QStringLiteral("/nowhere"))), QVariant());
        QTest::ignoreMessage(QtWarningMsg, "no route \"/nowhere\" in the route table; navigation ignored");
        home->pushReplacementNamed(QStringLiteral("/nowhere"));
        QCOMPARE(fx.stack(), QStringList{"/home"});
        QVERIFY(home->mounted());
    }

    void routeTableHoldsOnlyBuiltPages()
    {
        // Uses the client's own route table in place of the fixture's default one, as the table
        // itself is under test.
        AppFixture fx(Os::Linux, defaultRoutes());
        for (const char* name : {"/welcome", "/login", "/forgot", "/home", "/help", "/protocols/service",
                                 "/protocols/private", "/share", "/plans", "/pay", "/orders", "/web"}) {
            QVERIFY2(fx.app.hasRoute(QString::fromLatin1(name)), name);
        }
        QVERIFY(!fx.app.hasRoute(QStringLiteral("/nowhere")));
    }

    void backKeyTakesLocalHistoryFirstAndKeepsTheLastPage()
    {
        AppFixture fx;
        PageState* home = fx.open(QStringLiteral("/home"));
        fx.open(QStringLiteral("/plans"));
        int closed = 0;
        // The entry takes the first back key: closed becomes 1 and both pages stay. The second
        // back pops /plans, and the third returns false, because /home is the last page.
        fx.navigator().top()->addLocalHistoryEntry([&closed] { ++closed; });
        QVERIFY(fx.navigator().back());
        QCOMPARE(closed, 1);
        QCOMPARE(fx.stack(), (QStringList{"/home", "/plans"}));
        QVERIFY(fx.navigator().back());
        QCOMPARE(fx.stack(), QStringList{"/home"});
        QVERIFY(!fx.navigator().back());
        QCOMPARE(fx.stack(), QStringList{"/home"});
        QVERIFY(home->mounted());
    }

    void dialogsCloseByBarrierAndBackKeyOnlyWhenAllowed_data()
    {
        QTest::addColumn<bool>("barrier");
        QTest::addColumn<bool>("back");
        QTest::newRow("closable") << true << true;
        QTest::newRow("back key only") << false << true;
        QTest::newRow("neither") << false << false;
    }

    void dialogsCloseByBarrierAndBackKeyOnlyWhenAllowed()
    {
        QFETCH(bool, barrier);
        QFETCH(bool, back);
        AppFixture fx;
        fx.open(QStringLiteral("/home"));
        Route* dialog = fx.app.makeDialog(QUrl(), nullptr,
                                          {.barrierDismissible = barrier, .backDismissible = back}, true);
        fx.navigator().push(dialog);
        fx.navigator().barrierTapped(dialog);
        // Dialogs count as routes, so the stack holds 2 entries, home and dialog, until the dialog
        // closes.
        QCOMPARE(fx.navigator().count(), barrier ? 1 : 2);
        // Once the barrier has closed the dialog, a back key would concern the home page, so it is
        // tried only while the dialog is open.
        if (!barrier) {
            fx.navigator().back();
            QCOMPARE(fx.navigator().count(), back ? 1 : 2);
        }
    }

    // The route stack as a list model: every kind of change keeps it consistent.
    void routeStackIsAConsistentListModel()
    {
        AppFixture fx;
        // The tester follows the model's signals and checks them against its contents, reporting
        // through QtTest. It has to exist before the first navigation to witness every change.
        QAbstractItemModelTester tester(&fx.navigator(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        PageState* home = fx.open(QStringLiteral("/home"));
        QVERIFY(!fx.navigator().canPop());
        home->pushNamed(QStringLiteral("/plans"));
        QVERIFY(fx.navigator().canPop());
        fx.top()->pushReplacementNamed(QStringLiteral("/personal"));
        QCOMPARE(fx.stack(), (QStringList{"/home", "/personal"}));
        // Row 0 is the bottom of the stack, so with two routes row 1 is the top one.
        QCOMPARE(fx.navigator().data(fx.navigator().index(1), Navigator::ControllerRole).value<QObject*>(),
                 fx.top());
        QVERIFY(fx.navigator().back());
        fx.top()->pushNamedAndRemoveAll(QStringLiteral("/web"));
        QCOMPARE(fx.stack(), QStringList{"/web"});
        // Unlike back(), clear() takes off the last page as well.
        fx.navigator().clear();
        QCOMPARE(fx.navigator().rowCount(), 0);
    }

    void componentsActThroughTheirHostingPage()
    {
        AppFixture fx;
        PageState* home = fx.open(QStringLiteral("/home"));
        // The panel borrows the number and the opening time of its page: its click is reported for
        // page 5 with 1500 ms, and its pushes carry "_source" 5.
        SubPageState panel(*home);
        fx.t.clock.advance(1500ms);
        panel.click(5);
        panel.pushNamed(QStringLiteral("/plans"));
        QCOMPARE(fx.navigator().top()->arguments().toMap(), source(5));
        panel.pushNamedAndRemoveAll(QStringLiteral("/web"));
        QCOMPARE(fx.stack(), QStringList{"/web"});
        QTRY_VERIFY(fx.reports().contains(click(5, 5, 0, 1500)));
    }
};

QTEST_GUILESS_MAIN(TestNavigation)
#include "tst_navigation.moc"
