#pragma once

#include "rpc/pelarin.h"

namespace pelarin {

// The service module "plans" (API v2).
class PlanProxy : public PelarinModule {
public:
    PlanProxy(const AppContext& context, Account account)
        : PelarinModule(context, QStringLiteral("plans"), QStringLiteral("v2"), std::move(account))
    {
    }
    static PlanProxy of(const AppContext& context) { return PlanProxy(context, accountOf(context)); }
};

} // namespace pelarin
