#pragma once

#include "rpc/pelarin.h"

namespace pelarin {

// The service module "nodes" (API v1).
class NodeProxy : public PelarinModule {
public:
    NodeProxy(const AppContext& context, Account account)
        : PelarinModule(context, QStringLiteral("nodes"), QStringLiteral("v1"), std::move(account))
    {
    }
    static NodeProxy of(const AppContext& context) { return NodeProxy(context, accountOf(context)); }
};

} // namespace pelarin
