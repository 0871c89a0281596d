#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>

namespace pelarin {

// The switch of the connect button: where it sits (offset 0 = off, 104 = on,
// measured upwards), how taps, drags and flings move it, and what it shows.
// Reaching the other end by the user's hand emits tapped(); changes of the
// proxy state put it in place without doing so.
class ConnectButtonState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // Index of the proxy state shown: 0 disconnected, 1 connecting,
    // 2 connected, 3 disconnecting.
    Q_PROPERTY(int state READ state WRITE setState NOTIFY stateChanged)
    // False: the switch still moves, but reaching an end calls nothing.
    Q_PROPERTY(bool actionable READ actionable WRITE setActionable NOTIFY actionableChanged)
    Q_PROPERTY(QString expiryLabel READ expiryLabel WRITE setExpiryLabel NOTIFY expiryLabelChanged)

    Q_PROPERTY(double offset READ offset NOTIFY moved)
    Q_PROPERTY(double value READ value NOTIFY moved)
    Q_PROPERTY(bool flinging READ isFlinging NOTIFY moved)
    Q_PROPERTY(double panelHeight READ panelHeight NOTIFY moved)
    Q_PROPERTY(double dip READ dip NOTIFY moved)
    Q_PROPERTY(bool holeShown READ holeShown NOTIFY moved)
    Q_PROPERTY(bool ringAnimating READ ringAnimating NOTIFY moved)
    Q_PROPERTY(QString stateLabel READ stateLabel NOTIFY stateChanged)
    Q_PROPERTY(bool stateLabelShown READ stateLabelShown NOTIFY moved)
    Q_PROPERTY(bool expiryShown READ expiryShown NOTIFY moved)
    Q_PROPERTY(bool connected READ connected NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool glyphShown READ glyphShown NOTIFY stateChanged)
    // The ring's pulse while it invites a tap: a pause, then the ring grows
    // from the button's edge while fading out.
    Q_PROPERTY(int pulseDelay READ pulseDelay CONSTANT)
    Q_PROPERTY(int pulseDuration READ pulseDuration CONSTANT)
    Q_PROPERTY(double pulseStartRadius READ pulseStartRadius CONSTANT)
    Q_PROPERTY(double pulseEndRadius READ pulseEndRadius CONSTANT)
    Q_PROPERTY(int glyphFadeDuration READ glyphFadeDuration CONSTANT)

public:
    using Clock = std::function<std::chrono::milliseconds()>;

    static constexpr double travel = 104;
    static constexpr double panelBase = 148;
    static constexpr double maxDip = 50;
    // Finger speeds from this many px/s on decide the direction by themselves.
    static constexpr double flingSpeed = 100;
    static constexpr std::chrono::milliseconds defaultRecheckDelay{200};
    static constexpr std::chrono::milliseconds frameInterval{16};

    explicit ConnectButtonState(QObject* parent = nullptr);
    ~ConnectButtonState() override;

    static QString stateLabelFor(int state);
    // The start of the expiry line: membership or trial.
    Q_INVOKABLE static QString durationPrefix(bool isVip);

    int state() const { return m_state; }
    void setState(int state);
    bool actionable() const { return m_actionable; }
    void setActionable(bool actionable);
    QString expiryLabel() const { return m_expiryLabel; }
    void setExpiryLabel(const QString& label);

    double offset() const { return m_offset; }
    double lastOffset() const { return m_lastOffset; }
    double value() const { return m_value; }
    bool isFlinging() const { return m_frames.isActive(); }

    double panelHeight() const { return panelBase + m_offset; }
    double dip() const;
    bool holeShown() const { return m_offset == 0; }
    bool ringAnimating() const { return m_state == 0 && m_offset == 0; }
    QString stateLabel() const { return stateLabelFor(m_state); }
    // Hidden while the switch is pulled up from the off position.
    bool stateLabelShown() const { return !(m_offset != 0 && m_state == 0); }
    bool expiryShown() const { return m_offset == travel && m_state == 2 && !m_expiryLabel.isEmpty(); }
    bool connected() const { return m_state == 2; }
    bool busy() const { return m_state == 1 || m_state == 3; }
    bool glyphShown() const { return m_state == 0 || m_state == 2; }
    static int pulseDelay() { return 2000; }
    static int pulseDuration() { return 2000; }
    static double pulseStartRadius() { return 49; }
    static double pulseEndRadius() { return 70; }
    static int glyphFadeDuration() { return 500; }

    // User input: a tap on the button, and a vertical drag in logical
    // pixels (dy positive downwards) ending with the finger's speed in px/s.
    Q_INVOKABLE void tap();
    Q_INVOKABLE void dragUpdate(double dy);
    Q_INVOKABLE void dragEnd(double velocityY);

    // The fling: a stiff critically damped spring aimed just past the end
    // (so that it arrives there rather than creeping), starting at the given
    // speed in ranges per second; it stops at the end it reaches.
    static double springPosition(double from, double velocity, double target, double seconds);
    void fling(double velocity);
    // One frame of a running fling at the clock's time.
    void advance();

    // Time source of flings (milliseconds, any origin); steady clock by default.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    // How long after an unanswered switch-on the switch drops back.
    void setRecheckDelay(std::chrono::milliseconds delay);
    bool recheckPending() const { return m_recheck.isActive(); }

    void classBegin() override { m_creating = true; }
    void componentComplete() override { m_creating = false; }

Q_SIGNALS:
    void stateChanged();
    void actionableChanged();
    void expiryLabelChanged();
    // The offset, the animation value or anything derived from them changed.
    void moved();
    // The switch reached the other end by the user's hand.
    void tapped();
    // The power symbol went away (it drops to transparent), and came back
    // after a busy phase (it fades in, from the next frame on).
    void glyphHidden();
    void glyphFadeIn();

private:
    void _setValue(double value);
    void _setOffset(double offset);
    void _stopFling();
    void _rest();
    void _recheck();

    int m_state = 0;
    bool m_actionable = true;
    bool m_creating = false;
    QString m_expiryLabel;
    double m_offset = 0;
    double m_lastOffset = 0;
    double m_value = 0;

    double m_flingFrom = 0;
    double m_flingVelocity = 0;
    double m_flingTarget = 0;
    std::chrono::milliseconds m_flingStart{0};
    QTimer m_frames;
    QTimer m_recheck;
    Clock m_clock;
};

// The round button's input: a tap, or a vertical drag that follows the
// pointer from the press; the drag's end carries the pointer's speed,
// measured from the events' timestamps.
class ConnectGestureArea : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        pelarin::ConnectButtonState* controller READ controller WRITE setController NOTIFY controllerChanged)

public:
    explicit ConnectGestureArea(QQuickItem* parent = nullptr);

    ConnectButtonState* controller() const { return m_controller; }
    void setController(ConnectButtonState* controller);

Q_SIGNALS:
    void controllerChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;

private:
    QPointer<ConnectButtonState> m_controller;
    bool m_pressed = false;
    bool m_dragging = false;
    QPointF m_pressPos;
    double m_lastY = 0;
    QList<std::pair<qint64, double>> m_samples;
};

} // namespace pelarin
