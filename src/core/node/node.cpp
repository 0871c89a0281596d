#include "node/node.h"

#include "util/preferences.h"

namespace pelarin {

const Node& Node::smart()
{
    // One object for the whole process, so the references that effective() returns stay valid.
    static const Node node{0, QStringLiteral("智能节点"), QString(), 0, std::nullopt, 0};
    return node;
}

NodeModel::NodeModel(QObject* parent)
    : QObject(parent)
{
}

void NodeModel::setCurrent(std::optional<Node> node)
{
    _setCurrent(std::move(node), false);
}

void NodeModel::_setCurrent(std::optional<Node> node, bool picked)
{
    m_current = std::move(node);
    m_picked = picked;
    Q_EMIT changed();
}

QCoro::Task<> NodeModel::saveSelection(PreferenceStore& store, Node node)
{
    _setCurrent(node, true);
    Preferences prefs = co_await Preferences::getInstance(store);
    co_await prefs.setInt(prefkeys::nodeId, node.id);
    co_await prefs.setString(prefkeys::nodeName, node.name);
    // A node without an icon keeps the earlier address.
    if (node.iconUri) {
        co_await prefs.setString(prefkeys::nodeIconUri, *node.iconUri);
    }
}

QCoro::Task<> NodeModel::restoreSelection(PreferenceStore& store)
{
    const Preferences prefs = co_await Preferences::getInstance(store);
    // Checked after the load: a choice made meanwhile wins over the stored one.
    if (!effective().isSmart()) {
        co_return;
    }
    const qint64 id = prefs.getInt(prefkeys::nodeId).value_or(0);
    const QString name = prefs.getString(prefkeys::nodeName).value_or(QString());
    if (id == 0 || name.isEmpty()) {
        co_return;
    }
    _setCurrent(Node{id, name, QString(), 0, prefs.getString(prefkeys::nodeIconUri), 0}, true);
}

} // namespace pelarin
