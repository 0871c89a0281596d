#pragma once

// Clicks as a person makes them: a press and a release through the window at
// a control's centre, and which item the press reached.
#include <QColor>
#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QPointingDevice>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <algorithm>
#include <optional>

namespace pelarin::test {

inline bool isInside(const QQuickItem* item, const QQuickItem* ancestor)
{
    for (; item; item = item->parentItem()) {
        if (item == ancestor) {
            return true;
        }
    }
    return false;
}

inline double effectiveOpacity(const QQuickItem* item)
{
    double opacity = 1;
    for (; item; item = item->parentItem()) {
        opacity *= item->opacity();
    }
    return opacity;
}

inline QString describe(const QObject* object)
{
    if (!object) {
        return QStringLiteral("nothing");
    }
    // QML types' class names carry a number of the engine that made them.
    static const QRegularExpression engineSuffix(QStringLiteral("_QML(TYPE)?_[0-9]+"));
    QString text = QString::fromLatin1(object->metaObject()->className()).remove(engineSuffix);
    if (!object->objectName().isEmpty()) {
        text += QStringLiteral(" \"%1\"").arg(object->objectName());
    }
    if (const QString label = object->property("text").toString(); !label.isEmpty()) {
        text += QStringLiteral(" '%1'").arg(label);
    }
    if (const auto* item = qobject_cast<const QQuickItem*>(object)) {
        const QRectF r = item->mapRectToScene(item->boundingRect());
        text += QStringLiteral(" at %1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    return text;
}

// Every item of the window in the order it is drawn: a parent, then its
// children by z (those below zero before the parent).
inline QList<QQuickItem*> paintOrder(QQuickItem* root)
{
    QList<QQuickItem*> children = root->childItems();
    std::stable_sort(children.begin(), children.end(),
                     [](const QQuickItem* a, const QQuickItem* b) { return a->z() < b->z(); });
    QList<QQuickItem*> order;
    for (QQuickItem* child : std::as_const(children)) {
        if (child->z() < 0) {
            order << paintOrder(child);
        }
    }
    order << root;
    for (QQuickItem* child : std::as_const(children)) {
        if (child->z() >= 0) {
            order << paintOrder(child);
        }
    }
    return order;
}

// Whether the item draws something a person sees at the scene point: a
// rectangle of a colour that is not close to transparent.
inline bool drawsAt(const QQuickItem* item, QPointF scenePoint)
{
    if (!item->isVisible() || !item->contains(item->mapFromScene(scenePoint))) {
        return false;
    }
    if (!item->inherits("QQuickRectangle")) {
        return false;
    }
    return item->property("color").value<QColor>().alphaF() * effectiveOpacity(item) >= 0.3;
}

// A control a person can click: visible, enabled, taking the left button
// itself or through a tap handler, with its centre in the window and inside
// every clipping ancestor.
struct ClickTarget {
    QPointer<QQuickItem> item;
    QString description;
    QPointF centre;
    // Faded out it still takes the press but is not seen: kept to notice a fade, never clicked.
    double opacity = 1;
    bool operator==(const ClickTarget& other) const
    {
        return item == other.item && description == other.description && centre == other.centre &&
               opacity == other.opacity;
    }
};

inline bool takesClicks(const QQuickItem* item)
{
    // Texts take the button only to find links in them.
    if (item->inherits("QQuickText") && !item->property("text").toString().contains(QLatin1String("<a "))) {
        return false;
    }
    if (item->acceptedMouseButtons() & Qt::LeftButton) {
        return true;
    }
    const QObjectList children = item->children();
    return std::any_of(children.cbegin(), children.cend(), [](const QObject* child) {
        return child->inherits("QQuickTapHandler") && child->property("enabled").toBool();
    });
}

inline bool reachable(const QQuickItem* item, QPointF centre, const QQuickWindow* window)
{
    if (!QRectF(QPointF(), window->size()).contains(centre)) {
        return false;
    }
    for (const QQuickItem* a = item->parentItem(); a; a = a->parentItem()) {
        if (a->clip() && !a->contains(a->mapFromScene(centre))) {
            return false;
        }
    }
    return true;
}

// While a modal popup is open, what lies outside it is covered on purpose:
// the controls are those inside the open modal popups, or all when none is.
inline QList<QQuickItem*> modalPopupItems(QQuickWindow* window)
{
    QList<QQuickItem*> found;
    // A popup is an object of the item it is declared in, shown in the overlay.
    QList<QQuickItem*> pending{window->contentItem()};
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeLast();
        pending << item->childItems();
        const QObjectList children = item->children();
        for (QObject* object : children) {
            if (object->inherits("QQuickPopup") && object->property("opened").toBool() &&
                object->property("modal").toBool()) {
                if (auto* content = object->property("contentItem").value<QQuickItem*>();
                    content && content->parentItem()) {
                    found << content->parentItem();
                }
            }
        }
    }
    return found;
}

inline void collectTargets(QQuickItem* item, const QQuickWindow* window, QList<ClickTarget>& out)
{
    if (!item->isVisible() || !item->isEnabled()) {
        return;
    }
    if (takesClicks(item) && item->width() > 0 && item->height() > 0 && item != window->contentItem()) {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        if (reachable(item, centre, window)) {
            out << ClickTarget{item, describe(item), centre, effectiveOpacity(item)};
        }
    }
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children) {
        collectTargets(child, window, out);
    }
}

inline QList<ClickTarget> clickTargets(QQuickWindow* window)
{
    const QList<QQuickItem*> popups = modalPopupItems(window);
    QList<ClickTarget> found;
    collectTargets(window->contentItem(), window, found);
    if (!popups.isEmpty()) {
        found.removeIf([&popups](const ClickTarget& target) {
            return std::none_of(popups.cbegin(), popups.cend(),
                                [&target](const QQuickItem* popup) { return isInside(target.item, popup); });
        });
    }
    return found;
}

// The targets once the window has laid out and nothing moves any more.
inline QList<ClickTarget> settledTargets(QQuickWindow* window)
{
    QList<ClickTarget> last = clickTargets(window);
    for (int i = 0; i < 100; ++i) {
        QQuickTest::qWaitForPolish(window);
        QTest::qWait(10);
        QList<ClickTarget> now = clickTargets(window);
        if (now == last) {
            break;
        }
        last = std::move(now);
    }
    return last;
}

// What a press at a point reached: the items it was delivered to and the
// items (or the items of the handlers) that grabbed it.
class PressProbe : public QObject {
public:
    PressProbe()
    {
        m_connection =
            QObject::connect(QPointingDevice::primaryPointingDevice(), &QPointingDevice::grabChanged, this,
                             [this](QObject* grabber, QPointingDevice::GrabTransition transition,
                                    const QPointerEvent*, const QEventPoint&) {
                                 if (transition != QPointingDevice::GrabExclusive &&
                                     transition != QPointingDevice::GrabPassive) {
                                     return;
                                 }
                                 auto* item = qobject_cast<QQuickItem*>(grabber);
                                 if (!item && grabber) {
                                     item = qobject_cast<QQuickItem*>(grabber->parent());
                                 }
                                 if (transition == QPointingDevice::GrabExclusive) {
                                     exclusive = item;
                                 } else {
                                     passive << item;
                                 }
                             });
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~PressProbe() override
    {
        QCoreApplication::instance()->removeEventFilter(this);
        QObject::disconnect(m_connection);
    }

    // The items that took the press: the exclusive grabber, else the passive ones.
    QList<QQuickItem*> takers() const
    {
        if (exclusive) {
            return {exclusive.data()};
        }
        QList<QQuickItem*> items;
        for (const auto& item : passive) {
            if (item) {
                items << item;
            }
        }
        return items;
    }

    QPointer<QQuickItem> exclusive;
    QList<QPointer<QQuickItem>> passive;
    QList<QPointer<QQuickItem>> received;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress) {
            if (auto* item = qobject_cast<QQuickItem*>(watched)) {
                received << item;
            }
        }
        return false;
    }

private:
    QMetaObject::Connection m_connection;
};

