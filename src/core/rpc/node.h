#pragma once

#include "node/node.h"
#include "rpc/pelarin.h"

#include <QJsonObject>
#include <QList>

namespace pelarin {

// The service module "nodes" (API v1).
class NodeProxy : public PelarinModule {
public:
    NodeProxy(const AppContext& context, Account account)
        : PelarinModule(context, QStringLiteral("nodes"), QStringLiteral("v1"), std::move(account))
    {
    }
    static NodeProxy of(const AppContext& context) { return NodeProxy(context, accountOf(context)); }

    // The service's nodes in its order; one malformed element fails the call.
    QCoro::Task<QList<Node>> list(bool noCache = false) const;
    // Nothing when the service recommends none.
    QCoro::Task<std::optional<Node>> recommended() const;
    // The answer as sent: "uri" (may be absent or null) and account fields.
    QCoro::Task<QJsonObject> acquire(qint64 nodeId) const;

private:
    // Throws ResponseFormatError on a missing member or one of the wrong kind.
    static Node _buildNode(const QJsonValue& value);
};

} // namespace pelarin
