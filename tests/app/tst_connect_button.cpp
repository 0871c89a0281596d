/*
 * Checks the connect switch at two levels. Switch drives a bare ConnectButtonState on a clock the
 * test moves by hand, which makes drags, taps, flings and state changes repeatable. ButtonWindow
 * loads the QML test page and sends real pointer events under real timers, to check that items on
 * screen follow the controller. The pulsing ring is also tested alone, built from inline QML. In
 * both levels a gesture sets the offset, a fling carries it to an end, the tapped signal is
 * counted on arrival, and a delayed recheck drops a switch nobody answered.
 */
#include "connect/connect_button.h"
#include "qml_fixture.h"

#include <QDir>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

// A statically linked QML plugin has to be named in the executable, or "import Pelarin" would not
// find its types.
Q_IMPORT_QML_PLUGIN(PelarinPlugin)

using namespace pelarin;
using namespace pelarin::test;
using namespace std::chrono_literals;

namespace {
// The largest offset, with the switch fully on; 0 is fully off. The panel heights below, 148 at
// rest and 252 when connected, put it at 104 px.
constexpr double top = ConnectButtonState::travel;

// The switch on a clock the test moves, frame by frame.
struct Switch {
    // State 0 is off, 1 connecting, 2 connected and 3 disconnecting. The spy is cleared last, so a
    // test counts only what happens after the setup.
    explicit Switch(int state = 0)
    {
        // Time stands still until a test adds to `now`, so the position in a fling depends on the
        // test's steps and not on the speed of the machine.
        button.setClock([this] { return now; });
        button.setState(state);
        taps.clear();
    }

    // Runs a fling to its end; false if it never gets there.
    bool settle()
    {
        // The cap of 300 frames turns a fling that never ends into a failed check instead of a
        // hang. With no fling running the loop is skipped, the clock stays put and the result is
        // true.
        for (int frame = 0; frame < 300 && button.isFlinging(); ++frame) {
            now += ConnectButtonState::frameInterval;
            button.advance();
        }
        return !button.isFlinging();
    }

    // A drag of `up` px upwards (negative: downwards) let go at the given speed.
    bool drag(double up, double velocityY)
    {
        // dragUpdate() counts downward movement as positive, so the upward distance is negated.
        // The velocity is passed on as it is, and there negative means upwards.
        button.dragUpdate(-up);
        button.dragEnd(velocityY);
        return settle();
    }

    ConnectButtonState button;
    std::chrono::milliseconds now{1000};
    // Declared after `button` because the spy connects to it on construction, and members are
    // built in the order they are declared.
    QSignalSpy taps{&button, &ConnectButtonState::tapped};
};

// The test page in a window of its own, with the button's parts at hand.
struct ButtonWindow {
    // A failed load leaves the pointers null. Tests must check ready() before they call find() or
    // taps(), which use `window` unchecked.
    explicit ButtonWindow(int state = 0)
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Initial properties reach the root object only if they are set before load(), so the
        // button is created in this state rather than changed to it afterwards.
        engine.setInitialProperties({{QStringLiteral("initialState"), state}});
        engine.load(QUrl(QStringLiteral("qrc:/test/qml/ConnectButtonPage.qml")));
        // The list of root objects is empty when the page fails to load; value(0) then gives null
        // where an index would assert.
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        if (window) {
            button = find(QStringLiteral("connectButton"));
            // The controller is not a visual item, so it is looked up in the QObject tree, whereas
            // find() walks the items on screen.
            controller = window->findChild<ConnectButtonState*>(QStringLiteral("switchState"));
        }
    }

    // The order matters: the wait for exposure dereferences the window, and && reaches it only
    // once the pointers are known to be set.
    bool ready() { return window && button && controller && QTest::qWaitForWindowExposed(window); }

    // Gives the first item with this object name, or null if there is none. Callers that go on to
    // use the item check it first or rely on the name being in the page.
    QQuickItem* find(const QString& name)
    {
        const QList<QQuickItem*> items = itemsUnder(window->contentItem());
        for (QQuickItem* item : items) {
            if (item->objectName() == name) {
                return item;
            }
        }
        return nullptr;
    }

    int taps() const { return window->property("taps").toInt(); }

    // Owns the window and everything in it. The pointers below are only borrowed and are valid as
    // long as the engine lives.
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;
    QQuickItem* button = nullptr;
    ConnectButtonState* controller = nullptr;
};

