#include "connect/connect_button.h"

#include "components/inner_drawer.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>

#include <algorithm>
#include <cmath>

namespace pelarin {

namespace {
// Stiffness 500 at unit mass, critically damped: an end is reached in about
// a third of a second from the other.
const double springRate = std::sqrt(500.0);
// The spring aims this far past the end, and the fling is over when it
// gets there.
constexpr double overshoot = 0.01;
// A fling that has not arrived by then never will (it always does sooner).
constexpr double longestFling = 3.0;

std::chrono::milliseconds steadyNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}
} // namespace

ConnectButtonState::ConnectButtonState(QObject* parent)
    : QObject(parent)
    , m_clock(&steadyNow)
{
    m_frames.setInterval(frameInterval);
    m_frames.setTimerType(Qt::PreciseTimer);
    connect(&m_frames, &QTimer::timeout, this, &ConnectButtonState::advance);
    m_recheck.setSingleShot(true);
    m_recheck.setInterval(defaultRecheckDelay);
    connect(&m_recheck, &QTimer::timeout, this, &ConnectButtonState::_recheck);
}

ConnectButtonState::~ConnectButtonState() = default;

QString ConnectButtonState::stateLabelFor(int state)
{
    switch (state) {
    case 0:
        return QStringLiteral("点击连接");
    case 1:
        return QStringLiteral("正在连接");
    case 2:
        return QStringLiteral("已连接");
    case 3:
        return QStringLiteral("正在断开");
    default:
        return {};
    }
}

QString ConnectButtonState::durationPrefix(bool isVip)
{
    return isVip ? QStringLiteral("会员到期时间：") : QStringLiteral("试用到期时间：");
}

void ConnectButtonState::setState(int state)
{
    if (state == m_state) {
        return;
    }
    const bool glyphWasShown = glyphShown();
    m_state = state;
    if (glyphWasShown && !glyphShown()) {
        Q_EMIT glyphHidden();
    } else if (!glyphWasShown && glyphShown()) {
        QTimer::singleShot(0, this, [this] {
            if (glyphShown()) {
                Q_EMIT glyphFadeIn();
            }
        });
    }
    if (m_creating) {
        // Shown for the first time: a busy or connected proxy starts at the
        // top. The last resting place is that top too, or a tap on a button
        // made while connected would drop the switch without disconnecting.
        m_offset = state > 0 ? travel : 0;
        m_lastOffset = m_offset;
        m_value = m_offset / travel;
    } else {
        // Both offsets agree, so coming to rest here calls nothing.
        m_frames.stop();
        m_value = state == 1 || state == 2 ? 1 : 0;
        m_offset = m_value * travel;
        m_lastOffset = m_offset;
    }
    Q_EMIT stateChanged();
    Q_EMIT moved();
}

void ConnectButtonState::setActionable(bool actionable)
{
    if (actionable == m_actionable) {
        return;
    }
    m_actionable = actionable;
    Q_EMIT actionableChanged();
}

void ConnectButtonState::setExpiryLabel(const QString& label)
{
    if (label == m_expiryLabel) {
        return;
    }
    m_expiryLabel = label;
    Q_EMIT expiryLabelChanged();
    Q_EMIT moved();
}

double ConnectButtonState::dip() const
{
    return std::min(m_offset, maxDip);
}

void ConnectButtonState::tap()
{
    if (m_offset == 0) {
        fling(1);
    } else if (m_offset == travel) {
        fling(-1);
    }
}

void ConnectButtonState::dragUpdate(double dy)
{
    _setOffset(std::clamp(m_offset - dy, 0.0, travel));
}

void ConnectButtonState::dragEnd(double velocityY)
{
    _stopFling();
    _setValue(m_offset / travel);
    if (std::abs(velocityY) >= flingSpeed) {
        fling(velocityY > 0 ? -1 : 1); // downwards is towards off
    } else {
        fling(m_value > 0.5 ? 1 : -1);
    }
}

double ConnectButtonState::springPosition(double from, double velocity, double target, double seconds)
{
    const double aim = target > 0 ? target + overshoot : target - overshoot;
    const double displacement = from - aim;
    const double c = velocity + springRate * displacement;
    return aim + (displacement + c * seconds) * std::exp(-springRate * seconds);
}

void ConnectButtonState::fling(double velocity)
{
    m_frames.stop();
    m_flingTarget = velocity < 0 ? 0 : 1;
    if (m_value == m_flingTarget) {
        _setValue(m_flingTarget);
        Q_EMIT moved();
        _rest();
        return;
    }
    m_flingFrom = m_value;
    m_flingVelocity = velocity;
    m_flingStart = m_clock();
    m_frames.start();
    Q_EMIT moved();
}

