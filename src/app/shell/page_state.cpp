/*
 * Ties a page's object to its route and gives it navigation and usage reports. bindRoute() must
 * come before the route is pushed, since inserted() drives attached(), the page view report and
 * start(), in that order. Navigation does nothing unless the page is mounted, and each pushed
 * route carries its opener's number for the next report. SubPageState forwards to its root page.
 */
#include "shell/page_state.h"

#include "rpc/stat.h"
#include "shell/pelarin_app.h"
#include "util/task.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPage, "pelarin.page")

namespace pelarin {

namespace {
const QString sourceKey = QStringLiteral("_source");
} // namespace

PageState::PageState(PelarinApp& app, int page, QObject* parent)
    : QObject(parent)
    , m_app(&app)
    , m_page(page)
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

void PageState::bindRoute(Route* route)
{
    m_route = route;
    connect(route, &Route::inserted, this, &PageState::onInserted);
    connect(route, &Route::removed, this, &PageState::onRemoved);
}

void PageState::onInserted()
{
    // Runs first so that the stopwatch is going and subclasses have read their arguments before
    // start() needs them.
    attached();
    if (m_page != unnumbered) {
        reportView();
    }
    start();
}

void PageState::onRemoved()
{
    // Set before detached(), so navigation attempted from there is already refused.
    m_removed = true;
    detached();
}

void PageState::attached()
{
    m_stopwatch.emplace(*context().clock);
}

QCoro::Task<QVariant> PageState::pushNamed(const QString& name, QVariantMap arguments,
                                           std::optional<int> source)
{
    if (!mounted()) {
        co_return QVariant();
    }
    // If no route can be made, the caller gets an invalid QVariant, the same as for a route closed
    // without a result.
    Route* route = m_app->makeRoute(name, withSource(std::move(arguments), source));
    if (!route) {
        co_return QVariant();
    }
    // Nothing of this page is touched once the pushed route is waited for.
    co_return co_await m_app->navigator().push(route);
}

void PageState::openNamed(const QString& name, QVariantMap arguments, std::optional<int> source)
{
    // The lambda captures nothing and takes its values as parameters: those are copied into the
    // coroutine and outlive the lambda, as captures would not.
    spawn(
        [](QPointer<PageState> self, QString name, QVariantMap arguments,
           std::optional<int> source) -> QCoro::Task<> {
            if (self) {
                co_await self->pushNamed(name, std::move(arguments), source);
            }
        }(this, name, std::move(arguments), source),
        "navigation");
}

void PageState::pushReplacementNamed(const QString& name, QVariantMap arguments, const QVariant& result)
{
    if (!mounted()) {
        return;
    }
    if (Route* route = m_app->makeRoute(name, withSource(std::move(arguments), {}))) {
        m_app->navigator().pushReplacement(m_route, route, result);
    }
}

void PageState::pushNamedAndRemoveAll(const QString& name)
{
    if (!mounted()) {
        return;
    }
    if (Route* route = m_app->makeRoute(name, withSource({}, {}))) {
        m_app->navigator().pushAndRemoveAll(route);
    }
}

void PageState::pop(const QVariant& result)
{
    // A late call, such as one from a timer after the page was closed, has no effect.
    if (mounted()) {
        m_app->navigator().pop(m_route, result);
    }
}

QVariantMap PageState::withSource(QVariantMap arguments, std::optional<int> source) const
{
    // Replaces any "_source" already in the arguments. From page 7 the value is 7, unless the
    // caller passes another source.
    arguments.insert(sourceKey, source.value_or(m_page));
    return arguments;
}

void PageState::click(int id, int value)
{
    if (m_page == unnumbered) {
        return;
    }
    spawn(StatProxy::of(context()).click(m_page, id, value, elapsedMs()), "click report");
}

void PageState::pv(int page)
{
    // The source is fixed, not read from the route: pv(15) reports page 15 with source 9.
    reportView(page, 9);
}

void PageState::reportView(std::optional<int> page, std::optional<int> source)
{
    if (!source) {
        source = 0;
        const QVariant arguments = m_route ? m_route->arguments() : QVariant();
        if (arguments.typeId() == QMetaType::QVariantMap) {
            const QVariant value = arguments.toMap().value(sourceKey);
            bool isNumber = false;
            const int number = value.toInt(&isNumber);
            // toInt() would also accept a string such as "7", so the type is checked too; anything
            // but an integer leaves the source at 0.
            if (isNumber && (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong)) {
                source = number;
            }
        }
    }
    spawn(StatProxy::of(context()).pv(page.value_or(m_page), *source), "page view report");
}

SubPageState::SubPageState(PageState& root, QObject* parent)
    : QObject(parent)
    , m_app(&root.app())
    , m_root(&root)
{
}

QCoro::Task<QVariant> SubPageState::pushNamed(const QString& name, QVariantMap arguments,
                                              std::optional<int> source)
{
    // Without a root the caller gets an invalid result at once, and the other forwarding methods
    // do nothing.
    PageState* root = m_root;
    if (!root) {
        co_return QVariant();
    }
    co_return co_await root->pushNamed(name, std::move(arguments), source);
}

void SubPageState::openNamed(const QString& name, QVariantMap arguments, std::optional<int> source)
{
    if (m_root) {
        m_root->openNamed(name, std::move(arguments), source);
    }
}

void SubPageState::pushNamedAndRemoveAll(const QString& name)
{
    if (m_root) {
        m_root->pushNamedAndRemoveAll(name);
    }
}

void SubPageState::click(int id, int value)
{
    if (m_root) {
        m_root->click(id, value);
    }
}

} // namespace pelarin