// Builds an AnimatedCircle with `settings` pasted between its braces, so several properties need
// semicolons, as in "delay: 40; duration: 150". The caller owns the result and must destroy it
// before the engine. On a QML error it prints the reasons and returns null.
std::unique_ptr<QQuickItem> makeCircle(QQmlEngine& engine, const QByteArray& settings)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Pelarin\nAnimatedCircle { " + settings + " }", QUrl());
    std::unique_ptr<QQuickItem> circle(qobject_cast<QQuickItem*>(component.create()));
    if (!circle) {
        qWarning() << component.errors();
    }
    return circle;
}

// Pixels of the image inside the rectangle that are close to the colour.
int pixelsLike(const QImage& image, const QRect& area, const QColor& colour)
{
    int count = 0;
    // bottom() and right() of a QRect are the last row and column inside it, hence <= in both
    // loops.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The differences of the three channels are added up. A pixel off by 7 in each gives
            // 21 and counts; one off by 8 in each gives 24 and does not. That leaves room for
            // smoothed edges.
            if (qAbs(c.red() - colour.red()) + qAbs(c.green() - colour.green()) +
                    qAbs(c.blue() - colour.blue()) <
                24) {
                ++count;
            }
        }
    }
    return count;
}

// Searches all descendants, not just direct children, and returns null if the name is not found.
// `parent` must not be null.
QObject* childNamed(QObject* parent, const char* name)
{
    return parent->findChild<QObject*>(QLatin1String(name));
}
} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row.
class TestConnectButton : public QmlTestCase {
    Q_OBJECT

private Q_SLOTS:
    // Below 100 px/s the position decides: more than half of the travel goes to the top, anything
    // else to the bottom. From 100 px/s the direction decides, wherever the switch is. A tap is
    // counted only if the switch ends at the other end from where it began and is actionable.
    void dragEnds_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("actionable");
        QTest::addColumn<double>("up");       // px the finger moved upwards
        QTest::addColumn<double>("velocity"); // px/s, positive downwards
        QTest::addColumn<double>("end");
        QTest::addColumn<int>("taps");
        QTest::newRow("60 px slowly: on") << 0 << true << 60.0 << 0.0 << top << 1;
        QTest::newRow("40 px slowly: back off") << 0 << true << 40.0 << 0.0 << 0.0 << 0;
        // Half of 104 is 52, and the switch has to be past it, so this row pins the boundary to
        // the off side.
        QTest::newRow("exactly half: back off") << 0 << true << 52.0 << 0.0 << 0.0 << 0;
        QTest::newRow("past the top: held there") << 0 << true << 300.0 << 0.0 << top << 1;
        QTest::newRow("99 px/s up is slow") << 0 << true << 10.0 << -99.0 << 0.0 << 0;
        QTest::newRow("100 px/s up from 10 px: on") << 0 << true << 10.0 << -100.0 << top << 1;
        QTest::newRow("fast down at 90 px: back off") << 0 << true << 90.0 << 400.0 << 0.0 << 0;
        QTest::newRow("fast down flick from the top: off") << 2 << true << -20.0 << 500.0 << 0.0 << 1;
        // The drag leaves it at 104 - 90 = 14 px, where a slow release would switch it off; the
        // upward speed takes it back. It ends where it started, so no tap is due.
        QTest::newRow("fast up flick near the bottom: stays on") << 2 << true << -90.0 << -300.0 << top << 0;
        QTest::newRow("60 px down slowly: off") << 2 << true << -60.0 << 50.0 << 0.0 << 1;
        QTest::newRow("not actionable: moves, calls nothing") << 0 << false << 60.0 << 0.0 << top << 0;
        QTest::newRow("busy, no action: down to off") << 1 << false << -80.0 << 0.0 << 0.0 << 0;
    }

    void dragEnds()
    {
        QFETCH(int, state);
        QFETCH(bool, actionable);
        QFETCH(double, up);
        QFETCH(double, velocity);
        QFETCH(double, end);
        QFETCH(int, taps);
        Switch s(state);
        s.button.setActionable(actionable);
        const double start = s.button.offset();
        s.button.dragUpdate(-up);
        // The offset is held within the travel during the drag itself: 300 px up from 0 gives 104,
        // not 300.
        QCOMPARE(s.button.offset(), std::clamp(start + up, 0.0, top));
        s.button.dragEnd(velocity);
        QVERIFY(s.settle());
        QCOMPARE(s.button.offset(), end);
        // value() is the same position as a fraction, 0 at the bottom and 1 at the top.
        QCOMPARE(s.button.value(), end / top);
        QCOMPARE(s.button.lastOffset(), end);
        QCOMPARE(s.taps.size(), taps);
    }

    void taps_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<double>("up"); // dragged before the tap, not let go
        QTest::addColumn<double>("end");
        QTest::addColumn<int>("taps");
        QTest::newRow("off: on") << 0 << 0.0 << top << 1;
        QTest::newRow("connected: off") << 2 << 0.0 << 0.0 << 1;
        // The drag is left unfinished on purpose. A tap acts only at exactly one of the two ends,
        // so at 30 px it neither starts a fling nor emits.
        QTest::newRow("between the ends: nothing") << 0 << 30.0 << 30.0 << 0;
        QTest::newRow("a pixel below the top: nothing") << 2 << -1.0 << top - 1 << 0;
    }

    void taps()
    {
        QFETCH(int, state);
        QFETCH(double, up);
        QFETCH(double, end);
        QFETCH(int, taps);
        Switch s(state);
        s.button.dragUpdate(-up);
        s.button.tap();
        QVERIFY(s.settle());
        QCOMPARE(s.button.offset(), end);
        QCOMPARE(s.taps.size(), taps);
    }

    void flingMovesSmoothlyAndStopsAtTheEnd()
    {
        Switch s;
        s.button.tap();
        QVERIFY(s.button.isFlinging());
        double previous = 0;
        int frames = 0;
        while (s.button.isFlinging() && frames < 100) {
            s.now += ConnectButtonState::frameInterval;
            s.button.advance();
            ++frames;
            // Each frame has to move further up, the last one included, so the spring may neither
            // overshoot and come back nor stall before the end.
            QVERIFY2(s.button.offset() > previous, qPrintable(QString::number(s.button.offset())));
            previous = s.button.offset();
        }
        // About a third of a second, not a jump and not a crawl.
        QVERIFY2(frames >= 12 && frames <= 30, qPrintable(QString::number(frames)));
        QCOMPARE(s.button.offset(), top);
        QCOMPARE(s.taps.size(), 1);
        // The spring starts at the given speed: one range per second.
        const double h = 1e-6;
        // A forward difference over a tiny step gives the starting speed. The arguments are start,
        // speed, end and time: from 0 at +1 the slope must be close to 1, and from 1 at -1 close
        // to -1.
        QVERIFY(qAbs((ConnectButtonState::springPosition(0, 1, 1, h) - 0) / h - 1) < 1e-3);
        QVERIFY(qAbs((ConnectButtonState::springPosition(1, -1, 0, h) - 1) / h + 1) < 1e-3);
        // A tap during the fling is between the ends: nothing.
        s.button.tap();
        QVERIFY(s.button.isFlinging());
        s.now += ConnectButtonState::frameInterval;
        s.button.advance();
        s.button.tap();
        QVERIFY(s.settle());
        QCOMPARE(s.button.offset(), 0.0);
        QCOMPARE(s.taps.size(), 2);
    }

    // States 1 and 2 put the switch at the top, 3 and 0 at the bottom. It jumps there without a
    // fling, even if one was under way in the other direction.
    void stateChangesPutItInPlace_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<bool>("midFling");
        QTest::addColumn<int>("to");
        QTest::addColumn<double>("offset");
        QTest::newRow("0 to 1: top") << 0 << false << 1 << top;
        QTest::newRow("0 to 2: top") << 0 << false << 2 << top;
        QTest::newRow("2 to 3: bottom") << 2 << false << 3 << 0.0;
        QTest::newRow("2 to 0: bottom") << 2 << false << 0 << 0.0;
        QTest::newRow("1 during a fling down: top") << 2 << true << 1 << top;
        QTest::newRow("3 during a fling up: bottom") << 0 << true << 3 << 0.0;
    }

    void stateChangesPutItInPlace()
    {
        QFETCH(int, from);
        QFETCH(bool, midFling);
        QFETCH(int, to);
        QFETCH(double, offset);
        Switch s(from);
        if (midFling) {
            s.button.tap();
            // Three frames' worth of time in a single advance() is enough to leave the end but not
            // to reach the other one.
            s.now += 3 * ConnectButtonState::frameInterval;
            s.button.advance();
            QVERIFY(s.button.offset() > 0 && s.button.offset() < top);
        }
        s.button.setState(to);
        QVERIFY(!s.button.isFlinging());
        QCOMPARE(s.button.offset(), offset);
        QCOMPARE(s.button.lastOffset(), offset);
        QCOMPARE(s.button.value(), offset / top);
        // The tap that began the fling is never reported: tapped comes when a fling arrives, and
        // the state change ended this one first.
        QCOMPARE(s.taps.size(), 0);
        QVERIFY(!s.button.recheckPending());
    }

    void sameStateChangesNothing()
    {
        Switch s;
        // Moves it off its resting place, so that a setState() that wrongly put it back in place
        // would show.
        s.button.dragUpdate(-30);
        QSignalSpy changed(&s.button, &ConnectButtonState::stateChanged);
        s.button.setState(0);
        QCOMPARE(s.button.offset(), 30.0);
        QCOMPARE(changed.size(), 0);
    }

    // While the connect panel works it passes state 1 and no action.
    void busyPanelKeepsTheSwitchInert()
    {
        Switch s(1);
        s.button.setActionable(false);
        QCOMPARE(s.button.offset(), top);
        // Without an action the switch still moves to the other end, but it emits nothing when it
        // arrives.
        s.button.tap();
        QVERIFY(s.settle());
        QCOMPARE(s.button.offset(), 0.0);
        QCOMPARE(s.taps.size(), 0);
        s.button.setActionable(true);
        s.button.setState(2);
        QCOMPARE(s.button.offset(), top);
        QCOMPARE(s.taps.size(), 0);
    }

    void creationAtABusyOrConnectedState_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<double>("offset");
        QTest::newRow("0") << 0 << 0.0;
        QTest::newRow("1") << 1 << top;
        QTest::newRow("2") << 2 << top;
        // Differs from a change of state: going from 2 to 3 puts the switch at the bottom, but one
        // created at 3 starts at the top.
        QTest::newRow("3") << 3 << top;
    }

    void creationAtABusyOrConnectedState()
    {
        QFETCH(int, state);
        QFETCH(double, offset);
        ConnectButtonState button;
        // The QML engine makes these two calls around the setting of the initial properties, so a
        // state set between them counts as the one the button was created with.
        button.classBegin();
        button.setState(state);
        button.componentComplete();
        QCOMPARE(button.offset(), offset);
        QCOMPARE(button.value(), offset / top);
        QCOMPARE(button.lastOffset(), offset);

        // A tap moves the switch to the other end and calls the action, also
        // on a button made while connected.
        std::chrono::milliseconds now{1000};
        button.setClock([&now] { return now; });
        QSignalSpy taps(&button, &ConnectButtonState::tapped);
        button.tap();
        for (int frame = 0; frame < 300 && button.isFlinging(); ++frame) {
            now += ConnectButtonState::frameInterval;
            button.advance();
        }
        // The other end, whichever it started from: 104 - 0 = 104 when off, 104 - 104 = 0 when on.
        QCOMPARE(button.offset(), top - offset);
        QCOMPARE(taps.size(), 1);
    }

    void unansweredSwitchOnDropsBack_data()
    {
        QTest::addColumn<QString>("panel"); // what the connect panel does after the tap
        QTest::addColumn<double>("end");
        QTest::newRow("nothing (expired): drops back") << "nothing" << 0.0;
        QTest::newRow("busy at once") << "busy at once" << top;
        QTest::newRow("busy before the check") << "busy later" << top;
        QTest::newRow("connected before the check") << "connected later" << top;
    }

    void unansweredSwitchOnDropsBack()
    {
        QFETCH(QString, panel);
        QFETCH(double, end);
        Switch s;
        s.button.setRecheckDelay(10ms);
        if (panel == "busy at once") {
            // The handler runs inside the emission of tapped, so the state is already 1 when the
            // drag below returns.
            connect(&s.button, &ConnectButtonState::tapped, &s.button, [&s] { s.button.setState(1); });
        }
        QVERIFY(s.drag(60, 0));
        QCOMPARE(s.button.offset(), top);
        QCOMPARE(s.taps.size(), 1);
        // The recheck is scheduled in every row, also when the panel answered at once. What it
        // does is decided when it fires, by the state at that moment.
        QVERIFY(s.button.recheckPending());
        if (panel == "busy later") {
            s.button.setState(1);
        } else if (panel == "connected later") {
            s.button.setState(2);
        }
        // The recheck runs on a real timer, so this has to turn the event loop. The drop it may
        // start is a fling on the test's clock and needs settle() to finish.
        QTRY_VERIFY(!s.button.recheckPending());
        QVERIFY(s.settle());
        QCOMPARE(s.button.offset(), end);
        QCOMPARE(s.button.lastOffset(), end);
        QCOMPARE(s.taps.size(), 1); // never a second call
        QVERIFY(!s.button.recheckPending());
    }

    void recheckWaitsTwoHundredMilliseconds()
    {
        Switch s;
        QVERIFY(s.drag(60, 0));
        QVERIFY(s.button.recheckPending());
        QElapsedTimer waited;
        waited.start();
        QTRY_VERIFY(!s.button.recheckPending());
        // The stopwatch starts a little after the recheck was scheduled, so it may read slightly
        // less than 200 ms; hence the 10 ms of slack.
        QVERIFY2(waited.elapsed() >= 190, qPrintable(QString::number(waited.elapsed())));
        // Still in flight, since the test's clock has not moved since the drop began.
        QVERIFY(s.button.isFlinging());
        QVERIFY(s.settle());
        QCOMPARE(s.button.offset(), 0.0);
    }

    // Brought down by hand before the check: nothing to drop.
    void recheckLeavesASwitchAlreadyOff()
    {
        Switch s;
        s.button.setRecheckDelay(10ms);
        QVERIFY(s.drag(60, 0));
        QVERIFY(s.drag(-104, 0));
        // One for the way up and one for the way down. The recheck that follows must add neither a
        // third nor a fling.
        QCOMPARE(s.taps.size(), 2);
        QTRY_VERIFY(!s.button.recheckPending());
        QVERIFY(!s.button.isFlinging());
        QCOMPARE(s.button.offset(), 0.0);
        QCOMPARE(s.taps.size(), 2);
    }

    void stateLabel()
    {
        Switch s;
        // The four labels read "tap to connect", "connecting", "connected" and "disconnecting".
        // The prefixes at the end say when a membership or a trial expires.
        QCOMPARE(s.button.stateLabel(), QStringLiteral("点击连接"));
        QVERIFY(s.button.stateLabelShown());
        // A single pixel is enough to hide the label in the off state.
        s.button.dragUpdate(-1);
        QVERIFY(!s.button.stateLabelShown());
        s.button.dragUpdate(-59);
        QVERIFY(!s.button.stateLabelShown());
        s.button.setState(1);
        QVERIFY(s.button.stateLabelShown());
        QCOMPARE(s.button.stateLabel(), QStringLiteral("正在连接"));
        // Only the off state hides it: dragging a connected switch keeps it.
        s.button.setState(2);
        QCOMPARE(s.button.stateLabel(), QStringLiteral("已连接"));
        s.button.dragUpdate(40);
        QVERIFY(s.button.stateLabelShown());
        s.button.setState(3);
        QCOMPARE(s.button.stateLabel(), QStringLiteral("正在断开"));
        QCOMPARE(ConnectButtonState::durationPrefix(true), QStringLiteral("会员到期时间："));
        QCOMPARE(ConnectButtonState::durationPrefix(false), QStringLiteral("试用到期时间："));
    }

    // The line needs all three at once: state 2, the switch at exactly the top, and a label that
    // is not empty. Each of the other rows takes one of them away.
    void expiryLine_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<double>("down"); // dragged down from where the state put it
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("shown");
        QTest::newRow("connected at the top") << 2 << 0.0 << "2024-05-01 12:00" << true;
        QTest::newRow("no expiry time") << 2 << 0.0 << "" << false;
        QTest::newRow("a pixel below the top") << 2 << 1.0 << "2024-05-01 12:00" << false;
        QTest::newRow("connecting") << 1 << 0.0 << "2024-05-01 12:00" << false;
        QTest::newRow("disconnecting") << 3 << 0.0 << "2024-05-01 12:00" << false;
    }

    void expiryLine()
    {
        QFETCH(int, state);
        QFETCH(double, down);
        QFETCH(QString, label);
        QFETCH(bool, shown);
        Switch s(state);
        s.button.setExpiryLabel(label);
        s.button.dragUpdate(down);
        QCOMPARE(s.button.expiryShown(), shown);
    }

    // The height is 148 plus the offset, and the dip follows the offset up to 50: pulled 80 px,
    // they are 228 and 50. The hole shows only at offset 0, and the ring needs state 0 as well.
    void panelAndRing_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<double>("up");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("dip");
        QTest::addColumn<bool>("hole");
        QTest::addColumn<bool>("ring");
        QTest::newRow("off at rest") << 0 << 0.0 << 148.0 << 0.0 << true << true;
        QTest::newRow("off, pulled 30 px") << 0 << 30.0 << 178.0 << 30.0 << false << false;
        QTest::newRow("off, pulled 80 px") << 0 << 80.0 << 228.0 << 50.0 << false << false;
        QTest::newRow("connected") << 2 << 0.0 << 252.0 << 50.0 << false << false;
        QTest::newRow("disconnecting") << 3 << 0.0 << 148.0 << 0.0 << true << false;
    }

    void panelAndRing()
    {
        QFETCH(int, state);
        QFETCH(double, up);
        Switch s(state);
        s.button.dragUpdate(-up);
        // QTEST compares with the column of that name in the current row, so these columns need no
        // QFETCH.
        QTEST(s.button.panelHeight(), "height");
        QTEST(s.button.dip(), "dip");
        QTEST(s.button.holeShown(), "hole");
        QTEST(s.button.ringAnimating(), "ring");
    }

    // Real pointer events on the button in a window, real timers.
    void pointerGestures_data()
    {
        QTest::addColumn<QList<int>>("path"); // px above the press point, one move each
        QTest::addColumn<int>("step");        // ms between events
        QTest::addColumn<double>("end");
        QTest::addColumn<int>("taps");
        QTest::newRow("60 px slowly") << QList<int>{15, 30, 45, 60} << 150 << top << 1;
        QTest::newRow("40 px slowly") << QList<int>{20, 40} << 150 << 0.0 << 0;
        // 24 px is less than half of the travel, so only the speed, 12 px in about 10 ms, can
        // switch it on.
        QTest::newRow("quick 24 px flick up") << QList<int>{12, 24} << 10 << top << 1;
        QTest::newRow("tap") << QList<int>{} << 50 << top << 1;
    }

    void pointerGestures()
    {
        QFETCH(QList<int>, path);
        QFETCH(int, step);
        QFETCH(double, end);
        QFETCH(int, taps);
        ButtonWindow w;
        QVERIFY(w.ready());
        QCOMPARE(w.button->height(), 197.0);
        // The button grows upwards: its height and y change together, and the lower edge stays at
        // 420.
        QCOMPARE(w.button->y() + w.button->height(), 420.0); // at the window's bottom
        QQuickItem* area = w.find(QStringLiteral("gestureArea"));
        QQuickItem* label = w.find(QStringLiteral("stateLabel"));
        QVERIFY(area && label);
        // Taken once, before the button moves. The gesture area rises with the drag, so asking
        // again later would give another point.
        const QPoint press = centreOf(area);
        QTest::mousePress(w.window, Qt::LeftButton, {}, press);
        for (int up : std::as_const(path)) {
            QTest::mouseMove(w.window, press - QPoint(0, up), step);
            // The offset follows the pointer exactly from the first move on; no distance is lost
            // to a drag threshold.
            QCOMPARE(w.controller->offset(), double(up));
            QCOMPARE(label->isVisible(), false);
        }
        // The button rose with the pointer.
        if (!path.isEmpty()) {
            QCOMPARE(centreOf(area), press - QPoint(0, path.last()));
        }
        // For a plain tap the path is empty, and value(-1) gives 0, so the release lands on the
        // press point. The release comes a full step after the last move.
        QTest::mouseRelease(w.window, Qt::LeftButton, {}, press - QPoint(0, path.value(path.size() - 1)),
                            step);
        QTRY_VERIFY(!w.controller->isFlinging());
        QCOMPARE(w.controller->offset(), end);
        QCOMPARE(w.taps(), taps);
        QCOMPARE(w.button->height(), 197.0 + end);
        QCOMPARE(w.button->y() + w.button->height(), 420.0);
        if (end == top) {
            // Nobody connected: the switch drops back by itself, calling nothing.
            QTRY_COMPARE(w.controller->offset(), 0.0);
            QTRY_VERIFY(!w.controller->isFlinging());
            QCOMPARE(w.taps(), taps);
        }
        QVERIFY(label->isVisible());
    }

    void createdConnected()
    {
        ButtonWindow w(2);
        QVERIFY(w.ready());
        QCOMPARE(w.controller->offset(), top);
        QCOMPARE(w.button->height(), 197.0 + top);
        QQuickItem* ring = w.find(QStringLiteral("ring"));
        QVERIFY(ring);
        QCOMPARE(ring->property("animating").toBool(), false);
        QCOMPARE(w.find(QStringLiteral("spinner"))->isVisible(), false);
        QCOMPARE(w.find(QStringLiteral("expiryLine"))->isVisible(), false); // no expiry time
        w.button->setProperty("expiryLabel", QStringLiteral("2024-05-01 12:00"));
        QVERIFY(w.find(QStringLiteral("expiryLine"))->isVisible());
    }

    // Shown again after a busy phase, the symbol fades in from transparent.
    void glyphFadesInAfterABusyPhase()
    {
        ButtonWindow w;
        QVERIFY(w.ready());
        QQuickItem* glyph = w.find(QStringLiteral("glyph"));
        QQuickItem* spinner = w.find(QStringLiteral("spinner"));
        QVERIFY(glyph && spinner);
        QCOMPARE(glyph->opacity(), 1.0);
        QVERIFY(!spinner->isVisible());
        w.button->setProperty("proxyState", 1);
        QVERIFY(!glyph->isVisible());
        QVERIFY(spinner->isVisible());
        // The opacity is already back at 0 while the symbol is hidden; otherwise it would reappear
        // at full strength with nothing to fade.
        QCOMPARE(glyph->opacity(), 0.0);
        w.button->setProperty("proxyState", 2);
        QVERIFY(glyph->isVisible());
        QVERIFY(!spinner->isVisible());
        // Polls for a moment inside the fade, so the fade has to last long enough for one check to
        // land in it.
        QTRY_VERIFY(glyph->opacity() > 0 && glyph->opacity() < 1);
        QTRY_COMPARE(glyph->opacity(), 1.0);
    }

    void ringIsDrawnOnlyMidPulse_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<bool>("drawn");
        QTest::newRow("0") << 0.0 << false;
        QTest::newRow("0.5") << 0.5 << true;
        QTest::newRow("just below 1") << 0.999 << true;
        QTest::newRow("1") << 1.0 << false;
    }

    void ringIsDrawnOnlyMidPulse()
    {
        QFETCH(double, progress);
        QFETCH(bool, drawn);
        QQmlEngine engine;
        // Held in its pause, so the progress is the test's.
        auto circle = makeCircle(engine, "animating: true; delay: 60000");
        QVERIFY(circle);
        QVERIFY(childNamed(circle.get(), "pulse")->property("running").toBool());
        QQuickItem* ring = qobject_cast<QQuickItem*>(childNamed(circle.get(), "ring"));
        QVERIFY(ring);
        QVERIFY(!ring->isVisible());
        circle->setProperty("progress", progress);
        circle->setProperty("eased", 0.5);
        QCOMPARE(ring->isVisible(), drawn);
        // Stopping hides the ring whatever the progress is, even at 0.5.
        circle->setProperty("animating", false);
        QVERIFY(!ring->isVisible());
    }

    void ringPulsesAndStops()
    {
        QQmlEngine engine;
        auto circle = makeCircle(engine, "delay: 40; duration: 150; color: \"#FDD904\"");
        QVERIFY(circle);
        QObject* pulse = childNamed(circle.get(), "pulse");
        QQuickItem* ring = qobject_cast<QQuickItem*>(childNamed(circle.get(), "ring"));
        QVERIFY(pulse && ring);
        QVERIFY(!pulse->property("running").toBool());
        QVERIFY(!ring->isVisible());

        circle->setProperty("animating", true);
        QVERIFY(pulse->property("running").toBool());
        QVERIFY(!ring->isVisible()); // the delay comes first
        QSignalSpy shown(ring, &QQuickItem::visibleChanged);
        // Two pulses: drawn, gone, drawn again.
        QTRY_VERIFY_WITH_TIMEOUT(shown.size() >= 3, 2000);
        QTRY_VERIFY(ring->isVisible());
        // Mid-pulse: radius 49 + 21 t and opacity 1 - t with t the eased
        // value, which is the raw progress through OutQuad.
        const double raw = circle->property("progress").toDouble();
        // No events run between these reads and the checks below, so all values belong to one
        // frame. For example, raw 0.5 gives t = 0.75, a width of 2 * 64.75 + 2 = 131.5 and an
        // opacity of 0.25.
        const double t = circle->property("eased").toDouble();
        QVERIFY(raw > 0 && raw < 1);
        QVERIFY2(qAbs(t - raw * (2 - raw)) < 1e-6, qPrintable(QStringLiteral("%1 %2").arg(raw).arg(t)));
        QCOMPARE(ring->width(), 2 * (49 + 21 * t) + 2);
        QCOMPARE(ring->opacity(), 1 - t);

        circle->setProperty("animating", false);
        QVERIFY(!pulse->property("running").toBool());
        QVERIFY(!ring->isVisible());
        // The signal is declared in QML and unknown to C++, so it can only be named by its text.
        QSignalSpy progressed(circle.get(), SIGNAL(progressChanged()));
        // Longer than a whole cycle of 40 + 150 ms, so a pulse still running would have changed
        // the progress by now.
        QTest::qWait(250);
        QCOMPARE(progressed.size(), 0);

        // Gone while pulsing: no warning, nothing left behind.
        circle->setProperty("animating", true);
        QTRY_VERIFY(ring->isVisible());
        circle.reset();
        QTest::qWait(50);
    }

    // Each state once, to build/screenshots, for a person to look at.
    void screenshots_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<double>("up");
        // The row names become the file names of the images, so each must be unique and valid as a
        // file name.
        QTest::newRow("connect-button-0-off") << 0 << 0.0;
        QTest::newRow("connect-button-0-sliding") << 0 << 60.0;
        QTest::newRow("connect-button-1-connecting") << 1 << 0.0;
        QTest::newRow("connect-button-2-connected") << 2 << 0.0;
        QTest::newRow("connect-button-3-disconnecting") << 3 << 0.0;
    }

    void screenshots()
    {
        QFETCH(int, state);
        QFETCH(double, up);
        ButtonWindow w;
        QVERIFY(w.ready());
        QQuickItem* circle = w.find(QStringLiteral("ring"));
        QVERIFY(circle);
        // A pulse at once rather than after two seconds.
        w.button->setProperty("proxyState", 1);
        circle->setProperty("delay", 0);
        circle->setProperty("duration", 4000);
        // The state goes in before the drag, because a change of state would put the switch back
        // at an end.
        w.button->setProperty("proxyState", state);
        w.button->setProperty("expiryLabel", QStringLiteral("2024-05-01 12:00"));
        w.controller->dragUpdate(-up);
        if (state == 0 && up == 0) {
            // Waits until the ring is well clear of the button. With the easing above, 0.3 is
            // reached at a raw progress of about 0.16, some 650 ms into the 4000.
            QTRY_VERIFY(circle->property("eased").toDouble() > 0.3);
        }
        QQuickItem* glyph = w.find(QStringLiteral("glyph"));
        // In the busy states the symbol is hidden and there is no fade to wait for; otherwise the
        // picture is taken once it is fully opaque.
        QTRY_VERIFY(!glyph->isVisible() || glyph->opacity() == 1.0);
        const QImage image = w.window->grabWindow();
        QVERIFY(!image.isNull());
        // Something drew the symbol or the spinner: yellow on the white face,
        // white on the yellow one.
        QQuickItem* area = w.find(QStringLiteral("gestureArea"));
        const qreal dpr = w.window->devicePixelRatio();
        // Item positions are in logical pixels but the grabbed image is in device pixels, so the
        // rectangle is scaled by the ratio before its pixels are counted.
        const QRectF face = area->mapRectToScene(QRectF(0, 0, area->width(), area->height()));
        const QColor mark = state == 2 ? QColor(Qt::white) : QColor(0xFD, 0xD9, 0x04);
        QVERIFY2(pixelsLike(image, QRectF(face.topLeft() * dpr, face.size() * dpr).toRect(), mark) > 40,
                 "no mark on the face");
        const QPoint panel = QPoint(5, int(w.window->height() - 5) * dpr);
        QCOMPARE(image.pixelColor(panel), QColor(0x36, 0x31, 0x33));
        // save() does not create missing directories. The macro must expand to a string literal,
        // because QStringLiteral accepts nothing else.
        QDir().mkpath(QStringLiteral(PELARIN_SCREENSHOT_DIR));
        const QString path = QDir(QStringLiteral(PELARIN_SCREENSHOT_DIR))
                                 .filePath(QString::fromLatin1(QTest::currentDataTag()) + ".png");
        QVERIFY(image.save(path));
        qInfo("%s", qPrintable(path));
    }
};

// The class with Q_OBJECT is defined in this .cpp, so the code moc generates for it has to be
// included after it, as done below.
QTEST_MAIN(TestConnectButton)
#include "tst_connect_button.moc"