void ConnectButtonState::advance()
{
    if (!m_frames.isActive()) {
        return;
    }
    const double seconds = double((m_clock() - m_flingStart).count()) / 1000.0;
    const double x = springPosition(m_flingFrom, m_flingVelocity, m_flingTarget, seconds);
    const bool arrived = m_flingTarget > 0 ? x >= 1 : x <= 0;
    if (arrived || seconds >= longestFling) {
        m_frames.stop();
        _setValue(m_flingTarget);
        Q_EMIT moved();
        _rest();
        return;
    }
    _setValue(x);
}

void ConnectButtonState::setRecheckDelay(std::chrono::milliseconds delay)
{
    m_recheck.setInterval(delay);
}

void ConnectButtonState::_setValue(double value)
{
    m_value = std::clamp(value, 0.0, 1.0);
    _setOffset(travel * m_value);
}

void ConnectButtonState::_setOffset(double offset)
{
    if (offset == m_offset) {
        return;
    }
    m_offset = offset;
    Q_EMIT moved();
}

void ConnectButtonState::_stopFling()
{
    if (m_frames.isActive()) {
        m_frames.stop();
        Q_EMIT moved();
    }
}

void ConnectButtonState::_rest()
{
    if (m_offset != m_lastOffset) {
        // The state as it was when the switch arrived; the handler may
        // change it at once.
        const bool wasOff = m_state == 0;
        QPointer<ConnectButtonState> alive(this);
        if (m_actionable) {
            Q_EMIT tapped();
        }
        if (!alive) {
            return;
        }
        if (wasOff) {
            // A switch-on that started nothing (say the account has expired)
            // must not stay up.
            m_recheck.start();
        }
    }
    m_lastOffset = m_offset;
}

void ConnectButtonState::_recheck()
{
    if (m_state == 0 && m_offset == travel) {
        m_lastOffset = 0;
        fling(-1);
    }
}

ConnectGestureArea::ConnectGestureArea(QQuickItem* parent)
    : QQuickItem(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton);
}

void ConnectGestureArea::setController(ConnectButtonState* controller)
{
    if (m_controller == controller) {
        return;
    }
    m_controller = controller;
    Q_EMIT controllerChanged();
}

void ConnectGestureArea::mousePressEvent(QMouseEvent* event)
{
    m_pressed = true;
    m_dragging = false;
    m_pressPos = event->scenePosition();
    m_lastY = m_pressPos.y();
    m_samples = {{qint64(event->timestamp()), m_pressPos.y()}};
    event->accept();
}

void ConnectGestureArea::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    if (!m_pressed || !m_controller) {
        return;
    }
    const QPointF at = event->scenePosition();
    m_samples.append({qint64(event->timestamp()), at.y()});
    if (!m_dragging) {
        if (std::abs(at.y() - m_pressPos.y()) <= QGuiApplication::styleHints()->startDragDistance()) {
            return;
        }
        // Once it is a drag, the switch follows the pointer from where it
        // was pressed, slop included, as a mouse drag feels on a desktop.
        // A fling under way goes on until this update moves the switch.
        m_dragging = true;
        setKeepMouseGrab(true);
    }
    m_controller->dragUpdate(at.y() - m_lastY);
    m_lastY = at.y();
}

void ConnectGestureArea::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    const QPointF at = event->scenePosition();
    const bool wasDragging = m_dragging;
    const bool wasPressed = m_pressed;
    m_pressed = false;
    m_dragging = false;
    setKeepMouseGrab(false);
    if (!m_controller) {
        return;
    }
    if (wasDragging) {
        m_samples.append({qint64(event->timestamp()), at.y()});
        m_controller->dragUpdate(at.y() - m_lastY);
        m_controller->dragEnd(DrawerDragArea::velocityOf(m_samples));
    } else if (wasPressed && contains(event->position())) {
        const QPointF moved = at - m_pressPos;
        if (std::hypot(moved.x(), moved.y()) <= QGuiApplication::styleHints()->startDragDistance()) {
            m_controller->tap();
        }
    }
    m_samples.clear();
}

void ConnectGestureArea::mouseUngrabEvent()
{
    if (m_dragging && m_controller) {
        m_controller->dragEnd(0);
    }
    m_pressed = false;
    m_dragging = false;
    m_samples.clear();
}

} // namespace pelarin
