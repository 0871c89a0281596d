#pragma once

#include "rpc/pelarin.h"

namespace pelarin {

// The service module "share" (API v1).
class ShareProxy : public PelarinModule {
public:
    ShareProxy(const AppContext& context, Account account)
        : PelarinModule(context, QStringLiteral("share"), QStringLiteral("v1"), std::move(account))
    {
    }
    static ShareProxy of(const AppContext& context) { return ShareProxy(context, accountOf(context)); }
};

} // namespace pelarin
