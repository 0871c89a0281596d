/*
 * Checks an inner drawer at two levels: timed mouse input sent to a page in a window, and direct
 * calls on a bare InnerDrawerState. The value v that the tests read runs from 1 (closed) to 0
 * (open), so a pull to the right lowers it. In the window tests a DrawerShell opens the page, a
 * Pointer feeds it events, and the tests read v, the opened flag, the back entry and the
 * navigation stack. Input is delivered synchronously, so v can be compared right after a move,
 * while settling after a release needs the event loop and is awaited with the QTRY macros.
 */
#include "components/inner_drawer.h"
#include "qml_fixture.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStyleHints>
#include <QtQml/qqmlextensionplugin.h>

// A statically linked QML module has to be imported by its plugin's class name, or the engine
// cannot load the types it registers.
Q_IMPORT_QML_PLUGIN(PelarinPlugin)

using namespace pelarin;
using namespace pelarin::test;

namespace {
// 1 - sqrt(0.4 / 1.2) = 1 - 0.57735. A pointer step of dx changes v by dx / drawerWidth * (1 + f),
// and the expected values below are worked out from that.
constexpr double f = 0.42265; // the drag factor at offset 0.4

RouteTable withDrawerPage()
{
    RouteTable routes = routesWithStandIns();
    routes.insert(QStringLiteral("/drawer"),
                  {QUrl(QStringLiteral("qrc:/test/qml/DrawerPage.qml")), [](PelarinApp& app) -> QObject* {
                       return new PageState(app, 5);
                   }});
    return routes;
}

// Pointer input with exact positions and times, as a touch screen delivers it.
class Pointer {
public:
    explicit Pointer(QQuickWindow* window)
        : m_window(window)
    {
    }
    void press(QPointF at)
    {
        m_at = at;
        send(QEvent::MouseButtonPress);
    }
    // Moves by dx over ms milliseconds.
    void move(double dx, int ms)
    {
        // Time passes only in m_time, not on the real clock, so the speed is exact however slow
        // the machine is: 36.5 px over 100 ms is 365 px/s.
        m_time += ms;
        m_at.rx() += dx;
        send(QEvent::MouseMove);
    }
    void release(int ms = 0)
    {
        m_time += ms;
        send(QEvent::MouseButtonRelease);
    }
    // Past the drag threshold: the drag starts here and has not moved the drawer yet.
    void startDrag(double direction = 1)
    {
        // The threshold differs by platform, so it is asked for, not assumed. A direction of -1
        // starts a drag to the left.
        move(direction * (QGuiApplication::styleHints()->startDragDistance() + 1), 10);
    }

private:
    void send(QEvent::Type type)
    {
        // No button changes during a move, yet the left one must still count as held, or the move
        // would be a hover and not a drag. On release the left button is the one that changed and
        // none is held any more.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, m_at, m_at, m_window->mapToGlobal(m_at), button, buttons, Qt::NoModifier);
        event.setTimestamp(m_time);
        QCoreApplication::sendEvent(m_window, &event);
    }

    QQuickWindow* m_window;
    QPointF m_at;
    ulong m_time = 1000;
};

struct DrawerShell : QmlShell {
    // Above another page, so that the back key has a page to leave.
    DrawerShell()
        : QmlShell(Os::Linux, withDrawerPage())
    {
        open(QStringLiteral("/home"));
        open(QStringLiteral("/drawer"));
    }
    InnerDrawerState* drawer() { return find<InnerDrawerState>(QStringLiteral("drawerState")); }
};
} // namespace

// QtTest runs the private slots as tests, and a slot named x_data fills the rows for x. Each test
// builds its own shell or state, so the order does not matter.
class TestDrawer : public QmlTestCase {
    Q_OBJECT

private Q_SLOTS:
    void dragByHalfTheWidthOpensAboutSeventyPercent()
    {
        DrawerShell s;
        QVERIFY(s.ready());
        InnerDrawerState* drawer = s.drawer();
        QVERIFY(drawer);
        QTRY_COMPARE(drawer->drawerWidth(), 480.0); // measured from the 480 px window
        QSignalSpy opened(drawer, &InnerDrawerState::openedChanged);

        Pointer pointer(s.window);
        pointer.press({60, 400});
        pointer.startDrag();
        // The threshold step must not count: 11 px would already move v by about 0.033.
        QCOMPARE(drawer->value(), 1.0);
        for (int i = 0; i < 10; ++i) {
            pointer.move(24, 20);
        }
        // Ten steps of 24 px are 240 of 480 px, so v = 1 - 0.5 * 1.42265 = 0.289. Each step takes
        // off 0.071: v is 0.502 after the seventh and 0.431 after the eighth, which is where the
        // flag changes.
        QVERIFY(qAbs(drawer->value() - (1 - 0.5 * (1 + f))) < 1e-4);
        QCOMPARE(opened.size(), 1); // once, when v fell below 0.5
        QCOMPARE(opened.first().first().toBool(), true);
        QVERIFY(drawer->coverShown());
        QVERIFY(!drawer->edgeStripShown());

        // Held still, then let go: no fling, and v < 0.5 opens it.
        pointer.move(0, 150);
        // The 150 ms pause is longer than the 100 ms from which the speed is taken, so only the
        // position, 0.289, decides.
        pointer.release();
        QTRY_COMPARE(drawer->value(), 0.0);
        QVERIFY(drawer->hasBackEntry());
        QVERIFY(s.navigator().top()->hasLocalHistory());
        QQuickItem* scope = s.find(QStringLiteral("drawerScope"));
        QTRY_VERIFY(scope->hasActiveFocus());
        QCOMPARE(opened.size(), 1);
    }

