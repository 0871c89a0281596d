#pragma once

#include "shell/completer.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace pelarin {

class Navigator;

// One entry of the route stack: a page or a dialog, the arguments it was
// opened with, the QML file that shows it and the object behind it.
class Route : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("routes are made by the navigator")
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QVariant arguments READ arguments CONSTANT)
    Q_PROPERTY(QUrl source READ source CONSTANT)
    Q_PROPERTY(QObject* controller READ controller CONSTANT)
    Q_PROPERTY(bool dialog READ isDialog CONSTANT)

public:
    struct Options {
        bool dialog = false;
        // Only for dialogs: whether a tap on the barrier or the back key closes it.
        bool barrierDismissible = true;
        bool backDismissible = true;
    };

    Route(QString name, QVariant arguments, QUrl source, Options options);
    Route(QString name, QVariant arguments, QUrl source)
        : Route(std::move(name), std::move(arguments), std::move(source), Options{})
    {
    }

    QString name() const { return m_name; }
    QVariant arguments() const { return m_arguments; }
    QUrl source() const { return m_source; }
    QObject* controller() const { return m_controller; }
    bool isDialog() const { return m_options.dialog; }
    const Options& options() const { return m_options; }

    // With `take` the route owns the controller; a dialog may borrow its page's.
    void setController(QObject* controller, bool take = true);

    // On the stack right now.
    bool isActive() const { return m_active; }
    Navigator* navigator() const { return m_navigator; }

    // An entry the back key removes before it pops the route itself; the
    // callback runs when the back key removed it. Returns its handle.
    int addLocalHistoryEntry(std::function<void()> onRemoved);
    // Removes the entry without running its callback.
    void removeLocalHistoryEntry(int handle);
    bool hasLocalHistory() const { return !m_history.isEmpty(); }

    // What the route was closed with; nothing (an invalid QVariant) when it was
    // removed without a result.
    Completer& result() { return m_result; }

Q_SIGNALS:
    // Placed on the stack (the view exists once the model has announced it).
    void inserted();
    // Taken off the stack; it is deleted later.
    void removed();

private:
    friend class Navigator;
    bool _popLocalHistory();

    QString m_name;
    QVariant m_arguments;
    QUrl m_source;
    Options m_options;
    QObject* m_controller = nullptr;
    QPointer<Navigator> m_navigator;
    bool m_active = false;
    QList<std::pair<int, std::function<void()>>> m_history;
    int m_nextHandle = 1;
    Completer m_result;
};

// The route stack of the window. Views render it as a list, bottom first.
class Navigator : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one per application")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // Index of the topmost page: what lies below it is hidden.
    Q_PROPERTY(int opaqueFrom READ opaqueFrom NOTIFY countChanged)
    // A page below the top one: pages show their back arrow.
    Q_PROPERTY(bool canPop READ canPop NOTIFY countChanged)

public:
    enum Roles { RouteRole = Qt::UserRole + 1, SourceRole, ControllerRole, DialogRole };

    explicit Navigator(QObject* parent = nullptr);
    ~Navigator() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_routes.size()); }
    int opaqueFrom() const;
    bool canPop() const { return count() > 1; }
    const QList<Route*>& routes() const { return m_routes; }
    Route* top() const { return m_routes.isEmpty() ? nullptr : m_routes.last(); }
    QStringList names() const;

    // Pushes the route (the navigator takes it) and gives its result once it is closed.
    QCoro::Task<QVariant> push(Route* route);
    // Pushes the route and removes `current` without a result.
    // The replaced route closes with `result`, as if popped with it.
    void pushReplacement(Route* current, Route* route, const QVariant& result = {});
    // Pushes the route and removes every other route.
    void pushAndRemoveAll(Route* route);
    // Closes the route with the result. False when it is not on this stack.
    bool pop(Route* route, const QVariant& result = {});
    // Takes every route off the stack (the application is going away).
    void clear();

    // The back key: the top route's own history first, then the route itself
    // unless it is the last one or a dialog that must stay.
    Q_INVOKABLE bool back();
    Q_INVOKABLE void barrierTapped(pelarin::Route* route);

Q_SIGNALS:
    void countChanged();

private:
    void _insert(Route* route);
    void _remove(Route* route, const QVariant& result);

    QList<Route*> m_routes;
};

} // namespace pelarin
