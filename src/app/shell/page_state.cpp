#include "shell/page_state.h"

#include "rpc/stat.h"
#include "shell/pelarin_app.h"
#include "util/task.h"

#include <QLoggingCategory>
#include <QQuickItem>

Q_LOGGING_CATEGORY(lcPage, "pelarin.page")

namespace pelarin {

namespace {
const QString sourceKey = QStringLiteral("_source");
// Name of the property by which a page's view carries its state.
const char* const pageStateProperty = "pelarinPageState";
} // namespace

PageState::PageState(PelarinApp& app, int page, bool publishesRoot, QObject* parent)
    : QObject(parent)
    , m_app(&app)
    , m_page(page)
    , m_publishesRoot(publishesRoot)
{
}

const AppContext& PageState::context() const
{
    return m_app->context();
}

bool PageState::mounted() const
{
    return m_route && m_route->isActive() && !m_removed;
}

void PageState::_attach(Route* route)
{
    m_route = route;
    connect(route, &Route::inserted, this, &PageState::_onInserted);
    connect(route, &Route::removed, this, &PageState::_onRemoved);
}

void PageState::_onInserted()
{
    initState();
    didChangeDependencies();
    build();
}

void PageState::_onRemoved()
{
    m_removed = true;
    dispose();
}

void PageState::initState()
{
    m_stopwatch.emplace(*context().clock);
}

void PageState::didChangeDependencies()
{
    if (m_pvReported) {
        return;
    }
    m_pvReported = true;
    _pv();
}

QCoro::Task<QVariant> PageState::pushNamed(const QString& name, QVariantMap arguments,
                                           std::optional<int> source)
{
    if (!mounted()) {
        co_return QVariant();
    }
    Route* route = m_app->makeRoute(name, _append(std::move(arguments), source));
    if (!route) {
        co_return QVariant();
    }
    // Nothing of this page is touched once the pushed route is waited for.
    co_return co_await m_app->navigator().push(route);
}

void PageState::pushReplacementNamed(const QString& name)
{
    if (!mounted()) {
        return;
    }
    if (Route* route = m_app->makeRoute(name, _append())) {
        m_app->navigator().pushReplacement(m_route, route);
    }
}

void PageState::pushNamedAndRemoveAll(const QString& name)
{
    if (!mounted()) {
        return;
    }
    if (Route* route = m_app->makeRoute(name, _append())) {
        m_app->navigator().pushAndRemoveAll(route);
    }
}

void PageState::pop(const QVariant& result)
{
    if (mounted()) {
        m_app->navigator().pop(m_route, result);
    }
}

QVariantMap PageState::_append(QVariantMap arguments, std::optional<int> source) const
{
    arguments.insert(sourceKey, source.value_or(m_page));
    return arguments;
}

void PageState::click(int id, int value)
{
    spawn(StatProxy::of(context()).click(m_page, id, value, elapsedMs()), "click report");
}

void PageState::pv(int page)
{
    _pv(page, 9);
}

void PageState::_pv(std::optional<int> page, std::optional<int> source)
{
    if (!source) {
        source = 0;
        const QVariant arguments = m_route ? m_route->arguments() : QVariant();
        if (arguments.typeId() == QMetaType::QVariantMap) {
            const QVariant value = arguments.toMap().value(sourceKey);
            bool isNumber = false;
            const int number = value.toInt(&isNumber);
            if (isNumber && (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong)) {
                source = number;
            }
        }
    }
    spawn(StatProxy::of(context()).pv(page.value_or(m_page), *source), "page view report");
}

PageState* PageState::of(const QQuickItem* context)
{
    for (const QQuickItem* item = context; item; item = item->parentItem()) {
        auto* state = qobject_cast<PageState*>(item->property(pageStateProperty).value<QObject*>());
        if (state && state->publishesRoot()) {
            return state;
        }
    }
    return nullptr;
}

SubPageState::SubPageState(QObject* parent)
    : QObject(parent)
{
}

void SubPageState::setRoot(PageState* root)
{
    if (_root == root) {
        return;
    }
    _root = root;
    Q_EMIT rootChanged();
}

void SubPageState::setContextItem(QQuickItem* item)
{
    if (m_context == item) {
        return;
    }
    m_context = item;
    didChangeDependencies();
}

void SubPageState::didChangeDependencies()
{
    for (const auto& connection : std::as_const(m_watch)) {
        disconnect(connection);
    }
    m_watch.clear();
    // Moving any item of the chain to another parent may change the host.
    for (QQuickItem* item = m_context; item; item = item->parentItem()) {
        m_watch.append(connect(item, &QQuickItem::parentChanged, this, &SubPageState::didChangeDependencies,
                               Qt::UniqueConnection));
    }
    setRoot(PageState::of(m_context));
}

QCoro::Task<QVariant> SubPageState::pushNamed(const QString& name, QVariantMap arguments,
                                              std::optional<int> source)
{
    PageState* root = _root;
    if (!root) {
        co_return QVariant();
    }
    co_return co_await root->pushNamed(name, std::move(arguments), source);
}

void SubPageState::pushNamedAndRemoveAll(const QString& name)
{
    if (_root) {
        _root->pushNamedAndRemoveAll(name);
    }
}

void SubPageState::click(int id, int value)
{
    if (_root) {
        _root->click(id, value);
    }
}

} // namespace pelarin