    void flingThreshold_data()
    {
        QTest::addColumn<double>("speed"); // px/s over the last 100 ms
        QTest::addColumn<double>("end");
        // Both rows release at v of about 0.714, since (60 + 36.5) / 480 * 1.42265 = 0.286. That
        // is on the closing side of 0.5, so only the speed can open the drawer.
        QTest::newRow("365 px/s flings it open") << 365.0 << 0.0;
        QTest::newRow("364 px/s: v above 0.5 closes") << 364.0 << 1.0;
    }

    void flingThreshold()
    {
        QFETCH(double, speed);
        QFETCH(double, end);
        DrawerShell s;
        QVERIFY(s.ready());
        InnerDrawerState* drawer = s.drawer();
        QTRY_COMPARE(drawer->drawerWidth(), 480.0);

        Pointer pointer(s.window);
        pointer.press({60, 400});
        pointer.startDrag();
        // This slower stretch (316 px/s) fills the time before the last 100 ms, so that the next
        // move alone makes up the measured speed.
        pointer.move(60, 190);
        pointer.move(speed / 10, 100);
        QVERIFY(drawer->value() > 0.5);
        pointer.release();
        QTRY_COMPARE(drawer->value(), end);
        QVERIFY(!drawer->isAnimating());
    }

    void fastFlingClosesAnOpenDrawer()
    {
        DrawerShell s;
        QVERIFY(s.ready());
        InnerDrawerState* drawer = s.drawer();
        drawer->open();
        QTRY_COMPARE(drawer->value(), 0.0);
        Pointer pointer(s.window);
        pointer.press({440, 400});
        pointer.startDrag(-1);
        // 40 px in 100 ms is 400 px/s to the left, beyond the fling limit, and it outweighs the
        // position.
        pointer.move(-40, 100); // v = 0.12: the 0.5 rule would keep it open
        QVERIFY(drawer->value() < 0.5);
        pointer.release();
        QTRY_COMPARE(drawer->value(), 1.0);
        QVERIFY(!drawer->hasBackEntry());
    }

    void backKeyClosesTheDrawerFirst()
    {
        DrawerShell s;
        QVERIFY(s.ready());
        InnerDrawerState* drawer = s.drawer();
        drawer->open();
        QTRY_COMPARE(drawer->value(), 0.0);
        // The open drawer has a local history entry on the top route. The key uses up that entry
        // first, so both pages stay on the stack.
        QTest::keyClick(s.window, Qt::Key_Escape);
        QTRY_COMPARE(drawer->value(), 1.0);
        QCOMPARE(s.stack(), (QStringList{"/home", "/drawer"}));
        QVERIFY(!s.navigator().top()->hasLocalHistory());
        // Closed, the back key leaves the page as usual.
        QTest::keyClick(s.window, Qt::Key_Escape);
        QCOMPARE(s.stack(), QStringList{"/home"});
    }

    void coverTakesEveryTapWhileOpen()
    {
        DrawerShell s;
        QVERIFY(s.ready());
        InnerDrawerState* drawer = s.drawer();
        QQuickItem* mainArea = s.find(QStringLiteral("mainArea"));
        // Shows that the main area does count taps while the drawer is closed; otherwise the
        // unchanged count at the end would prove nothing.
        QTest::mouseClick(s.window, Qt::LeftButton, {}, {240, 400});
        QCOMPARE(mainArea->property("clicks").toInt(), 1);

        drawer->open();
        QTRY_COMPARE(drawer->value(), 0.0);
        // The shrunken main content lies at the end side.
        QTest::mouseClick(s.window, Qt::LeftButton, {}, {440, 400});
        QTRY_COMPARE(drawer->value(), 1.0);
        QCOMPARE(mainArea->property("clicks").toInt(), 1);
    }

