#pragma once

#include "rpc/pelarin.h"

namespace pelarin {

// The service module "ads" (API v1).
class AdProxy : public PelarinModule {
public:
    AdProxy(const AppContext& context, Account account)
        : PelarinModule(context, QStringLiteral("ads"), QStringLiteral("v1"), std::move(account))
    {
    }
    static AdProxy of(const AppContext& context) { return AdProxy(context, accountOf(context)); }
};

} // namespace pelarin
