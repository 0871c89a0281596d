#include "connect/node_list_page.h"

#include "account/user_model.h"
#include "components/dialog_state.h"
#include "components/loader.h"
#include "rpc/node.h"
#include "shell/pelarin_app.h"
#include "util/task.h"

namespace pelarin {

NodeListPageState::NodeListPageState(PelarinApp& app, QObject* parent)
    : PageState(app, pageNumber, parent)
    , m_loader(new LoaderState(app, this))
{
    m_loader->setRetry([this] { refresh(false); });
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
    const AppContext ctx = context();
    QList<Node> nodes = co_await NodeProxy::of(ctx).list(noCache);
    if (self) {
        m_nodes = nodes;
        m_isVip = ctx.user->isVip();
        Q_EMIT rowsChanged();
    }
    co_return nodes;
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

void NodeListPageState::pick(int index)
{
    if (index >= 0 && index < m_nodes.size()) {
        spawn(_pick(m_nodes.at(index)), "node pick");
    }
}

QCoro::Task<> NodeListPageState::_pick(Node node)
{
    const QPointer<NodeListPageState> self(this);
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