// The nearest item both lie in.
inline QQuickItem* commonAncestor(QQuickItem* a, QQuickItem* b)
{
    for (QQuickItem* item = a; item; item = item->parentItem()) {
        if (isInside(b, item)) {
            return item;
        }
    }
    return nullptr;
}

// Why a press meant for the target did not reach it, or nothing. `over`:
// what is drawn over the target's centre, in drawing order.
inline std::optional<QString> pressFault(const ClickTarget& target, const PressProbe& probe,
                                         const QList<QQuickItem*>& over, const QList<QQuickItem*>& order)
{
    QQuickItem* control = target.item;
    const QList<QQuickItem*> takers = probe.takers();
    if (std::any_of(takers.cbegin(), takers.cend(),
                    [control](QQuickItem* t) { return isInside(t, control); })) {
        return std::nullopt;
    }
    // It saw the press and let it go on to what lies beneath (a drag strip over a button).
    if (probe.received.contains(control)) {
        return std::nullopt;
    }
    const QRectF area = control->mapRectToScene(control->boundingRect()).adjusted(-0.5, -0.5, 0.5, 0.5);
    const qsizetype drawnAt = order.indexOf(control);
    for (QQuickItem* taker : takers) {
        // A control laid on a background that catches taps (a dialog's card, a full-page catcher).
        if (order.indexOf(taker) > drawnAt && area.contains(taker->mapRectToScene(taker->boundingRect()))) {
            return std::nullopt;
        }
    }
    // Covered on purpose: something drawn over it that belongs with what took the press
    // (a dialog's barrier, the drawer's cover, the page that lies above it).
    const bool covered = std::any_of(over.cbegin(), over.cend(), [&](QQuickItem* cover) {
        return takers.isEmpty() || std::any_of(takers.cbegin(), takers.cend(), [&](QQuickItem* t) {
                   return isInside(cover, t) || !isInside(control, commonAncestor(t, cover));
               });
    });
    if (covered) {
        return std::nullopt;
    }
    QStringList names;
    for (QQuickItem* taker : takers) {
        names << describe(taker);
    }
    return QStringLiteral("%1: the press went to %2")
        .arg(target.description,
             names.isEmpty() ? QStringLiteral("nothing") : names.join(QStringLiteral(", ")));
}

