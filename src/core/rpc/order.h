#pragma once

#include "rpc/pelarin.h"

namespace pelarin {

// The service module "orders" (API v1).
class OrderProxy : public PelarinModule {
public:
    OrderProxy(const AppContext& context, Account account)
        : PelarinModule(context, QStringLiteral("orders"), QStringLiteral("v1"), std::move(account))
    {
    }
    static OrderProxy of(const AppContext& context) { return OrderProxy(context, accountOf(context)); }
};

} // namespace pelarin
