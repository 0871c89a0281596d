#pragma once

#include "rpc/pelarin.h"

namespace pelarin {

// The service module "system" (API v1).
class SystemProxy : public PelarinModule {
public:
    SystemProxy(const AppContext& context, Account account)
        : PelarinModule(context, QStringLiteral("system"), QStringLiteral("v1"), std::move(account))
    {
    }
    static SystemProxy of(const AppContext& context) { return SystemProxy(context, accountOf(context)); }
};

} // namespace pelarin