// What a click at a target's centre found.
struct ClickResult {
    std::optional<QString> fault; // why the press did not reach the target
    bool raced = false;           // the screen changed under the press: nothing to judge
};

// Clicks the target at its centre through the window and says why the
// click did not reach it, or nothing when it did (or when the target is
// covered on purpose by something drawn over it that took the press: a
// dialog's barrier, the drawer's cover, the page above it).
inline ClickResult clickReaches(QQuickWindow* window, const ClickTarget& target)
{
    QQuickItem* control = target.item;
    const QPoint at = target.centre.toPoint();
    const QList<ClickTarget> before = clickTargets(window);
    // Drawn over the control at that point, before the click changes anything.
    QList<QQuickItem*> over;
    const QList<QQuickItem*> order = paintOrder(window->contentItem());
    for (qsizetype i = order.indexOf(control) + 1; i < order.size(); ++i) {
        QQuickItem* item = order.at(i);
        if (!isInside(item, control) && !isInside(control, item) && drawsAt(item, at)) {
            over << item;
        }
    }
    ClickResult result;
    {
        PressProbe probe;
        QTest::mousePress(window, Qt::LeftButton, {}, at);
        // Something the screen did late (a dialog that waited for an answer) may land during the press.
        result.raced = clickTargets(window) != before;
        if (!result.raced) {
            result.fault = pressFault(target, probe, over, order);
        }
    }
    // The click itself, which may change the screen: judged before it.
    QTest::mouseRelease(window, Qt::LeftButton, {}, at);
    return result;
}

} // namespace pelarin::test
