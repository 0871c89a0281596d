/*
 * Moves a side drawer along one value, clamped between 0 (open) and 1 (closed), from which the
 * layout factors and shade colours are computed. Mouse events reach DrawerDragArea, which waits
 * until a press has become a sideways drag and then passes pixel steps and a release speed to
 * InnerDrawerState. That either shifts the value directly or starts DrawerFling, which writes
 * values back as it runs. Both ways meet in _setValue, where reaching an end updates the opened
 * flag and the page's back entry.
 */
#include "components/inner_drawer.h"

#include "shell/navigator.h"
#include "shell/page_state.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>

#include <algorithm>
#include <cmath>

namespace pelarin {

namespace {
// A closing or opening from rest settles within 0.001 of its end after the
// drawer's 246 ms: (1 + u) e^-u = 0.001 at u = 9.2335.
constexpr double springRate = 9.2335 / 0.246;
constexpr double settled = 0.001;
constexpr double shadeAlpha = 0.54;
} // namespace

DrawerFling::DrawerFling(InnerDrawerState& drawer)
    : QAbstractAnimation(&drawer)
    , m_drawer(&drawer)
{
}

void DrawerFling::start(double from, double velocity, double target)
{
    // The base start() does nothing on a running animation, so a fling in progress is stopped
    // first and time counts from 0 again. The new figures must be in place before the base starts,
    // as updateCurrentTime reads them.
    stop();
    m_from = from;
    m_velocity = velocity;
    m_target = target;
    QAbstractAnimation::start();
}

double DrawerFling::positionAt(double seconds) const
{
    const double displacement = m_from - m_target;
    // This choice of c makes the speed at 0 seconds equal the given velocity. For open() from 1,
    // displacement is 1 and c is -1 + 37.535 = 36.535, so after 0.1 s the value is (1 + 3.6535) *
    // e^-3.7535, about 0.109.
    const double c = m_velocity + springRate * displacement;
    return m_target + (displacement + c * seconds) * std::exp(-springRate * seconds);
}

void DrawerFling::updateCurrentTime(int ms)
{
    const double x = positionAt(ms / 1000.0);
    // A fast fling can carry the spring across its target, so crossing ends the motion just as
    // settling does.
    const bool passed = m_target <= 0 ? x <= 0 : x >= 1;
    if (passed || std::abs(x - m_target) < settled) {
        // Stopped before the value is set, so handlers of valueChanged already see isAnimating()
        // as false and a fling they start is not cancelled here.
        stop();
        m_drawer->_setValue(m_target, true);
        m_drawer->_animationFinished();
        return;
    }
    m_drawer->_setValue(x, true);
}

InnerDrawerState::InnerDrawerState(QObject* parent)
    : QObject(parent)
    , m_fling(*this)
{
}

InnerDrawerState::~InnerDrawerState()
{
    m_fling.stop();
    // The entry's callback holds a bare pointer to this object, so it must not outlive it on the
    // route.
    _removeHistoryEntry();
}

void InnerDrawerState::setOffset(double offset)
{
    m_offset = offset;
    Q_EMIT valueChanged();
}

void InnerDrawerState::setScale(double scale)
{
    m_scale = scale;
    Q_EMIT valueChanged();
}

void InnerDrawerState::setPage(PageState* page)
{
    if (m_page == page) {
        return;
    }
    // The entry sits on the old page's route and is reached through m_page, so it has to go before
    // the page is replaced.
    _removeHistoryEntry();
    m_page = page;
    Q_EMIT pageChanged();
}

bool InnerDrawerState::isAnimating() const
{
    return m_fling.state() == QAbstractAnimation::Running;
}

double InnerDrawerState::widthFactor() const
{
    // With the default offset of 0.4, k is 0.3: the factor is 0.3 when open, 0.65 halfway and 1
    // when closed.
    const double k = 0.5 - 0.5 * m_offset;
    return m_value * (1 - k) + k;
}

double InnerDrawerState::contentScale() const
{
    return (1 - m_scale) * m_value + m_scale;
}

QColor InnerDrawerState::shadeColor() const
{
    QColor color(Qt::black);
    color.setAlphaF(float(shadeAlpha * m_value));
    return color;
}

QColor InnerDrawerState::coverColor() const
{
    QColor color(Qt::black);
    color.setAlphaF(float(shadeAlpha * (1 - m_value)));
    return color;
}

double InnerDrawerState::dragFactor() const
{
    const double o = m_offset;
    const double e = o <= 0.2 ? 1.7 : o <= 0.4 ? 1.2 : o <= 0.6 ? 1.05 : 1.0;
    return 1 - std::sqrt(o / e);
}

void InnerDrawerState::open()
{
    fling(-1);
}

void InnerDrawerState::close()
{
    fling(1);
}

void InnerDrawerState::close(Direction side)
{
    m_side = side;
    close();
}

void InnerDrawerState::toggle()
{
    if (m_previouslyOpened) {
        close();
    } else {
        open();
    }
}

void InnerDrawerState::fling(double velocity)
{
    const double target = velocity < 0 ? 0.0 : 1.0;
    if (m_value == target) {
        m_fling.stop();
        return;
    }
    m_fling.start(m_value, velocity, target);
    // Needed even if the value has not moved yet, because edgeStripShown also depends on whether
    // the animation runs.
    Q_EMIT valueChanged();
}

void InnerDrawerState::dragStart()
{
    if (isAnimating()) {
        m_fling.stop();
        Q_EMIT valueChanged();
    }
}

void InnerDrawerState::dragUpdate(double dx)
{
    // m_width is 400 or a measured width above 300, so it is never zero here. With width 400,
    // offset 0.4 and side Start, a dx of 40 gives 0.1, turned to -0.1, and a step of -0.1 *
    // 1.42265: a closed drawer moves from 1 to about 0.858.
    double delta = dx / m_width;
    if (delta > 0 && m_value == 1.0) {
        m_side = Direction::Start;
    }
    const double f = dragFactor();
    if (m_side == Direction::Start) {
        delta = -delta;
    }
    const double step = delta + delta * f;
    _setValue(m_rightToLeft ? m_value - step : m_value + step, false);
    // The opened flag turns at the middle, while the drag still runs; the back entry waits until
    // the value reaches 0.
    _setOpened(m_value < 0.5);
}

void InnerDrawerState::dragEnd(double velocityX)
{
    if (m_value == 0.0 && !isAnimating()) {
        return;
    }
    if (std::abs(velocityX) >= flingThreshold) {
        // The signs flip as in dragUpdate. At width 400 and side Start, 799 pixels per second
        // becomes 800 / 400 = 2 and then -2, which flings the drawer open.
        double velocity = (velocityX + 1) / m_width;
        if (m_side == Direction::Start) {
            velocity = -velocity;
        }
        if (m_rightToLeft) {
            velocity = -velocity;
        }
        fling(velocity);
    } else if (m_value >= 0.5) {
        close();
    } else {
        open();
    }
}

void InnerDrawerState::setCoverAccessible(bool accessible)
{
    if (accessible != m_coverAccessible) {
        m_coverAccessible = accessible;
        Q_EMIT coverAccessibleChanged();
    }
}

void InnerDrawerState::measure(double mainWidth, double width, double height)
{
    const bool landscape = width > height;
    if (m_width != initialWidth && landscape == m_landscape) {
        return;
    }
    m_landscape = landscape;
    if (mainWidth > minMeasuredWidth && mainWidth != m_width) {
        m_width = mainWidth;
        Q_EMIT drawerWidthChanged();
    }
}

void InnerDrawerState::_setValue(double value, bool fromAnimation)
{
    Q_UNUSED(fromAnimation)
    value = std::clamp(value, 0.0, 1.0);
    if (value == m_value) {
        return;
    }
    m_value = value;
    Q_EMIT valueChanged();
    // Exact comparison works because the clamp and the fling's final step deliver exactly 0.0 or
    // 1.0.
    if (m_value == 0.0) {
        _setOpened(true);
        _ensureHistoryEntry();
    } else if (m_value == 1.0) {
        _setOpened(false);
        _removeHistoryEntry();
    }
}

void InnerDrawerState::_animationFinished()
{
    // The edge strip depends on the animation having stopped.
    Q_EMIT valueChanged();
}

void InnerDrawerState::_setOpened(bool opened)
{
    if (opened == m_previouslyOpened) {
        return;
    }
    // Stored before the callback runs, so a toggle() made from inside it acts on the new state.
    m_previouslyOpened = opened;
    if (m_onOpen) {
        m_onOpen(opened);
    }
    Q_EMIT openedChanged(opened);
}

void InnerDrawerState::_ensureHistoryEntry()
{
    if (m_backEntry != 0 || !m_page || !m_page->route()) {
        return;
    }
    m_backEntry = m_page->route()->addLocalHistoryEntry([this] {
        // Cleared before closing, so reaching 1 does not remove the entry a second time and the
        // next opening can add a new one.
        m_backEntry = 0;
        close();
    });
    Q_EMIT focusDrawerRequested();
}

void InnerDrawerState::_removeHistoryEntry()
{
    if (m_backEntry == 0) {
        return;
    }
    if (m_page && m_page->route()) {
        m_page->route()->removeLocalHistoryEntry(m_backEntry);
    }
    m_backEntry = 0;
}

DrawerDragArea::DrawerDragArea(QQuickItem* parent)
    : QQuickItem(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setFiltersChildMouseEvents(true);
}

void DrawerDragArea::setDrawer(InnerDrawerState* drawer)
{
    if (m_drawer == drawer) {
        return;
    }
    m_drawer = drawer;
    Q_EMIT drawerChanged();
}

double DrawerDragArea::velocityOf(const QList<std::pair<qint64, double>>& samples)
{
    if (samples.size() < 2) {
        return 0;
    }
    const auto& last = samples.last();
    auto first = samples.cbegin();
    // Ends at the last sample at the latest, whose distance to itself is 0. For times 0, 50, 120,
    // 150 at x 0, 10, 50, 80 it skips only the first, giving (80 - 10) * 1000 / 100 = 700.
    while (last.first - first->first > 100) {
        ++first;
    }
    const qint64 dt = last.first - first->first;
    return dt > 0 ? (last.second - first->second) * 1000.0 / double(dt) : 0.0;
}

bool DrawerDragArea::_press(const QPointF& scenePos, qint64 time)
{
    Q_UNUSED(time)
    m_pressed = m_drawer && m_drawer->property("swipe").toBool();
    m_dragging = false;
    m_pressPos = scenePos;
    m_samples.clear();
    return m_pressed;
}

bool DrawerDragArea::_move(const QPointF& scenePos, qint64 time)
{
    if (!m_pressed || !m_drawer) {
        return false;
    }
    if (!m_dragging) {
        const QPointF moved = scenePos - m_pressPos;
        const int slop = QGuiApplication::styleHints()->startDragDistance();
        // A tie counts as vertical: with a slop of 10, a movement of (12, 12) gives up the gesture
        // until the next press, while (12, 8) starts a drag.
        if (std::abs(moved.y()) > slop && std::abs(moved.y()) >= std::abs(moved.x())) {
            m_pressed = false; // a vertical gesture; not ours
            return false;
        }
        if (std::abs(moved.x()) <= slop) {
            return false;
        }
        // The drag starts where it became one; the slop itself moves nothing.
        m_dragging = true;
        m_lastX = scenePos.x();
        m_samples = {{time, scenePos.x()}};
        grabMouse();
        m_drawer->dragStart();
        return true;
    }
    m_samples.append({time, scenePos.x()});
    const double dx = scenePos.x() - m_lastX;
    m_lastX = scenePos.x();
    if (dx != 0) {
        m_drawer->dragUpdate(dx);
    }
    return true;
}

bool DrawerDragArea::_release(const QPointF& scenePos, qint64 time)
{
    const bool wasDragging = m_dragging;
    if (m_dragging && m_drawer) {
        // Adds the release as a last sample. After a pause of more than 100 ms it is alone in the
        // window, so the speed is 0 and the drawer settles by position.
        _move(scenePos, time);
        m_drawer->dragEnd(velocityOf(m_samples));
    }
    m_pressed = false;
    m_dragging = false;
    m_samples.clear();
    return wasDragging;
}

void DrawerDragArea::mousePressEvent(QMouseEvent* event)
{
    event->setAccepted(_press(event->scenePosition(), qint64(event->timestamp())));
}

void DrawerDragArea::mouseMoveEvent(QMouseEvent* event)
{
    _move(event->scenePosition(), qint64(event->timestamp()));
    event->accept();
}

void DrawerDragArea::mouseReleaseEvent(QMouseEvent* event)
{
    _release(event->scenePosition(), qint64(event->timestamp()));
    event->accept();
}

void DrawerDragArea::mouseUngrabEvent()
{
    // Losing the grab means no release will follow, so the drawer settles from where it stands.
    // After a normal release m_dragging is already false and nothing happens.
    if (m_dragging && m_drawer) {
        m_drawer->dragEnd(0);
    }
    m_pressed = false;
    m_dragging = false;
}

bool DrawerDragArea::childMouseEventFilter(QQuickItem* item, QEvent* event)
{
    Q_UNUSED(item)
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        _press(mouse->scenePosition(), qint64(mouse->timestamp()));
        // The child still gets the press, and also the release if no drag began, so clicks keep
        // working.
        return false;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        return _move(mouse->scenePosition(), qint64(mouse->timestamp()));
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        return _release(mouse->scenePosition(), qint64(mouse->timestamp()));
    }
    default:
        return false;
    }
}

} // namespace pelarin
