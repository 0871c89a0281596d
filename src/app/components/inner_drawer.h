#pragma once

#include "shell/page_state.h"

#include <QAbstractAnimation>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>

namespace pelarin {

class InnerDrawerState;

// Moves the drawer's value v towards 0 or 1 under a critically damped
// spring that starts with the given velocity (units of v per second).
class DrawerFling final : public QAbstractAnimation {
    Q_OBJECT
public:
    explicit DrawerFling(InnerDrawerState& drawer);
    void start(double from, double velocity, double target);
    int duration() const override { return -1; }
    // Position after t seconds; exposed for tests of the motion.
    double positionAt(double seconds) const;

protected:
    void updateCurrentTime(int ms) override;

private:
    InnerDrawerState* m_drawer;
    double m_from = 1;
    double m_velocity = 0;
    double m_target = 1;
};

// The side drawer under the main content: the value v runs from 1 (closed)
// to 0 (open); dragging and flinging move it, and the layout follows it.
class InnerDrawerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double value READ value NOTIFY valueChanged)
    Q_PROPERTY(Direction side READ side NOTIFY valueChanged)
    Q_PROPERTY(double drawerWidth READ drawerWidth NOTIFY drawerWidthChanged)
    Q_PROPERTY(double offset READ offset WRITE setOffset NOTIFY valueChanged)
    Q_PROPERTY(double scale READ scale WRITE setScale NOTIFY valueChanged)
    Q_PROPERTY(double widthFactor READ widthFactor NOTIFY valueChanged)
    Q_PROPERTY(double contentScale READ contentScale NOTIFY valueChanged)
    Q_PROPERTY(QColor shadeColor READ shadeColor NOTIFY valueChanged)
    Q_PROPERTY(QColor coverColor READ coverColor NOTIFY valueChanged)
    Q_PROPERTY(bool coverShown READ coverShown NOTIFY valueChanged)
    Q_PROPERTY(bool edgeStripShown READ edgeStripShown NOTIFY valueChanged)
    Q_PROPERTY(bool opened READ opened NOTIFY openedChanged)
    Q_PROPERTY(double edgeWidth READ edgeWidth CONSTANT)
    Q_PROPERTY(bool swipe MEMBER m_swipe NOTIFY swipeChanged)
    // The cover over the main content is announced as a close button, except
    // where the system's own back gesture already does that (Android).
    Q_PROPERTY(bool coverAccessible READ coverAccessible NOTIFY coverAccessibleChanged)
    Q_PROPERTY(bool rightToLeft MEMBER m_rightToLeft NOTIFY valueChanged)
    // The page whose route gets the back-key entry while the drawer is open.
    Q_PROPERTY(pelarin::PageState* page READ page WRITE setPage NOTIFY pageChanged)

public:
    enum class Direction { Start, End };
    Q_ENUM(Direction)

    static constexpr double initialWidth = 400;
    static constexpr double minMeasuredWidth = 300;
    static constexpr double flingThreshold = 365;
    static constexpr std::chrono::milliseconds duration{246};
    static constexpr double edgeStripWidth = 20;

    explicit InnerDrawerState(QObject* parent = nullptr);
    ~InnerDrawerState() override;

    double value() const { return m_value; }
    Direction side() const { return m_side; }
    double drawerWidth() const { return m_width; }
    double offset() const { return m_offset; }
    void setOffset(double offset);
    double scale() const { return m_scale; }
    void setScale(double scale);
    bool opened() const { return m_previouslyOpened; }
    bool isAnimating() const;
    bool hasBackEntry() const { return m_backEntry != 0; }
    bool coverAccessible() const { return m_coverAccessible; }
    void setCoverAccessible(bool accessible);
    PageState* page() const { return m_page; }
    void setPage(PageState* page);

    // Layout at the current value.
    double widthFactor() const;
    double contentScale() const;
    QColor shadeColor() const;
    QColor coverColor() const;
    bool coverShown() const { return m_value != 1.0; }
    bool edgeStripShown() const { return m_value == 1.0 && !isAnimating(); }
    // Desktop windows have no safe-area inset at the edge.
    double edgeWidth() const { return edgeStripWidth; }
    // Damping factor of drags for the current side's offset (0.42265 at 0.4).
    double dragFactor() const;

    Q_INVOKABLE void open();
    Q_INVOKABLE void close();
    void close(Direction side);
    Q_INVOKABLE void toggle();
    void fling(double velocity);

    // Horizontal drag input, in logical pixels and pixels per second.
    Q_INVOKABLE void dragStart();
    Q_INVOKABLE void dragUpdate(double dx);
    Q_INVOKABLE void dragEnd(double velocityX);

    // After a layout: the main content's width and the window's size (wider
    // than high is landscape). The width is taken once per orientation.
    Q_INVOKABLE void measure(double mainWidth, double width, double height);

    // Called with true when the drawer counts as open, false when closed.
    void setOpenCallback(std::function<void(bool)> callback) { m_onOpen = std::move(callback); }

Q_SIGNALS:
    void valueChanged();
    void drawerWidthChanged();
    void openedChanged(bool opened);
    void swipeChanged();
    void coverAccessibleChanged();
    void pageChanged();
    // The keyboard focus belongs in the drawer now.
    void focusDrawerRequested();

private:
    friend class DrawerFling;
    void _setValue(double value, bool fromAnimation);
    void _animationFinished();
    void _setOpened(bool opened);
    void _ensureHistoryEntry();
    void _removeHistoryEntry();

    double m_value = 1.0;
    Direction m_side = Direction::Start;
    double m_width = initialWidth;
    bool m_landscape = false;
    double m_offset = 0.4;
    double m_scale = 0.8;
    bool m_swipe = true;
    bool m_coverAccessible = true;
    bool m_rightToLeft = false;
    bool m_previouslyOpened = false;
    QPointer<PageState> m_page;
    int m_backEntry = 0;
    std::function<void(bool)> m_onOpen;
    DrawerFling m_fling;
};

// The layer that turns horizontal drags into drawer movement; it takes
// over a drag from the items inside once the movement is clearly sideways.
class DrawerDragArea : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(pelarin::InnerDrawerState* drawer READ drawer WRITE setDrawer NOTIFY drawerChanged)

public:
    explicit DrawerDragArea(QQuickItem* parent = nullptr);

    InnerDrawerState* drawer() const { return m_drawer; }
    void setDrawer(InnerDrawerState* drawer);

    // Pixels per second over the last 100 ms of samples (time in ms).
    static double velocityOf(const QList<std::pair<qint64, double>>& samples);

Q_SIGNALS:
    void drawerChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;
    bool childMouseEventFilter(QQuickItem* item, QEvent* event) override;

private:
    bool _press(const QPointF& scenePos, qint64 time);
    bool _move(const QPointF& scenePos, qint64 time);
    bool _release(const QPointF& scenePos, qint64 time);

    QPointer<InnerDrawerState> m_drawer;
    bool m_pressed = false;
    bool m_dragging = false;
    QPointF m_pressPos;
    double m_lastX = 0;
    QList<std::pair<qint64, double>> m_samples;
};

} // namespace pelarin
