#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace pelarin {

class PreferenceStore;

// One of the service's proxy servers. Id 0 is the smart node: the choice is
// left to the service.
struct Node {
    qint64 id = 0;
    QString name;
    QString features;
    qint64 type = 0; // 1: open to every account; anything else: members only
    std::optional<QString> iconUri;
    qint64 initialDelay = 0;

    bool isVip() const { return type != 1; }
    bool isSmart() const { return id == 0; }
    bool operator==(const Node&) const = default;

    static const Node& smart();
};

// The node the user has chosen, shared by every screen. Readers take the
// effective node: the current one, or the smart node while none is set.
class NodeModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 nodeId READ nodeId NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString iconUri READ iconUri NOTIFY changed)

public:
    explicit NodeModel(QObject* parent = nullptr);

    const Node& defaultNode() const { return Node::smart(); }
    const std::optional<Node>& current() const { return m_current; }
    const Node& effective() const { return m_current ? *m_current : Node::smart(); }

    // Notifies every time, also when the same node is stored again. A node
    // stored here is the service's choice, not the user's.
    void setCurrent(std::optional<Node> node);
    // The current node is one the user picked (in the list, or restored from
    // that choice), not a recommendation.
    bool picked() const { return m_current && m_picked; }

    // The user picked a node: current first, then "node_id", "node_name" and,
    // only when the node has one, "node_icon_uri", each write after the last.
    QCoro::Task<> saveSelection(PreferenceStore& store, Node node);
    // While the effective node is the smart node: the stored id and name (both
    // needed) with the stored icon become the current node (type 0, no features).
    QCoro::Task<> restoreSelection(PreferenceStore& store);

    qint64 nodeId() const { return effective().id; }
    QString name() const { return effective().name; }
    QString iconUri() const { return effective().iconUri.value_or(QString()); }

Q_SIGNALS:
    void changed();

private:
    void _setCurrent(std::optional<Node> node, bool picked);

    std::optional<Node> m_current;
    bool m_picked = false;
};

} // namespace pelarin
