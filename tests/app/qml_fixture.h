#pragma once

#include "app_fixture.h"
#include "shell/chinese.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>

namespace pelarin::test {

// Fails the running test on any message from QML, JavaScript or Qt Quick;
// other messages pass through to the test log.
class QmlWarnings {
public:
    static void install();
    static QStringList take();
};

// Every item below the root in the item tree, depth first.
QList<QQuickItem*> itemsUnder(QQuickItem* root);

// The client's real window over the fixture's objects.
struct QmlShell : AppFixture {
    explicit QmlShell(Os os = Os::Linux, RouteTable routes = routesWithStandIns(), QSize size = {480, 800},
                      VpnProxy::BackendFactory factory = {})
        : AppFixture(os, std::move(routes), std::move(factory))
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.load(qmlUrl(QStringLiteral("shell/Main.qml")));
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        if (window) {
            window->resize(size);
            window->show();
            window->requestActivate();
        }
    }

    bool ready() { return window && QTest::qWaitForWindowExposed(window); }

    // The view of the topmost route.
    QQuickItem* topView()
    {
        const QList<QQuickItem*> entries = stackItems();
        return entries.isEmpty() ? nullptr : entries.last();
    }

    // By object name: items in the view's item tree, other objects by ownership.
    template <typename T = QQuickItem> T* find(const QString& name)
    {
        QQuickItem* view = topView();
        if (!view) {
            return nullptr;
        }
        const QList<QQuickItem*> items = itemsUnder(view);
        for (QQuickItem* item : items) {
            if (auto* found = qobject_cast<T*>(item); found && item->objectName() == name) {
                return found;
            }
        }
        return view->findChild<T*>(name);
    }

    QList<QQuickItem*> stackItems()
    {
        // The route entries are the children of the route stack that carry a route.
        QList<QQuickItem*> entries;
        QList<QQuickItem*> pending{window->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeFirst();
            if (item->property("route").value<Route*>() && item->property("dialog").isValid()) {
                entries << item;
            } else {
                pending << item->childItems();
            }
        }
        std::sort(entries.begin(), entries.end(), [this](QQuickItem* a, QQuickItem* b) {
            return navigator().routes().indexOf(a->property("route").value<Route*>()) <
                   navigator().routes().indexOf(b->property("route").value<Route*>());
        });
        return entries;
    }

    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;
};

// Base of the suites that load QML: the client's style and Chinese text, and
// any QML warning fails the test function that caused it.
class QmlTestCase : public QObject {
    Q_OBJECT

protected Q_SLOTS:
    void initTestCase();
    void cleanup();
};

QPoint centreOf(const QQuickItem* item);

} // namespace pelarin::test
