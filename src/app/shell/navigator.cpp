/*
 * Keeps the stack of routes as a list model, with the top route last. Additions go through
 * _insert() and removals through _remove(), which change the model first, then signal the route; a
 * removal also completes the route's result. push() waits on that result, while back() and
 * barrierTapped() close a route with an invalid one.
 */
#include "shell/navigator.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcNavigator, "pelarin.navigator")

namespace pelarin {

Route::Route(QString name, QVariant arguments, QUrl source, Options options)
    : m_name(std::move(name))
    , m_arguments(std::move(arguments))
    , m_source(std::move(source))
    , m_options(options)
{
}

void Route::setController(QObject* controller, bool take)
{
    m_controller = controller;
    if (controller && take) {
        controller->setParent(this);
    }
}

int Route::addLocalHistoryEntry(std::function<void()> onRemoved)
{
    // Handles count up from 1 and are not reused within a route, so removing an old handle again
    // finds nothing.
    const int handle = m_nextHandle++;
    m_history.append({handle, std::move(onRemoved)});
    return handle;
}

void Route::removeLocalHistoryEntry(int handle)
{
    m_history.removeIf([handle](const auto& entry) { return entry.first == handle; });
}

bool Route::_popLocalHistory()
{
    if (m_history.isEmpty()) {
        return false;
    }
    // The entry leaves the list before its callback runs, so the callback may itself add or remove
    // entries.
    auto entry = m_history.takeLast();
    if (entry.second) {
        entry.second();
    }
    return true;
}

Navigator::Navigator(QObject* parent)
    : QAbstractListModel(parent)
{
}

Navigator::~Navigator()
{
    // Routes are children; waiters of unfinished routes stay suspended.
    m_routes.clear();
}

int Navigator::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant Navigator::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count()) {
        return {};
    }
    Route* route = m_routes.at(index.row());
    switch (role) {
    case RouteRole:
        return QVariant::fromValue(route);
    case SourceRole:
        return route->source();
    case ControllerRole:
        return QVariant::fromValue(route->controller());
    case DialogRole:
        return route->isDialog();
    default:
        return {};
    }
}

QHash<int, QByteArray> Navigator::roleNames() const
{
    return {
        {RouteRole, "route"}, {SourceRole, "source"}, {ControllerRole, "controller"}, {DialogRole, "dialog"}};
}

int Navigator::opaqueFrom() const
{
    // For page, page, dialog this gives 1: the dialog leaves the page beneath it visible. An empty
    // stack gives 0.
    for (int i = count() - 1; i >= 0; --i) {
        if (!m_routes.at(i)->isDialog()) {
            return i;
        }
    }
    return 0;
}

QStringList Navigator::names() const
{
    QStringList names;
    for (const Route* route : m_routes) {
        names.append(route->name());
    }
    return names;
}

void Navigator::_insert(Route* route)
{
    // The route is complete before the model announces the row, because views may read it during
    // endInsertRows(). inserted() comes last, so a page starts when its row already exists.
    route->setParent(this);
    route->m_navigator = this;
    route->m_active = true;
    beginInsertRows({}, count(), count());
    m_routes.append(route);
    endInsertRows();
    Q_EMIT countChanged();
    qCDebug(lcNavigator) << "pushed" << route->name() << names();
    Q_EMIT route->inserted();
}

void Navigator::_remove(Route* route, const QVariant& result)
{
    // A route already taken off is ignored, so its removal is not signalled twice.
    const int row = int(m_routes.indexOf(route));
    if (row < 0) {
        return;
    }
    beginRemoveRows({}, row, row);
    m_routes.removeAt(row);
    endRemoveRows();
    // Cleared before removed() is emitted, so handlers already see the route as inactive. The
    // history entries are dropped without running their callbacks.
    route->m_active = false;
    route->m_history.clear();
    Q_EMIT countChanged();
    qCDebug(lcNavigator) << "removed" << route->name() << names();
    Q_EMIT route->removed();
    route->m_result.complete(result);
    // After the view's own deferred deletion, so bindings never see a dead controller.
    route->deleteLater();
}

QCoro::Task<QVariant> Navigator::push(Route* route)
{
    // This copy shares its state with the route's own completer, so the result can still be read
    // after the route is deleted.
    Completer result = route->result();
    _insert(route);
    co_return co_await result.wait();
}

void Navigator::pushReplacement(Route* current, Route* route, const QVariant& result)
{
    // Pushing first keeps the stack from becoming empty: with a single page the count goes 1, 2,
    // 1.
    _insert(route);
    _remove(current, result);
}

void Navigator::pushAndRemoveAll(Route* route)
{
    _insert(route);
    const QList<Route*> others = m_routes.mid(0, count() - 1);
    for (Route* other : others) {
        _remove(other, {});
    }
}

bool Navigator::pop(Route* route, const QVariant& result)
{
    if (!m_routes.contains(route)) {
        return false;
    }
    _remove(route, result);
    return true;
}

void Navigator::clear()
{
    // Works on a copy because _remove() changes m_routes, and goes from the top down.
    const QList<Route*> all = m_routes;
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        _remove(*it, {});
    }
}

bool Navigator::back()
{
    Route* route = top();
    if (!route) {
        return false;
    }
    // Local history comes before the other checks, so even the last route can use up a back key.
    if (route->_popLocalHistory()) {
        return true;
    }
    if (route->isDialog() && !route->options().backDismissible) {
        return false;
    }
    if (count() == 1) {
        return false;
    }
    _remove(route, {});
    return true;
}

void Navigator::barrierTapped(Route* route)
{
    if (route && route == top() && route->isDialog() && route->options().barrierDismissible) {
        _remove(route, {});
    }
}

} // namespace pelarin
