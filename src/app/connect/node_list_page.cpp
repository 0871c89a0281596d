/*
 * Loads the service's node list, shows it as rows, then measures latency and publishes the figures
 * in a separate map keyed by node id. refresh hands _update to the loader; once the list is in,
 * _update stores it and schedules _measure, and the prober's signal comes back through a short
 * timer into _updateFigures. A pick ends the page with a node, or with true after the membership
 * dialog. The coroutines may resume when the page is gone, so they check a QPointer before
 * touching members.
 */
#include "connect/node_list_page.h"

#include "account/user_model.h"
#include "components/dialog_state.h"
#include "components/loader.h"
#include "node/latency_probe.h"
#include "rpc/node.h"
#include "shell/pelarin_app.h"
#include "util/task.h"

#include <QTimer>

namespace pelarin {

NodeListPageState::NodeListPageState(PelarinApp& app, QObject* parent)
    : PageState(app, pageNumber, parent)
    , m_loader(new LoaderState(app, this))
{
    m_loader->setRetry([this] { refresh(false); });
    if (LatencyProber* prober = app.prober()) {
        connect(prober, &LatencyProber::measured, this, [this] {
            // Figures that arrive together are drawn together.
            if (!m_figuresDue) {
                // The first result starts the timer and later ones ride on it: ten results within
                // one period cause one redraw. The flag is cleared before the redraw, so the next
                // result starts a new period.
                m_figuresDue = true;
                QTimer::singleShot(figuresPeriod, this, [this] {
                    m_figuresDue = false;
                    _updateFigures();
                });
            }
        });
    }
}

NodeListPageState::~NodeListPageState()
{
    // Inside a destructor this call resolves to this class's own version. If the page was detached
    // earlier, m_measuring is already false and nothing is cancelled twice.
    detached();
}

void NodeListPageState::detached()
{
    // The prober belongs to the application, so the page cancels only when it has started a
    // measurement itself.
    if (LatencyProber* prober = app().prober(); prober && m_measuring) {
        m_measuring = false;
        prober->cancel();
    }
}

void NodeListPageState::start()
{
    // The highlight is the node that was current when the list opened.
    m_selectedId = context().node->effective().id;
    refresh(false);
}

void NodeListPageState::refresh(bool noCache)
{
    m_loader->setOperation(_update(noCache));
}

QCoro::Task<QList<Node>> NodeListPageState::_update(bool noCache)
{
    const QPointer<NodeListPageState> self(this);
    // A copy held by the coroutine, so the lines after the wait need nothing from the page to
    // reach the models.
    const AppContext ctx = context();
    QList<Node> nodes = co_await NodeProxy::of(ctx).list(noCache);
    if (self) {
        m_nodes = nodes;
        m_isVip = ctx.user->isVip();
        Q_EMIT rowsChanged();
        // The figures are rebuilt with the rows, so new nodes show the service's figure before the
        // first probe ends.
        _updateFigures();
        if (mounted()) {
            // After the cards are drawn: starting the probes takes a moment.
            QTimer::singleShot(measureDelay, this, [this, noCache] {
                // Checked again because the page may have been left during the delay; probes
                // started then would have no detached() to end them.
                if (mounted()) {
                    _measure(noCache);
                }
            });
        }
    }
    co_return nodes;
}

void NodeListPageState::_measure(bool again)
{
    LatencyProber* prober = app().prober();
    if (!prober) {
        return;
    }
    // Set before the probes start, so that leaving the page from here on cancels them.
    m_measuring = true;
    // The models the links are asked with outlive the page.
    const AppContext ctx = context();
    prober->measure(
        m_nodes, m_isVip,
        [ctx](qint64 nodeId) -> QCoro::Task<std::optional<QString>> {
            const QJsonObject answer = co_await NodeProxy::of(ctx).acquire(nodeId);
            const QJsonValue uri = answer.value(QLatin1String("uri"));
            // A missing or non-text uri becomes nullopt, which tells the prober that there is no
            // link.
            co_return uri.isString() ? std::optional<QString>(uri.toString()) : std::nullopt;
        },
        again);
}

QVariantList NodeListPageState::rows() const
{
    QVariantList rows;
    for (const Node& node : m_nodes) {
        rows.append(QVariantMap{{QStringLiteral("id"), node.id},
                                {QStringLiteral("name"), node.name},
                                {QStringLiteral("features"), node.features},
                                {QStringLiteral("iconUri"), node.iconUri.value_or(QString())},
                                {QStringLiteral("selected"), node.id == m_selectedId},
                                {QStringLiteral("badge"), node.isVip() && !m_isVip}});
    }
    return rows;
}

void NodeListPageState::_updateFigures()
{
    const LatencyProber* prober = app().prober();
    QVariantMap figures;
    for (const Node& node : m_nodes) {
        // The service's guess until this network's own figure is there.
        QString text = node.initialDelay > 0 ? QStringLiteral("%1 ms").arg(node.initialDelay) : QString();
        int band = 0;
        if (const std::optional<Latency> measured = prober ? prober->result(node.id) : std::nullopt) {
            text = measured->ok ? QStringLiteral("%1 ms").arg(measured->ms) : timeoutText;
            // The bounds are exclusive: 149 ms gives band 1, 150 gives 2, 300 gives 3. A failed
            // probe is 3 whatever its ms holds.
            band = !measured->ok ? 3 : measured->ms < quickBelow ? 1 : measured->ms < fairBelow ? 2 : 3;
        }
        figures.insert(QString::number(node.id),
                       QVariantMap{{QStringLiteral("text"), text}, {QStringLiteral("band"), band}});
    }
    m_figures = figures;
    Q_EMIT figuresChanged();
}

void NodeListPageState::pick(int index)
{
    if (index >= 0 && index < m_nodes.size()) {
        // The node is passed by value, so a refresh that replaces m_nodes while the dialog is open
        // does not change what was picked.
        spawn(_pick(m_nodes.at(index)), "node pick");
    }
}

QCoro::Task<> NodeListPageState::_pick(Node node)
{
    const QPointer<NodeListPageState> self(this);
    // Asks the account again instead of using m_isVip, which dates from the list's arrival.
    if (!context().user->isVip() && node.isVip()) {
        const QVariant result =
            co_await DialogState::show(app(), QStringLiteral("connect/VipNodeDialog.qml"));
        if (self && mounted() && result == QVariant(true)) {
            pop(true);
        }
        co_return;
    }
    pop(QVariant::fromValue(node));
}

} // namespace pelarin