    void layoutNumbers()
    {
        InnerDrawerState drawer;
        // The closed values have to be read before dragUpdate moves this same object. Shade and
        // cover swap roles on the way: closed, the shade is dark and the cover clear; open, it is
        // the reverse.
        QCOMPARE(drawer.widthFactor(), 1.0);
        QCOMPARE(drawer.contentScale(), 1.0);
        QCOMPARE(drawer.shadeColor().alphaF() > 0.53, true);
        QCOMPARE(drawer.coverColor().alpha(), 0);
        QVERIFY(!drawer.coverShown());
        QVERIFY(drawer.edgeStripShown());
        QCOMPARE(drawer.edgeWidth(), 20.0);
        QVERIFY(qAbs(drawer.dragFactor() - f) < 1e-5);
        drawer.dragUpdate(400); // all the way open
        QCOMPARE(drawer.value(), 0.0);
        QVERIFY(qAbs(drawer.widthFactor() - 0.3) < 1e-9);
        QVERIFY(qAbs(drawer.contentScale() - 0.8) < 1e-9);
        QCOMPARE(drawer.shadeColor().alpha(), 0);
        QVERIFY(drawer.coverColor().alphaF() > 0.53);
        QVERIFY(drawer.opened());
    }

    void dragFactorPerOffset_data()
    {
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("factor");
        // The larger the offset, the smaller the factor: 0.2 gives 0.657, 0.4 gives 0.423, 0.6
        // gives 0.244 and 0.8 gives 0.106.
        QTest::newRow("0.2") << 0.2 << 1 - std::sqrt(0.2 / 1.7);
        QTest::newRow("0.4") << 0.4 << f;
        QTest::newRow("0.6") << 0.6 << 1 - std::sqrt(0.6 / 1.05);
        QTest::newRow("0.8") << 0.8 << 1 - std::sqrt(0.8);
    }

    void dragFactorPerOffset()
    {
        QFETCH(double, offset);
        QFETCH(double, factor);
        InnerDrawerState drawer;
        drawer.setOffset(offset);
        QVERIFY(qAbs(drawer.dragFactor() - factor) < 1e-5);
    }

    void widthIsMeasuredOnlyFromWideEnoughContent()
    {
        InnerDrawerState drawer;
        // 300 is narrower than 400, so the width becomes 400 and stays open to a new measurement.
        // 520 is then accepted and kept: 600 no longer replaces it until the last two arguments
        // swap their order of size, when 800 is taken.
        drawer.measure(300, 400, 720);
        QCOMPARE(drawer.drawerWidth(), 400.0);
        drawer.measure(280, 400, 720); // still 400: measured again
        QCOMPARE(drawer.drawerWidth(), 400.0);
        drawer.measure(520, 400, 720);
        QCOMPARE(drawer.drawerWidth(), 520.0);
        drawer.measure(600, 400, 720); // no longer 400, same orientation
        QCOMPARE(drawer.drawerWidth(), 520.0);
        drawer.measure(800, 720, 400);
        QCOMPARE(drawer.drawerWidth(), 800.0);
    }

    void toggleWhileFlingingOpenOpensAgain()
    {
        InnerDrawerState drawer;
        QSignalSpy opened(&drawer, &InnerDrawerState::openedChanged);
        drawer.open();
        QVERIFY(drawer.isAnimating());
        // The flag still says closed here, so toggle opens once more instead of turning back. One
        // change is counted for the whole way to 0, and the second comes with the closing.
        drawer.toggle(); // the flag changes only on reaching 0
        QTRY_COMPARE(drawer.value(), 0.0);
        QCOMPARE(opened.size(), 1);
        drawer.toggle();
        QTRY_COMPARE(drawer.value(), 1.0);
        QCOMPARE(opened.size(), 2);
    }

    void openAndCloseSettleWithinTheDuration()
    {
        InnerDrawerState drawer;
        DrawerFling fling(drawer);
        // Arguments are the start position, the speed and the target. The curve can still be
        // evaluated after stop(), so no real time has to pass. At 0.246 it must be within 0.001 of
        // the target, in both directions.
        fling.start(1.0, -1.0, 0.0);
        fling.stop();
        QVERIFY(fling.positionAt(0.246) < 0.001);
        QVERIFY(fling.positionAt(0.1) > 0.05); // it does move, not jump
        fling.start(0.0, 1.0, 1.0);
        fling.stop();
        QVERIFY(1 - fling.positionAt(0.246) < 0.001);
    }
};

// Windows, key input and style hints need a GUI application object, which this main function
// creates.
QTEST_MAIN(TestDrawer)
#include "tst_drawer.moc"
